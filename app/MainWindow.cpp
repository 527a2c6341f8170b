#include "MainWindow.h"

#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include "AudioLoopback.h"
#include "CDlgMessage.h"
#include "ConfigFile.h"
#include "DisplaySession.h"
#include "Elevation.h"
#include "EncoderDialect.h"
#include "FFmpegProcess.h"
#include "RecordState.h"
#include "ScreenCapture.h"
#include "ScreenFloating.h"
#include "SoundSettings.h"
#include "VideoMessage.h"
#include "Watermark.h"
#include "WebLinks.h"

namespace {
const char kStyleSheet[] = ":/Resources/mainwindow.css";

QString windowTitleText() {
    return QStringLiteral("wlo录屏软件");
}
QString versionText() {
    return QStringLiteral("wlo录屏软件 v3.2.7");
}
QString noWatermarkText() {
    return QStringLiteral("无水印");
}
QString quitWhileRecordingText() {
    return QStringLiteral("正在录像中，确认退出？");
}
QString loopbackMissingText() {
    return QStringLiteral("尚未安装dshow，可能无法录制系统声音！");
}
QString folderDialogTitle() {
    return QStringLiteral("选择视频文件夹");
}
QString firstStartText() {
    return QStringLiteral("首次启动软件，需要获取管理员权限！");
}
QString elevationFailedText() {
    return QStringLiteral("获取管理员权限失败，请使用管理员权限启动！");
}
QString writeFailedText() {
    return QStringLiteral("权限不足，文件写入失败！");
}
const char kFolderDialogStart[] = "/home";

const QStringList &audioItems() {
    static const QStringList items = {QStringLiteral("仅录制系统声音"),
                                      QStringLiteral("仅录制麦克风声音"),
                                      QStringLiteral("同时录制系统声音和麦克风")};
    return items;
}
const QStringList &qualityItems() {
    static const QStringList items = {QStringLiteral("低质量"), QStringLiteral("推荐"),
                                      QStringLiteral("高质量")};
    return items;
}
const QStringList &formatItems() {
    static const QStringList items = {QStringLiteral("mp4"), QStringLiteral("flv")};
    return items;
}
const int kInitialAudio = 1; // microphone only: needs no loopback source
const int kInitialQuality = 1;
const int kInitialFormat = 0;
const int kMicrophoneOnly = 1;

// Message dialog run to its end; true when OK was chosen.
bool ask(QWidget *parent, int kind, const QString &text) {
    CDlgMessage dialog(parent, kind, text);
    dialog.exec();
    return dialog.okChosen;
}
} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindowClass) {
    ui->setupUi(this);

    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::FramelessWindowHint);
    QFile css(QString::fromLatin1(kStyleSheet));
    if (css.open(QIODevice::ReadOnly)) {
        QByteArray bytes = css.readAll();
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        setStyleSheet(QString::fromLatin1(bytes));
    }

    initSettings();

    setWindowTitle(windowTitleText());
    ui->label_version->setText(versionText());
    ui->edit_outputDir->setReadOnly(true);
    ui->edit_watermark->setReadOnly(true);
    // Hotkey fields: their key names and this window as their key filter come with the hotkeys.
    ui->edit_outputDir->setText(outputDir);
    ui->edit_watermark->setText(noWatermarkText());

    // Connected only after the initial index, so construction runs none of the three slots.
    ui->cbox_audio->addItems(audioItems());
    ui->cbox_audio->setCurrentIndex(kInitialAudio);
    connect(ui->cbox_audio, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::on_cbox_audio_changed);
    ui->cbox_quality->addItems(qualityItems());
    ui->cbox_quality->setCurrentIndex(kInitialQuality);
    connect(ui->cbox_quality, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::on_cbox_quality_changed);
    ui->cbox_format->addItems(formatItems());
    ui->cbox_format->setCurrentIndex(kInitialFormat);
    connect(ui->cbox_format, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::on_cbox_format_changed);

    // Global hotkeys are created here.

    show();

    // Under Wayland the screen grab sees nothing: say so once the window is up.
    if (DisplaySession::isWayland())
        QTimer::singleShot(0, this, [this] { screenCaptureUsable(); });
}

MainWindow::~MainWindow() {
    // The bar, the notice and the selection still held here end with the process.
    delete ui;
}

// --- configuration file

int MainWindow::loadVideosDir(QString &videosDir) {
    return ConfigFile(configPath).loadVideosDir(videosDir);
}

int MainWindow::saveVideosDir(const QString &videosDir) {
    return ConfigFile(configPath).saveVideosDir(videosDir);
}

bool MainWindow::loopbackListed() {
    const QString listing =
        FFmpegProcess::runAndCollect(EncoderDialect::native().listDevicesCommand());
    return listing.contains(AudioLoopback::deviceName(), Qt::CaseSensitive);
}

void MainWindow::initSettings() {
    const QString folder = ConfigFile::folder();
    QDir().mkpath(folder);
    configPath = folder + QStringLiteral("conf_main.json");

    if (loadVideosDir(outputDir) == ConfigFile::Loaded && loopbackListed()) {
        loopbackChecked = true;
        return;
    }

    // First start: the file is missing or broken, or the loopback source is missing.
    if (Elevation::isElevated()) {
        AudioLoopback::registerAudioFilter(false);
    } else {
        ask(this, 1, firstStartText());
        if (!Elevation::relaunchElevated())
            ask(this, 1, elevationFailedText());
    }
    outputDir = ConfigFile::firstStartVideosDir();
    // Recordings go into this folder; a missing one would also make every
    // later start a first start again.
    QDir().mkpath(outputDir);
    if (saveVideosDir(outputDir) < 0)
        ask(this, 1, writeFailedText());
}

// --- window

void MainWindow::bringToFront() {
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

bool MainWindow::screenCaptureUsable() {
    if (!DisplaySession::isWayland())
        return true;
    ask(this, 1, DisplaySession::waylandNotice());
    return false;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::mousePressEvent(QMouseEvent *event) {
    QMainWindow::mousePressEvent(event);
    dragOffset = event->pos();
    dragging = true;
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event) {
    QMainWindow::mouseReleaseEvent(event);
    dragging = false;
}

void MainWindow::mouseMoveEvent(QMouseEvent *event) {
    QMainWindow::mouseMoveEvent(event);
    if (!dragging)
        return;
    const QPoint topLeft = QCursor::pos() - dragOffset;
    move(topLeft);
    if (notice)
        notice->moveBelow(topLeft.x(), topLeft.y() + height());
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (floating && floating->recordState() != StateIdle) {
        if (!ask(this, 2, quitWhileRecordingText())) {
            event->ignore();
            return;
        }
        floating->stopRecord();
    }
    event->accept();
}

// --- buttons

void MainWindow::on_btn_hide_clicked() {
    showMinimized();
    if (notice) {
        delete notice;
        notice = nullptr;
    }
}

void MainWindow::on_btn_close_clicked() {
    close();
}

void MainWindow::on_btn_outputDir_clicked() {
    applyOutputDir(QFileDialog::getExistingDirectory(this, folderDialogTitle(),
                                                     QString::fromLatin1(kFolderDialogStart),
                                                     QFileDialog::ShowDirsOnly));
}

void MainWindow::applyOutputDir(const QString &folder) {
    if (folder.isEmpty() || !QDir(folder).exists())
        return;
    outputDir = folder;
    ui->edit_outputDir->setText(outputDir);
    // The folder stays in use for this run even when it cannot be saved.
    if (saveVideosDir(outputDir) < 0)
        ask(this, 1, writeFailedText());
    if (floating)
        floating->setTempDir(outputDir);
}

void MainWindow::on_btn_settings_clicked() {
    SoundSettings::open();
}

void MainWindow::on_btn_watermark_clicked() {
    Watermark dialog(&watermarkSettings, this);
    dialog.exec();
    switch (watermarkSettings.mode) {
    case 0:
        ui->edit_watermark->setText(noWatermarkText());
        break;
    case 1:
        ui->edit_watermark->setText(watermarkSettings.pic);
        break;
    case 2:
        ui->edit_watermark->setText(watermarkSettings.text);
        break;
    default:
        break;
    }
}

void MainWindow::on_btn_wlo_clicked() {
    QDesktopServices::openUrl(QUrl(WebLinks::siteUrl()));
}

void MainWindow::on_btn_qq_clicked() {
    QDesktopServices::openUrl(QUrl(WebLinks::groupUrl()));
}

void MainWindow::on_btn_openDir_clicked() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(outputDir));
}

void MainWindow::on_btn_openUrl_clicked() {
    QDesktopServices::openUrl(QUrl(WebLinks::courseUrl()));
}

void MainWindow::on_edit_start_changed(QString) {}
void MainWindow::on_edit_stop_changed(QString) {}
void MainWindow::on_edit_pause_changed(QString) {}

// --- options of the next (or current) recording

void MainWindow::on_cbox_audio_changed(int index) {
    if (!loopbackChecked && index != kMicrophoneOnly) {
        if (loopbackListed())
            loopbackChecked = true;
        else
            ask(this, 1, loopbackMissingText()); // the choice stays
    }
    if (floating)
        floating->setAudioMode(index);
}

void MainWindow::on_cbox_quality_changed(int index) {
    if (floating)
        floating->setQuality(index);
}

void MainWindow::on_cbox_format_changed(int index) {
    if (floating)
        floating->setOutputFormat(index);
}

// --- recording flow: region selection, floating bar, join and notice

void MainWindow::on_btn_start_clicked() {
    if (!screenCaptureUsable())
        return;
    // Region selection follows here.
}

void MainWindow::on_screenSelected(QRect) {}

void MainWindow::on_screenClose() {}

void MainWindow::on_recordStart() {}

void MainWindow::on_recordDone(QStringList) {}

void MainWindow::on_recordError(QString) {}

void MainWindow::on_closeVMsg() {}

// --- global hotkeys

void MainWindow::on_hotkey_start() {}

void MainWindow::on_hotkey_stop() {}

void MainWindow::on_hotkey_pause() {}
