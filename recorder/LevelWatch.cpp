/*
 * Keeps a decaying lit fraction and the time of the last audible peak for one source.
 */
#include "recorder/LevelWatch.h"

#include <algorithm>
#include <cmath>

double LevelWatch::fractionOf(float peak) {
    if (!(peak > 0.0f))
        return 0;
    const double db = 20.0 * std::log10(double(peak));
    // A peak of 0.1 is -20 dB: (-20 + 60) / 60 = 0.67.
    return std::clamp((db - FloorDb) / -FloorDb, 0.0, 1.0);
}

void LevelWatch::setCounting(bool on, qint64 nowMs) {
    // Only a change from off to on restarts the count.
    if (on && !counting)
        lastSoundMs = nowMs;
    counting = on;
}

void LevelWatch::addPeak(float peak, qint64 nowMs) {
    const double target = fractionOf(peak);
    const double fallen =
        lastPeakMs < 0 ? 0 : lit - FallPerSecond * double(nowMs - lastPeakMs) / 1000.0;
    lit = std::max(target, fallen);
    lastPeakMs = nowMs;
    if (peak > SilentPeak)
        lastSoundMs = nowMs;
}

void LevelWatch::sourceLost(qint64 nowMs) {
    lit = 0;
    lastPeakMs = nowMs;
}

bool LevelWatch::silent(qint64 nowMs) const {
    return counting && nowMs - lastSoundMs >= silenceMs;
}
