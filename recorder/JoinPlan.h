#pragma once

#include <QString>
#include <QVector>

#include "ConcatList.h"
#include "SegmentInfo.h"

class EncoderDialect;

// How a set of probed segments is joined. Equal segments are copied through
// the concat demuxer; segments that differ (the options changed during a
// pause) are decoded and re-encoded into one.
//
// A copy is seamless: a segment stopped with "q" has sound about 0.1 s
// shorter than its picture, so every segment is kept up to the end of its
// shorter stream and the next one starts right there, leaving no hole in the
// sound. The demuxer ends a file at the first packet past its outpoint in
// any stream, and a fragmented MP4 stores a second of picture before the
// same second of sound, so the sound is read through a second concat input
// whose list only places the files and cuts nothing.
class JoinPlan {
public:
    static bool segmentsDiffer(const QVector<SegmentInfo> &segments);
    static bool anyAudio(const QVector<SegmentInfo> &segments);
    // Sum of the kept lengths: what the joined file should last.
    static double expectedSeconds(const QVector<SegmentInfo> &segments);
    // The picture: cut a frame before the kept length (so the last frame
    // keeps its own time slot), the next segment placed at the kept length.
    static QVector<ConcatList::Entry> pictureList(const QVector<SegmentInfo> &segments);
    // The sound: every segment placed at its kept length, nothing cut.
    static QVector<ConcatList::Entry> soundList(const QVector<SegmentInfo> &segments);
    // Stream copy from the picture list and, when not empty, the sound list.
    static QString copyCommand(const QString &pictureListFile, const QString &soundListFile,
                               const QString &outputFile, const EncoderDialect &dialect);
    // One command that decodes every segment, brings it to the first one's
    // picture size and the highest frame and sample rate, and joins them.
    static QString reencodeCommand(const QVector<SegmentInfo> &segments, const QString &outputFile,
                                   const EncoderDialect &dialect);
    // The filter graph of that command (no quoting).
    static QString reencodeFilter(const QVector<SegmentInfo> &segments);
};
