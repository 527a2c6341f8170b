#pragma once

#include <QString>
#include <QStringList>

// Runs a helper program (ffprobe, xdotool, pactl) to its end.
class Command {
public:
    // Standard output as UTF-8; ok tells whether it ended normally with code 0
    // within timeoutMs.
    static QString output(const QString &program, const QStringList &args, bool *ok = nullptr,
                          int timeoutMs = 60000);
};
