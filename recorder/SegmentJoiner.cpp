#include "recorder/SegmentJoiner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "recorder/EncoderDialect.h"
#include "recorder/JoinChecker.h"
#include "recorder/JoinPlan.h"
#include "recorder/JoinProgress.h"
#include "recorder/RecordingOptions.h"
#include "recorder/SegmentProbe.h"

SegmentJoiner::SegmentJoiner(const QString &outputPath, const QStringList &segments,
                             QObject *parent)
    : QObject(parent), outputFile(outputPath), fileList(segments) {}

SegmentJoiner::~SegmentJoiner() {
    if (worker) {
        cancel = true;
        worker->wait();
        delete worker;
    }
    ffmpeg.disconnect(this);
    // Destroyed before the work ended: what was written is no recording.
    if (started && !ended)
        QFile::remove(workFile());
}

QString SegmentJoiner::workFile() const {
    // Hidden beside the output, and not under the recording's own name, so
    // nobody takes the unfinished file for the recording.
    const QFileInfo output(outputFile);
    return output.dir().filePath(QLatin1Char('.') + output.fileName() + QStringLiteral(".part"));
}

bool SegmentJoiner::start() {
    if (started)
        return false;
    if (fileList.isEmpty()) {
        why = QStringLiteral("no segments");
        return false;
    }
    // The finished file never replaces one of the user's files.
    if (QFileInfo::exists(outputFile)) {
        why = QStringLiteral("output exists: %1").arg(outputFile);
        return false;
    }
    started = true;
    for (const QString &path : qAsConst(fileList))
        totalSize += QFileInfo(path).size();

    // Reading the segments and copying them happen off the caller's thread;
    // the results come back queued, so they are handled in its event loop.
    const QStringList paths = fileList;
    const QString output = workFile();
    const Container container = containerOfPath(outputFile);
    worker = QThread::create([this, paths, output, container] {
        QVector<SegmentInfo> segments;
        QString failedPath;
        const bool readable = SegmentProbe::probeAll(paths, segments, &failedPath);
        const bool copy = readable && !JoinPlan::segmentsDiffer(segments);
        QMetaObject::invokeMethod(
            this,
            [this, readable, segments, failedPath] { onProbed(readable, segments, failedPath); },
            Qt::QueuedConnection);
        if (!copy || cancel)
            return;
        const SegmentCopy::Result result = SegmentCopy::join(
            segments, output, container,
            [this](int percent) {
                QMetaObject::invokeMethod(
                    this, [this, percent] { emit progress(percent); }, Qt::QueuedConnection);
            },
            &cancel);
        QMetaObject::invokeMethod(
            this, [this, result] { onCopied(result); }, Qt::QueuedConnection);
    });
    worker->start();
    return true;
}

void SegmentJoiner::onProbed(bool readable, const QVector<SegmentInfo> &segments,
                             const QString &failedPath) {
    if (!readable) {
        end(false, QStringLiteral("segment unreadable: %1").arg(failedPath));
        return;
    }
    expectedSeconds = JoinPlan::expectedSeconds(segments);
    // Segments recorded with other options (changed during a pause) cannot be
    // copied into one file: they are decoded and encoded again.
    streamCopy = !JoinPlan::segmentsDiffer(segments);
    if (!streamCopy)
        startReencode(segments);
}

void SegmentJoiner::onCopied(const SegmentCopy::Result &result) {
    copied = result;
    if (!result.ok) {
        end(false, result.error);
        return;
    }
    checkAndEnd(true, 0, true);
}

void SegmentJoiner::startReencode(const QVector<SegmentInfo> &segments) {
    const QString command = JoinPlan::reencodeCommand(
        segments, workFile(), EncoderDialect::native(), containerOfPath(outputFile));
    if (ffmpeg.start(command) != FFmpegProcess::Ok) {
        end(false, QStringLiteral("encoder did not start: %1").arg(command));
        return;
    }
    connect(&ffmpeg, &FFmpegProcess::sig_readyRead, this, &SegmentJoiner::onEncoderOutput,
            Qt::QueuedConnection);
    connect(&ffmpeg, &FFmpegProcess::sig_finished, this, &SegmentJoiner::onEncoderFinished,
            Qt::QueuedConnection);
}

void SegmentJoiner::onEncoderOutput(const QString &text) {
    emit encoderOutput(text);
    const int percent = JoinProgress::fromTime(text, expectedSeconds);
    if (percent >= 0)
        emit progress(percent);
}

void SegmentJoiner::onEncoderFinished() {
    checkAndEnd(ffmpeg.exitStatus() == QProcess::NormalExit, ffmpeg.exitCode(), false);
}

void SegmentJoiner::checkAndEnd(bool normalExit, int exitCode, bool copy) {
    JoinChecker::Outcome outcome;
    outcome.normalExit = normalExit;
    outcome.exitCode = exitCode;
    outcome.streamCopy = copy;
    outcome.outputBytes = QFileInfo::exists(workFile()) ? QFileInfo(workFile()).size() : 0;
    outcome.segmentBytes = totalSize;
    outcome.segmentCount = fileList.size();
    outcome.expectedSeconds = expectedSeconds;
    if (normalExit && exitCode == 0)
        outcome.joinedSeconds = SegmentProbe::formatDuration(workFile());
    const JoinChecker::Verdict verdict = JoinChecker::check(outcome);
    end(verdict.proven, verdict.problem);
}

void SegmentJoiner::end(bool success, QString problem) {
    if (ended)
        return;
    // The finished file takes its name only when it is whole and checked, and
    // never over a file that appeared meanwhile.
    if (success && !QFile::rename(workFile(), outputFile)) {
        success = false;
        problem = QStringLiteral("cannot name the finished file %1").arg(outputFile);
    }
    if (success) {
        for (const QString &segment : qAsConst(fileList))
            QFile::remove(segment);
    } else {
        // Keep every segment: the recording can still be saved. A half
        // written output would look like a recording but is none.
        qDebug().noquote() << "join failed, segments kept:" << problem;
        QFile::remove(workFile());
    }
    joinSucceeded = success;
    why = success ? QString() : problem;
    ended = true;
    emit progress(100);
    emit finished(success, why);
}
