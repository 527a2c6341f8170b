#pragma once

#include <QPoint>
#include <QRect>
#include <qwindowdefs.h>

// Window-system queries of the region selection, kept apart so the selection
// code never sees the native headers.
class NativeWindows {
public:
    // Outer rectangle (window-manager decoration included) of the top-level
    // window under `globalPos`, in global coordinates, skipping the top-level
    // window that holds `skip`. False when no window is there.
    static bool topLevelFrameAt(const QPoint &globalPos, WId skip, QRect *frame);
    // Asks the window manager to keep `window` above all others and raises it.
    static void keepOnTop(WId window);
};
