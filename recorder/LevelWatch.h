#pragma once

#include <QtGlobal>

// What the bar shows of one recorded source, decided from the peaks its
// sound level reports: how much of the level line is lit, and whether the
// source has been digitally silent for so long while recording that the user
// should hear of it (a muted or unplugged microphone). Times are milliseconds
// on any steady clock, handed in so that the rules can be checked directly.
class LevelWatch {
public:
    static constexpr int DefaultSilenceMs = 5000;
    // The quietest sound the line shows; below it the line is dark.
    static constexpr double FloorDb = -60.0;
    // How fast the lit part falls back, in line widths a second: a short
    // sound stays readable for a moment instead of flickering.
    static constexpr double FallPerSecond = 1.5;
    // Below one step of 16-bit sound: nothing but digital silence.
    static constexpr float SilentPeak = 1.0f / 32768.0f;

    explicit LevelWatch(int silenceMs = DefaultSilenceMs) : silenceMs(silenceMs) {}

    // The part of the line a peak lights (0 to 1), on a decibel scale from
    // FloorDb to full scale.
    static double fractionOf(float peak);

    // Silence is reckoned only while counting (recording, not paused);
    // counting begins afresh from `nowMs`.
    void setCounting(bool counting, qint64 nowMs);
    // One peak as the source reported it.
    void addPeak(float peak, qint64 nowMs);
    // The source is gone: nothing is lit, and no peak comes to end the
    // silence.
    void sourceLost(qint64 nowMs);

    double fraction() const { return lit; }
    // Whether the source has been silent for the whole threshold while
    // counting, at `nowMs`.
    bool silent(qint64 nowMs) const;

private:
    int silenceMs;
    bool counting = false;
    qint64 lastSoundMs = 0; // the latest sound, or the start of counting
    qint64 lastPeakMs = -1;
    double lit = 0;
};
