#pragma once

#include <QString>

class EncoderDialect;

// The encoder's version as "ffmpeg -version" prints it, and whether the
// recording command can run on it (it needs -fps_mode and -isync of 5.1).
class EncoderVersion {
public:
    bool known = false; // a release number was read ("N-12345-g..." builds are not)
    int major = 0;
    int minor = 0;
    QString text; // as printed: "4.4.2-0ubuntu0.22.04.1"

    static EncoderVersion parse(const QString &versionOutput);
    static QString command(const EncoderDialect &dialect);

    bool tooOld() const;
    // What the user is told at start about an encoder that is too old.
    static QString tooOldText(const EncoderVersion &version, const QString &program);

    static constexpr int MinimumMajor = 5;
    static constexpr int MinimumMinor = 1;
};
