#include "recorder/RecordingSalvage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

extern "C" {
#include <libavcodec/packet.h>
}

#include "recorder/EncoderDialect.h"
#include "recorder/FFmpegProcess.h"
#include "recorder/FragmentedMp4.h"
#include "recorder/MediaInput.h"
#include "recorder/RecordingOutput.h"
#include "recorder/SegmentProbe.h"

namespace {
// A cut of a long recording copies all of it once.
constexpr int CutTimeoutMs = 300000;

// Whether a file that is no readable recording holds a readable container
// without packets (a recording stopped before its first frame).
bool containerWithoutPackets(const QString &path) {
    if (QFileInfo(path).size() == 0)
        return true;
    MediaInput input(path);
    if (!input.isOpen())
        return false;
    AVPacket *packet = av_packet_alloc();
    const bool any = input.read(packet);
    av_packet_free(&packet);
    return !any && input.error().isEmpty();
}
} // namespace

RecordingSalvage::Content RecordingSalvage::inspect(const QString &path, SegmentInfo *info) {
    if (!QFileInfo(path).isFile())
        return Content::Missing;
    SegmentInfo probed;
    // A working copy cut off inside a fragment's index (the disk filled up,
    // the encoder was killed mid-write) is read up to its last whole fragment.
    if (SegmentProbe::probe(path, probed) ||
        (FragmentedMp4::dropCutIndex(path) && SegmentProbe::probe(path, probed))) {
        if (info)
            *info = probed;
        return Content::Recording;
    }
    return containerWithoutPackets(path) ? Content::Empty : Content::Unreadable;
}

RecordingSalvage::Plan RecordingSalvage::plan(const QStringList &segments) {
    Plan plan;
    QStringList unreadable;
    for (const QString &path : segments) {
        SegmentInfo info;
        switch (inspect(path, &info)) {
        case Content::Recording:
            plan.recordings << path;
            plan.infos << info;
            break;
        case Content::Empty:
            plan.empty << path;
            break;
        case Content::Unreadable:
            unreadable << path;
            break;
        case Content::Missing:
            break;
        }
    }
    if (!unreadable.isEmpty()) {
        // A piece this program cannot read may still be repaired: every
        // piece stays, rather than a recording with a hole in it.
        plan.action = Action::Keep;
        plan.folder = RecordingOutput::segmentFolder(unreadable);
        plan.recordings << unreadable;
        return plan;
    }
    if (plan.recordings.isEmpty()) {
        plan.action = plan.empty.isEmpty() ? Action::Nothing : Action::TooShort;
        return plan;
    }
    plan.output = RecordingOutput::outputPath(plan.recordings.first());
    plan.folder = RecordingOutput::segmentFolder(plan.recordings);
    if (plan.recordings.size() >= 2)
        plan.action = Action::Join;
    else if (!plan.output.endsWith(QLatin1String(".flv"), Qt::CaseInsensitive))
        // An MP4 segment is a fragmented working copy: it is finished into a
        // regular MP4, cut to where both streams run, like a join.
        plan.action = Action::Finish;
    else
        plan.action = outOfStep(plan.infos.first()) ? Action::Cut : Action::Move;
    return plan;
}

bool RecordingSalvage::outOfStep(const SegmentInfo &info) {
    if (!info.hasVideo || !info.hasAudio || info.videoEnd <= 0 || info.audioEnd <= 0)
        return false;
    return std::fabs(info.videoEnd - info.audioEnd) > StepToleranceSeconds;
}

QString RecordingSalvage::cutCommand(const SegmentInfo &info, const QString &output,
                                     const EncoderDialect &dialect) {
    return dialect.program() + QStringLiteral(" -n -v error -i ") + dialect.quote(info.path) +
           QStringLiteral(" -map 0 -c copy -t ") + QString::number(info.keptDuration(), 'f', 3) +
           QLatin1Char(' ') + dialect.quote(output);
}

bool RecordingSalvage::cut(const SegmentInfo &info, const QString &output) {
    if (QFileInfo::exists(output))
        return false; // the user's own file stays as it is
    // Cut beside the output and named only once checked: a file under the
    // output's name is always whole (a leftover whose output exists was saved).
    const QFileInfo target(output);
    const QString work = target.dir().filePath(QLatin1Char('.') + target.completeBaseName() +
                                               QStringLiteral(".part.") + target.suffix());
    QFile::remove(work);
    FFmpegProcess::runAndCollect(cutCommand(info, work, EncoderDialect::native()), CutTimeoutMs);
    const double seconds = SegmentProbe::formatDuration(work);
    if (seconds > 0 && std::fabs(seconds - info.keptDuration()) <= StepToleranceSeconds &&
        QFile::rename(work, output)) {
        QFile::remove(info.path);
        return true;
    }
    QFile::remove(work); // nothing half-written stays
    return false;
}
