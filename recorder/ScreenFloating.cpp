#include "recorder/ScreenFloating.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>

#include "platform/AudioLoopback.h"
#include "recorder/BarPlacement.h"
#include "recorder/ElapsedTime.h"
#include "recorder/EncoderDialect.h"
#include "recorder/EncoderErrorText.h"
#include "recorder/FFmpegProcess.h"
#include "recorder/RecordingLock.h"
#include "ui_ScreenFloating.h"

namespace {
const char *const StyleSheetResource = ":/Resources/ScreenFloating.css";
const QString TempFolderName = QStringLiteral("/WLO_TEMP");

QString msgNoAudioDevice() {
    return QStringLiteral("获取本地音频设备失败!");
}
QString msgStartFailed() {
    return QStringLiteral("启动录像程序失败!");
}
QString msgAlreadyEnded() {
    return QStringLiteral("录像已结束!");
}
QString msgAbnormal() {
    return QStringLiteral("录像异常!");
}
QString textStarting() {
    return QStringLiteral("启动中");
}
QString textPausing() {
    return QStringLiteral("暂停中");
}
QString textClosing() {
    return QStringLiteral("关闭中");
}
} // namespace

ScreenFloating::ScreenFloating(QWidget *parent) : QWidget(parent), ui(new Ui::ScreenFloating) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AlwaysShowToolTips);

    QFile css(QString::fromLatin1(StyleSheetResource));
    if (css.open(QIODevice::ReadOnly)) {
        QByteArray bytes = css.readAll();
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        setStyleSheet(QString::fromLatin1(bytes));
    }

    setFixedSize(BarWidth, BarHeight);
    setButtons({ui->btn_close, ui->btn_start}, {ui->btn_close, ui->btn_start});
    wallClock.start();
    show();
}

ScreenFloating::~ScreenFloating() {
    // The owner may drop the bar mid-recording (a new region was chosen):
    // stop politely first, a killed encoder leaves an unplayable MP4.
    if (encoder) {
        encoder->disconnect(this);
        encoder->stop();
        delete encoder;
    }
    delete ui;
}

void ScreenFloating::setRecordRegion(const QRect &region) {
    // The encoder's yuv420p needs even sizes; the top-left corner stays put.
    recordRegion = QRect(region.x(), region.y(), region.width() - (region.width() & 1),
                         region.height() - (region.height() & 1));
}

void ScreenFloating::setTempDir(const QString &baseDir) {
    tempDir = baseDir + TempFolderName;
}

void ScreenFloating::setOutputFormat(int formatIndex) {
    fileSuffix = formatIndex == 1 ? QStringLiteral(".flv") : QStringLiteral(".mp4");
}

void ScreenFloating::setAudioMode(int index) {
    audioMode = index;
}

void ScreenFloating::setQuality(int index) {
    quality = index;
}

void ScreenFloating::setWatermark(const WatermarkSettings *settings) {
    watermark = settings;
}

RecordingOptions ScreenFloating::recordingOptions() const {
    RecordingOptions options;
    options.region = recordRegion;
    options.audioMode = audioMode;
    options.quality = quality;
    options.watermark = watermark;
    options.microphoneDevice = microphoneDevice;
    // The region is in logical pixels; the grab needs the device pixels of
    // the screen it is on.
    const QScreen *screen = QGuiApplication::screenAt(recordRegion.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    options.devicePixelRatio = screen ? screen->devicePixelRatio() : 1.0;
    return options;
}

QString ScreenFloating::buildCommand(const QString &quotedOutputPath) const {
    return EncoderDialect::native().recordCommand(recordingOptions(), quotedOutputPath);
}

QString ScreenFloating::buildWatermarkFilter() const {
    return EncoderDialect::native().watermarkFilter(watermark);
}

int ScreenFloating::findMicrophone() {
    const EncoderDialect &dialect = EncoderDialect::native();
    const QString listing = FFmpegProcess::runAndCollect(dialect.listDevicesCommand());
    return dialect.parseMicrophone(listing, microphoneDevice);
}

void ScreenFloating::moveBelowRegion(const QRect &region) {
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize();
    move(BarPlacement::belowRegion(region, size(), screenSize));
}

int ScreenFloating::recordState() const {
    return state;
}

int ScreenFloating::startSegment() {
    QDir().mkpath(tempDir); // a failure shows up as the encoder's own error
    if (baseName.isEmpty()) {
        baseName =
            QStringLiteral("%1/Wenlo录屏 %2")
                .arg(tempDir,
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss")));
        segmentLock = std::make_unique<RecordingLock>(baseName);
    }
    const QString path =
        QStringLiteral("%1@%2%3").arg(baseName).arg(segmentFiles.size()).arg(fileSuffix);
    const QString command = buildCommand(EncoderDialect::native().quote(path));

    encoder = new FFmpegProcess();
    const int result = encoder->start(command);
    if (result != 0) {
        delete encoder;
        encoder = nullptr;
        return result;
    }
    segmentFiles.append(path);
    watch.restart();
    connect(encoder, &FFmpegProcess::sig_readyRead, this, &ScreenFloating::on_ReadyRead,
            Qt::QueuedConnection);
    connect(encoder, &FFmpegProcess::sig_finished, this, &ScreenFloating::on_FinishFFmpeg,
            Qt::QueuedConnection);
    return 0;
}

void ScreenFloating::beginRecordingSegment(bool discoverMicrophone) {
    state = StateBusy;
    disableAllButtons();
    // Under the fixed texts, a second line says why when the encoder itself
    // is missing (an empty device listing means it could not run).
    const QString cause = EncoderErrorText::programProblem(EncoderDialect::native().program());
    auto withCause = [&cause](const QString &text) {
        return cause.isEmpty() ? text : text + QLatin1Char('\n') + cause;
    };
    // System sound comes from the loopback source: make sure it exists and
    // records the output that is the default now (the user may have switched
    // to a headset since it was made).
    if (audioMode == 0 || audioMode == 2)
        AudioLoopback::followDefaultOutput();
    if (discoverMicrophone && findMicrophone() != 0) {
        emit sig_recordError(withCause(msgNoAudioDevice()));
        return;
    }
    if (startSegment() != 0) {
        emit sig_recordError(withCause(msgStartFailed()));
        return;
    }
    endRequested = false;
    finishRequested = false;
    ui->text_time->setText(textStarting());
    emit sig_recordStart();
    state = StateRecording;
    setButtons({ui->btn_stop, ui->btn_pause}, {});
}

void ScreenFloating::on_btn_start_clicked() {
    if (state != StateIdle)
        return;
    beginRecordingSegment(true);
}

void ScreenFloating::on_btn_continue_clicked() {
    if (state != StatePaused)
        return;
    beginRecordingSegment(false);
}

void ScreenFloating::requestEnd(bool finish, const QString &statusText) {
    state = StateBusy;
    disableAllButtons();
    endRequested = true;
    finishRequested = finish;
    ui->text_time->setText(statusText);

    QString message = msgAlreadyEnded();
    if (encoder) {
        const int result = encoder->stop();
        // Stopped, the segments are complete: from here on they are the
        // owner's to save, not this bar's.
        if (finish)
            segmentLock.reset();
        if (result == 0)
            return; // the end arrives queued in on_FinishFFmpeg
        if (result == FFmpegProcess::DidNotEnd)
            message = msgAbnormal();
    }
    emit sig_recordError(withFault(message));
}

void ScreenFloating::stopForFault(const QString &message) {
    faultMessage = message;
    requestEnd(true, textClosing());
}

QString ScreenFloating::withFault(const QString &message) const {
    return faultMessage.isEmpty() ? message : message + QLatin1Char('\n') + faultMessage;
}

void ScreenFloating::on_btn_pause_clicked() {
    if (state != StateRecording)
        return;
    requestEnd(false, textPausing());
}

void ScreenFloating::on_btn_stop_clicked() {
    if (state == StatePaused) {
        on_Finished(); // the pause already ended the encoder
        return;
    }
    if (state != StateRecording)
        return;
    requestEnd(true, textClosing());
}

void ScreenFloating::stopRecord() {
    on_btn_stop_clicked();
}

void ScreenFloating::on_btn_close_clicked() {
    emit sig_screenClose();
}

void ScreenFloating::on_FinishFFmpeg() {
    if (endRequested && !finishRequested) {
        delete encoder;
        encoder = nullptr;
        pastSeconds += segmentSeconds;
        segmentSeconds = 0;
        state = StatePaused;
        setButtons({ui->btn_stop, ui->btn_continue}, {ui->btn_stop, ui->btn_continue});
        return;
    }
    on_Finished();
}

void ScreenFloating::on_Finished() {
    segmentLock.reset(); // the recording is over, whatever its end
    if (endRequested && !faultMessage.isEmpty()) {
        emit sig_recordError(faultMessage);
        return;
    }
    if (endRequested) {
        emit sig_recordDone(segmentFiles);
        return;
    }
    // The encoder states why it ended in its last lines.
    const QString message =
        encoder ? EncoderErrorText::unexpectedEnd(encoder->tail(),
                                                  segmentFiles.value(segmentFiles.size() - 1),
                                                  encoder->exitStatus() == QProcess::CrashExit)
                : EncoderErrorText::sentence({});
    delete encoder;
    encoder = nullptr;
    emit sig_recordError(message);
}

void ScreenFloating::on_ReadyRead(QString text) {
    const ElapsedTime::Reading reading = ElapsedTime::read(text, pastSeconds);
    if (!reading.found)
        return;
    if (reading.valid) {
        segmentSeconds = reading.segmentSeconds;
        ui->text_time->setText(reading.display);
    }
    ui->btn_stop->setEnabled(true);
    ui->btn_pause->setEnabled(true);

    if (state != StateRecording || segmentFiles.isEmpty())
        return;
    const QString segment = segmentFiles.last();
    const QFileInfo file(segment);
    const RecordingOptions options = recordingOptions();
    const bool withSound = options.audioMode == 0 || options.audioMode == 2 ||
                           (options.audioMode == 1 && options.microphoneDevice.size() > 1);
    switch (watch.check(reading.valid ? reading.segmentSeconds : -1, file.exists(),
                        wallClock.elapsed(), withSound && file.exists() ? file.size() : -1)) {
    case RecordingWatch::Alarm::SoundStopped:
        stopForFault(EncoderErrorText::soundStoppedText());
        break;
    case RecordingWatch::Alarm::SegmentGone:
        stopForFault(EncoderErrorText::folderGoneText(segment));
        break;
    case RecordingWatch::Alarm::None:
        break;
    }
}

void ScreenFloating::setButtons(std::initializer_list<QPushButton *> visible,
                                std::initializer_list<QPushButton *> enabled) {
    for (QPushButton *b :
         {ui->btn_close, ui->btn_start, ui->btn_stop, ui->btn_pause, ui->btn_continue}) {
        b->setVisible(std::find(visible.begin(), visible.end(), b) != visible.end());
        b->setEnabled(std::find(enabled.begin(), enabled.end(), b) != enabled.end());
    }
}

void ScreenFloating::disableAllButtons() {
    for (QPushButton *b :
         {ui->btn_close, ui->btn_start, ui->btn_stop, ui->btn_pause, ui->btn_continue})
        b->setEnabled(false);
}

void ScreenFloating::mousePressEvent(QMouseEvent *event) {
    QWidget::mousePressEvent(event);
    dragOffset = event->pos();
    dragging = true;
}

void ScreenFloating::mouseReleaseEvent(QMouseEvent *event) {
    QWidget::mouseReleaseEvent(event);
    dragging = false;
}

void ScreenFloating::mouseMoveEvent(QMouseEvent *event) {
    QWidget::mouseMoveEvent(event);
    if (dragging)
        move(event->globalPos() - dragOffset);
}
