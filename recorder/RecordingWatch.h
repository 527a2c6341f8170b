#pragma once

#include <QtGlobal>

// Watches a running segment for faults its encoder does not report: the
// encoder's clock stands still while wall time passes (the sound input stopped
// delivering, and the encoder waits for it while the picture piles up), or
// the segment file has gone (its folder was deleted).
class RecordingWatch {
public:
    enum class Alarm { None, SoundStopped, SegmentGone };
    // Long enough for a loaded machine's encoder to move its clock on.
    static constexpr qint64 StallMs = 6000;

    // A new segment's encoder has started.
    void restart();
    // One progress report at wall time nowMs: the segment's clock in seconds
    // (negative when the report had none yet) and whether its file exists.
    Alarm check(int segmentSeconds, bool segmentExists, qint64 nowMs);

private:
    int lastSeconds = -1;
    qint64 changedAtMs = 0;
    bool segmentSeen = false;
};
