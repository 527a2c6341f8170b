// The main window with a real floating bar on the test desktop: the loopback
// check on a sound-source change, options handed to an existing bar, the
// question before closing during a recording, the notice that follows the
// window, and the Wayland warning.
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "ModalDriver.h"
#include "PrivateHome.h"
#include "SavedSettings.h"
#include "TestSupport.h"
#include "app/ConfigFile.h"
#include "app/MainWindow.h"
#include "dialogs/VideoMessage.h"
#include "recorder/LinuxDialect.h"
#include "recorder/RecordState.h"
#include "recorder/RecordingOutput.h"
#include "recorder/ScreenFloating.h"
#include "recorder/WaylandScreenText.h"
#include "ui_MainWindow.h"

// Last: Xlib's macros (None, Bool, KeyPress) would clash with Qt's names.
#include "KeyHolder.h"

namespace {
QString run(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(15000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
const QString kLoopbackMissing = QStringLiteral("尚未安装dshow，可能无法录制系统声音！");
const QString kQuitQuestion = QStringLiteral("正在录像中，确认退出？");

using Steps = QList<QPair<int, bool>>; // (sound source chosen, source listed at that moment)

// Warnings printed while it is alive; earlier handlers still see them.
class WarningLog {
public:
    WarningLog() { previous = qInstallMessageHandler(record); }
    ~WarningLog() { qInstallMessageHandler(previous); }
    static QStringList lines;

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &msg) {
        if (type == QtWarningMsg)
            lines << msg;
        if (previous)
            previous(type, context, msg);
    }
    static QtMessageHandler previous;
};
QStringList WarningLog::lines;
QtMessageHandler WarningLog::previous = nullptr;
} // namespace
Q_DECLARE_METATYPE(Steps)

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    QTemporaryDir tools;
    QString kept;

    int listings() const {
        return QString::fromUtf8(TestSupport::readFile(tools.filePath(QStringLiteral("calls"))))
            .count(QStringLiteral("-sources"));
    }
    void setDeviceListed(bool listed) {
        qputenv("FAKE_FFMPEG_MODE", listed ? "real" : "real-hide-loopback");
    }
    // A start that keeps the saved folder and has not seen the source yet
    // (the listing hid it, which also sends the start into the first-start branch).
    void writeValidFile() { QVERIFY(TestSupport::saveVideosDir(kept)); }

    // A bar recording a small region of the desktop into outputDir.
    ScreenFloating *recordingBar(MainWindow &window) {
        auto *bar = new ScreenFloating();
        bar->setTempDir(window.outputDir);
        bar->setRecordRegion(QRect(100, 100, 320, 240));
        bar->setOutputFormat(0);
        bar->setAudioMode(1);
        bar->setQuality(1);
        bar->setWatermark(&window.watermarkSettings);
        window.floating = bar;
        return bar;
    }

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop");
        QVERIFY(home.isValid() && tools.isValid());
        PrivateHome::use(home.path());
        kept = home.filePath(QStringLiteral("输出 folder"));
        QVERIFY(QDir().mkpath(kept));

        // The real encoder behind the stand-in, which logs each call and can
        // hide the system-sound source from a device listing.
        QVERIFY(!TestSupport::fakeEncoder().isEmpty());
        qputenv("FAKE_FFMPEG_CALLS", tools.filePath(QStringLiteral("calls")).toLocal8Bit());
        LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());
    }

    void soundSourceChange_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<int>("expectedListings");
        QTest::addColumn<int>("expectedNotices");
        QTest::newRow("seen once, then never listed again")
            << Steps{{2, true}, {0, false}, {1, false}, {2, false}} << 1 << 0;
        QTest::newRow("missing: notice at every system-sound choice, microphone never listed")
            << Steps{{0, false}, {1, false}, {2, false}} << 2 << 2;
        QTest::newRow("installed between two choices")
            << Steps{{0, false}, {2, true}, {0, false}} << 2 << 1;
    }
    void soundSourceChange() {
        QFETCH(Steps, steps);
        QFETCH(int, expectedListings);
        QFETCH(int, expectedNotices);
        writeValidFile();
        setDeviceListed(false);
        ModalDriver driver;
        MainWindow window;
        QVERIFY(!window.loopbackChecked);
        QCOMPARE(window.ui->cbox_audio->currentIndex(), 1);

        const int before = listings();
        for (const auto &step : steps) {
            setDeviceListed(step.second);
            window.ui->cbox_audio->setCurrentIndex(step.first);
            QCOMPARE(window.ui->cbox_audio->currentIndex(), step.first); // the choice stays
        }
        QCOMPARE(listings() - before, expectedListings);
        QCOMPARE(driver.texts,
                 QStringList(QVector<QString>(expectedNotices, kLoopbackMissing).toList()));
    }

    void optionsReachAnExistingBar_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("value");
        QTest::newRow("system sound") << "audio" << 0;
        QTest::newRow("both sounds") << "audio" << 2;
        QTest::newRow("low quality") << "quality" << 0;
        QTest::newRow("high quality") << "quality" << 2;
        QTest::newRow("flv") << "format" << 1;
        QTest::newRow("mp4 again") << "format" << 0;
        QTest::newRow("output folder") << "folder" << 0;
    }
    void optionsReachAnExistingBar() {
        QFETCH(QString, change);
        QFETCH(int, value);
        writeValidFile();
        setDeviceListed(true);
        MainWindow window;
        ScreenFloating *bar = recordingBar(window);
        // Start from the opposite of the new value so a missed forward shows.
        bar->setAudioMode(value == 0 ? 1 : 0);
        bar->setQuality(value == 0 ? 1 : 0);
        window.ui->cbox_format->setCurrentIndex(value == 0 ? 1 : 0);
        bar->setOutputFormat(value == 0 ? 1 : 0);
        const QString folder = home.filePath(QStringLiteral("新 folder"));
        QVERIFY(QDir().mkpath(folder));

        if (change == QLatin1String("audio"))
            window.ui->cbox_audio->setCurrentIndex(value);
        else if (change == QLatin1String("quality"))
            window.ui->cbox_quality->setCurrentIndex(value);
        else if (change == QLatin1String("format"))
            window.ui->cbox_format->setCurrentIndex(value);
        else
            window.applyOutputDir(folder);

        const RecordingOptions options = bar->recordingOptions();
        if (change == QLatin1String("audio"))
            QCOMPARE(options.audioMode, AudioMode(value));
        else if (change == QLatin1String("quality"))
            QCOMPARE(options.quality, value);
        else if (change == QLatin1String("format"))
            QCOMPARE(bar->segmentSuffix(),
                     value == 1 ? QStringLiteral(".flv") : QStringLiteral(".mp4"));
        else
            QCOMPARE(bar->segmentFolder(), folder + QStringLiteral("/WLO_TEMP"));
        window.floating = nullptr;
        delete bar;
    }

    void closeDuringARecording() {
        writeValidFile();
        setDeviceListed(true);
        MainWindow window;
        ScreenFloating *bar = recordingBar(window);
        bar->on_btn_start_clicked();
        QTRY_COMPARE_WITH_TIMEOUT(bar->recordState(), int(StateRecording), 10000);
        // Counted from the segment's first bytes: a loaded machine takes a
        // second or more to get the encoder writing.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(bar->segmentList().value(0)).size() > 0, 15000);
        QTest::qWait(1500);

        {
            ModalDriver cancel({QStringLiteral("btnCancel")});
            QVERIFY(!window.close());
            QCOMPARE(cancel.texts, QStringList{kQuitQuestion});
        }
        QVERIFY(window.isVisible());
        QCOMPARE(bar->recordState(), int(StateRecording));

        {
            ModalDriver ok({QStringLiteral("btnOk")});
            QVERIFY(window.close());
            QCOMPARE(ok.texts, QStringList{kQuitQuestion});
        }
        QVERIFY(!window.isVisible());
        QVERIFY(bar->recordState() != StateRecording);
        const QStringList segments = bar->segmentList();
        QCOMPARE(segments.size(), 1);
        // Quitting saves the recording: the segment is moved to its output name.
        const QString saved = RecordingOutput::outputPath(segments.first());
        QVERIFY2(!QFile::exists(segments.first()), qPrintable(segments.first()));
        const QString duration =
            run(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), saved});
        QVERIFY2(duration.toDouble() > 0.8, qPrintable(saved + QStringLiteral(": ") + duration));
        // The window let go of the bar and asked for its deletion.
        QVERIFY(!window.floating);
        QPointer<ScreenFloating> alive(bar);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!alive);
    }

    void closeWithAnIdleBarAsksNothing() {
        writeValidFile();
        setDeviceListed(true);
        ModalDriver driver;
        MainWindow window;
        ScreenFloating *bar = recordingBar(window);
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(driver.texts, QStringList());
        window.floating = nullptr;
        delete bar;
    }

    // Only the buttons' slots go by name, and the form finds a signal for each
    // (the options reaching a bar show the other handlers still connected).
    void startsWithoutUnmatchedSlotWarnings() {
        writeValidFile();
        setDeviceListed(true);
        WarningLog::lines.clear();
        {
            WarningLog log;
            MainWindow window;
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        for (const QString &line : qAsConst(WarningLog::lines))
            QVERIFY2(!line.contains(QLatin1String("No matching signal")), qPrintable(line));
    }

    void noticeFollowsTheWindowAndGoesWithHide() {
        writeValidFile();
        setDeviceListed(true);
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.move(300, 200);
        QTRY_COMPARE(window.pos(), QPoint(300, 200));
        auto *notice = new VideoMessage(kept + QStringLiteral("/a.mp4"));
        window.notice = notice;
        notice->moveBelow(window.x(), window.y() + window.height());
        window.activateWindow();
        QTest::qWait(200);

        // A real drag on the title strip (a label, which leaves presses to the window).
        const QPoint grip = window.ui->label_version->mapToGlobal(QPoint(5, 5));
        const QPoint start = window.pos();
        QWidget *under = QApplication::widgetAt(grip);
        QVERIFY2(under == window.ui->label_version,
                 under ? under->metaObject()->className() : "nothing");
        auto xdo = [](const QStringList &args) { run(QStringLiteral("xdotool"), args); };
        xdo({QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y())});
        xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
        xdo({QStringLiteral("mousemove"), QString::number(grip.x() + 60),
             QString::number(grip.y() + 40)});
        QTest::qWait(100);
        xdo({QStringLiteral("mousemove"), QString::number(grip.x() + 80),
             QString::number(grip.y() + 50)});
        xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTRY_COMPARE_WITH_TIMEOUT(window.pos(), start + QPoint(80, 50), 5000);
        QTRY_COMPARE(notice->pos(), QPoint(window.x(), window.y() + window.height() + 3));

        window.ui->btn_hide->click();
        QVERIFY(window.notice == nullptr);
        QTRY_VERIFY(window.isMinimized());
    }

    // A Wayland session whose desktop has no screen-cast portal (this test
    // desktop has no session bus): nothing at start, the cause at the click,
    // and no selection.
    void waylandWithoutPortalIsToldAtStart() {
        writeValidFile();
        setDeviceListed(true);
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        qputenv("XDG_SESSION_TYPE", "wayland");
        ModalDriver driver;
        MainWindow window;
        QTest::qWait(200);
        QCOMPARE(driver.texts, QStringList());
        QVERIFY(!window.ui->label_4->toolTip().isEmpty());
        window.ui->btn_start->click();
        QTRY_COMPARE(driver.texts,
                     QStringList{WaylandScreenText::forPortal(ScreenCastStatus::NoPortal)});
        QVERIFY(window.capture == nullptr);
        qputenv("XDG_SESSION_TYPE", "x11");
    }

    // A key another program holds: the hotkey would be dead while its field
    // shows it as set. Said in the field and once at start.
    void hotkeyHeldByAnotherProgramIsSaid() {
        writeValidFile();
        setDeviceListed(true);
        KeyHolder other;
        QVERIFY(other.valid());
        QVERIFY(other.grab(XK_F6));
        QVERIFY(other.grab(XK_F10));
        ModalDriver driver;
        driver.screenshotPrefix =
            qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) + "/screenshots/hotkey_held_";
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(driver.texts, QStringList{"快捷键 F6 已被其他程序占用，按下时不起作用。\n"
                                               "请点击主窗口中的快捷键栏，换一个功能键。"});
        QCOMPARE(window.ui->edit_start->text(), QStringLiteral("F6 占用"));
        QVERIFY(window.ui->edit_start->toolTip().startsWith("F6 已被其他程序占用"));
        QCOMPARE(window.ui->edit_stop->text(), QStringLiteral("F7"));
        QVERIFY(window.ui->edit_stop->toolTip().isEmpty());
        // Said in red: the style sheet's rule for a held key applies.
        const QColor held = window.ui->edit_start->palette().color(QPalette::Text);
        QCOMPARE(held, QColor(220, 60, 60));
        window.grab().save(driver.screenshotPrefix + "window.png");

        // Choosing a key that is held as well says so at once; a free one
        // clears what was said.
        QTest::keyClick(window.ui->edit_stop, Qt::Key_F10);
        QCOMPARE(window.stopKey, QStringLiteral("F10"));
        QCOMPARE(window.ui->edit_stop->text(), QStringLiteral("F10 占用"));
        QTest::keyClick(window.ui->edit_start, Qt::Key_F9);
        QCOMPARE(window.ui->edit_start->text(), QStringLiteral("F9"));
        QVERIFY(window.ui->edit_start->toolTip().isEmpty());
        QVERIFY(window.ui->edit_start->palette().color(QPalette::Text) != held);
        QTest::qWait(100);
        QCOMPARE(driver.texts.size(), 1); // at start only: a field speaks for itself
    }

    void looksAsDesigned() {
        writeValidFile();
        setDeviceListed(true);
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("wlo录屏软件"));
        QCOMPARE(window.ui->label_version->text(), QStringLiteral("wlo录屏软件 v3.2.7"));
        QCOMPARE(window.ui->edit_watermark->text(), QStringLiteral("无水印"));
        QVERIFY(window.ui->edit_outputDir->isReadOnly() && window.ui->edit_watermark->isReadOnly());
        QCOMPARE(window.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
        const QString out = TestSupport::sourceDir() + QStringLiteral("/tests/screenshots/out");
        QDir().mkpath(out);
        window.grab().save(out + QStringLiteral("/mainwindow.png"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
