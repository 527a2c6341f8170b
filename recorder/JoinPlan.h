#pragma once

#include <QString>
#include <QVector>
#include <optional>

#include "recorder/RecordingOptions.h"
#include "recorder/SegmentInfo.h"

class EncoderDialect;

// How a set of probed segments is joined. Equal segments are copied as
// they are (SegmentCopy), each kept up to the end of its shorter stream;
// segments that differ (the options changed during a pause) are decoded and
// re-encoded into one.
class JoinPlan {
public:
    static bool segmentsDiffer(const QVector<SegmentInfo> &segments);
    static bool anyAudio(const QVector<SegmentInfo> &segments);
    // Sum of the kept lengths: what the joined file should last.
    static double expectedSeconds(const QVector<SegmentInfo> &segments);
    // One command that decodes every segment, brings it to the first one's
    // picture size and the highest frame and sample rate, and joins them.
    // container: named when the output's suffix does not say.
    static QString reencodeCommand(const QVector<SegmentInfo> &segments, const QString &outputFile,
                                   const EncoderDialect &dialect,
                                   std::optional<Container> container = std::nullopt);
    // The filter graph of that command (no quoting).
    static QString reencodeFilter(const QVector<SegmentInfo> &segments);
};
