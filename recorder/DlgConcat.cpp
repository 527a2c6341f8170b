#include "recorder/DlgConcat.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>

#include "recorder/EncoderDialect.h"
#include "recorder/JoinChecker.h"
#include "recorder/JoinPlan.h"
#include "recorder/JoinProgress.h"
#include "recorder/SegmentProbe.h"
#include "ui_DlgConcat.h"

DlgConcat::DlgConcat(const QString &outputPath, const QStringList &segmentList, QWidget *parent)
    : QDialog(parent), ui(new Ui::DlgConcat), outputFile(outputPath), fileList(segmentList) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    const QWidget *desktop = QApplication::desktop();
    move((desktop->width() - width()) / 2, (desktop->height() - height()) / 2);
    setFixedSize(DialogWidth, DialogHeight);
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);

    if (fileList.isEmpty()) {
        endEarly(QStringLiteral("no segments"));
        return;
    }
    // The finished file never replaces one of the user's files.
    if (QFileInfo::exists(outputFile)) {
        endEarly(QStringLiteral("output exists: %1").arg(outputFile));
        return;
    }
    for (const QString &path : qAsConst(fileList))
        totalSize += QFileInfo(path).size();
    startWorker();
}

DlgConcat::~DlgConcat() {
    if (worker) {
        cancel = true;
        worker->wait();
        delete worker;
    }
    // Destroyed before the work ended: what was written is no recording.
    if (!ended)
        QFile::remove(workFile());
    delete ui;
}

QString DlgConcat::workFile() const {
    // Hidden beside the output, and not under the recording's own name, so
    // nobody takes the unfinished file for the recording.
    const QFileInfo output(outputFile);
    return output.dir().filePath(QLatin1Char('.') + output.fileName() + QStringLiteral(".part"));
}

QString DlgConcat::containerOf(const QString &path) {
    return path.endsWith(QLatin1String(".flv"), Qt::CaseInsensitive) ? QStringLiteral("flv")
                                                                     : QStringLiteral("mp4");
}

void DlgConcat::reject() {
    if (ended)
        QDialog::reject();
}

void DlgConcat::startWorker() {
    // Reading the segments and copying them happen off the GUI thread; the
    // results come back queued, so they are handled in the modal run.
    const QStringList paths = fileList;
    const QString output = workFile();
    const QString container = containerOf(outputFile);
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
        const SegmentJoiner::Result result = SegmentJoiner::join(
            segments, output, container,
            [this](int percent) {
                QMetaObject::invokeMethod(
                    ui->progressBar, [this, percent] { ui->progressBar->setValue(percent); },
                    Qt::QueuedConnection);
            },
            &cancel);
        QMetaObject::invokeMethod(
            this, [this, result] { onCopied(result); }, Qt::QueuedConnection);
    });
    worker->start();
}

void DlgConcat::onProbed(bool readable, const QVector<SegmentInfo> &segments,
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

void DlgConcat::onCopied(const SegmentJoiner::Result &result) {
    copied = result;
    JoinChecker::Outcome outcome;
    outcome.normalExit = result.ok;
    outcome.exitCode = result.ok ? 0 : 1;
    outcome.streamCopy = true;
    outcome.outputBytes = QFileInfo::exists(workFile()) ? QFileInfo(workFile()).size() : 0;
    outcome.segmentBytes = totalSize;
    outcome.segmentCount = fileList.size();
    outcome.expectedSeconds = expectedSeconds;
    if (result.ok)
        outcome.joinedSeconds = SegmentProbe::formatDuration(workFile());
    const QString problem = result.ok ? JoinChecker::problem(outcome) : result.error;
    end(problem.isEmpty(), problem);
}

void DlgConcat::startReencode(const QVector<SegmentInfo> &segments) {
    const QString command = JoinPlan::reencodeCommand(
        segments, workFile(), EncoderDialect::native(), containerOf(outputFile));
    if (ffmpeg.start(command) != FFmpegProcess::Ok) {
        end(false, QStringLiteral("encoder did not start: %1").arg(command));
        return;
    }
    connect(&ffmpeg, &FFmpegProcess::sig_readyRead, this, &DlgConcat::on_ReadyRead,
            Qt::QueuedConnection);
    connect(&ffmpeg, &FFmpegProcess::sig_finished, this, &DlgConcat::on_FinishFFmpeg,
            Qt::QueuedConnection);
}

void DlgConcat::endEarly(const QString &why) {
    qDebug().noquote() << "join not started:" << why;
    // The owner's exec() has not begun yet: close from its event loop, and
    // exec() itself returns at once when it comes too late for that.
    ended = true;
    QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
}

int DlgConcat::exec() {
    if (ended)
        return joinSucceeded ? QDialog::Accepted : QDialog::Rejected;
    return QDialog::exec();
}

void DlgConcat::on_ReadyRead(QString text) {
    qDebug().noquote() << text;
    const int percent = JoinProgress::fromTime(text, expectedSeconds);
    if (percent >= 0)
        ui->progressBar->setValue(percent);
}

void DlgConcat::on_FinishFFmpeg() {
    JoinChecker::Outcome outcome;
    outcome.normalExit = ffmpeg.exitStatus() == QProcess::NormalExit;
    outcome.exitCode = ffmpeg.exitCode();
    outcome.streamCopy = false;
    outcome.outputBytes = QFileInfo::exists(workFile()) ? QFileInfo(workFile()).size() : 0;
    outcome.segmentBytes = totalSize;
    outcome.segmentCount = fileList.size();
    outcome.expectedSeconds = expectedSeconds;
    if (outcome.normalExit && outcome.exitCode == 0)
        outcome.joinedSeconds = SegmentProbe::formatDuration(workFile());
    const QString problem = JoinChecker::problem(outcome);
    end(problem.isEmpty(), problem);
}

void DlgConcat::end(bool success, QString why) {
    if (ended)
        return;
    ui->progressBar->setValue(100);
    // The finished file takes its name only when it is whole and checked, and
    // never over a file that appeared meanwhile.
    if (success && !QFile::rename(workFile(), outputFile)) {
        success = false;
        why = QStringLiteral("cannot name the finished file %1").arg(outputFile);
    }
    if (success) {
        for (const QString &segment : qAsConst(fileList))
            QFile::remove(segment);
    } else {
        // Keep every segment: the recording can still be saved. A half
        // written output would look like a recording but is none.
        qDebug().noquote() << "join failed, segments kept:" << why;
        QFile::remove(workFile());
    }
    joinSucceeded = success;
    ended = true;
    done(success ? QDialog::Accepted : QDialog::Rejected);
}

void DlgConcat::mousePressEvent(QMouseEvent *event) {
    QDialog::mousePressEvent(event);
    dragOffset = event->pos();
    dragging = true;
}

void DlgConcat::mouseReleaseEvent(QMouseEvent *event) {
    QDialog::mouseReleaseEvent(event);
    dragging = false;
}

void DlgConcat::mouseMoveEvent(QMouseEvent *event) {
    QDialog::mouseMoveEvent(event);
    if (dragging)
        move(event->globalPos() - dragOffset);
}
