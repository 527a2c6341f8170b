/*
 * Maps a quality index onto a fixed three-row table and formats each field as the text of an
 * encoder option; bit rates get a "k" suffix.
 */
#include "recorder/QualityPreset.h"

namespace {
constexpr int RecommendedIndex = 1;
constexpr QualityPreset Table[] = {
    {15.0f, 1000, 24000, 32},   // 0 low
    {29.97f, 2000, 44100, 128}, // 1 recommended
    {29.97f, 3000, 48000, 256}, // 2 high
};
constexpr int TableSize = int(sizeof Table / sizeof Table[0]);
} // namespace

QualityPreset QualityPreset::forIndex(int quality) {
    if (quality < 0 || quality >= TableSize)
        quality = RecommendedIndex;
    return Table[quality];
}

// Shortest general form with at most six significant digits.
QString QualityPreset::frameRateText() const {
    // The float 29.97f widens to 29.969999..., and six significant digits print it back as
    // "29.97"; 15.0 prints as "15".
    return QString::number(double(frameRate), 'g', 6);
}

QString QualityPreset::videoBitRateText() const {
    return QString::number(videoBitRateKbps) + QLatin1Char('k');
}

QString QualityPreset::sampleRateText() const {
    return QString::number(sampleRate);
}

QString QualityPreset::audioBitRateText() const {
    return QString::number(audioBitRateKbps) + QLatin1Char('k');
}
