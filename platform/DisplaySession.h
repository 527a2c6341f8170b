#pragma once

#include <QString>

// What kind of graphical session the program runs in. Under Wayland, X11
// calls see only XWayland windows: the screen comes from the desktop's
// screen-cast portal instead, and no window can be picked by its place.
class DisplaySession {
public:
    // sessionType is XDG_SESSION_TYPE, waylandDisplay WAYLAND_DISPLAY,
    // qtPlatform the name of Qt's platform plugin.
    static bool isWayland(const QString &sessionType, const QString &waylandDisplay,
                          const QString &qtPlatform);
    // The same for this process.
    static bool isWayland();
};
