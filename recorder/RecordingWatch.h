#pragma once

#include <QtGlobal>

// Watches a running segment for faults its encoder does not report: the
// encoder's clock stands still while wall time passes, or a recording with
// sound stops growing on disk while the clock goes on (either way the sound
// input stopped delivering: the picture piles up waiting for it), or the
// segment file has gone (its folder was deleted). An encoder that reports
// nothing at all is stalled as a whole (a machine short of memory): that is
// said, and no input is blamed for it.
class RecordingWatch {
public:
    enum class Alarm { None, SoundStopped, SegmentGone, EncoderStalled };
    // Long enough for a loaded machine's encoder to move its clock on.
    static constexpr qint64 StallMs = 6000;
    // The encoder reports twice a second: this long without a report, and
    // it does not answer.
    static constexpr qint64 QuietMs = 3000;

    // A new segment's encoder has started.
    void restart();
    // One progress report at wall time nowMs: the segment's clock in seconds
    // (negative when the report had none yet), whether its file exists and,
    // for a recording with sound, its size (negative: not watched).
    Alarm check(int segmentSeconds, bool segmentExists, qint64 nowMs, qint64 segmentBytes = -1);
    // A look at wall time nowMs between reports (on a timer): EncoderStalled
    // once when the encoder has reported nothing for QuietMs since its last
    // report; again only after it has reported in between.
    Alarm quiet(qint64 nowMs);

private:
    qint64 reportedAtMs = -1;
    bool stallSaid = false;
    int lastSeconds = -1;
    qint64 changedAtMs = 0;
    bool segmentSeen = false;
    qint64 lastBytes = -1;
    qint64 grewAtMs = 0;
};
