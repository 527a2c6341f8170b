#include "DlgConcat.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTimer>

#include "ConcatList.h"
#include "EncoderDialect.h"
#include "JoinChecker.h"
#include "JoinPlan.h"
#include "JoinProgress.h"
#include "SegmentProbe.h"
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

    if (!startJoin())
        return;
    connect(&ffmpeg, &FFmpegProcess::sig_readyRead, this, &DlgConcat::on_ReadyRead,
            Qt::QueuedConnection);
    connect(&ffmpeg, &FFmpegProcess::sig_finished, this, &DlgConcat::on_FinishFFmpeg,
            Qt::QueuedConnection);
}

DlgConcat::~DlgConcat() {
    delete ui;
}

QString DlgConcat::listFile() const {
    return fileList.isEmpty() ? QString() : fileList.first() + QStringLiteral(".txt");
}

QString DlgConcat::soundListFile() const {
    return withSound ? fileList.first() + QStringLiteral(".sound.txt") : QString();
}

bool DlgConcat::startJoin() {
    if (fileList.isEmpty()) {
        endEarly(QStringLiteral("no segments"));
        return false;
    }
    QVector<SegmentInfo> segments;
    QString unreadable;
    if (!SegmentProbe::probeAll(fileList, segments, &unreadable)) {
        endEarly(QStringLiteral("segment unreadable: %1").arg(unreadable));
        return false;
    }
    for (const QString &path : qAsConst(fileList))
        totalSize += QFileInfo(path).size();
    expectedSeconds = JoinPlan::expectedSeconds(segments);

    const EncoderDialect &dialect = EncoderDialect::native();
    QString command;
    // Segments recorded with other options (changed during a pause) cannot be
    // stream-copied into one file: the result plays wrong yet ends with 0.
    streamCopy = !JoinPlan::segmentsDiffer(segments);
    if (streamCopy) {
        withSound = JoinPlan::anyAudio(segments);
        if (!ConcatList::write(listFile(), JoinPlan::pictureList(segments)) ||
            (withSound && !ConcatList::write(soundListFile(), JoinPlan::soundList(segments)))) {
            endEarly(QStringLiteral("list file not writable: %1").arg(listFile()));
            return false;
        }
        command = JoinPlan::copyCommand(listFile(), soundListFile(), outputFile, dialect);
    } else {
        command = JoinPlan::reencodeCommand(segments, outputFile, dialect);
    }
    if (ffmpeg.start(command) != 0) {
        endEarly(QStringLiteral("encoder did not start: %1").arg(command));
        return false;
    }
    return true;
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
    const int percent = streamCopy ? JoinProgress::fromSize(text, totalSize)
                                   : JoinProgress::fromTime(text, expectedSeconds);
    if (percent >= 0)
        ui->progressBar->setValue(percent);
}

void DlgConcat::on_FinishFFmpeg() {
    ui->progressBar->setValue(100);

    JoinChecker::Outcome outcome;
    outcome.normalExit = ffmpeg.exitStatus() == QProcess::NormalExit;
    outcome.exitCode = ffmpeg.exitCode();
    outcome.streamCopy = streamCopy;
    outcome.outputBytes = QFileInfo::exists(outputFile) ? QFileInfo(outputFile).size() : 0;
    outcome.segmentBytes = totalSize;
    outcome.segmentCount = fileList.size();
    outcome.expectedSeconds = expectedSeconds;
    if (outcome.normalExit && outcome.exitCode == 0)
        outcome.joinedSeconds = SegmentProbe::formatDuration(outputFile);

    const QString problem = JoinChecker::problem(outcome);
    if (!problem.isEmpty()) {
        // Keep the list and every segment: the recording can still be saved.
        qDebug().noquote() << "join failed, segments kept:" << problem;
        end(false);
        return;
    }
    if (streamCopy) {
        QFile::remove(listFile());
        if (withSound)
            QFile::remove(soundListFile());
    }
    for (const QString &segment : qAsConst(fileList))
        QFile::remove(segment);
    end(true);
}

void DlgConcat::end(bool success) {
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
