#include "recorder/ScreenFloating.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "recorder/BarPlacement.h"
#include "recorder/LevelLines.h"
#include "ui_ScreenFloating.h"
#include "widgets/StyleSheet.h"
#include "widgets/WindowDrag.h"

namespace {
const char *const StyleSheetResource = ":/Resources/ScreenFloating.css";
QString tipSilence() {
    return QStringLiteral("麦克风无声：请检查麦克风是否已静音或已拔出");
}
} // namespace

ScreenFloating::ScreenFloating(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::ScreenFloating>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AlwaysShowToolTips);

    StyleSheet::apply(this, QString::fromLatin1(StyleSheetResource));
    setFixedSize(BarWidth, BarHeight);
    WindowDrag::install(this);
    connect(&recording, &RecordingSession::stateChanged, this, &ScreenFloating::showState);
    connect(&recording, &RecordingSession::timeTextChanged, ui->text_time, &QLabel::setText);
    connect(&recording, &RecordingSession::progressed, this, [this] {
        ui->btn_stop->setEnabled(true);
        ui->btn_pause->setEnabled(true);
    });
    connect(&recording, &RecordingSession::started, this, &ScreenFloating::sig_recordStart);
    connect(&recording, &RecordingSession::finished, this, &ScreenFloating::sig_recordDone);
    connect(&recording, &RecordingSession::failed, this, &ScreenFloating::sig_recordError);
    connect(&recording, &RecordingSession::soundMissing, this, &ScreenFloating::sig_soundMissing);
    // The bar is on screen while the desktop's screen is awaited.
    connect(&recording, &RecordingSession::pictureAwaited, this, [this] { update(); });
    // Drawn over the time's picture, hidden until a recording reads sound.
    for (QWidget *w :
         {static_cast<QWidget *>(ui->frame_level), static_cast<QWidget *>(ui->text_silence)}) {
        w->hide();
        w->raise();
    }
    connect(&recording.soundMeters(), &SoundMeters::changed, this, &ScreenFloating::showLevels);
    showState(recording.state());
    show();
    recording.prepareStart();
}

ScreenFloating::~ScreenFloating() {
    // The recording goes with the bar; nothing it says then is shown.
    recording.disconnect(this);
}

void ScreenFloating::setRecordRegion(const QRect &region) {
    recording.setRegion(region);
    // The region is in logical pixels; the grab needs the device pixels of
    // the screen it is on.
    const QScreen *screen = QGuiApplication::screenAt(region.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    recording.setDevicePixelRatio(screen ? screen->devicePixelRatio() : 1.0);
    recording.setScreenGeometry(screen ? screen->geometry() : QRect());
}

void ScreenFloating::setTempDir(const QString &baseDir) {
    recording.setTempDir(baseDir);
}

void ScreenFloating::setOutputFormat(int formatIndex) {
    recording.setContainer(containerFromIndex(formatIndex));
}

void ScreenFloating::setAudioMode(int index) {
    recording.setAudioMode(audioModeFromIndex(index));
}

void ScreenFloating::setQuality(int index) {
    recording.setQuality(index);
}

void ScreenFloating::setWatermark(const WatermarkSettings *settings) {
    recording.setWatermark(settings);
}

RecordingOptions ScreenFloating::recordingOptions() const {
    return recording.options();
}

QString ScreenFloating::buildCommand(const QString &quotedOutputPath) const {
    return recording.buildCommand(quotedOutputPath);
}

QString ScreenFloating::buildWatermarkFilter() const {
    return recording.buildWatermarkFilter();
}

bool ScreenFloating::moveOutsideRegion(const QRect &region) {
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize();
    const BarPlacement::Place place = BarPlacement::outsideRegion(region, size(), screenSize);
    move(place.pos);
    offScreenWhileRecording = !place.outside;
    return place.outside;
}

bool ScreenFloating::keptOffScreen() const {
    // Idle and paused, nothing is recorded.
    const RecordingSession::State state = recording.state();
    return offScreenWhileRecording &&
           (state == RecordingSession::State::Recording || state == RecordingSession::State::Busy);
}

void ScreenFloating::setVisible(bool visible) {
    // Whoever asks (the owner bringing its windows forward), a bar over the
    // region stays off the screen while the encoder runs: it would be in
    // the picture. It comes back when the encoder has ended.
    awayForRecording = visible && keptOffScreen();
    if (awayForRecording)
        visible = false;
    QWidget::setVisible(visible);
}

int ScreenFloating::recordState() const {
    return RecordingSession::recordState(recording.state());
}

void ScreenFloating::showState(RecordingSession::State state) {
    // setVisible decides: away while the encoder runs over a region that
    // leaves the bar no place, back once it has ended.
    if ((keptOffScreen() && isVisible()) || (!keptOffScreen() && awayForRecording))
        setVisible(true);
    switch (state) {
    case RecordingSession::State::Idle:
        setButtons({ui->btn_close, ui->btn_start}, {ui->btn_close, ui->btn_start});
        break;
    case RecordingSession::State::Busy:
        disableAllButtons();
        break;
    case RecordingSession::State::Recording:
        // Stop and pause come alive with the encoder's first progress line.
        setButtons({ui->btn_stop, ui->btn_pause}, {});
        break;
    case RecordingSession::State::Paused:
        setButtons({ui->btn_stop, ui->btn_continue}, {ui->btn_stop, ui->btn_continue});
        break;
    }
}

void ScreenFloating::on_btn_start_clicked() {
    recording.start();
}

void ScreenFloating::on_btn_continue_clicked() {
    recording.resume();
}

void ScreenFloating::on_btn_pause_clicked() {
    recording.pause();
}

void ScreenFloating::on_btn_stop_clicked() {
    recording.stop();
}

void ScreenFloating::stopRecord() {
    recording.stop();
}

void ScreenFloating::on_btn_close_clicked() {
    emit sig_screenClose();
}

void ScreenFloating::on_Finished() {
    recording.finish();
}

void ScreenFloating::on_FinishFFmpeg() {
    recording.handleEncoderEnd();
}

// The slots keep the signatures they are known by.
void ScreenFloating::on_ReadyRead(QString text) { // NOLINT(performance-unnecessary-value-param)
    recording.handleOutput(text);
}

void ScreenFloating::showLevels() {
    QVector<LevelLines::Line> lines;
    bool silent = false;
    // System sound first: the upper line.
    for (const SoundMeterReading &r : recording.soundMeters().readings()) {
        lines.append({r.fraction, r.silent});
        silent = silent || r.silent;
    }
    ui->frame_level->setLines(lines);
    if (ui->text_silence->isHidden() == silent) {
        ui->text_silence->setVisible(silent);
        ui->text_time->setToolTip(silent ? tipSilence() : QString());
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
