#pragma once

#include <QRect>
#include <QSize>
#include <QString>

struct WatermarkSettings;

// Sound of a recording. The first three values are the indexes of the main
// window's sound box, which hands them over as they are.
enum class AudioMode { System = 0, Microphone = 1, Both = 2, None = 3 };

// File format of a recording; the values are the indexes of the format box.
enum class Container { Mp4 = 0, Flv = 1 };

// A sound box index as a mode: an index the box does not have records no sound.
inline AudioMode audioModeFromIndex(int index) {
    return index >= 0 && index <= 2 ? AudioMode(index) : AudioMode::None;
}
inline bool recordsSystemSound(AudioMode mode) {
    return mode == AudioMode::System || mode == AudioMode::Both;
}
// A format box index as a container: anything but FLV is MP4.
inline Container containerFromIndex(int index) {
    return index == int(Container::Flv) ? Container::Flv : Container::Mp4;
}
// The muxer name and the file suffix of a container.
inline QString containerName(Container container) {
    return container == Container::Flv ? QStringLiteral("flv") : QStringLiteral("mp4");
}
inline QString containerSuffix(Container container) {
    return QLatin1Char('.') + containerName(container);
}
// The container a file name asks for by its suffix (MP4 unless ".flv").
inline Container containerOfPath(const QString &path) {
    return path.endsWith(QLatin1String(".flv"), Qt::CaseInsensitive) ? Container::Flv
                                                                     : Container::Mp4;
}

// Raw frames (yuv420p) the program writes for the encoder, in place of a grab:
// the picture of a Wayland session.
struct RawVideoInput {
    QString path;   // the FIFO; empty: the encoder grabs the screen itself
    QSize size;     // device pixels, even
    double fps = 0; // frames a second as written: the preset's rate, 29.97 too
};

// Everything one segment's command line depends on, as the recording holds it.
struct RecordingOptions {
    QRect region; // logical pixels, width and height already even; never empty
    AudioMode audioMode = AudioMode::Both;
    int quality = 1; // 0 low, 1 recommended, 2 high, other: recommended
    const WatermarkSettings *watermark = nullptr;
    QString microphoneDevice; // as the dialect's discovery stored it
    // Device pixels per logical pixel for the grab, from the screen under the
    // region (the bar knows it); 0 counts as 1.
    double devicePixelRatio = 0;
    RawVideoInput rawVideo;
};
