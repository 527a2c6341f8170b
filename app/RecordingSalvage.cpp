/*
 * Sorts leftover recording segments and decides how to turn them into one output. plan calls
 * inspect on each segment, which tries SegmentProbe first and otherwise asks the probe program
 * whether the container merely lacks packets. The sorted result picks Keep, Nothing, TooShort,
 * Join, Cut or Move. outOfStep flags a single segment whose video and audio end too far apart. cut
 * copies such a segment trimmed to keptDuration and deletes the source only once the copy's length
 * checks out.
 */
#include "RecordingSalvage.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cmath>

#include "EncoderDialect.h"
#include "FFmpegProcess.h"
#include "RecordingOutput.h"
#include "SegmentProbe.h"

namespace {
// The start wait and the finish wait each get this bound, so a hung probe can hold the caller
// about a minute before it is killed.
constexpr int ProbeTimeoutMs = 30000;
// A cut of a long recording copies all of it once.
constexpr int CutTimeoutMs = 300000;

// Whether a file that is no readable recording holds a readable container
// without packets (a recording stopped before its first frame).
bool containerWithoutPackets(const QString &path) {
    // A zero-byte file counts as empty without running the probe at all.
    if (QFileInfo(path).size() == 0)
        return true;
    QProcess probe;
    // The probe reads only up to the first packet ("%+#1") and prints one CSV line per packet, so
    // any output means the file has a packet.
    probe.start(SegmentProbe::program(),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-read_intervals"),
                 QStringLiteral("%+#1"), QStringLiteral("-show_entries"),
                 QStringLiteral("packet=stream_index"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), path},
                QIODevice::ReadOnly);
    // A probe that does not start or finish in time is killed and reaped, and the file then counts
    // as unreadable rather than empty.
    if (!probe.waitForStarted(ProbeTimeoutMs) || !probe.waitForFinished(ProbeTimeoutMs)) {
        probe.kill();
        probe.waitForFinished(ProbeTimeoutMs);
        return false;
    }
    // Empty needs a normal exit with code 0 and no packet lines: the container opened but held
    // nothing.
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0 &&
           probe.readAllStandardOutput().trimmed().isEmpty();
}
} // namespace

RecordingSalvage::Content RecordingSalvage::inspect(const QString &path, SegmentInfo *info) {
    if (!QFileInfo(path).isFile())
        return Content::Missing;
    SegmentInfo probed;
    if (SegmentProbe::probe(path, probed)) {
        if (info)
            *info = probed;
        return Content::Recording;
    }
    // plan treats these outcomes differently: an empty file is only listed, while an unreadable
    // one keeps every piece in place.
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
        // The folder comes from the unreadable pieces, which are appended after the readable ones.
        // recordings then lists every piece found, but infos still covers only the readable ones.
        plan.folder = RecordingOutput::segmentFolder(unreadable);
        plan.recordings << unreadable;
        return plan;
    }
    if (plan.recordings.isEmpty()) {
        // With no readable segment: TooShort when at least one was empty, Nothing when all were
        // missing or the list was empty.
        plan.action = plan.empty.isEmpty() ? Action::Nothing : Action::TooShort;
        return plan;
    }
    // The output name derives from the first readable segment, so the order of the given list
    // decides it.
    plan.output = RecordingOutput::outputPath(plan.recordings.first());
    plan.folder = RecordingOutput::segmentFolder(plan.recordings);
    // Two or more readable segments are joined; a lone segment is cut only when its streams are
    // out of step, and is otherwise moved unchanged.
    if (plan.recordings.size() >= 2)
        plan.action = Action::Join;
    else
        plan.action = outOfStep(plan.infos.first()) ? Action::Cut : Action::Move;
    return plan;
}

bool RecordingSalvage::outOfStep(const SegmentInfo &info) {
    // A missing stream or a non-positive end time leaves nothing to compare, so the segment counts
    // as in step.
    if (!info.hasVideo || !info.hasAudio || info.videoEnd <= 0 || info.audioEnd <= 0)
        return false;
    // Example: video ending at 60.0 s and audio at 58.5 s differ by 1.5, and the segment is out of
    // step only if 1.5 exceeds StepToleranceSeconds.
    return std::fabs(info.videoEnd - info.audioEnd) > StepToleranceSeconds;
}

QString RecordingSalvage::cutCommand(const SegmentInfo &info, const QString &output,
                                     const EncoderDialect &dialect) {
    // -n refuses to overwrite an existing output, "-map 0 -c copy" keeps every stream without
    // re-encoding, and -t trims to keptDuration in milliseconds (58.5 becomes "58.500").
    return dialect.program() + QStringLiteral(" -n -v error -i ") + dialect.quote(info.path) +
           QStringLiteral(" -map 0 -c copy -t ") + QString::number(info.keptDuration(), 'f', 3) +
           QLatin1Char(' ') + dialect.quote(output);
}

bool RecordingSalvage::cut(const SegmentInfo &info, const QString &output) {
    if (QFileInfo::exists(output))
        return false; // the user's own file stays as it is
    // The process outcome is not inspected; success is judged by probing the written file.
    FFmpegProcess::runAndCollect(cutCommand(info, output, EncoderDialect::native()), CutTimeoutMs);
    const double seconds = SegmentProbe::formatDuration(output);
    // The source goes only when the output's duration is positive and within tolerance of
    // keptDuration; for example, 58.5 expected and 58.47 measured pass if the tolerance is at
    // least 0.03.
    if (seconds > 0 && std::fabs(seconds - info.keptDuration()) <= StepToleranceSeconds) {
        QFile::remove(info.path);
        return true;
    }
    QFile::remove(output); // nothing half-written stays
    return false;
}
