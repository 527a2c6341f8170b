#pragma once

#include <QString>
#include <QtGlobal>

// Reads the elapsed time out of one chunk of the encoder's console text and
// turns it into the text the floating bar shows. Kept in milliseconds: whole
// seconds would lose each segment's fraction at every pause.
class ElapsedTime {
public:
    struct Reading {
        bool found = false;   // the chunk holds " time="
        bool valid = false;   // ...followed by a well-formed [-]h:mm:ss[.ff]
        qint64 segmentMs = 0; // milliseconds of the running segment
        QString display;      // what the bar shows (empty when !valid)
    };

    // pastMs: milliseconds of all segments ended by a pause.
    static Reading read(const QString &chunk, qint64 pastMs);
    // Milliseconds of an "hh:mm:ss.ff" clock (hours of any width, fraction
    // optional); -1 when it is not one, or negative.
    static qint64 parseClock(const QString &clock);
    // hh:mm:ss of a total number of seconds, each field at least two digits.
    static QString format(int totalSeconds);
    // format() of the whole seconds in a number of milliseconds.
    static QString formatMs(qint64 totalMs);
};
