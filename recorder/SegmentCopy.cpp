#include "recorder/SegmentCopy.h"

#include <QFileInfo>
#include <cmath>

#include "recorder/MediaInput.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {
// One stream of the finished file, and where its packets last ended.
struct OutputTrack {
    AVStream *stream = nullptr;
    int64_t lastDts = AV_NOPTS_VALUE;
    double end = 0;        // of the finished file's stream so far
    double offset = 0;     // where the current segment's part of it starts
    double segmentEnd = 0; // end of the current segment's last kept packet
};

class Output {
public:
    ~Output() {
        if (context) {
            if (context->pb)
                avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
    AVFormatContext *context = nullptr;
};

QString failed(const char *what, int code) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), MediaInput::errorText(code));
}

// The packet's own length in seconds; a missing one is taken as a frame of
// the stream (a picture at its rate, 1024 sound samples).
double packetSeconds(const AVPacket *packet, const AVStream *stream) {
    if (packet->duration > 0)
        return static_cast<double>(packet->duration) * av_q2d(stream->time_base);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream->r_frame_rate.num > 0)
        return av_q2d(av_inv_q(stream->r_frame_rate));
    if (stream->codecpar->sample_rate > 0)
        return 1024.0 / stream->codecpar->sample_rate;
    return 0;
}

// One join from start to end: the finished file, its two streams and the
// packets copied so far. Each step returns the cause in words when it failed.
class JoinRun {
public:
    JoinRun(const SegmentCopy::Progress &progress, const std::atomic<bool> *cancel,
            qint64 totalBytes)
        : progress(progress), cancel(cancel), totalBytes(totalBytes) {}
    ~JoinRun() { av_packet_free(&packet); }

    QString openOutput(const QString &outputPath, std::optional<Container> container);
    // The streams of the first segment, copied as they are.
    QString addStreams(const SegmentInfo &first);
    QString writeHeader();
    QString copy(const SegmentInfo &segment);
    QString finish();

    qint64 videoFrames = 0;
    qint64 audioPackets = 0;
    double seconds() const { return std::max(video.end, audio.end); }

private:
    // Writes one packet of the segment where it lands in the finished file,
    // unless the segment's kept part ends before it.
    QString place(AVPacket *p, const AVStream *in, const SegmentInfo &segment, double kept);
    void report();

    const SegmentCopy::Progress &progress;
    const std::atomic<bool> *cancel;
    const qint64 totalBytes;
    qint64 doneBytes = 0;
    int lastPercent = -1;
    QByteArray outName;
    Output out;
    OutputTrack video, audio;
    AVPacket *packet = av_packet_alloc();
};

QString JoinRun::openOutput(const QString &outputPath, std::optional<Container> container) {
    outName = outputPath.toUtf8();
    const QByteArray formatName = container ? containerName(*container).toLatin1() : QByteArray();
    const int rc = avformat_alloc_output_context2(
        &out.context, nullptr, container ? formatName.constData() : nullptr, outName.constData());
    if (rc < 0 || !out.context)
        return failed("output format", rc);
    return QString();
}

QString JoinRun::addStreams(const SegmentInfo &first) {
    MediaInput input(first.path);
    if (!input.isOpen())
        return input.error();
    for (int index : {first.videoStream, first.audioStream}) {
        if (index < 0)
            continue;
        const AVStream *in = input.format()->streams[index];
        AVStream *stream = avformat_new_stream(out.context, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, in->codecpar) < 0)
            return QStringLiteral("cannot add a stream");
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->time_base;
        if (index == first.videoStream) {
            stream->avg_frame_rate = in->avg_frame_rate;
            stream->r_frame_rate = in->r_frame_rate;
            video.stream = stream;
        } else {
            audio.stream = stream;
        }
    }
    return QString();
}

QString JoinRun::writeHeader() {
    int rc = avio_open(&out.context->pb, outName.constData(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return failed("open output", rc);
    AVDictionary *options = nullptr;
    // The index goes to the front once the file is complete, so players and
    // upload sites know the length at once and seek without reading it all.
    if (QString::fromLatin1(out.context->oformat->name) == QLatin1String("mp4"))
        av_dict_set(&options, "movflags", "+faststart", 0);
    rc = avformat_write_header(out.context, &options);
    av_dict_free(&options);
    if (rc < 0)
        return failed("write header", rc);
    return QString();
}

QString JoinRun::copy(const SegmentInfo &segment) {
    MediaInput input(segment.path);
    if (!input.isOpen())
        return input.error();
    const double kept = segment.keptDuration();
    video.segmentEnd = audio.segmentEnd = 0;
    // A read error ends the segment where it stands: a recording cut short
    // by a crash ends in a partial fragment. The finished file's length is
    // checked against the segments' afterwards, so a segment broken in the
    // middle does not pass for a whole one.
    while (input.read(packet)) {
        if (cancel && cancel->load())
            return QStringLiteral("cancelled");
        doneBytes += packet->size;
        QString error = place(packet, input.format()->streams[packet->stream_index], segment, kept);
        av_packet_unref(packet);
        if (!error.isEmpty())
            return error;
        report();
    }
    // Each stream goes on right where its own part ended: the picture a
    // whole frame after its last kept frame (its even rate holds across the
    // joint), the sound right after its last packet (no hole, no overlap).
    // They differ by less than half a sound packet.
    video.offset += std::max(kept, video.segmentEnd);
    audio.offset += audio.segmentEnd > 0 ? audio.segmentEnd : std::max(kept, video.segmentEnd);
    return QString();
}

QString JoinRun::place(AVPacket *p, const AVStream *in, const SegmentInfo &segment, double kept) {
    OutputTrack *track = p->stream_index == segment.videoStream   ? &video
                         : p->stream_index == segment.audioStream ? &audio
                                                                  : nullptr;
    if (!track || !track->stream || p->pts == AV_NOPTS_VALUE)
        return QString();
    const double start = static_cast<double>(p->pts) * av_q2d(in->time_base) - segment.startTime;
    const double length = packetSeconds(p, in);
    // The sound is cut on the finished file's clock, against where the
    // picture's cut lands there: its residue of less than half a sound
    // packet then never adds up over many joints.
    const double keptHere = kept + video.offset - track->offset;
    if (start < 0 || !SegmentCopy::keepsPacket(track == &video, start, length, keptHere))
        return QString();
    const AVRational tb = track->stream->time_base;
    const int64_t dtsIn = p->dts == AV_NOPTS_VALUE ? p->pts : p->dts;
    const double dtsStart = static_cast<double>(dtsIn) * av_q2d(in->time_base) - segment.startTime;
    p->pts = std::llround((track->offset + start) / av_q2d(tb));
    p->dts = std::llround((track->offset + dtsStart) / av_q2d(tb));
    // Rounding must never let two packets of a stream share a time.
    if (track->lastDts != AV_NOPTS_VALUE && p->dts <= track->lastDts)
        p->dts = track->lastDts + 1;
    if (p->pts < p->dts)
        p->pts = p->dts;
    track->lastDts = p->dts;
    p->duration = std::llround(length / av_q2d(tb));
    p->stream_index = track->stream->index;
    p->pos = -1;
    track->end = std::max(track->end, track->offset + start + length);
    track->segmentEnd = std::max(track->segmentEnd, start + length);
    if (track == &video)
        ++videoFrames;
    else
        ++audioPackets;
    const int rc = av_interleaved_write_frame(out.context, p);
    return rc < 0 ? failed("write", rc) : QString();
}

void JoinRun::report() {
    if (!progress || totalBytes <= 0)
        return;
    const int percent = int(std::min<qint64>(99, doneBytes * 100 / totalBytes));
    if (percent != lastPercent) {
        lastPercent = percent;
        progress(percent);
    }
}

QString JoinRun::finish() {
    int rc = av_write_trailer(out.context);
    if (rc < 0)
        return failed("write trailer", rc);
    rc = avio_closep(&out.context->pb);
    if (rc < 0)
        return failed("close output", rc);
    return QString();
}
} // namespace

bool SegmentCopy::keepsPacket(bool picture, double start, double duration, double kept) {
    // Stamps are rounded to the file's time base: allow a millisecond.
    if (picture)
        return start + duration <= kept + 0.001;
    return start + duration / 2 < kept;
}

SegmentCopy::Result SegmentCopy::join(const QVector<SegmentInfo> &segments,
                                      const QString &outputPath, std::optional<Container> container,
                                      const Progress &progress, const std::atomic<bool> *cancel) {
    Result result;
    // Failures are reported through the result; libav's own notes (the
    // faststart pass, for one) would only clutter the program's output.
    av_log_set_level(AV_LOG_FATAL);
    if (segments.isEmpty()) {
        result.error = QStringLiteral("no segments");
        return result;
    }
    qint64 totalBytes = 0;
    for (const SegmentInfo &s : segments)
        totalBytes += QFileInfo(s.path).size();

    JoinRun run(progress, cancel, totalBytes);
    result.error = run.openOutput(outputPath, container);
    if (result.error.isEmpty())
        result.error = run.addStreams(segments.first());
    if (result.error.isEmpty())
        result.error = run.writeHeader();
    for (const SegmentInfo &segment : segments) {
        if (!result.error.isEmpty())
            break;
        result.error = run.copy(segment);
    }
    if (result.error.isEmpty())
        result.error = run.finish();
    result.videoFrames = run.videoFrames;
    result.audioPackets = run.audioPackets;
    if (!result.error.isEmpty())
        return result;
    result.seconds = run.seconds();
    result.ok = true;
    if (progress)
        progress(100);
    return result;
}
