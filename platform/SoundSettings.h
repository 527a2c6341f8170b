#pragma once

#include <QStringList>
#include <functional>

// Opens the desktop's sound settings: the desktop's own panel when it has
// one, else a PulseAudio mixer, else nothing.
class SoundSettings {
public:
    // Program and arguments to start; empty when no such tool is installed.
    // desktop is XDG_CURRENT_DESKTOP; exists tells whether a program is on PATH.
    static QStringList command(const QString &desktop,
                               const std::function<bool(const QString &)> &exists);
    // Starts the tool detached; false when there is none or it did not start.
    static bool open();
};
