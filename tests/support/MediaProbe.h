#pragma once

#include <QString>
#include <QStringList>

// What ffprobe says about a media file.
class MediaProbe {
public:
    // The container's duration in seconds; -1 when ffprobe cannot read it.
    static double duration(const QString &path);
    // The kinds of the file's streams ("video", "audio"), in stream order.
    static QStringList streamKinds(const QString &path);
    // How long the picture and the sound last, seconds; -1 for one missing.
    struct Streams {
        double video = -1;
        double audio = -1;
    };
    static Streams streamDurations(const QString &path);
};
