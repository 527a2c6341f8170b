#pragma once

#include <QString>

// One row of the quality table: frame rate, video and audio bit rates.
struct QualityPreset {
    float frameRate;      // single precision, printed as "15" or "29.97"
    int videoBitRateKbps; // -b:v, thousands of bits per second
    int sampleRate;       // -ar
    int audioBitRateKbps; // -ab

    // The row of a quality index; any index outside the table gives the
    // recommended row.
    static QualityPreset forIndex(int quality);

    QString frameRateText() const;
    QString videoBitRateText() const;
    QString sampleRateText() const;
    QString audioBitRateText() const;
};
