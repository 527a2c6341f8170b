#pragma once

#include <QString>

#include "SegmentInfo.h"

// Asks ffprobe about a media file: its streams and where each stream ends.
class SegmentProbe {
public:
    // Fills info; false when the file cannot be read as media with video.
    static bool probe(const QString &path, SegmentInfo &info);

    // The two halves of probe(), on ffprobe's own output (for tests).
    // streamsJson: -show_format -show_streams -of json.
    static bool parseStreams(const QByteArray &streamsJson, SegmentInfo &info);
    // packetsCsv: lines "stream_index,pts_time,duration_time".
    static void parsePacketEnds(const QByteArray &packetsCsv, SegmentInfo &info);

    // The program run: "ffprobe" beside the encoder.
    static QString program();
    static void setProgram(const QString &program); // tests point it elsewhere
};
