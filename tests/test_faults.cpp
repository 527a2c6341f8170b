// Every fault a user can meet during a recording, one row each, through the
// program's own windows on the test desktop with the real encoder and sound
// server: the region is chosen on the real overlay, the bar's buttons and the
// hotkeys get real X input. Each row checks what the user is told, what the
// output folder and its segment folder hold (durations read back with
// ffprobe), that no encoder is left and the buttons are usable again, and
// that the next recording works.
#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

#include "Command.h"
#include "MediaProbe.h"
#include "ModalDriver.h"
#include "PrivateHome.h"
#include "PrivatePulse.h"
#include "SavedSettings.h"
#include "TestSupport.h"
#include "XInput.h"
#include "app/ConfigFile.h"
#include "app/MainWindow.h"
#include "capture/OEScreenshot.h"
#include "dialogs/CDlgMessage.h"
#include "dialogs/VideoMessage.h"
#include "dialogs/Watermark.h"
#include "look/LookHelpers.h"
#include "platform/SingleInstance.h"
#include "recorder/RecordState.h"
#include "recorder/ScreenFloating.h"
#include "recorder/WatermarkFiles.h"

namespace {
using TestSupport::encoderChildren;
using TestSupport::visibleTopLevels;

const QString kQuit = QStringLiteral("正在录像中，确认退出？");
const QString kKilled = QStringLiteral("录像程序被意外终止。");
const QString kSavedAs = QStringLiteral("已录制的内容已保存为：\n%FILE%");
const QString kStalled = QStringLiteral("录像无响应");

bool sh(const QStringList &args) {
    bool ok = false;
    const QString out = Command::output(args.first(), args.mid(1), &ok);
    if (!ok)
        qWarning() << "failed:" << args << out;
    return ok;
}

qint64 encoderPid() {
    const QStringList children = encoderChildren();
    return children.isEmpty() ? 0 : children.first().section(' ', 0, 0).toLongLong();
}
} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    QTemporaryDir noEncoderBin; // every program of /usr/bin but ffmpeg
    QByteArray path, pulseServer, pulseClientConfig;
    QString outDir;
    QStringList mounted;
    bool screenShrunk = false;
    std::unique_ptr<MainWindow> window;

    QString temp() const { return outDir + "/WLO_TEMP"; }
    QStringList outputs() const {
        return QDir(outDir).entryList({QString::fromUtf8("Wenlo录屏 *")}, QDir::Files);
    }
    QStringList segmentsLeft() const { return QDir(temp()).entryList(QDir::Files); }
    QPushButton *mainButton(const char *name) const {
        return window->findChild<QPushButton *>(name);
    }

    bool mountTmpfs(const QString &dir, const QString &options) {
        if (!QDir().mkpath(dir) || !sh({"mount", "-t", "tmpfs", "-o", options, "tmpfs", dir}))
            return false;
        mounted << dir;
        return true;
    }

    // A window whose configuration names outDir, up without a word.
    bool openWindow() {
        if (!TestSupport::saveVideosDir(outDir))
            return false;
        // The old window's hotkeys go first; what it left on screen goes with it.
        window.reset();
        qDeleteAll(visibleTopLevels<VideoMessage>());
        qDeleteAll(visibleTopLevels<ScreenFloating>());
        ModalDriver startup;
        window = std::make_unique<MainWindow>();
        return QTest::qWaitForWindowExposed(window.get()) && startup.texts.isEmpty();
    }

    // Start button, then the region dragged out on the real overlay.
    ScreenFloating *chooseRegion() {
        window->showNormal();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        // Guarded: a new bar may take the address of the old one it replaces.
        QList<QPointer<ScreenFloating>> before;
        for (ScreenFloating *b : visibleTopLevels<ScreenFloating>())
            before << b;
        QTest::mouseClick(mainButton("btn_start"), Qt::LeftButton);
        if (!QTest::qWaitFor([] { return !visibleTopLevels<OEScreenshot>().isEmpty(); }, 10000))
            return nullptr;
        QTest::qWait(300);
        XInput::chooseRegion();
        ScreenFloating *bar = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                for (ScreenFloating *b : visibleTopLevels<ScreenFloating>())
                    if (!before.contains(QPointer<ScreenFloating>(b)))
                        bar = b;
                return bar != nullptr;
            },
            10000);
        return shown ? bar : nullptr;
    }

    static void clickBar(ScreenFloating *bar, const char *name) {
        auto *button = bar->findChild<QPushButton *>(name);
        XInput::click(button->mapToGlobal(button->rect().center()));
    }
    static bool waitEnabled(ScreenFloating *bar, const char *name) {
        auto *button = bar->findChild<QPushButton *>(name);
        return QTest::qWaitFor([&] { return button->isVisible() && button->isEnabled(); }, 15000);
    }
    // Waits for the running segment's first bytes; the clock starts there.
    static bool waitFirstBytes(ScreenFloating *bar, QElapsedTimer &clock) {
        const bool ok = QTest::qWaitFor(
            [&] {
                return bar->recordState() == StateRecording &&
                       QFileInfo(bar->segmentList().last()).size() > 0;
            },
            15000);
        clock.start();
        return ok;
    }
    // Start on the bar; true once the segment is being written.
    static bool startOnBar(ScreenFloating *bar, QElapsedTimer &clock) {
        clickBar(bar, "btn_start");
        return waitFirstBytes(bar, clock);
    }
    // A picture watermark chosen through the main window's real dialog and
    // its file chooser.
    bool choosePictureWatermark() {
        const QString logo = home.filePath("logo.png");
        QImage picture(64, 32, QImage::Format_RGB32);
        picture.fill(Qt::red);
        if (!picture.save(logo))
            return false;
        window->showNormal();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        LookHelpers::WhenShown<QFileDialog> chooser([&](QFileDialog *fd) {
            fd->findChild<QLineEdit *>("fileNameEdit")->setText(logo);
            static_cast<QDialog *>(fd)->accept();
        });
        LookHelpers::WhenShown<Watermark> dialog([](Watermark *w) {
            w->findChild<QPushButton *>("btn_pic")->click();
            w->findChild<QPushButton *>("btn_ok")->click();
        });
        QTest::mouseClick(mainButton("btn_watermark"), Qt::LeftButton);
        return chooser.fired() && dialog.fired() &&
               window->findChild<QLineEdit *>("edit_watermark")->text() == "logo.png" &&
               QFileInfo::exists(WatermarkFiles::picturePath());
    }

    // What is on screen and on disk, for a row that does not settle.
    QString describe(const ModalDriver &dialogs) const {
        QStringList parts;
        for (ScreenFloating *b : visibleTopLevels<ScreenFloating>())
            parts << QStringLiteral("bar in state %1").arg(b->recordState());
        if (QWidget *modal = QApplication::activeModalWidget())
            parts << QStringLiteral("modal %1 \"%2\"")
                         .arg(QString::fromLatin1(modal->metaObject()->className()),
                              modal->windowTitle());
        parts << "told: " + dialogs.texts.join(" | ");
        parts << "folder: " + QDir(outDir).entryList(QDir::Files | QDir::Hidden).join(", ");
        parts << "segments: " + QDir(temp()).entryList(QDir::Files | QDir::Hidden).join(", ");
        parts << "encoders: " + encoderChildren().join(", ");
        return parts.join("; ");
    }
    bool noRecordingRuns() const {
        for (ScreenFloating *b : visibleTopLevels<ScreenFloating>())
            if (b->recordState() != StateIdle)
                return false;
        return !QApplication::activeModalWidget();
    }

    // An ordinary recording after the fault: the file holds what was recorded.
    void followingRecordingWorks(ModalDriver &dialogs) {
        if (!window->isVisible())
            QVERIFY(openWindow());
        const int told = dialogs.texts.size();
        const QStringList before = outputs();
        ScreenFloating *bar = chooseRegion();
        QVERIFY(bar);
        QElapsedTimer clock;
        QVERIFY(startOnBar(bar, clock));
        QTest::qWait(1500);
        QVERIFY(waitEnabled(bar, "btn_stop"));
        clickBar(bar, "btn_stop");
        const double recorded = clock.elapsed() / 1000.0;
        QVERIFY(QTest::qWaitFor([&] { return outputs().size() == before.size() + 1; }, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(noRecordingRuns(), 15000);
        QString file;
        for (const QString &f : outputs())
            if (!before.contains(f))
                file = outDir + '/' + f;
        const double duration = MediaProbe::duration(file);
        const MediaProbe::Streams streams = MediaProbe::streamDurations(file);
        QVERIFY2(duration > recorded - 0.7 && duration < recorded + 1.0,
                 qPrintable(QString("%1 s recorded, %2 s saved (picture %3 s, sound %4 s)")
                                .arg(recorded)
                                .arg(duration)
                                .arg(streams.video)
                                .arg(streams.audio)));
        QCOMPARE(dialogs.texts.size(), told);
        QCOMPARE(visibleTopLevels<VideoMessage>().size(), 1);
        QCOMPARE(segmentsLeft(), QStringList());
    }

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound() || !PrivatePulse::available())
            QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
        if (geteuid() != 0)
            QSKIP("mounts its full and read-only folders: needs root");
        QVERIFY(home.isValid() && noEncoderBin.isValid());
        PrivateHome::use(home.path());
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        path = qgetenv("PATH");
        pulseServer = qgetenv("PULSE_SERVER");
        pulseClientConfig = qgetenv("PULSE_CLIENTCONFIG");
        for (const QFileInfo &program :
             QDir("/usr/bin").entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
            if (program.fileName() != "ffmpeg")
                QFile::link(program.absoluteFilePath(), noEncoderBin.filePath(program.fileName()));
    }

    void cleanup() {
        qputenv("PATH", path);
        qputenv("PULSE_SERVER", pulseServer);
        qputenv("PULSE_CLIENTCONFIG", pulseClientConfig);
        window.reset();
        qDeleteAll(visibleTopLevels<ScreenFloating>());
        qDeleteAll(visibleTopLevels<VideoMessage>());
        OEScreenshot::destroyInstance();
        if (screenShrunk)
            sh({"xrandr", "--fb", "1920x1080"});
        screenShrunk = false;
        for (const QString &dir : mounted)
            sh({"umount", "-l", dir});
        if (QFileInfo(temp()).isDir()) // a row that locked it failed midway
            Command::output("chattr", {"-i", temp()});
        mounted.clear();
        QVERIFY(encoderChildren().isEmpty());
    }

    void faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("told"); // %OUT% output folder, %FILE% the saved file
        QTest::addColumn<bool>("saved");       // the recording up to the fault is in the folder

        QTest::newRow("ffmpeg missing")
            << "no encoder"
            << QStringList{"获取本地音频设备失败!\n未找到录像程序 ffmpeg，请先安装 ffmpeg。"}
            << false;
        QTest::newRow("output folder read-only")
            << "read-only" << QStringList{"输出文件夹无法写入：%OUT%"} << false;
        QTest::newRow("output folder deleted while recording")
            << "folder deleted"
            << QStringList{"文件夹已被删除：%OUT%\n录像已停止，其中已录制的内容随之丢失。"}
            << false;
        QTest::newRow("encoder killed")
            << "encoder killed" << QStringList{kKilled + '\n' + kSavedAs} << true;
        QTest::newRow("encoder killed after a pause")
            << "encoder killed after a pause" << QStringList{kKilled + '\n' + kSavedAs} << true;
        QTest::newRow("sound server killed")
            << "sound server killed" << QStringList{"声音设备已断开，录像已停止。\n" + kSavedAs}
            << true;
        // The region now reaches past the screen's edge.
        QTest::newRow("screen made smaller while recording")
            << "screen smaller" << QStringList{"屏幕画面已中断，录像已停止。\n" + kSavedAs} << true;
        QTest::newRow("screen made smaller while paused")
            << "screen smaller while paused"
            << QStringList{"录制区域超出了屏幕范围，请重新选择区域。\n%LINES%\n" + kSavedAs}
            << true;
        // The encoder's own error, not a warning of the screen grab printed
        // before it: the folder that refuses the segment is named.
        QTest::newRow("segment folder locked")
            << "segment folder locked" << QStringList{"录像片段文件夹无法写入：%OUT%/WLO_TEMP"}
            << false;
        QTest::newRow("start and stop at once")
            << "start and stop" << QStringList{"录制时间太短，未生成视频。"} << false;
        QTest::newRow("second start of the program while recording")
            << "second start" << QStringList{} << true;
        QTest::newRow("new region chosen while recording") << "new region" << QStringList{} << true;
        QTest::newRow("quit question, then F7") << "quit, F7" << QStringList{kQuit} << true;
        QTest::newRow("quit question, then the bar's stop")
            << "quit, bar stop" << QStringList{kQuit} << true;
        QTest::newRow("quit question, then F8") << "quit, F8" << QStringList{kQuit} << true;
        QTest::newRow("quit question, then the encoder is killed")
            << "quit, encoder killed" << QStringList{kQuit, kKilled + '\n' + kSavedAs} << true;
        // What the user typed or chose: a folder named like a format, and a
        // watermark picture whose imported copy went before the start.
        QTest::newRow("output folder named take%1 v%2") << "odd folder" << QStringList{} << true;
        QTest::newRow("watermark picture deleted before the start")
            << "watermark gone"
            << QStringList{"水印图片已丢失：\n%PIC%"
                           "\n请在“水印设置”中重新导入图片，或选择其他水印。"}
            << false;
        // A stalled encoder and a disk running low: %FREE% is the room left.
        QTest::newRow("encoder stalls 10 s then resumes")
            << "encoder stalls" << QStringList{} << true;
        QTest::newRow("encoder stalls and never resumes, then F7")
            << "encoder stalls, F7" << QStringList{"录像程序无响应，已被强制结束。\n" + kSavedAs}
            << true;
        QTest::newRow("disk nearly full at start")
            << "disk nearly full"
            << QStringList{"磁盘空间不足，无法开始录像。\n文件夹 %OUT% 所在的磁盘（%OUT%）仅剩 "
                           "%FREE% 可用。\n录像至少需要 100.0 MB "
                           "可用空间，请先清理磁盘或另选输出文件夹。"}
            << false;
        QTest::newRow("disk fills below the margin while recording")
            << "disk fills"
            << QStringList{"磁盘空间不足，录像已停止。\n文件夹 %OUT% 所在的磁盘（%OUT%）仅剩 "
                           "%FREE% 可用。\n" +
                           kSavedAs}
            << true;

        // Recorded pieces that are gone by the stop: named with their seconds.
        QTest::newRow("segment deleted while the next one records")
            << "segment deleted"
            << QStringList{"部分录像丢失：片段“%LOST%”（%SECONDS% 秒）已不存在。\n"
                           "其余部分已保存为：\n%FILE%"}
            << true;
    }

    void faults() {
        QFETCH(QString, fault);
        QFETCH(QStringList, told);
        QFETCH(bool, saved);
        static int round = 0;
        outDir = home.filePath(QString::fromUtf8("录像 %1").arg(++round));
        if (fault == "odd folder") // joined: this name must not meet arg()
            outDir = home.filePath(QStringLiteral("take%1 v%2 ") + QString::number(round));
        QVERIFY(QDir().mkpath(outDir));
        if (fault == "read-only") {
            // Room enough to record once it is writable again.
            QVERIFY(mountTmpfs(outDir, "size=200m"));
            QVERIFY(sh({"mount", "-o", "remount,ro", outDir}));
        } else if (fault == "disk nearly full") {
            QVERIFY(mountTmpfs(outDir, "size=96k"));
        } else if (fault == "disk fills") {
            QVERIFY(mountTmpfs(outDir, "size=200m"));
        }
        QVERIFY(openWindow());
        // Chosen before the messages are answered: the answering closes any dialog.
        if (fault == "watermark gone")
            QVERIFY(choosePictureWatermark());
        // Every message answered with OK; the quit question can be held open.
        ModalDriver dialogs;
        dialogs.holdText = kQuit;
        dialogs.screenshotPrefix = qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) +
                                   "/screenshots/faults_" +
                                   QString::fromLatin1(QTest::currentDataTag()) + "_";

        // Seconds the saved file should hold, and how much less it may hold
        // (a killed or starved encoder loses its last unwritten fragment).
        double recorded = -1;
        double mayLose = 0.7;
        QString lostName;        // a segment deleted during the recording
        double lostSeconds = -1; // ...and how long it ran
        QElapsedTimer clock;
        ScreenFloating *bar = chooseRegion();
        QVERIFY(bar);
        const QRect region = bar->recordingOptions().region;
        PrivatePulse pulse;

        if (fault == "no encoder") {
            qputenv("PATH", QFile::encodeName(noEncoderBin.path()));
            clickBar(bar, "btn_start");
            QTRY_VERIFY_WITH_TIMEOUT(!dialogs.texts.isEmpty(), 30000);
            qputenv("PATH", path);
        } else if (fault == "read-only") {
            clickBar(bar, "btn_start");
            QTRY_VERIFY_WITH_TIMEOUT(!dialogs.texts.isEmpty(), 30000);
        } else if (fault == "disk nearly full") {
            clickBar(bar, "btn_start");
            QTRY_VERIFY_WITH_TIMEOUT(!dialogs.texts.isEmpty(), 30000);
        } else if (fault == "disk fills") {
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(2000);
            // Another program takes all but 60 MB.
            const qint64 fill = QStorageInfo(outDir).bytesAvailable() - 60 * 1024 * 1024;
            QVERIFY(sh({"fallocate", "-l", QString::number(fill), outDir + "/filler"}));
            QPointer<ScreenFloating> recording = bar;
            QTRY_VERIFY_WITH_TIMEOUT(!recording || recording->recordState() != StateRecording,
                                     10000);
            recorded = clock.elapsed() / 1000.0;
        } else if (fault.startsWith("encoder stalls")) {
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(2000);
            QVERIFY(waitEnabled(bar, "btn_stop"));
            const qint64 pid = encoderPid();
            QVERIFY(pid > 0);
            auto *time = bar->findChild<QLabel *>("text_time");
            QElapsedTimer stalled;
            stalled.start();
            ::kill(pid_t(pid), SIGSTOP);
            const double recordedBefore = clock.elapsed() / 1000.0;
            // Said at once, while the encoder is still stalled.
            QTRY_COMPARE_WITH_TIMEOUT(time->text(), kStalled, 8000);
            bar->grab().save(dialogs.screenshotPrefix + "bar.png");
            if (fault == "encoder stalls") {
                QTest::qWait(int(qMax<qint64>(0, 10000 - stalled.elapsed())));
                QCOMPARE(dialogs.texts, QStringList());
                QCOMPARE(bar->recordState(), int(StateRecording));
                ::kill(pid_t(pid), SIGCONT);
                // The time is back, and nothing is blamed.
                QTRY_VERIFY_WITH_TIMEOUT(
                    QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(time->text()).hasMatch(),
                    10000);
                QTest::qWait(3000);
                QCOMPARE(dialogs.texts, QStringList());
                QCOMPARE(bar->recordState(), int(StateRecording));
                QVERIFY(waitEnabled(bar, "btn_stop"));
                clickBar(bar, "btn_stop");
                // The stall is in the file as a still picture.
                recorded = clock.elapsed() / 1000.0;
            } else {
                // The event loop turns while the encoder is being ended: the
                // stop returned long before the encoder did.
                int turnsWhileEnding = 0;
                QTimer turn;
                connect(&turn, &QTimer::timeout, [&] {
                    if (TestSupport::processAlive(pid))
                        ++turnsWhileEnding;
                });
                turn.start(100);
                XInput::key("F7");
                QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::processAlive(pid), 20000);
                QVERIFY2(turnsWhileEnding >= 10, qPrintable(QString::number(turnsWhileEnding)));
                // Only what the encoder wrote before it stalled; the kill
                // may lose its last fragment.
                recorded = recordedBefore;
                mayLose = 1.5;
            }
        } else if (fault == "folder deleted") {
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(2000);
            QVERIFY(QDir(outDir).removeRecursively());
        } else if (fault == "encoder killed" || fault == "encoder killed after a pause") {
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(2000);
            recorded = 0;
            if (fault == "encoder killed after a pause") {
                QVERIFY(waitEnabled(bar, "btn_pause"));
                clickBar(bar, "btn_pause");
                recorded += clock.elapsed() / 1000.0;
                QVERIFY(waitEnabled(bar, "btn_continue"));
                QTest::qWait(1000);
                clickBar(bar, "btn_continue");
                QVERIFY(waitFirstBytes(bar, clock));
                QTest::qWait(2000);
            }
            const qint64 pid = encoderPid();
            QVERIFY(pid > 0);
            ::kill(pid_t(pid), SIGKILL);
            recorded += clock.elapsed() / 1000.0;
            mayLose = 1.5;
        } else if (fault == "sound server killed") {
            // A sound server of this row's own: the shared one serves every test.
            QVERIFY(pulse.start("load-module module-remap-source master=speakers.monitor "
                                "source_name=test-mic\nset-default-source test-mic"));
            pulse.useForThisProcess();
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(3000);
            pulse.stop();
            recorded = clock.elapsed() / 1000.0;
            mayLose = 1.5;
            QTRY_VERIFY_WITH_TIMEOUT(!dialogs.texts.isEmpty(), 30000);
            qputenv("PULSE_SERVER", pulseServer);
            qputenv("PULSE_CLIENTCONFIG", pulseClientConfig);
        } else if (fault == "segment folder locked") {
            // Locked on its own with the immutable flag, which holds for root too.
            QVERIFY(QDir().mkpath(temp()));
            QVERIFY(sh({"chattr", "+i", temp()}));
            clickBar(bar, "btn_start");
            QTRY_VERIFY_WITH_TIMEOUT(!dialogs.texts.isEmpty(), 30000);
            QVERIFY(sh({"chattr", "-i", temp()}));
        } else if (fault == "start and stop") {
            // Both keys at once: the stop arrives as soon as the start has returned.
            QVERIFY(XInput::xdotool({"key", "F6", "F7"}));
        } else if (fault == "second start") {
            SingleInstance instance("VrnVCapture2");
            QVERIFY(instance.claim());
            connect(&instance, &SingleInstance::raiseRequested, window.get(),
                    &MainWindow::bringToFront);
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(1000);
            QProcess second;
            second.start(qEnvironmentVariable("VRN_BUILD_DIR") + "/VrnVCapture", QStringList());
            QVERIFY(second.waitForFinished(15000));
            QCOMPARE(second.exitCode(), 0);
            QTest::qWait(1000);
            // Nothing of the program over the recorded region.
            const bool overRegion = window->isVisible() && !window->isMinimized() &&
                                    window->frameGeometry().intersects(region);
            QVERIFY2(!overRegion, "the main window came up over the recorded region");
            QVERIFY(waitEnabled(bar, "btn_stop"));
            clickBar(bar, "btn_stop");
            recorded = clock.elapsed() / 1000.0;
        } else if (fault == "new region") {
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(2000);
            QVERIFY(chooseRegion());
            recorded = clock.elapsed() / 1000.0;
            mayLose = 1.5; // the old bar stops once the new region is taken
        } else if (fault.startsWith("screen smaller")) {
            const bool paused = fault.endsWith("paused");
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(2000);
            if (paused) {
                QVERIFY(waitEnabled(bar, "btn_pause"));
                clickBar(bar, "btn_pause");
                QVERIFY(waitEnabled(bar, "btn_continue"));
            }
            recorded = clock.elapsed() / 1000.0;
            // Xvfb takes the new size but reports an error for its one mode.
            Command::output("xrandr", {"--fb", "800x600"});
            screenShrunk = true;
            if (paused) {
                QTest::qWait(500);
                XInput::key("F8"); // continue; the bar may be off the smaller screen
            }
            QTRY_VERIFY2_WITH_TIMEOUT(!dialogs.texts.isEmpty(), qPrintable(describe(dialogs)),
                                      30000);
        } else if (fault.startsWith("quit, ")) {
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(2000);
            QVERIFY(waitEnabled(bar, "btn_pause"));
            QPointer<ScreenFloating> recording = bar;
            dialogs.whileOpen = [&] {
                if (fault == "quit, F7")
                    XInput::key("F7");
                else if (fault == "quit, bar stop")
                    clickBar(recording, "btn_stop");
                else if (fault == "quit, F8")
                    XInput::key("F8");
                else
                    ::kill(pid_t(encoderPid()), SIGKILL);
                recorded = clock.elapsed() / 1000.0;
            };
            dialogs.answerWhen = [&] {
                if (fault == "quit, F8")
                    return recording && recording->recordState() == StatePaused;
                return recording.isNull() && dialogs.texts.size() == told.size();
            };
            window->showNormal();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QTest::mouseClick(mainButton("btn_close"), Qt::LeftButton);
            QVERIFY(!window->isVisible());
            mayLose = fault == "quit, encoder killed" ? 1.5 : 0.7;
        } else if (fault == "odd folder") {
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(2000);
            QVERIFY(waitEnabled(bar, "btn_stop"));
            clickBar(bar, "btn_stop");
            recorded = clock.elapsed() / 1000.0;
        } else if (fault == "watermark gone") {
            QVERIFY(QFile::remove(WatermarkFiles::picturePath()));
            clickBar(bar, "btn_start");
            QTRY_VERIFY_WITH_TIMEOUT(!dialogs.texts.isEmpty(), 30000);
        } else if (fault == "segment deleted") {
            QVERIFY(startOnBar(bar, clock));
            QTest::qWait(2000);
            QVERIFY(waitEnabled(bar, "btn_pause"));
            clickBar(bar, "btn_pause");
            lostSeconds = clock.elapsed() / 1000.0;
            QVERIFY(waitEnabled(bar, "btn_continue"));
            clickBar(bar, "btn_continue");
            QVERIFY(waitFirstBytes(bar, clock));
            QTest::qWait(1000);
            const QString first = bar->segmentList().first();
            lostName = QFileInfo(first).fileName();
            QVERIFY(QFile::remove(first));
            QTest::qWait(2000);
            QVERIFY(waitEnabled(bar, "btn_stop"));
            clickBar(bar, "btn_stop");
            recorded = clock.elapsed() / 1000.0; // the file holds the second segment
        } else {
            QFAIL(qPrintable("unknown fault " + fault));
        }

        QTRY_VERIFY2_WITH_TIMEOUT(noRecordingRuns() && dialogs.texts.size() >= told.size() &&
                                      (!saved || outputs().size() == 1),
                                  qPrintable(describe(dialogs)), 30000);
        QTest::qWait(300); // nothing more is said
        QVERIFY(encoderChildren().isEmpty());

        const QStringList files = outputs();
        QCOMPARE(files.size(), saved ? 1 : 0);
        const QString file = saved ? outDir + '/' + files.first() : QString();
        QStringList expected;
        for (QString text : told)
            expected << text.replace("%OUT%", QDir::toNativeSeparators(outDir))
                            .replace("%FILE%", QDir::toNativeSeparators(file))
                            .replace("%PIC%", WatermarkFiles::picturePath())
                            .replace("%LOST%", lostName);
        // %LINES%: one or more lines in the encoder's own words.
        QCOMPARE(dialogs.texts.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QString pattern = QRegularExpression::escape(expected.at(i));
            pattern.replace(QRegularExpression::escape("%LINES%"), "[^\\n]+(\\n[^\\n]+)*");
            pattern.replace(QRegularExpression::escape("%FREE%"), "[0-9.]+ [kMG]B");
            // %SECONDS%: what the lost segment held, one decimal.
            pattern.replace(QRegularExpression::escape("%SECONDS%"), "([0-9]+\\.[0-9])");
            const QRegularExpressionMatch match =
                QRegularExpression("^" + pattern + "$").match(dialogs.texts.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(dialogs.texts.at(i)));
            if (lostSeconds >= 0 && match.lastCapturedIndex() >= 1) {
                const double said = match.captured(match.lastCapturedIndex()).toDouble();
                QVERIFY2(
                    qAbs(said - lostSeconds) < 0.5,
                    qPrintable(QString("said %1 s, recorded %2 s").arg(said).arg(lostSeconds)));
            }
        }
        QCOMPARE(segmentsLeft(), QStringList());
        if (saved) {
            const double duration = MediaProbe::duration(file);
            const MediaProbe::Streams streams = MediaProbe::streamDurations(file);
            qInfo("%s: %.2f s recorded, %.2f s saved (picture %.2f s, sound %.2f s)",
                  qPrintable(fault), recorded, duration, streams.video, streams.audio);
            QVERIFY2(duration > recorded - mayLose && duration < recorded + 1.0,
                     qPrintable(QString("%1 s recorded, %2 s saved").arg(recorded).arg(duration)));
            // Picture and sound in step, whatever stopped first.
            QVERIFY(streams.video > 0 && streams.audio > 0);
            QVERIFY2(
                qAbs(streams.video - streams.audio) < 1.0,
                qPrintable(
                    QString("picture %1 s, sound %2 s").arg(streams.video).arg(streams.audio)));
        }
        if (window->isVisible()) {
            // The notice names a file only when there is one, and says when
            // part of the recording is not in it.
            QCOMPARE(visibleTopLevels<VideoMessage>().size(), saved ? 1 : 0);
            if (saved)
                QCOMPARE(
                    visibleTopLevels<VideoMessage>().first()->findChild<QLabel *>("label")->text(),
                    lostName.isEmpty() ? QStringLiteral("已保存")
                                       : QStringLiteral("已保存（部分录像丢失）"));
            QVERIFY(mainButton("btn_outputDir")->isEnabled());
            QVERIFY(mainButton("btn_watermark")->isEnabled());
        }

        // The fault is gone; the next recording works as ever.
        if (fault == "read-only")
            QVERIFY(sh({"mount", "-o", "remount,rw", outDir}));
        if (fault == "disk nearly full")
            QVERIFY(sh({"mount", "-o", "remount,size=300m", outDir}));
        if (fault == "disk fills")
            QVERIFY(QFile::remove(outDir + "/filler"));
        if (fault == "watermark gone")
            QCOMPARE(Watermark::copyPicture(home.filePath("logo.png")), QString());
        followingRecordingWorks(dialogs);
    }
};

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
