#pragma once

#include <QString>

// Reads the elapsed time out of one chunk of the encoder's console text and
// turns it into the text the floating bar shows.
class ElapsedTime {
public:
    struct Reading {
        bool found = false;     // the chunk holds " time="
        bool valid = false;     // ...followed by a well-formed hh:mm:ss
        int segmentSeconds = 0; // seconds of the running segment
        QString display;        // what the bar shows (empty when !valid)
    };

    // pastSeconds: seconds of all segments ended by a pause.
    static Reading read(const QString &chunk, int pastSeconds);
    // hh:mm:ss of a total number of seconds, each field at least two digits.
    static QString format(int totalSeconds);
};
