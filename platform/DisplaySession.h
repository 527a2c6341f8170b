#pragma once

#include <QString>

// What kind of graphical session the program runs in. The screen is read with
// X11 calls; under Wayland those see only XWayland windows and record black.
class DisplaySession {
public:
    // sessionType is XDG_SESSION_TYPE, waylandDisplay WAYLAND_DISPLAY,
    // qtPlatform the name of Qt's platform plugin.
    static bool isWayland(const QString &sessionType, const QString &waylandDisplay,
                          const QString &qtPlatform);
    // The same for this process.
    static bool isWayland();
    // What the user is told at start under Wayland.
    static QString waylandNotice();
};
