#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "recorder/SegmentInfo.h"

// Reads a media file's streams and where each stream ends, in this process
// (libavformat): no helper program starts, so a join can begin at once.
class SegmentProbe {
public:
    // Fills info; false when the file cannot be read as media with video.
    static bool probe(const QString &path, SegmentInfo &info);
    // probe() for several files; false when any of them fails, naming it in
    // failedPath.
    static bool probeAll(const QStringList &paths, QVector<SegmentInfo> &infos,
                         QString *failedPath = nullptr);
    // End of the last picture frame that lies within both streams (0: none
    // near the shorter stream's end); frameEnds are the tail's frame ends, all
    // in seconds from the segment's start.
    static double wholeFramesEnd(const QVector<double> &frameEnds, double videoEnd, double audioEnd,
                                 double frameRate);
    // The container's duration in seconds, or -1 when unreadable.
    static double formatDuration(const QString &path);
};
