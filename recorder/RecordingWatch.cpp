#include "RecordingWatch.h"

void RecordingWatch::restart() {
    lastSeconds = -1;
    changedAtMs = 0;
    segmentSeen = false;
}

RecordingWatch::Alarm RecordingWatch::check(int segmentSeconds, bool segmentExists,
                                            qint64 nowMs) {
    // Only a file that was there can have gone with its folder.
    if (segmentExists)
        segmentSeen = true;
    else if (segmentSeen)
        return Alarm::SegmentGone;
    // Before the first clock the encoder is still opening its inputs and file.
    if (segmentSeconds < 0)
        return Alarm::None;
    if (segmentSeconds != lastSeconds) {
        lastSeconds = segmentSeconds;
        changedAtMs = nowMs;
        return Alarm::None;
    }
    return nowMs - changedAtMs >= StallMs ? Alarm::SoundStopped : Alarm::None;
}
