#pragma once

#include <QString>

// What the join needs to know about one recorded segment.
struct SegmentInfo {
    QString path;
    QString formatName;   // container as ffprobe names it ("flv", "mov,mp4,...")
    double duration = 0;  // container duration in seconds
    double startTime = 0; // where the earlier stream starts; ends count from here

    bool hasVideo = false;
    int videoStream = -1; // stream index in the file
    QString videoCodec;
    int width = 0;
    int height = 0;
    QString pixelFormat;
    QString frameRate;   // exact rational, e.g. "30000/1001"
    double videoEnd = 0; // end of the last video packet, seconds

    bool hasAudio = false;
    int audioStream = -1;
    QString audioCodec;
    int sampleRate = 0;
    int channels = 0;
    double audioEnd = 0; // end of the last audio packet, seconds
    // End of the last whole picture frame within both streams (0: not known).
    double wholeFramesEnd = 0;

    // Everything a stream-copy join needs to be equal across segments.
    QString streamSignature() const;
    // Seconds worth keeping: up to the end of the shorter stream, so the next
    // segment starts where this one's sound stops (no hole at the join), and
    // on a whole picture frame when that is known, so the joined picture
    // keeps its even rate across the joints.
    double keptDuration() const;
    double frameRateValue() const;
};
