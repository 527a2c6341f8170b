#include "recorder/RecordingWatch.h"

void RecordingWatch::restart() {
    lastSeconds = -1;
    changedAtMs = 0;
    segmentSeen = false;
    lastBytes = -1;
    grewAtMs = 0;
    reportedAtMs = -1;
    stallSaid = false;
}

RecordingWatch::Alarm RecordingWatch::quiet(qint64 nowMs) {
    // Before its first report the encoder is still opening its inputs.
    if (reportedAtMs < 0 || stallSaid || nowMs - reportedAtMs < QuietMs)
        return Alarm::None;
    stallSaid = true;
    return Alarm::EncoderStalled;
}

RecordingWatch::Alarm RecordingWatch::check(int segmentSeconds, bool segmentExists, qint64 nowMs,
                                            qint64 segmentBytes) {
    // Only a file that was there can have gone with its folder.
    if (segmentExists)
        segmentSeen = true;
    else if (segmentSeen)
        return Alarm::SegmentGone;
    // The first report after the whole encoder stood still: neither its clock
    // nor its file could move meanwhile, so both are measured from now.
    if (reportedAtMs >= 0 && nowMs - reportedAtMs >= QuietMs) {
        changedAtMs = nowMs;
        grewAtMs = nowMs;
    }
    reportedAtMs = nowMs;
    stallSaid = false;
    // Before the first clock the encoder is still opening its inputs and file.
    if (segmentSeconds < 0)
        return Alarm::None;
    if (segmentBytes >= 0 && segmentBytes != lastBytes) {
        lastBytes = segmentBytes;
        grewAtMs = nowMs;
    }
    // A file that was written once and then stands still for as long: the
    // encoder holds its picture back until sound comes (about a second of
    // both is written at a time).
    if (segmentBytes > 0 && lastSeconds >= 0 && nowMs - grewAtMs >= StallMs)
        return Alarm::SoundStopped;
    if (segmentSeconds != lastSeconds) {
        lastSeconds = segmentSeconds;
        changedAtMs = nowMs;
        return Alarm::None;
    }
    return nowMs - changedAtMs >= StallMs ? Alarm::SoundStopped : Alarm::None;
}
