#pragma once

#include <QString>

// Whether this process may register the system-sound recording source, and
// the restart in registration mode ("+") that would obtain that right.
// On Linux the source is a module of the user's own sound server: any process
// of that user may load it, so registration needs no elevation, and the
// registration mode only loads the source and ends, as the same user.
class Elevation {
public:
    // Whether the process runs with administrator rights (on Linux: effective uid 0).
    static bool isElevated();
    // Whether registering the source needs administrator rights here.
    static bool registrationNeedsElevation();
    // Whether this process may register the source itself, without a restart.
    static bool mayRegister();
    // Starts this program in registration mode ("+") and waits for it to end;
    // true when it was started and has ended.
    static bool relaunchElevated();
    // Path of the program started by relaunchElevated.
    static QString registrationProgram();
    // The one argument that starts the program in registration mode.
    static QString registrationArgument();
};
