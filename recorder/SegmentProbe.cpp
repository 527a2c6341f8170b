#include "recorder/SegmentProbe.h"

#include <QVector>
#include <algorithm>

#include "recorder/MediaInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {
// Only the tail of a segment is read for the stream ends; a few seconds hold
// the last packets of every stream even after a keyframe seek.
constexpr double TailSeconds = 5.0;
// Stamps are rounded to the file's time base (FLV: milliseconds).
constexpr double FrameEndToleranceSeconds = 0.001;
// A last frame that outlasts the sound by less than this is kept whole: the
// next segment's sound then starts that much early, far below what anyone
// hears, where dropping the frame would lose 33 ms of picture and sound.
constexpr double SoundShortfallSeconds = 0.010;

double seconds(int64_t ts, AVRational timeBase) {
    return static_cast<double>(ts) * av_q2d(timeBase);
}
} // namespace

// The sound ends up to a frame before or after the picture: the join cuts
// both at the end of a whole frame, so the next segment's first frame follows
// one frame interval later.
double SegmentProbe::wholeFramesEnd(const QVector<double> &frameEnds, double videoEnd,
                                    double audioEnd, double frameRate) {
    if (audioEnd <= 0 || videoEnd <= 0)
        return 0;
    const double shorter = std::min(videoEnd, audioEnd);
    const double reach =
        std::min(videoEnd + FrameEndToleranceSeconds, audioEnd + SoundShortfallSeconds);
    double end = 0;
    for (double e : frameEnds)
        if (e <= reach)
            end = std::max(end, e);
    // No frame near the cut in the tail read (the sound stopped long before
    // the picture): keep to the shorter stream.
    const double frame = frameRate > 0 ? 1.0 / frameRate : 0;
    return end > 0 && shorter - end <= frame + FrameEndToleranceSeconds ? end : 0;
}

bool SegmentProbe::probe(const QString &path, SegmentInfo &info) {
    info = SegmentInfo();
    info.path = path;
    MediaInput input(path);
    if (!input.isOpen())
        return false;
    AVFormatContext *fmt = input.format();
    info.formatName = QString::fromLatin1(fmt->iformat->name);
    info.duration = input.durationSeconds();
    double start = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream *s = fmt->streams[i];
        const AVCodecParameters *par = s->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && !info.hasVideo) {
            info.hasVideo = true;
            info.videoStream = int(i);
            info.videoCodec = QString::fromLatin1(avcodec_get_name(par->codec_id));
            info.width = par->width;
            info.height = par->height;
            const char *pix = av_get_pix_fmt_name(AVPixelFormat(par->format));
            info.pixelFormat = pix ? QString::fromLatin1(pix) : QString();
            info.frameRate =
                QStringLiteral("%1/%2").arg(s->r_frame_rate.num).arg(s->r_frame_rate.den);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && !info.hasAudio) {
            info.hasAudio = true;
            info.audioStream = int(i);
            info.audioCodec = QString::fromLatin1(avcodec_get_name(par->codec_id));
            info.sampleRate = par->sample_rate;
            info.channels = par->ch_layout.nb_channels;
        } else {
            continue;
        }
        if (s->start_time != AV_NOPTS_VALUE) {
            const double t = seconds(s->start_time, s->time_base);
            start = start < 0 ? t : std::min(start, t);
        }
    }
    if (!info.hasVideo || info.width <= 0 || info.height <= 0)
        return false;
    info.startTime = std::max(0.0, start);

    if (info.duration > TailSeconds)
        input.seekNear(TailSeconds);
    QVector<double> frameEnds; // of the tail's picture frames
    AVPacket *packet = av_packet_alloc();
    while (input.read(packet)) {
        const AVStream *s = fmt->streams[packet->stream_index];
        if (packet->pts != AV_NOPTS_VALUE) {
            const double end =
                seconds(packet->pts + std::max<int64_t>(packet->duration, 0), s->time_base) -
                info.startTime;
            if (packet->stream_index == info.videoStream) {
                info.videoEnd = std::max(info.videoEnd, end);
                frameEnds.append(end);
            } else if (packet->stream_index == info.audioStream)
                info.audioEnd = std::max(info.audioEnd, end);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (info.hasAudio)
        info.wholeFramesEnd =
            wholeFramesEnd(frameEnds, info.videoEnd, info.audioEnd, info.frameRateValue());
    return info.videoEnd > 0;
}

bool SegmentProbe::probeAll(const QStringList &paths, QVector<SegmentInfo> &infos,
                            QString *failedPath) {
    infos = QVector<SegmentInfo>(paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        if (!probe(paths.at(i), infos[i])) {
            if (failedPath)
                *failedPath = paths.at(i);
            return false;
        }
    }
    return true;
}

double SegmentProbe::formatDuration(const QString &path) {
    MediaInput input(path);
    if (!input.isOpen())
        return -1;
    return input.durationSeconds();
}
