// The floating bar: its look, its options, the elapsed time, its placement,
// and how it reacts to encoders that fail, refuse to stop or are cut short.
// What it reads and places by rule alone is tested in test_bar_rules.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "recorder/LinuxDialect.h"
#include "recorder/ScreenFloating.h"
#include "recorder/WatermarkSettings.h"

namespace {
// Looks the button up among the bar's children by object name.
QPushButton *button(ScreenFloating &bar, const char *name) {
    return bar.findChild<QPushButton *>(QLatin1String(name));
}

// Reads the elapsed-time label, which shows either a clock or a status text.
QString timeText(ScreenFloating &bar) {
    return bar.findChild<QLabel *>(QStringLiteral("text_time"))->text();
}

// Names of the visible and of the enabled buttons, in layout order.
QString buttonState(ScreenFloating &bar) {
    // Example result "close,start/close,start": the visible names before the slash, the enabled
    // ones after. isHidden reads the widget's own flag, so this works before the bar is shown.
    QStringList visible, enabled;
    for (const char *name : {"btn_close", "btn_start", "btn_stop", "btn_pause", "btn_continue"}) {
        QPushButton *b = button(bar, name);
        if (!b->isHidden())
            visible << QLatin1String(name + 4);
        if (b->isEnabled())
            enabled << QLatin1String(name + 4);
    }
    return visible.join(QLatin1Char(',')) + QLatin1Char('/') + enabled.join(QLatin1Char(','));
}

// A missing log gives an empty list, and dropping empty parts keeps a trailing newline from adding
// an entry.
QStringList readLog(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

class TestScreenFloating : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void barLooksAsDesigned();
    void optionsAsTheOwnerSetsThem();
    void progressChunks();
    void placedOnTheBottomEdge();
    void encoderFailingAtOnceReportsItsOwnText();
    void pausePressedTwiceIsIgnoredAndSegmentsNumbered();
    void encoderThatWillNotStopIsKilled();
    void destroyedWhileRecordingStopsPolitely();
    void missingEncoderIsNamedUnderNoAudioDevice();

private:
    // A fresh temporary directory is created in init and deleted in cleanup; the default watermark
    // is handed to every bar.
    QTemporaryDir *work = nullptr;
    WatermarkSettings watermark;
};

// Resets the program override and the fake encoder's variables so one test's setup cannot leak
// into the next.
void TestScreenFloating::init() {
    work = new QTemporaryDir;
    LinuxDialect::setProgramOverride(QString());
    qunsetenv("FAKE_FFMPEG_MODE");
    qunsetenv("FAKE_FFMPEG_LOG");
    qunsetenv("FAKE_FFMPEG_RELEASE");
    // With the stand-in, the device listing at every start prints this.
    const QString listing = work->filePath(QStringLiteral("listing.txt"));
    QFile f(listing);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Three audio sources, with the line for test-mic marked by "*".
    f.write("Auto-detected sources for pulse:\n  speakers.monitor [Monitor of Speakers] (none)\n"
            "* test-mic [TestMicrophone] (none)\n"
            "  virtual-audio-capturer [virtual-audio-capturer] (none)\n");
    f.close();
    // Exported so the fake encoder can find the listing file.
    qputenv("FAKE_FFMPEG_LISTING", listing.toLocal8Bit());
}

void TestScreenFloating::cleanup() {
    // The override is cleared before the directory it may point into is deleted.
    LinuxDialect::setProgramOverride(QString());
    delete work;
    work = nullptr;
}

void TestScreenFloating::barLooksAsDesigned() {
    ScreenFloating bar;
    bar.moveOutsideRegion(QRect(400, 300, 640, 360));
    // Worked example: the region's centre is x 400+320=720, and half the 216-wide bar is 108,
    // giving x 612; y is 300+360=660, just below the region.
    QCOMPARE(bar.pos(), QPoint(400 + 320 - 108, 660));
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QCOMPARE(bar.size(), QSize(216, 48));
    // Equal minimum and maximum sizes mean the bar cannot be resized.
    QCOMPARE(bar.minimumSize(), bar.maximumSize());
    const Qt::WindowFlags flags = bar.windowFlags();
    QVERIFY(flags.testFlag(Qt::Tool));
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(bar.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(bar.windowTitle(), QStringLiteral("ScreenFloating"));
    QCOMPARE(timeText(bar), QStringLiteral("00:00:00"));
    QCOMPARE(buttonState(bar), QStringLiteral("close,start/close,start"));
    QCOMPARE(button(bar, "btn_start")->toolTip(), QStringLiteral("开始录制"));
    QCOMPARE(button(bar, "btn_close")->toolTip(), QStringLiteral("关闭窗口"));
    QFile css(QStringLiteral(":/Resources/ScreenFloating.css"));
    QVERIFY(css.open(QIODevice::ReadOnly));
    // The applied sheet is compared with the resource's bytes before the first NUL byte.
    QCOMPARE(bar.styleSheet().toLatin1(), css.readAll().split('\0').first());
    // Two visible buttons and the label fill the bar exactly.
    QCOMPARE(bar.findChild<QLabel *>(QStringLiteral("text_time"))->geometry(),
             QRect(0, 0, 120, 48));
    // The label takes 120 columns, and the close and start buttons take 48 each: 120+48+48=216,
    // with start at 168.
    QCOMPARE(button(bar, "btn_start")->geometry(), QRect(168, 0, 48, 48));
    QTest::qWait(100);
    const QImage shot(TestSupport::saveScreenshot(bar, QStringLiteral("screenfloating.png")));
    QCOMPARE(shot.size(), QSize(216, 48));

    // Dragging anywhere on the bar's own surface moves it.
    const QPoint before = bar.pos();
    QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
    // The press is at 60,5 on the label; the move's global position lies 30,20 past the global
    // point of the press, so the bar must move by exactly 30,20.
    QMouseEvent move(QEvent::MouseMove, QPoint(60, 5), before + QPoint(60 + 30, 5 + 20),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &move);
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
    QCOMPARE(bar.pos(), before + QPoint(30, 20));
}

void TestScreenFloating::optionsAsTheOwnerSetsThem() {
    ScreenFloating bar;
    QCOMPARE(bar.recordingOptions().audioMode, AudioMode::Both);
    QCOMPARE(bar.recordingOptions().quality, 1);
    QVERIFY(bar.recordingOptions().region.isNull());

    // 641x361 becomes 640x360: each odd size is rounded down to even.
    bar.setRecordRegion(QRect(10, 20, 641, 361));
    QCOMPARE(bar.recordingOptions().region, QRect(10, 20, 640, 360));
    // A width of 1 rounds down to 0, which leaves an empty region that keeps its top-left corner.
    bar.setRecordRegion(QRect(10, 20, 1, 360));
    QVERIFY(bar.recordingOptions().region.isEmpty());
    QCOMPARE(bar.recordingOptions().region.topLeft(), QPoint(10, 20));

    bar.setTempDir(QStringLiteral("/home/u/视频 x"));
    // WLO_TEMP is appended under the chosen folder, with spaces and non-ASCII characters kept.
    QCOMPARE(bar.segmentFolder(), QStringLiteral("/home/u/视频 x/WLO_TEMP"));
    // Indexes 0, 2 and -1 all give .mp4; only 1 gives .flv.
    for (int index : {0, 2, -1}) {
        bar.setOutputFormat(index);
        QCOMPARE(bar.segmentSuffix(), QStringLiteral(".mp4"));
    }
    bar.setOutputFormat(1);
    QCOMPARE(bar.segmentSuffix(), QStringLiteral(".flv"));
    bar.setAudioMode(7);
    bar.setQuality(-3);
    bar.setWatermark(&watermark);
    // Out-of-range audio mode 7 falls back to None, while quality -3 is stored unchanged.
    QCOMPARE(bar.recordingOptions().audioMode, AudioMode::None);
    QCOMPARE(bar.recordingOptions().quality, -3);
    QCOMPARE(bar.recordingOptions().watermark, &watermark);
    // Nothing to grab: no command at all, never one that grabs the whole
    // screen (x11grab without a size).
    QCOMPARE(bar.buildCommand(QStringLiteral("\"/t/a b@0.flv\"")), QString());
    // The command comes from the platform's dialect and names the quoted path.
    bar.setRecordRegion(QRect(10, 20, 2, 360));
    // A region 2 wide is not empty, so a command is built, and it ends with the quoted path as
    // given.
    QVERIFY(bar.buildCommand(QStringLiteral("\"/t/a b@0.flv\"")).endsWith(" \"/t/a b@0.flv\""));
}

void TestScreenFloating::progressChunks() {
    ScreenFloating bar;
    // Nothing but a " time=" counts, not even for the buttons.
    bar.on_ReadyRead(QStringLiteral("Stream mapping:\n  Stream #0:0 -> #0:0 (rawvideo -> h264)\n"));
    QCOMPARE(timeText(bar), QStringLiteral("00:00:00"));
    QVERIFY(!button(bar, "btn_stop")->isEnabled());
    QVERIFY(!button(bar, "btn_pause")->isEnabled());
    // A clock that is no clock yet is a sign of life, but not shown.
    bar.on_ReadyRead(QStringLiteral("frame=    0 fps=0.0 q=0.0 size=       0kB time=N/A bitrate"));
    QCOMPARE(timeText(bar), QStringLiteral("00:00:00"));
    QVERIFY(button(bar, "btn_stop")->isEnabled());
    QVERIFY(button(bar, "btn_pause")->isEnabled());
    // The fraction in 00:00:03.20 is dropped when the time is shown.
    bar.on_ReadyRead(QStringLiteral("frame=   97 fps= 30 size=     256kB time=00:00:03.20 bit"));
    QCOMPARE(timeText(bar), QStringLiteral("00:00:03"));
}

void TestScreenFloating::placedOnTheBottomEdge() {
    ScreenFloating bar;
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // No room below: above it, never over the recorded region.
    QVERIFY(bar.moveOutsideRegion(QRect(200, screen.height() - 300, 500, 300)));
    // The region reaches the screen bottom, so the bar sits 48 rows above its top, centred at
    // 200+250-108=342.
    QCOMPARE(bar.pos(), QPoint(200 + 250 - 108, screen.height() - 300 - 48));
    bar.moveOutsideRegion(QRect(screen.width() - 50, 10, 100, 100));
    // A region running past the right edge clamps the bar to screen width minus 216, keeping it
    // fully on screen.
    QCOMPARE(bar.x(), screen.width() - 216);
}

void TestScreenFloating::encoderFailingAtOnceReportsItsOwnText() {
    // Real ffmpeg, asked for an area off the screen: it prints its banner and
    // an error and ends by itself.
    ScreenFloating bar;
    QSignalSpy started(&bar, &ScreenFloating::sig_recordStart);
    QSignalSpy failed(&bar, &ScreenFloating::sig_recordError);
    QSignalSpy done(&bar, &ScreenFloating::sig_recordDone);
    bar.setTempDir(work->path());
    bar.setRecordRegion(QRect(5000, 5000, 100, 100));
    bar.setOutputFormat(0);
    bar.setAudioMode(-1);
    bar.setWatermark(&watermark);
    bar.on_btn_start_clicked();
    // The start signal fires before the encoder reports failure.
    QCOMPARE(started.count(), 1); // it did start
    QVERIFY(failed.wait(10000));
    const QString message = failed.first().first().toString();
    QVERIFY2(message.contains(QLatin1String("outside the screen")), qPrintable(message));
    // The message must not include the encoder's version banner lines.
    QVERIFY2(!message.contains(QLatin1String("libpostproc")), qPrintable(message));
    QVERIFY(!message.contains(QLatin1String("ffmpeg version")));
    QCOMPARE(done.count(), 0);
}

void TestScreenFloating::pausePressedTwiceIsIgnoredAndSegmentsNumbered() {
    const QString log = work->filePath(QStringLiteral("fake.log"));
    LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    ScreenFloating bar;
    QSignalSpy failed(&bar, &ScreenFloating::sig_recordError);
    QSignalSpy done(&bar, &ScreenFloating::sig_recordDone);
    QSignalSpy started(&bar, &ScreenFloating::sig_recordStart);
    bar.setTempDir(work->path());
    bar.setRecordRegion(QRect(0, 0, 320, 240));
    bar.setOutputFormat(1);
    bar.setWatermark(&watermark);

    bar.on_btn_start_clicked();
    // Right after start, stop and pause are visible but disabled until progress arrives, and the
    // label shows a status text instead of a clock.
    QCOMPARE(bar.recordState(), int(StateRecording));
    QCOMPARE(timeText(bar), QStringLiteral("启动中"));
    QCOMPARE(buttonState(bar), QStringLiteral("stop,pause/"));
    QTRY_VERIFY(button(bar, "btn_pause")->isEnabled()); // progress arrived
    QTest::qWait(150);
    QCOMPARE(
        QImage(TestSupport::saveScreenshot(bar, QStringLiteral("screenfloating-recording.png")))
            .size(),
        QSize(216, 48));

    bar.on_btn_pause_clicked();
    // Pause waits in Busy until the encoder ends the segment.
    QCOMPARE(bar.recordState(), int(StateBusy));
    QCOMPARE(timeText(bar), QStringLiteral("暂停中"));
    // While Busy, a second pause, a start and a continue are all ignored; the state stays Busy.
    bar.on_btn_pause_clicked(); // the second press, before the end arrived
    bar.on_btn_start_clicked();
    bar.on_btn_continue_clicked();
    QCOMPARE(bar.recordState(), int(StateBusy));
    QTRY_COMPARE(bar.recordState(), int(StatePaused));
    QCOMPARE(buttonState(bar), QStringLiteral("stop,continue/stop,continue"));
    // Exactly one "q" in the fake's log shows that only one stop request reached the encoder.
    QCOMPARE(readLog(log).count(QStringLiteral("q")), 1);
    QTest::qWait(50);
    TestSupport::saveScreenshot(bar, QStringLiteral("screenfloating-paused.png"));

    // Options changed while paused reach the next segment.
    bar.setOutputFormat(0);
    // The format changed while paused applies here, so the second segment is @1.mp4.
    bar.on_btn_continue_clicked();
    QCOMPARE(bar.recordState(), int(StateRecording));
    QCOMPARE(started.count(), 2);
    bar.stopRecord();
    QCOMPARE(timeText(bar), QStringLiteral("关闭中"));
    QVERIFY(done.wait(5000));
    QCOMPARE(failed.count(), 0);
    const QStringList files = done.first().first().toStringList();
    QCOMPARE(files.size(), 2);
    QVERIFY(files.at(0).endsWith(QLatin1String("@0.flv")));
    QVERIFY(files.at(1).endsWith(QLatin1String("@1.mp4")));
    // "@0.flv" and "@1.mp4" are both 6 characters, so chopping them shows that both segments share
    // one base name.
    QCOMPARE(files.at(0).chopped(6), files.at(1).chopped(6));
    QVERIFY(files.at(0).startsWith(work->path() + QStringLiteral("/WLO_TEMP/Wenlo录屏 ")));
    QVERIFY(QDir(work->filePath(QStringLiteral("WLO_TEMP"))).exists());
}

void TestScreenFloating::encoderThatWillNotStopIsKilled() {
    const QString release = work->filePath(QStringLiteral("release"));
    LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());
    qputenv("FAKE_FFMPEG_MODE", "never-end");
    // The release file path is handed to the fake encoder through its environment.
    qputenv("FAKE_FFMPEG_RELEASE", release.toLocal8Bit());
    ScreenFloating bar;
    QSignalSpy failed(&bar, &ScreenFloating::sig_recordError);
    bar.setTempDir(work->path());
    bar.setRecordRegion(QRect(0, 0, 320, 240));
    bar.setWatermark(&watermark);
    bar.on_btn_start_clicked();
    QCOMPARE(bar.recordState(), int(StateRecording));
    // Returns at once; about 5 s of "q" and terminate follow, then kill.
    bar.stopRecord();
    QCOMPARE(failed.count(), 0);
    QCOMPARE(timeText(bar), QStringLiteral("关闭中"));
    // Allows 15 seconds: the "q" and terminate steps last about 5 s before the kill.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 15000);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("录像程序无响应，已被强制结束。"));
    // After the kill the bar stays Busy, and no encoder child process remains.
    QCOMPARE(bar.recordState(), int(StateBusy));
    QVERIFY(TestSupport::encoderChildren().isEmpty());
}

void TestScreenFloating::destroyedWhileRecordingStopsPolitely() {
    // The fake shows the manner (a "q", then a normal end)...
    const QString log = work->filePath(QStringLiteral("fake.log"));
    LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    auto *fakeBar = new ScreenFloating;
    fakeBar->setTempDir(work->path());
    fakeBar->setRecordRegion(QRect(0, 0, 320, 240));
    fakeBar->setWatermark(&watermark);
    fakeBar->on_btn_start_clicked();
    QCOMPARE(fakeBar->recordState(), int(StateRecording));
    delete fakeBar;
    // The device listing ran first; then the recording got one "q" and ended,
    // after the bar had gone.
    QTRY_COMPARE(readLog(log).size(), 5);
    const QStringList events = readLog(log);
    QVERIFY(events.at(2).startsWith(QLatin1String("start")));
    QCOMPARE(events.at(3), QStringLiteral("q"));
    QCOMPARE(events.at(4), QStringLiteral("exit 0"));

    // ...and real ffmpeg shows that the segment stays playable.
    LinuxDialect::setProgramOverride(QString());
    qunsetenv("FAKE_FFMPEG_LOG");
    auto *bar = new ScreenFloating;
    bar->setTempDir(work->path());
    bar->setRecordRegion(QRect(0, 0, 320, 240));
    bar->setOutputFormat(0);
    bar->setAudioMode(0);
    bar->setWatermark(&watermark);
    bar->on_btn_start_clicked();
    QCOMPARE(bar->recordState(), int(StateRecording));
    // The segment path is taken before the bar is deleted.
    const QString segment = bar->segmentList().value(0);
    QTRY_VERIFY2_WITH_TIMEOUT(timeText(*bar).startsWith(QLatin1String("00:00:01")),
                              qPrintable(timeText(*bar)), 10000);
    delete bar;
    // A probed duration above one second shows the interrupted segment was closed properly enough
    // to play.
    QVERIFY(MediaProbe::duration(segment) > 1.0);
}

void TestScreenFloating::missingEncoderIsNamedUnderNoAudioDevice() {
    // Points the dialect at a program that does not exist in the work directory.
    LinuxDialect::setProgramOverride(work->filePath(QStringLiteral("no-such-ffmpeg")));
    ScreenFloating bar;
    QSignalSpy failed(&bar, &ScreenFloating::sig_recordError);
    QSignalSpy started(&bar, &ScreenFloating::sig_recordStart);
    bar.setTempDir(work->path());
    bar.setWatermark(&watermark);
    bar.on_btn_start_clicked();
    // The failure is signalled synchronously during the start click, so no wait is needed.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("获取本地音频设备失败!\n未找到录像程序 ffmpeg，请先安装 ffmpeg。"));
    QCOMPARE(started.count(), 0);
    QCOMPARE(bar.recordState(), int(StateBusy));
    // Close and start stay visible but none is enabled, and the state is Busy.
    QCOMPARE(buttonState(bar), QStringLiteral("close,start/"));
}

QTEST_MAIN(TestScreenFloating)
#include "test_screenfloating.moc"
