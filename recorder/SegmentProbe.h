#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "SegmentInfo.h"

// Asks ffprobe about a media file: its streams and where each stream ends.
class SegmentProbe {
public:
    // Fills info; false when the file cannot be read as media with video.
    static bool probe(const QString &path, SegmentInfo &info);
    // probe() for several files at once (ffprobe runs side by side); false
    // when any of them fails, naming it in failedPath.
    static bool probeAll(const QStringList &paths, QVector<SegmentInfo> &infos,
                         QString *failedPath = nullptr);
    // The container's duration in seconds, or -1 when unreadable.
    static double formatDuration(const QString &path);

    // The two halves of probe(), on ffprobe's own output (for tests).
    // streamsJson: -show_format -show_streams -of json.
    static bool parseStreams(const QByteArray &streamsJson, SegmentInfo &info);
    // packetsCsv: lines "stream_index,pts_time,duration_time".
    static void parsePacketEnds(const QByteArray &packetsCsv, SegmentInfo &info);

    // The program run: ffprobe beside this program, else the one on the PATH.
    static QString program();
    static void setProgram(const QString &program); // empty: that lookup again
};
