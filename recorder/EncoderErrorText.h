#pragma once

#include <QString>

// The part of an encoder's console text worth showing when it ended on its
// own: everything after the banner (whose last line names "libpostproc").
class EncoderErrorText {
public:
    static QString fromOutput(const QString &output);
};
