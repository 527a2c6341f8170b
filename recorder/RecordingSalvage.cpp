#include "recorder/RecordingSalvage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

extern "C" {
#include <libavcodec/packet.h>
}

#include "platform/CommandOutput.h"
#include "recorder/EncoderDialect.h"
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

RecordingSalvage::Plan RecordingSalvage::plan(const QStringList &segments,
                                              const QVector<qint64> &lengthsMs) {
    Plan plan;
    QStringList unreadable;
    for (int i = 0; i < segments.size(); ++i) {
        const QString &path = segments.at(i);
        const Piece piece{path, i < lengthsMs.size() ? static_cast<double>(lengthsMs.at(i)) / 1000.0
                                                     : -1};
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
            plan.unreadable << piece;
            break;
        case Content::Missing:
            // Deleted while the recording went on: the rest is saved, and the
            // user is told what is not in it. An encoder that failed at once
            // never wrote its file: nothing of it is lost.
            if (piece.seconds < 0 || piece.seconds >= NothingRecordedSeconds)
                plan.missing << piece;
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

namespace {
// "“name@0.mp4”（4.3 秒）", several joined by "、".
QString pieceNames(const QVector<RecordingSalvage::Piece> &pieces) {
    QStringList names;
    for (const RecordingSalvage::Piece &piece : pieces) {
        QString name = QStringLiteral("“") + QFileInfo(piece.path).fileName() + QStringLiteral("”");
        if (piece.seconds >= 0)
            name += QStringLiteral("（") + QString::number(piece.seconds, 'f', 1) +
                    QStringLiteral(" 秒）");
        names << name;
    }
    return names.join(QStringLiteral("、"));
}
} // namespace

QString RecordingSalvage::missingText(const QVector<Piece> &missing, bool nothingSaved) {
    if (missing.isEmpty())
        return {};
    return (nothingSaved ? QStringLiteral("录像丢失：片段")
                         : QStringLiteral("部分录像丢失：片段")) +
           pieceNames(missing) + QStringLiteral("已不存在。");
}

QString RecordingSalvage::unreadableText(const QVector<Piece> &unreadable) {
    if (unreadable.isEmpty())
        return {};
    return QStringLiteral("无法读取的片段：") + pieceNames(unreadable);
}

QString RecordingSalvage::restSavedText(const QString &file) {
    return QStringLiteral("其余部分已保存为：\n") + QDir::toNativeSeparators(file);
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
    CommandOutput::collect(cutCommand(info, work, EncoderDialect::native()), CutTimeoutMs);
    const double seconds = SegmentProbe::formatDuration(work);
    if (seconds > 0 && std::fabs(seconds - info.keptDuration()) <= StepToleranceSeconds &&
        QFile::rename(work, output)) {
        QFile::remove(info.path);
        return true;
    }
    QFile::remove(work); // nothing half-written stays
    return false;
}
