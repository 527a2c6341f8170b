/*
 * Opens a media file with libavformat in the constructor and keeps the context only when both the
 * open and the stream-info read succeed; otherwise the context is null and error() holds libav's
 * message. read hands out packets one at a time, seekNear jumps toward the end, and
 * durationSeconds reports the length, all returning false or zero once the context is null.
 */
#include "recorder/MediaInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

MediaInput::MediaInput(const QString &path) {
    // What goes wrong is reported through error(); libav's own lines on the
    // terminal would say it twice.
    av_log_set_level(AV_LOG_FATAL);
    const QByteArray name = path.toUtf8();
    int rc = avformat_open_input(&context, name.constData(), nullptr, nullptr);
    if (rc < 0) {
        // Null marks the input as not open for isOpen() and for every later call.
        context = nullptr;
        lastError = errorText(rc);
        return;
    }
    rc = avformat_find_stream_info(context, nullptr);
    if (rc < 0) {
        lastError = errorText(rc);
        // Closing also sets context to null, so a file whose streams cannot be read counts as not
        // open.
        avformat_close_input(&context);
    }
}

MediaInput::~MediaInput() {
    if (context)
        avformat_close_input(&context);
}

bool MediaInput::read(AVPacket *packet) {
    if (!context)
        return false;
    const int rc = av_read_frame(context, packet);
    if (rc == AVERROR_EOF)
        return false;
    if (rc < 0) {
        lastError = errorText(rc);
        return false;
    }
    return true;
}

bool MediaInput::seekNear(double seconds) {
    if (!context || context->duration <= 0)
        return false;
    // The target is in AV_TIME_BASE units, which stream index -1 asks for: a 60 s file and seconds
    // = 5, with start_time 0, gives 55,000,000, and the backward flag lands on the keyframe at or
    // before it.
    const int64_t target = context->duration - int64_t(seconds * AV_TIME_BASE) +
                           (context->start_time == AV_NOPTS_VALUE ? 0 : context->start_time);
    // A seconds value at least the file's length gives no target, so the caller reads from the
    // start.
    if (target <= 0)
        return false;
    return av_seek_frame(context, -1, target, AVSEEK_FLAG_BACKWARD) >= 0;
}

double MediaInput::durationSeconds() const {
    if (!context || context->duration == AV_NOPTS_VALUE || context->duration <= 0)
        return 0;
    return double(context->duration) / AV_TIME_BASE;
}

QString MediaInput::errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}
