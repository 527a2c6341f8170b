#pragma once

#include <QString>

// The desktop's token for the screen the user last allowed to be recorded
// (Wayland's screen-cast portal): kept in the program's data folder, so the
// desktop gives the same screen again without asking, also after a restart.
class ScreenCastToken {
public:
    // Empty when none was kept (or it cannot be read: the desktop then asks).
    static QString load();
    // False when it could not be kept; the next start asks again.
    static bool save(const QString &token);
    static QString path();
};
