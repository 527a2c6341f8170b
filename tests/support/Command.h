#pragma once

#include <QString>
#include <QStringList>

// Runs a helper program (ffprobe, xdotool, pactl) to its end.
class Command {
public:
    struct Result {
        QString out;     // standard output, UTF-8
        QString err;     // standard error, UTF-8
        bool ok = false; // ended normally with code 0 within the time allowed
    };

    // Standard output as UTF-8; ok tells whether it ended normally with code 0
    // within timeoutMs.
    static QString output(const QString &program, const QStringList &args, bool *ok = nullptr,
                          int timeoutMs = 60000);
    // Both channels, for programs that report on standard error (ffmpeg).
    static Result run(const QString &program, const QStringList &args, int timeoutMs = 60000);
};
