#pragma once

#include <QString>

struct AVFormatContext;
struct AVPacket;

// One media file opened for reading through libavformat, closed with the
// object. Keeps the libav headers out of the rest of the program.
class MediaInput {
public:
    explicit MediaInput(const QString &path);
    ~MediaInput();
    MediaInput(const MediaInput &) = delete;
    MediaInput &operator=(const MediaInput &) = delete;

    bool isOpen() const { return context != nullptr; }
    // Why the file could not be opened or read (libav's own words).
    QString error() const { return lastError; }
    AVFormatContext *format() const { return context; }
    // The next packet (to be unreferenced by the caller); false at the end or
    // on an error, which error() then names.
    bool read(AVPacket *packet);
    // Jumps to about `seconds` before the end of the file; false when the
    // file cannot seek (the caller then reads it from the start).
    bool seekNear(double seconds);
    double durationSeconds() const;

    static QString errorText(int code);

private:
    AVFormatContext *context = nullptr;
    QString lastError;
};
