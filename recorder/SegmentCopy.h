#pragma once

#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <optional>

#include "recorder/RecordingOptions.h"

#include "recorder/SegmentInfo.h"

// Copies recorded segments, one after the other, into one finished file
// without re-encoding: an MP4 with its index at the front, or an FLV. Runs in this process, so it
// can cut each segment at the last whole picture frame within its shorter stream; the next
// segment's picture follows one frame interval later and its sound right after the last sound
// packet, with no hole and less than half a sound packet out of step. Safe to run on a worker
// thread.
class SegmentCopy {
public:
    struct Result {
        bool ok = false;
        QString error;          // why not (libav's words), for the log
        double seconds = 0;     // length of the finished file
        qint64 videoFrames = 0; // picture frames written
        qint64 audioPackets = 0;
    };
    // Called with 0..100 as the work proceeds (from the joining thread).
    using Progress = std::function<void(int percent)>;

    // container: none given, as the output's suffix says.
    static Result join(const QVector<SegmentInfo> &segments, const QString &outputPath,
                       std::optional<Container> container = std::nullopt,
                       const Progress &progress = Progress(),
                       const std::atomic<bool> *cancel = nullptr);

    // Whether a packet starting `start` seconds into its segment and lasting
    // `duration` is kept, when the segment is kept up to `kept`: a picture
    // frame must end by then (the next segment's first frame then starts a
    // whole frame later, as players and editors expect), a piece of sound
    // must lie there for more than half.
    static bool keepsPacket(bool picture, double start, double duration, double kept);
};
