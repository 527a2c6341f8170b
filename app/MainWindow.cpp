#include "app/MainWindow.h"

#include "ui_MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <tuple>

#include "app/ConfigFile.h"
#include "app/MyGlobalShortCut.h"
#include "app/OutputFolder.h"
#include "app/WebLinks.h"
#include "capture/OEScreenshot.h"
#include "capture/ScreenCapture.h"
#include "dialogs/CDlgMessage.h"
#include "dialogs/VideoMessage.h"
#include "dialogs/Watermark.h"
#include "platform/AudioLoopback.h"
#include "platform/CommandOutput.h"
#include "platform/Elevation.h"
#include "platform/GlobalShortcutsPortal.h"
#include "platform/SoundSettings.h"
#include "recorder/CaptureSource.h"
#include "recorder/DlgConcat.h"
#include "recorder/EncoderDialect.h"
#include "recorder/EncoderVersion.h"
#include "recorder/LeftoverRecordings.h"
#include "recorder/RecordState.h"
#include "recorder/RecordingOutput.h"
#include "recorder/RecordingSalvage.h"
#include "recorder/RecordingSession.h"
#include "recorder/ScreenFloating.h"
#include "recorder/WaylandScreen.h"
#include "widgets/Centring.h"
#include "widgets/StyleSheet.h"
#include "widgets/WindowDrag.h"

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
// Names the file, so the user knows which folder needs the rights.
QString writeFailedText(const QString &file) {
    return QStringLiteral("权限不足，文件写入失败！\n") + QDir::toNativeSeparators(file);
}
QString folderNotMadeText(const QString &folder) {
    return QStringLiteral("无法创建输出文件夹，请点击“输出目录”选择其他文件夹：\n") +
           QDir::toNativeSeparators(folder);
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

// A hotkey whose key another program holds: said in its field and once at start.
QString hotkeyHeldFieldText(const QString &key) {
    return key + QStringLiteral(" 占用"); // the field is narrow: the tooltip says more
}
QString hotkeyHeldTip(const QString &key) {
    return key + QStringLiteral(" 已被其他程序占用，这个快捷键按下时不起作用。\n"
                                "点击此栏后按另一个功能键即可更换。");
}
QString hotkeysHeldText(const QStringList &keys) {
    return QStringLiteral("快捷键 ") + keys.join(QStringLiteral("、")) +
           QStringLiteral(" 已被其他程序占用，按下时不起作用。\n"
                          "请点击主窗口中的快捷键栏，换一个功能键。");
}
const char kHeldProperty[] = "heldElsewhere";
// The region covers every place the bar could go: the bar would be recorded.
QString barHiddenText(const QString &pauseKey, const QString &stopKey) {
    return QStringLiteral("录制区域占满了屏幕，录制时控制条将隐藏，暂停时再出现。请用快捷键：") +
           pauseKey + QStringLiteral(" 暂停/继续，") + stopKey + QStringLiteral(" 停止。");
}

QString repairQuestionText() {
    return QStringLiteral("是否尝试修复？");
}

// "F1" to "F12" for those keys (modifiers held with them do not count);
// empty for every other key, which a hotkey field ignores.
QString functionKeyName(int key) {
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    return QString();
}

// An error message, and where the segments on disk were kept.
QString withKeptFolder(const QString &message, const QStringList &kept) {
    if (kept.isEmpty())
        return message;
    return message + QLatin1Char('\n') +
           RecordingOutput::segmentsKeptText(RecordingOutput::segmentFolder(kept));
}

// Where the global-shortcuts portal is asked; empty: the session bus.
QString &shortcutsPortalBus() {
    static QString address;
    return address;
}

// Message dialog run to its end; true when OK was chosen.
bool ask(QWidget *parent, CDlgMessage::Kind kind, const QString &text) {
    CDlgMessage dialog(parent, kind, text);
    dialog.exec();
    return dialog.okChosen;
}

// A question on a window that may go while it is open (the bar, when a new
// region is chosen meanwhile): the question goes with it, unanswered.
bool askOn(QWidget *parent, const QString &text) {
    QPointer<CDlgMessage> dialog = new CDlgMessage(parent, CDlgMessage::Question, text);
    dialog->exec();
    const bool ok = dialog && dialog->okChosen;
    delete dialog;
    return ok;
}
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::MainWindowClass>()) {
    ui->setupUi(this);

    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::FramelessWindowHint);
    StyleSheet::apply(this, QString::fromLatin1(kStyleSheet));
    // The notice travels under the window.
    connect(WindowDrag::install(this), &WindowDrag::moved, this, [this](const QPoint &topLeft) {
        if (notice)
            notice->moveBelow(topLeft.x(), topLeft.y() + height());
    });

    initSettings();

    setWindowTitle(windowTitleText());
    ui->label_version->setText(versionText());
    ui->edit_outputDir->setReadOnly(true);
    ui->edit_watermark->setReadOnly(true);
    initHotkeyFields();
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

    createHotkeys();

    show();

    if (CaptureSource::current() == CaptureSource::Kind::WaylandPortal)
        bindWaylandHotkeys();
    // What the start found, and recordings a crash left behind, once the window is up.
    QTimer::singleShot(0, this, &MainWindow::tellAfterStart);
}

MainWindow::~MainWindow() {
    // The bar, the notice and the selection still held here end with the process.
    // The hotkeys go now: their grabs and native filters must not outlive the window.
    delete startShortcut;
    delete stopShortcut;
    delete pauseShortcut;
}

// --- configuration file

ConfigFile::LoadResult MainWindow::loadVideosDir(QString &videosDir) {
    return ConfigFile(configPath).loadVideosDir(videosDir);
}

ConfigFile::SaveResult MainWindow::saveVideosDir(const QString &videosDir) {
    return ConfigFile(configPath).saveVideosDir(videosDir);
}

bool MainWindow::loopbackListed() {
    const QString listing = CommandOutput::collect(EncoderDialect::native().listDevicesCommand());
    return listing.contains(AudioLoopback::deviceName(), Qt::CaseSensitive);
}

void MainWindow::initSettings() {
    const QString folder = ConfigFile::folder();
    QDir().mkpath(folder);
    configPath = folder + QStringLiteral("conf_main.json");

    const ConfigFile file(configPath);
    QString loaded;
    const ConfigFile::LoadResult result = loadVideosDir(loaded);
    const QString saved = result == ConfigFile::Loaded ? loaded : file.savedVideosDir();
    const OutputFolder::StartChoice choice =
        OutputFolder::atStart(result, saved, ConfigFile::firstStartVideosDir());
    outputDir = choice.folder;
    if (!choice.notice.isEmpty())
        startNotices << choice.notice;
    // Recordings go into this folder; a missing one would also make every
    // later start a first start again.
    if (!QDir().mkpath(outputDir))
        startNotices << folderNotMadeText(outputDir);
    // Leftovers are looked for in every folder used; the saved one first
    // in line after the one in use.
    if (!saved.isEmpty())
        file.rememberUsedDir(saved);
    file.rememberUsedDir(outputDir);

    if (!choice.firstStart) {
        if (loopbackListed()) {
            loopbackChecked = true;
            return;
        }
        // The source is missing, or only not listed now: the sound server may
        // be late or down, ffmpeg missing. Register it again, but the user's
        // folder stays; the start of a recording with system sound tries again.
        registerLoopback();
        return;
    }

    // First start: the file is missing or broken.
    registerLoopback();
    if (saveVideosDir(outputDir) != ConfigFile::Saved)
        ask(this, CDlgMessage::Notice, writeFailedText(configPath));
}

void MainWindow::tellAfterStart() {
    QStringList notices = startNotices;
    startNotices.clear();
    // An encoder too old for the command would fail every recording with
    // a message that does not say why.
    const EncoderVersion version = EncoderVersion::parse(
        CommandOutput::collect(EncoderVersion::command(EncoderDialect::native())));
    if (version.tooOld())
        notices << EncoderVersion::tooOldText(version, EncoderDialect::native().program());
    for (const QString &notice : qAsConst(notices))
        ask(this, CDlgMessage::Notice, notice);
    offerLeftoverRecordings();
}

void MainWindow::registerLoopback() {
    if (Elevation::mayRegister()) {
        AudioLoopback::registerAudioFilter(false);
        return;
    }
    ask(this, CDlgMessage::Notice, firstStartText());
    if (!Elevation::relaunchElevated())
        ask(this, CDlgMessage::Notice, elevationFailedText());
}

// --- window

void MainWindow::bringToFront() {
    // During a recording the window would cover the recorded region and be
    // recorded with it: the bar under the region answers instead.
    if (floating && floating->recordState() != StateIdle) {
        floating->show();
        floating->raise();
        return;
    }
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::setShortcutsPortalBus(const QString &busAddress) {
    shortcutsPortalBus() = busAddress;
}

void MainWindow::bindWaylandHotkeys() {
    if (!shortcutsPortal) {
        shortcutsPortal = new GlobalShortcutsPortal(shortcutsPortalBus(), this);
        connect(shortcutsPortal, &GlobalShortcutsPortal::bound, this,
                [this](const GlobalShortcutsResult &result) {
                    // Declined or missing: the keys stay in the program's windows.
                    hotkeyPlan =
                        result.ok() ? WaylandHotkeyPlan(result.triggers) : WaylandHotkeyPlan();
                    explainWaylandHotkeys();
                });
        connect(shortcutsPortal, &GlobalShortcutsPortal::triggersChanged, this,
                [this](const QMap<QString, QString> &triggers) {
                    hotkeyPlan = WaylandHotkeyPlan(triggers);
                    explainWaylandHotkeys();
                });
        connect(shortcutsPortal, &GlobalShortcutsPortal::sessionClosed, this, [this] {
            hotkeyPlan = WaylandHotkeyPlan();
            explainWaylandHotkeys();
        });
        connect(shortcutsPortal, &GlobalShortcutsPortal::activated, this,
                [this](const QString &id) {
                    // Straight to the action: the in-window key of a system-wide one is silent.
                    const std::optional<WaylandHotkeyPlan::Action> action =
                        WaylandHotkeyPlan::action(id);
                    if (action == WaylandHotkeyPlan::Action::Start)
                        on_hotkey_start();
                    else if (action == WaylandHotkeyPlan::Action::Stop)
                        on_hotkey_stop();
                    else if (action == WaylandHotkeyPlan::Action::Pause)
                        on_hotkey_pause();
                });
    }
    // The old session goes first: until the desktop has bound the new keys
    // they work in the program's windows.
    hotkeyPlan = WaylandHotkeyPlan();
    explainWaylandHotkeys();
    // The desktop may ask the user first; the answer comes from the event loop.
    shortcutsPortal->bind(WaylandHotkeyPlan::shortcuts(startKey, stopKey, pauseKey));
}

void MainWindow::explainWaylandHotkeys() {
    const QString tip = hotkeyPlan.toolTip(startKey, stopKey, pauseKey);
    for (QWidget *w :
         {static_cast<QWidget *>(ui->label_4), static_cast<QWidget *>(ui->edit_start),
          static_cast<QWidget *>(ui->edit_stop), static_cast<QWidget *>(ui->edit_pause)})
        w->setToolTip(tip);
}

void MainWindow::askForWaylandScreen() {
    if (waylandScreen && !waylandScreen->isOpen())
        return; // the desktop's own dialog is up
    delete waylandScreen;
    waylandScreen = new WaylandScreen(QString(), this);
    connect(waylandScreen, &WaylandScreen::ready, this, [this](bool ok, const QString &message) {
        if (!ok) {
            waylandScreen->discard();
            waylandScreen = nullptr;
            if (!message.isEmpty())
                ask(this, CDlgMessage::Notice, message);
            return;
        }
        // The overlay freezes the stream's picture: only the stream shows the
        // screen. It covers the monitor shared, not the whole desktop.
        const ScreenFrame frame = waylandScreen->latestFrame();
        QVector<QRect> screens;
        for (const QScreen *screen : QGuiApplication::screens())
            screens << screen->geometry();
        const QScreen *primary = QGuiApplication::primaryScreen();
        OEScreenshot::setDesktopPicture(
            QImage(reinterpret_cast<const uchar *>(frame.bytes.constData()), frame.width,
                   frame.height, frame.stride, QImage::Format_RGB32)
                .copy(),
            waylandScreen->sharedScreen(screens, primary ? primary->geometry() : QRect()));
        openSelection();
    });
    // The window is on screen while the desktop's screen is awaited.
    connect(waylandScreen, &WaylandScreen::pictureAwaited, this, [this] { update(); });
    // The desktop may show its dialog first; the answer comes from the event loop.
    waylandScreen->open();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    // Every key press in a hotkey field is consumed: the keyboard cannot edit
    // it, and Tab does not move the focus out of it.
    const QString name = functionKeyName(static_cast<QKeyEvent *>(event)->key());
    // A key serves one action only; pressing the current key changes nothing.
    if (name.isEmpty() || name == startKey || name == stopKey || name == pauseKey)
        return true;
    if (watched == ui->edit_start) {
        startKey = name;
        ui->edit_start->setText(name);
        startShortcut = replaceHotkey(startShortcut, name, &MainWindow::on_hotkey_start,
                                      WaylandHotkeyPlan::Action::Start);
        showHotkeyState(ui->edit_start, name, startShortcut);
    } else if (watched == ui->edit_stop) {
        stopKey = name;
        ui->edit_stop->setText(name);
        stopShortcut = replaceHotkey(stopShortcut, name, &MainWindow::on_hotkey_stop,
                                     WaylandHotkeyPlan::Action::Stop);
        showHotkeyState(ui->edit_stop, name, stopShortcut);
    } else if (watched == ui->edit_pause) {
        pauseKey = name;
        ui->edit_pause->setText(name);
        pauseShortcut = replaceHotkey(pauseShortcut, name, &MainWindow::on_hotkey_pause,
                                      WaylandHotkeyPlan::Action::Pause);
        showHotkeyState(ui->edit_pause, name, pauseShortcut);
    }
    // A session binds once: the desktop is asked again with the new key.
    if (shortcutsPortal)
        bindWaylandHotkeys();
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (floating && floating->recordState() != StateIdle) {
        if (!ask(this, CDlgMessage::Question, quitWhileRecordingText())) {
            event->ignore();
            return;
        }
        // While the question was open the recording may have ended (the
        // bar's stop, a hotkey, an encoder failure) and taken the bar with it.
        if (floating && floating->recordState() != StateIdle)
            finishRecordingOnClose();
    }
    event->accept();
}

void MainWindow::finishRecordingOnClose() {
    // The bar reports its end queued, and the program ends with this window
    // before such a report would arrive: stop here and save the recording now,
    // as a normal stop does. Its reports are taken directly, so none of them
    // is left queued to finish the recording a second time.
    floating->disconnect(this);
    QString failure;
    bool failed = false;
    connect(floating, &ScreenFloating::sig_recordError, this,
            [&failure, &failed](const QString &message) {
                failure = message;
                failed = true;
            });
    floating->session().stopAtOnce();
    // Stop has ended the encoder (a pause had already): the segments are complete.
    const QStringList segments = failed ? keptSegments() : floating->segmentList();
    const QVector<qint64> lengths = floating->session().segmentLengthsMs();
    // The bar leaves the screen now and is deleted once this close has been
    // handled (at the latest when the program ends); its encoder has ended,
    // or its destructor ends it.
    floating->hide();
    floating->deleteLater();
    floating = nullptr;
    delete capture;
    capture = nullptr;
    if (failed) {
        ask(this, CDlgMessage::Notice, withKeptFolder(failure, segments));
        return;
    }
    if (segments.isEmpty())
        return;
    // A report of this recording already on its way is not acted on again.
    finishedOnClose = segments;
    // No notice: the window is closing, and the file is where every recording goes.
    saveAndTell(segments, lengths);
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
    // Refused at once: otherwise only the first recording would find out.
    const QString refusal = OutputFolder::refusal(folder);
    if (!refusal.isEmpty()) {
        ask(this, CDlgMessage::Notice, refusal);
        return;
    }
    outputDir = folder;
    ui->edit_outputDir->setText(outputDir);
    ConfigFile(configPath).rememberUsedDir(outputDir);
    // The folder stays in use for this run even when it cannot be saved.
    if (saveVideosDir(outputDir) != ConfigFile::Saved)
        ask(this, CDlgMessage::Notice, writeFailedText(configPath));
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
    case WatermarkSettings::NoWatermark:
        ui->edit_watermark->setText(noWatermarkText());
        break;
    case WatermarkSettings::PictureWatermark:
        ui->edit_watermark->setText(watermarkSettings.pic);
        break;
    case WatermarkSettings::TextWatermark:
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

// Slots with the signatures they are known by; no signal matches their names.
// NOLINTBEGIN(performance-unnecessary-value-param)
void MainWindow::on_edit_start_changed(QString) {}
void MainWindow::on_edit_stop_changed(QString) {}
void MainWindow::on_edit_pause_changed(QString) {}
// NOLINTEND(performance-unnecessary-value-param)

// --- options of the next (or current) recording

void MainWindow::on_cbox_audio_changed(int index) {
    if (!loopbackChecked && index != kMicrophoneOnly) {
        if (loopbackListed())
            loopbackChecked = true;
        else
            ask(this, CDlgMessage::Notice, loopbackMissingText()); // the choice stays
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
    // On Wayland the desktop is asked for its screen first: the overlay
    // shows its picture and the recording goes on with the same stream.
    if (CaptureSource::current() == CaptureSource::Kind::WaylandPortal) {
        askForWaylandScreen();
        return;
    }
    openSelection();
}

void MainWindow::openSelection() {
    delete capture;
    capture = nullptr;
    if (notice) {
        delete notice;
        notice = nullptr;
    }
    capture = new ScreenCapture();
    connect(capture, &ScreenCapture::screenSelect, this, &MainWindow::on_screenSelected);
    // A Wayland screen asked for this selection is given back with it.
    connect(capture, &ScreenCapture::selectionCancelled, this, [this] {
        if (!waylandScreen)
            return;
        waylandScreen->discard();
        waylandScreen = nullptr;
    });
}

void MainWindow::on_screenSelected(QRect screenRect) {
    if (floating) {
        // The old bar may still be recording: it stops here (the encoder has
        // ended when this returns), and what it recorded is saved like a
        // stopped recording. Nothing it says is acted on.
        const QStringList recorded =
            floating->recordState() != StateIdle ? floating->segmentList() : QStringList();
        floating->disconnect(this);
        if (!recorded.isEmpty())
            floating->session().stopAtOnce();
        // The running segment is not counted yet: it is there, not lost.
        const QVector<qint64> lengths = floating->session().segmentLengthsMs();
        delete floating;
        floating = nullptr;
        // Saved once the overlay has finished closing, not inside its close.
        if (!recorded.isEmpty()) {
            QMetaObject::invokeMethod(
                this,
                [this, recorded, lengths] {
                    const Saved saved = saveAndTell(recorded, lengths);
                    if (!saved.file.isEmpty())
                        showNotice(saved.file, !saved.lost.isEmpty());
                },
                Qt::QueuedConnection);
        }
        setRecordingControlsEnabled(true);
    }
    showMinimized();

    floating = new ScreenFloating();
    connect(floating, &ScreenFloating::sig_screenClose, this, &MainWindow::on_screenClose,
            Qt::QueuedConnection);
    connect(floating, &ScreenFloating::sig_recordStart, this, &MainWindow::on_recordStart,
            Qt::QueuedConnection);
    connect(floating, &ScreenFloating::sig_recordDone, this, &MainWindow::on_recordDone,
            Qt::QueuedConnection);
    connect(floating, &ScreenFloating::sig_recordError, this, &MainWindow::on_recordError,
            Qt::QueuedConnection);
    connect(floating, &ScreenFloating::sig_soundMissing, this, &MainWindow::on_soundMissing,
            Qt::QueuedConnection);

    if (!floating->moveOutsideRegion(screenRect)) {
        // Said once for the region, after the overlay has finished closing.
        QPointer<ScreenFloating> bar = floating;
        const QString text = barHiddenText(pauseKey, stopKey);
        QMetaObject::invokeMethod(
            this,
            [bar, text] {
                if (!bar)
                    return;
                // On the bar: it goes with the bar if a new region is chosen.
                QPointer<CDlgMessage> dialog = new CDlgMessage(bar, CDlgMessage::Notice, text);
                dialog->exec();
                delete dialog;
            },
            Qt::QueuedConnection);
    }
    floating->setTempDir(outputDir);
    floating->setRecordRegion(screenRect);
    floating->setOutputFormat(ui->cbox_format->currentIndex());
    floating->setAudioMode(ui->cbox_audio->currentIndex());
    floating->setQuality(ui->cbox_quality->currentIndex());
    floating->setWatermark(&watermarkSettings);
    if (waylandScreen) {
        waylandScreen->disconnect(this);
        floating->setWaylandScreen(waylandScreen);
        waylandScreen = nullptr;
    }
}

void MainWindow::on_screenClose() {
    dropRecordingWindows();
    showNormal();
    setRecordingControlsEnabled(true);
}

void MainWindow::on_recordStart() {
    setRecordingControlsEnabled(false);
}

void MainWindow::setRecordingControlsEnabled(bool enabled) {
    ui->btn_outputDir->setEnabled(enabled);
    ui->btn_watermark->setEnabled(enabled);
}

// The bar's signals arrive queued, by value, in the signatures they are known by.
void MainWindow::on_recordDone(
    QStringList listFile) { // NOLINT(performance-unnecessary-value-param)
    if (!listFile.isEmpty() && listFile == finishedOnClose)
        return; // already saved when the window closed
    centreOnDesktop();
    if (listFile.isEmpty())
        return;
    const QVector<qint64> lengths =
        floating ? floating->session().segmentLengthsMs() : QVector<qint64>();
    dropRecordingWindows();
    const Saved saved = saveAndTell(listFile, lengths);
    showNormal();
    if (!saved.file.isEmpty())
        showNotice(saved.file, !saved.lost.isEmpty());
    setRecordingControlsEnabled(true);
}

void MainWindow::on_recordError(QString errMsg) { // NOLINT(performance-unnecessary-value-param)
    centreOnDesktop();
    const QStringList recorded = floating ? floating->segmentList() : QStringList();
    const QVector<qint64> lengths =
        floating ? floating->session().segmentLengthsMs() : QVector<qint64>();
    // Every failure is reported once the encoder has ended: the segments
    // are complete.
    dropRecordingWindows();
    showNormal();
    // What was recorded before the fault becomes a recording as usual; the
    // user learns where it went, or where its pieces were kept.
    const Saved saved = recorded.isEmpty() ? Saved() : saveRecording(recorded, lengths);
    QStringList message{errMsg};
    // When nothing is left at all, the fault itself says what became of it.
    const bool partLost = !saved.lost.isEmpty() && !saved.file.isEmpty();
    if (partLost || (!saved.lost.isEmpty() && !saved.trouble.isEmpty()))
        message << saved.lost;
    if (!saved.file.isEmpty())
        message << (partLost ? RecordingSalvage::restSavedText(saved.file)
                             : RecordingOutput::savedAsText(saved.file));
    if (!saved.trouble.isEmpty())
        message << saved.trouble;
    ask(this, CDlgMessage::Notice, message.join(QLatin1Char('\n')));
    if (errMsg.contains(AudioLoopback::deviceName(), Qt::CaseSensitive) &&
        ask(this, CDlgMessage::Question, repairQuestionText()))
        AudioLoopback::registerAudioFilter(true);
    setRecordingControlsEnabled(true);
    if (!saved.file.isEmpty())
        showNotice(saved.file, partLost);
}

void MainWindow::on_soundMissing(SoundCheck::Missing missing) {
    if (!floating || soundQuestionOpen)
        return;
    soundQuestionOpen = true;
    // Asked over the bar the user started from, which it blocks meanwhile;
    // the main window stays out of the region that is about to be recorded.
    const QPointer<ScreenFloating> bar = floating;
    const bool recordWithout = askOn(bar, SoundCheck::question(missing));
    soundQuestionOpen = false;
    // Cancel leaves the bar ready to start again, with nothing recorded.
    if (recordWithout && bar && bar == floating)
        bar->session().startWithout(missing);
}

void MainWindow::on_closeVMsg() {
    if (notice) {
        // The notice is still inside its own button's click: delete it afterwards.
        notice->deleteLater();
        notice = nullptr;
    }
}

void MainWindow::centreOnDesktop() {
    Centring::centreOnDesktop(this);
}

QStringList MainWindow::keptSegments() const {
    QStringList kept;
    if (floating) {
        for (const QString &segment : floating->segmentList()) {
            if (QFileInfo(segment).size() > 0)
                kept << segment;
        }
    }
    return kept;
}

void MainWindow::dropRecordingWindows() {
    delete capture;
    capture = nullptr;
    delete floating;
    floating = nullptr;
}

MainWindow::Saved MainWindow::saveAndTell(const QStringList &segments,
                                          const QVector<qint64> &lengthsMs) {
    Saved saved = saveRecording(segments, lengthsMs);
    QStringList told;
    if (!saved.lost.isEmpty())
        told << saved.lost;
    if (saved.nothingRecorded)
        told << RecordingOutput::tooShortText();
    else if (!saved.trouble.isEmpty())
        told << saved.trouble;
    else if (!saved.lost.isEmpty() && !saved.file.isEmpty())
        told << RecordingSalvage::restSavedText(saved.file);
    if (!told.isEmpty())
        ask(this, CDlgMessage::Notice, told.join(QLatin1Char('\n')));
    return saved;
}

MainWindow::Saved MainWindow::saveRecording(const QStringList &segments,
                                            const QVector<qint64> &lengthsMs) {
    using Action = RecordingSalvage::Action;
    Saved saved;
    const RecordingSalvage::Plan plan = RecordingSalvage::plan(segments, lengthsMs);
    // A container without a frame only looks like a recording.
    for (const QString &empty : plan.empty)
        QFile::remove(empty);
    switch (plan.action) {
    case Action::Nothing:
        break;
    case Action::TooShort:
        saved.nothingRecorded = true;
        break;
    case Action::Keep:
        saved.trouble =
            (plan.recordings.size() >= 2 ? RecordingOutput::joinFailedText(plan.folder)
                                         : RecordingOutput::moveFailedText(plan.folder)) +
            QLatin1Char('\n') + RecordingSalvage::unreadableText(plan.unreadable);
        break;
    case Action::Join:
    case Action::Finish: {
        // The join would overwrite: an existing file of that name stays as it is.
        bool joined = false;
        if (!QFileInfo::exists(plan.output)) {
            DlgConcat join(plan.output, plan.recordings, this);
            join.exec();
            joined = join.succeeded();
        }
        // Finishing writes a new file; when that cannot be done (a full disk)
        // the working copy itself is moved there: it plays as it is.
        if (!joined && plan.action == Action::Finish && !QFileInfo::exists(plan.output))
            joined = QFile::rename(plan.recordings.first(), plan.output);
        if (joined)
            saved.file = plan.output;
        else
            saved.trouble = plan.action == Action::Join
                                ? RecordingOutput::joinFailedText(plan.folder)
                                : RecordingOutput::moveFailedText(plan.folder);
        break;
    }
    case Action::Cut:
    case Action::Move:
        // A rename never replaces an existing file, so nothing of the user's is lost.
        if (plan.action == Action::Cut ? RecordingSalvage::cut(plan.infos.first(), plan.output)
                                       : QFile::rename(plan.recordings.first(), plan.output))
            saved.file = plan.output;
        else
            saved.trouble = RecordingOutput::moveFailedText(plan.folder);
        break;
    }
    saved.lost = RecordingSalvage::missingText(plan.missing, plan.action == Action::Nothing ||
                                                                 plan.action == Action::TooShort);
    return saved;
}

void MainWindow::offerLeftoverRecordings() {
    // The folder in use and every one used before (a crash may have left a
    // recording where the output folder was then).
    QStringList outputDirs{outputDir};
    for (const QString &used : ConfigFile(configPath).usedDirs())
        if (!outputDirs.contains(used))
            outputDirs << used;
    QList<LeftoverRecordings::Recording> recordings;
    QStringList folders;
    for (const QString &dir : qAsConst(outputDirs)) {
        const QString folder = RecordingOutput::tempFolder(dir);
        for (const LeftoverRecordings::Recording &r : LeftoverRecordings::find(folder)) {
            if (r.segments.isEmpty()) {
                LeftoverRecordings::remove(r); // nothing was recorded: nothing to ask about
                continue;
            }
            recordings << r;
            if (!folders.contains(QDir::toNativeSeparators(folder)))
                folders << QDir::toNativeSeparators(folder);
        }
    }
    if (recordings.isEmpty())
        return;
    CDlgMessage question(this, CDlgMessage::Question,
                         LeftoverRecordings::questionText(recordings.size(), folders));
    question.exec();
    if (question.okChosen) {
        QString saved;
        for (const LeftoverRecordings::Recording &r : qAsConst(recordings)) {
            const QString output = saveAndTell(r.segments).file;
            if (output.isEmpty())
                continue; // told where the segments stay; asked again next start
            LeftoverRecordings::clearAfterSave(r);
            saved = output;
        }
        if (!saved.isEmpty())
            showNotice(saved);
        return;
    }
    // Not saved now: the segments stay (asked again at the next start);
    // after Cancel, deleting them is a choice of its own, confirmed with OK.
    if (question.cancelChosen &&
        ask(this, CDlgMessage::Question, LeftoverRecordings::deleteQuestionText(recordings.size())))
        for (const LeftoverRecordings::Recording &r : qAsConst(recordings))
            LeftoverRecordings::remove(r);
}

void MainWindow::showNotice(const QString &filePath, bool partLost) {
    delete notice;
    notice = new VideoMessage(filePath);
    if (partLost)
        notice->markPartLost();
    connect(notice, &VideoMessage::sig_closeVMsg, this, &MainWindow::on_closeVMsg);
    notice->moveBelow(x(), y() + height());
}

// --- global hotkeys

void MainWindow::initHotkeyFields() {
    ui->edit_start->setText(startKey);
    ui->edit_stop->setText(stopKey);
    ui->edit_pause->setText(pauseKey);
    ui->edit_start->installEventFilter(this);
    ui->edit_stop->installEventFilter(this);
    ui->edit_pause->installEventFilter(this);
}

void MainWindow::createHotkeys() {
    startShortcut = replaceHotkey(nullptr, startKey, &MainWindow::on_hotkey_start,
                                  WaylandHotkeyPlan::Action::Start);
    stopShortcut = replaceHotkey(nullptr, stopKey, &MainWindow::on_hotkey_stop,
                                 WaylandHotkeyPlan::Action::Stop);
    pauseShortcut = replaceHotkey(nullptr, pauseKey, &MainWindow::on_hotkey_pause,
                                  WaylandHotkeyPlan::Action::Pause);
    QStringList held;
    for (const auto &[field, key, shortcut] :
         {std::make_tuple(ui->edit_start, startKey, startShortcut),
          std::make_tuple(ui->edit_stop, stopKey, stopShortcut),
          std::make_tuple(ui->edit_pause, pauseKey, pauseShortcut)}) {
        if (showHotkeyState(field, key, shortcut))
            held << key;
    }
    // Said once the window is up: a dead hotkey would otherwise look set.
    if (!held.isEmpty())
        QTimer::singleShot(0, this,
                           [this, held] { ask(this, CDlgMessage::Notice, hotkeysHeldText(held)); });
}

bool MainWindow::showHotkeyState(QLineEdit *field, const QString &key,
                                 const MyGlobalShortCut *shortcut) {
    const bool held = shortcut && shortcut->heldElsewhere();
    field->setText(held ? hotkeyHeldFieldText(key) : key);
    field->setCursorPosition(0); // the key's name first, should the text not fit
    field->setToolTip(held ? hotkeyHeldTip(key) : QString());
    if (field->property(kHeldProperty).toBool() != held) {
        field->setProperty(kHeldProperty, held);
        // The style sheet's [heldElsewhere="true"] is read again only on a new polish.
        field->style()->unpolish(field);
        field->style()->polish(field);
    }
    return held;
}

MyGlobalShortCut *MainWindow::replaceHotkey(MyGlobalShortCut *old, const QString &keyName,
                                            void (MainWindow::*action)(),
                                            WaylandHotkeyPlan::Action which) {
    // The old key is released before the new one is taken.
    delete old;
    auto *shortcut = new MyGlobalShortCut(keyName, this);
    // While the desktop delivers the key through its portal, the key seen
    // here as well (a focused window) must not act a second time: pause
    // would undo itself.
    const auto unlessSystemWide = [this, action, which] {
        if (!hotkeyPlan.systemWide(which))
            (this->*action)();
    };
    connect(shortcut, &MyGlobalShortCut::activated, this, unlessSystemWide);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        // No X11 key grabs outside X11: unless the desktop's portal binds
        // the key, it works while one of the program's windows has the
        // focus, and goes with the hotkey it stands in for.
        auto *inWindow = new QShortcut(QKeySequence(keyName), this);
        inWindow->setContext(Qt::ApplicationShortcut);
        connect(inWindow, &QShortcut::activated, this, unlessSystemWide);
        connect(shortcut, &QObject::destroyed, inWindow, [inWindow] { delete inWindow; });
    }
    return shortcut;
}

// --- commands of later starts

RemoteCommand::Verdict MainWindow::judgeCommand(RemoteCommand::Command command) const {
    RemoteCommand::Situation situation;
    // The desktop's own screen dialog comes before the overlay on Wayland.
    situation.selecting = OEScreenshot::isActive() || (waylandScreen && !waylandScreen->isOpen());
    situation.dialogOpen = QApplication::activeModalWidget() != nullptr;
    if (floating) {
        situation.bar = true;
        situation.state = floating->session().state();
        situation.stopTakesEffect = floating->session().stopTakesEffect();
    }
    return RemoteCommand::decide(command, situation);
}

void MainWindow::carryOutCommand(RemoteCommand::Command command) {
    switch (command) {
    case RemoteCommand::Command::Start:
        on_hotkey_start();
        return;
    case RemoteCommand::Command::Pause:
        on_hotkey_pause();
        return;
    case RemoteCommand::Command::Stop:
        on_hotkey_stop();
        return;
    }
}

void MainWindow::on_hotkey_start() {
    if (floating)
        floating->session().start();
    else
        on_btn_start_clicked();
}

void MainWindow::on_hotkey_stop() {
    if (floating)
        floating->session().stop();
}

void MainWindow::on_hotkey_pause() {
    if (!floating)
        return;
    RecordingSession &session = floating->session();
    if (session.state() == RecordingSession::State::Recording)
        session.pause();
    else if (session.state() == RecordingSession::State::Paused)
        session.resume();
}
