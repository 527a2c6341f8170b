#pragma once

#include <QString>

// Whether this process may register the system-sound recording source, and
// the restart that would obtain that right. On Linux the source lives in the
// user's own sound server, so every process of the user may register it.
class Elevation {
public:
    static bool isElevated();
    // Starts this program in registration mode ("+") and waits for it to end;
    // true when it was started and has ended.
    static bool relaunchElevated();
    // Path of the program started by relaunchElevated.
    static QString registrationProgram();
    // The one argument that starts the program in registration mode.
    static QString registrationArgument();
};
