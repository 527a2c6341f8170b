// What the floating bar shows and where, by rule alone: the elapsed time read
// from the encoder's progress, the bar's place outside the region, the
// messages made from the encoder's last words, and the level lines with the
// microphone's silence notice.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "recorder/BarPlacement.h"
#include "recorder/ElapsedTime.h"
#include "recorder/EncoderErrorText.h"
#include "recorder/LevelWatch.h"
#include "recorder/LinuxDialect.h"
#include "recorder/SoundMeters.h"

namespace {
// Console text a real encoder printed, kept in tests/encoder_tails.
QString realTail(const char *name) {
    // The directory comes from the VRN_ENCODER_TAILS macro, a string literal the build must
    // define; the adjacent literal joins the slash to it at compile time.
    QFile file(QStringLiteral(VRN_ENCODER_TAILS "/") + QLatin1String(name));
    // A missing or unreadable file gives an empty string, not a failure; the QVERIFY in
    // encoderEndMessage_data catches that before any row uses the text.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

// Each slot ending in _data fills a table whose columns the slot of the same name reads with
// QFETCH; QtTest runs that slot once per row and reports failures under the row's name.
class TestBarRules : public QObject {
    Q_OBJECT
private slots:
    void elapsedTime_data();
    void elapsedTime();
    void placement_data();
    void placement();
    void errorText_data();
    void errorText();
    void encoderEndMessage_data();
    void encoderEndMessage();
    void screenInputFailed_data();
    void screenInputFailed();
    void levelFraction_data();
    void levelFraction();
    void silenceNotice();
    void levelFallsBackSlowly();
    void microphoneSourceName_data();
    void microphoneSourceName();
};

// The bar shows past segments plus the running clock in whole seconds, while segmentMs holds only
// the running segment. For "65 s paused": 65000 + 10000 = 75000 ms, shown as 00:01:15, with
// segmentMs 10000.
void TestBarRules::elapsedTime_data() {
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<qint64>("pastMs"); // the segments ended by pauses
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("display");
    QTest::addColumn<qint64>("ms"); // the running segment's clock
    // The encoder ends each progress line with a carriage return, not a newline, because it
    // rewrites one console line; %1 takes the clock under test.
    const QString line = QStringLiteral(
        "frame=  300 fps= 30 q=-1.0 size=    1024kB time=%1 bitrate=1000.0kbits/s speed=1x\r");
    auto row = [&line](const char *name, const QString &clock, qint64 past, const char *display,
                       qint64 ms) {
        QTest::newRow(name) << line.arg(clock) << past << true << QString::fromLatin1(display)
                            << ms;
    };
    row("first segment", "00:01:05.42", 0, "00:01:05", 65420);
    row("65 s paused + 00:00:10.00", "00:00:10.00", 65000, "00:01:15", 10000);
    row("exactly one hour", "00:00:00.00", 3600000, "01:00:00", 0);
    // 3720000 + 5990 = 3725990 ms, which is 3725 whole seconds, or 1 h 2 min 5 s.
    row("3725 s", "00:00:05.99", 3720000, "01:02:05", 5990);
    // The fractions of ended segments add up to whole seconds on the bar.
    row("nine segments of 30.56 s, then 30.56 s", "00:00:30.56", 9 * 30560, "00:05:05", 30560);
    // 2500 + 500 = 3000 ms gives 00:00:03, where cutting each part to seconds would give 2 + 0.
    row("fractions carry into the next second", "00:00:00.50", 2500, "00:00:03", 500);
    row("tenths", "00:00:01.5", 0, "00:00:01", 1500);
    // .123456 s is 1123.456 ms, which is cut, not rounded, to 1123.
    row("microseconds cut to milliseconds", "00:00:01.123456", 0, "00:00:01", 1123);
    row("without a fraction", "00:00:07", 0, "00:00:07", 7000);
    // The hours field is not limited to two digits; 100 h + 1 s = 360001000 ms.
    row("hours past 99", "100:00:01.00", 0, "100:00:01", 360001000);
    // Two progress lines arrive in one chunk, and only the later clock, 3.25 s, is taken.
    QTest::newRow("the last time of a chunk counts")
        << line.arg(QStringLiteral("00:00:02.00")) + line.arg(QStringLiteral("00:00:03.25"))
        << qint64(0) << true << "00:00:03" << qint64(3250);
    QTest::newRow("no time field")
        << "Press [q] to stop, [?] for help" << qint64(0) << false << "" << qint64(0);
    // The field is recognised only after a blank, so "xtime=" is not found.
    QTest::newRow("time without the blank")
        << "xtime=00:00:09.00" << qint64(0) << false << "" << qint64(0);
    // Found (a sign of life) but no clock: the bar keeps what it shows.
    auto malformed = [&line](const char *name, const QString &clock) {
        // Here found is true but display is empty, so valid must be false; segmentMs is 0, and the
        // 5000 ms of past segments is not shown either.
        QTest::newRow(name) << line.arg(clock) << qint64(5000) << true << "" << qint64(0);
    };
    malformed("before the first packet: N/A", "N/A");
    malformed("negative clock", "-577014:32:22.77");
    malformed("minutes of one digit", "00:1:05.00");
    malformed("seconds past 59", "00:00:60.00");
    malformed("fraction without digits", "00:00:05.");
    malformed("letters in the fraction", "00:00:05.4x");
    malformed("no seconds", "00:05");
    // The chunk ends in the middle of the clock: the field is found, but its unfinished value is
    // not accepted.
    QTest::newRow("clock cut off at the chunk's end")
        << "frame= 3 time=00:00:0" << qint64(0) << true << "" << qint64(0);
}

void TestBarRules::elapsedTime() {
    QFETCH(QString, chunk);
    QFETCH(qint64, pastMs);
    QFETCH(bool, found);
    QFETCH(QString, display);
    QFETCH(qint64, ms);
    const ElapsedTime::Reading r = ElapsedTime::read(chunk, pastMs);
    QCOMPARE(r.found, found);
    // A reading is valid exactly when the row expects something to be shown.
    QCOMPARE(r.valid, !display.isEmpty());
    QCOMPARE(r.display, display);
    QCOMPARE(r.segmentMs, ms);
}

// The bar is 216 × 48. It is centred under the region if there is room, otherwise above it,
// otherwise beside it, and it is clamped into the screen. For "centred below": x = 100 + (640 −
// 216) / 2 = 312 and y = 200 + 480 = 680.
void TestBarRules::placement_data() {
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("expected");
    QTest::addColumn<bool>("outside"); // false: no room, off the screen while recording
    // Bar 216 x 48.
    const QSize fullHd(1920, 1080);
    QTest::newRow("centred below")
        << QRect(100, 200, 640, 480) << fullHd << QPoint(312, 680) << true;
    // (641 − 216) / 2 = 212.5 is cut to 212, so x stays 312.
    QTest::newRow("odd width truncates")
        << QRect(100, 200, 641, 480) << fullHd << QPoint(312, 680) << true;
    // 0 + (100 − 216) / 2 = −58, which is clamped to the left edge, 0.
    QTest::newRow("clamped left") << QRect(0, 100, 100, 100) << fullHd << QPoint(0, 200) << true;
    // 1800 + (120 − 216) / 2 = 1752 would run off the screen; the largest x that fits is 1920 −
    // 216 = 1704.
    QTest::newRow("clamped right")
        << QRect(1800, 100, 120, 100) << fullHd << QPoint(1704, 200) << true;
    // The spot below the region, y = −400, is clamped to 0; the bar then covers rows 0 to 47 and
    // still misses the region, which ends at row −401.
    QTest::newRow("above the top")
        << QRect(100, -500, 400, 100) << fullHd << QPoint(192, 0) << true;
    // Touching the bottom edge: below would put the bar inside the region.
    QTest::newRow("on the bottom edge: above")
        << QRect(100, 600, 400, 480) << fullHd << QPoint(192, 552) << true;
    // x = (1920 − 216) / 2 = 852 and y = 600 − 48 = 552.
    QTest::newRow("full width at the bottom: above")
        << QRect(0, 600, 1920, 480) << fullHd << QPoint(852, 552) << true;
    // With no room above or below, the bar goes beside the region at x 1500 and is centred
    // vertically: (1080 − 48) / 2 = 516.
    QTest::newRow("full height on the left: right of it")
        << QRect(0, 0, 1500, 1080) << fullHd << QPoint(1500, 516) << true;
    QTest::newRow("full height on the right: left of it")
        << QRect(420, 0, 1500, 1080) << fullHd << QPoint(204, 516) << true;
    // 1920 − 1704 = 216 leaves exactly the bar's width to the right.
    QTest::newRow("a strip just wide enough")
        << QRect(0, 0, 1704, 1080) << fullHd << QPoint(1704, 516) << true;
    // With only 215 pixels to spare, the bar fits nowhere outside. It is centred on the region,
    // (1705 − 216) / 2 = 744, at the bottom of the screen, 1080 − 48 = 1032, and outside is false.
    QTest::newRow("a strip one pixel too narrow")
        << QRect(0, 0, 1705, 1080) << fullHd << QPoint(744, 1032) << false;
    // Below the region only 1080 − 1033 = 47 rows remain, one short of 48, so the fallback
    // applies, with x = 852.
    QTest::newRow("a strip one pixel too low")
        << QRect(0, 0, 1920, 1033) << fullHd << QPoint(852, 1032) << false;
    QTest::newRow("whole 1920 x 1080 screen")
        << QRect(0, 0, 1920, 1080) << fullHd << QPoint(852, 1032) << false;
    QTest::newRow("whole 1280 x 720 screen")
        << QRect(0, 0, 1280, 720) << QSize(1280, 720) << QPoint(532, 672) << false;
}

void TestBarRules::placement() {
    QFETCH(QRect, region);
    QFETCH(QSize, screen);
    QFETCH(QPoint, expected);
    QFETCH(bool, outside);
    // The bar size must match the 216 × 48 that the rows were worked out for.
    const BarPlacement::Place place = BarPlacement::outsideRegion(region, QSize(216, 48), screen);
    QCOMPARE(place.pos, expected);
    QCOMPARE(place.outside, outside);
    // A placement reported as outside must not touch the region.
    if (outside)
        QVERIFY(!QRect(place.pos, QSize(216, 48)).intersects(region));
    // Even the fallback must lie wholly on the screen.
    QVERIFY(QRect(QPoint(), screen).contains(QRect(place.pos, QSize(216, 48))));
}

// The rows show that the start-up banner is dropped up to and including its indented libpostproc
// line, but only when that line ends with a newline. When it is unfinished, or stands first
// without indentation, the whole output comes back unchanged.
void TestBarRules::errorText_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");
    const QString banner = QStringLiteral("ffmpeg version 5.1\n  libavutil 57\n"
                                          "  libpostproc    56.  6.100 / 56.  6.100\n");
    QTest::newRow("after the banner")
        << banner + "[pulse @ 0x1] No such entity\nnosuch: Input/output error\n"
        << "[pulse @ 0x1] No such entity\nnosuch: Input/output error\n";
    QTest::newRow("no banner: all of it") << "nosuch: No such file\n"
                                          << "nosuch: No such file\n";
    QTest::newRow("banner line unfinished") << "ffmpeg\n  libpostproc 56"
                                            << "ffmpeg\n  libpostproc 56";
    QTest::newRow("libpostproc first: all of it") << "libpostproc 56\nerror\n"
                                                  << "libpostproc 56\nerror\n";
}

void TestBarRules::errorText() {
    QFETCH(QString, output);
    QFETCH(QString, message);
    QCOMPARE(EncoderErrorText::fromOutput(output), message);
}

// Each row gives the encoder's last output, which folders exist, whether the encoder crashed, and
// the expected message; %SEG% and %OUT% become real paths in encoderEndMessage.
void TestBarRules::encoderEndMessage_data() {
    QTest::addColumn<QString>("tail");    // %SEG% the segment path
    QTest::addColumn<QString>("folders"); // which of output folder / segment folder exist
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QString>("message"); // %OUT% the output folder
    const QString banner = QStringLiteral("ffmpeg version 5.1\n  libavutil 57\n"
                                          "  libpostproc    56.  6.100 / 56.  6.100\n");
    const QString progress = QStringLiteral(
        "Press [q] to stop, [?] for help\n[libx264 @ 0x1] using cpu capabilities: MMX2\n"
        "[libx264 @ 0x1] profile Constrained Baseline, level 3.0\n"
        "frame=  281 fps= 25 q=12.0 size=     187kB time=00:00:11.68 bitrate= 131.2kbits/s\r"
        "frame=  293 fps= 25 q=12.0 size=     187kB time=00:00:12.12 bitrate= 126.4kbits/s\r");
    // Set-up text long enough to push the cause past the first 2048 characters.
    QString streams;
    // Each of the 40 lines has 54 characters plus the digits of its stream number, so 10 × 55 + 30
    // × 56 = 2230 characters in all.
    for (int i = 0; i < 40; ++i)
        streams +=
            QStringLiteral("    Stream #0:%1: Video: h264, yuv420p, 640x480, 25 fps\n").arg(i);
    // The statistics and the closing failure line come after the real cause, so the cause must be
    // found above them rather than read from the very end.
    const QString x264Statistics =
        QStringLiteral("video:7kB audio:285kB subtitle:0kB other streams:0kB\n"
                       "[libx264 @ 0x1] frame I:2     Avg QP:14.50  size:   924\n"
                       "[aac @ 0x2] Qavg: 1198.442\nConversion failed!\n");

    QTest::newRow("disk full") << banner + streams + progress +
                                      "av_interleaved_write_frame(): No space left on device\n"
                                      "Error writing trailer of %SEG%: No space left on device\n" +
                                      x264Statistics
                               << "both" << false << QStringLiteral("磁盘空间已满，录像已停止。");
    // With "output", only the output folder exists and the segment folder under it is missing; the
    // message blames the output folder as not writable.
    QTest::newRow("segment folder could not be made: folder not writable")
        << banner + streams + "%SEG%: No such file or directory\n"
        << "output" << false << QStringLiteral("输出文件夹无法写入：%OUT%");
    QTest::newRow("read-only file system")
        << banner + "%SEG%: Read-only file system\n"
        << "both" << false << QStringLiteral("输出文件夹无法写入：%OUT%");
    // "none" creates no folder, so the same line now gives the folder-gone message.
    QTest::newRow("output folder gone")
        << banner + "%SEG%: No such file or directory\n"
        << "none" << false << QStringLiteral("输出文件夹已不存在：%OUT%");
    // The device name is taken from before the colon of the failing line and repeated in the
    // message, followed by the lines after the banner.
    QTest::newRow("loopback source missing: its name stays in the message")
        << banner + streams + "virtual-audio-capturer: Input/output error\n"
        << "both" << false
        << QStringLiteral("声音设备无法使用：virtual-audio-capturer\n"
                          "virtual-audio-capturer: Input/output error");
    QTest::newRow("sound server not running")
        << banner + "[pulse @ 0x3] pa_simple_new failed: Connection refused\n"
                    "default: Input/output error\n"
        << "both" << false
        << QStringLiteral("声音设备无法使用：default\n"
                          "[pulse @ 0x3] pa_simple_new failed: Connection refused\n"
                          "default: Input/output error");
    QTest::newRow("display unusable")
        << banner + "[x11grab @ 0x4] Cannot open display :77, error 1.\n:77: Input/output error\n"
        << "both" << false
        << QStringLiteral("无法录制屏幕画面。\n[x11grab @ 0x4] Cannot open display :77, error 1.\n"
                          ":77: Input/output error");
    QTest::newRow("region past the screen's edge")
        << banner +
               "[x11grab @ 0x4] Capture area 640x480 at position 300.250 outside the screen size "
               "800x600\n:0+300,250: Invalid argument\n"
        << "both" << false
        << QStringLiteral("录制区域超出了屏幕范围，请重新选择区域。\n[x11grab @ 0x4] Capture area "
                          "640x480 at position 300.250 outside the screen size 800x600\n"
                          ":0+300,250: Invalid argument");
    // With crashed set the tail is ignored, since a killed encoder's last lines are only progress.
    QTest::newRow("killed: its last lines are no cause")
        << banner + streams + progress << "both" << true << QStringLiteral("录像程序被意外终止。");
    // A termination signal reported in the tail gets the same message as a crash, although crashed
    // is false.
    QTest::newRow("terminated from outside")
        << banner + progress + "Exiting normally, received signal 15.\n" + x264Statistics << "both"
        << false << QStringLiteral("录像程序被意外终止。");
    // The message keeps the unrecognised lines but leaves out the set-up, the progress and the
    // trailing statistics.
    QTest::newRow("not recognised: the last lines after the set-up")
        << banner + streams + progress +
               "[mp4 @ 0x5] pts has no value\nsomething: Invalid argument\n" + x264Statistics
        << "both" << false
        << QStringLiteral(
               "录像程序意外结束。\n[mp4 @ 0x5] pts has no value\nsomething: Invalid argument");

    // Real encoder text: an x11grab warning comes before the error, and the
    // error is what the user reads.
    const QString notPermitted = realTail("open_not_permitted.txt");
    const QString tooLarge = realTail("file_too_large.txt");
    // This guards against a missing file, for which realTail gives an empty string, and checks for
    // the placeholder the rows replace.
    QVERIFY(notPermitted.contains("%SEG%: Operation not permitted") &&
            tooLarge.contains("%SEG%: File too large"));
    // "segment locked" makes both folders and sets the immutable flag on the segment folder only;
    // the message then names that folder.
    QTest::newRow("segment folder locked on its own: named")
        << notPermitted << "segment locked" << false
        << QStringLiteral("录像片段文件夹无法写入：%OUT%/WLO_TEMP");
    // Here the output folder carries the flag, while the segment folder inside it stays plain.
    QTest::newRow("output folder refuses the file (not permitted)")
        << notPermitted << "output locked" << false << QStringLiteral("输出文件夹无法写入：%OUT%");
    // Only the last words of the segment's line change; the x11grab warning before it must not
    // become the cause.
    QTest::newRow("own file fails for another reason: that line, not the warning")
        << QString(notPermitted).replace("Operation not permitted", "Invalid argument") << "both"
        << false << QStringLiteral("录像程序意外结束。\n%SEG%: Invalid argument");
    QTest::newRow("largest file the disk takes")
        << tooLarge << "both" << false
        << QStringLiteral("录像文件已达到该磁盘允许的最大文件大小，录像已停止。");
    QTest::newRow("disk quota used up")
        << QString(tooLarge).replace("File too large", "Disk quota exceeded") << "both" << false
        << QStringLiteral("磁盘配额已用完，录像已停止。");
    // The message adds only the unrecognised-option line, not the argument-list line after it.
    QTest::newRow("encoder too old for the command")
        << banner + "Unrecognized option 'fps_mode'.\n"
                    "Error splitting the argument list: Option not found\n"
        << "both" << false
        << QStringLiteral("录像程序 ffmpeg 的版本过旧，不支持录像所需的选项，请升级到 5.1 "
                          "或更新的版本。\nUnrecognized option 'fps_mode'.");
    // An x11grab line alone does not make the screen the cause, so the unknown end gets the
    // generic message with all the lines after the banner.
    QTest::newRow("a grab warning before an unknown end is no screen fault")
        << banner + "[x11grab @ 0x4] Stream #0: not enough frames to estimate rate\n"
                    "Error reinitializing filters!\nFailed to inject frame into filter network: "
                    "Invalid data found when processing input\n"
        << "both" << false
        << QStringLiteral("录像程序意外结束。\n[x11grab @ 0x4] Stream #0: not enough frames to "
                          "estimate rate\nError reinitializing filters!\nFailed to inject frame "
                          "into filter network: Invalid data found when processing input");
}

// Real folders are built in a temporary directory, because the message depends on which folders
// exist and are writable when unexpectedEnd runs.
void TestBarRules::encoderEndMessage() {
    QFETCH(QString, tail);
    QFETCH(QString, folders);
    QFETCH(bool, crashed);
    QFETCH(QString, message);
    QTemporaryDir work;
    // The output path holds a blank and non-ASCII characters, so the message must carry paths
    // unchanged.
    const QString output = work.filePath(QStringLiteral("录像 输出"));
    const QString segment =
        output + QStringLiteral("/WLO_TEMP/Wenlo录屏 2026-01-01 10-20-30@0.mp4");
    if (folders == QLatin1String("output"))
        QVERIFY(QDir().mkpath(output));
    // Every other value makes the segment folder, and mkpath creates the output folder along with
    // it; "none" makes nothing.
    if (folders != QLatin1String("none") && folders != QLatin1String("output"))
        QVERIFY(QDir().mkpath(output + QStringLiteral("/WLO_TEMP")));
    // Locked with the immutable flag, which holds for root too.
    const QString locked = folders == QLatin1String("segment locked")  ? output + "/WLO_TEMP"
                           : folders == QLatin1String("output locked") ? output
                                                                       : QString();
    // Only the two locked rows need chattr; where it is missing or fails, the row is skipped
    // rather than failed.
    if (!locked.isEmpty() && QProcess::execute("chattr", {"+i", locked}) != 0)
        QSKIP("needs chattr on a file system that takes it, as root");
    tail.replace(QStringLiteral("%SEG%"), segment);
    // This is called while the flag is still set, so the folder checks inside see the lock.
    const QString told = EncoderErrorText::unexpectedEnd(tail, segment, crashed);
    // The flag is cleared before the comparison, because a failing QCOMPARE returns from the slot,
    // and a folder left immutable could not be removed along with the temporary directory.
    if (!locked.isEmpty())
        QProcess::execute("chattr", {"-i", locked});
    // message is changed in place, %OUT% first and then %SEG%, to the same paths the tail used.
    QCOMPARE(
        told,
        message.replace(QStringLiteral("%OUT%"), output).replace(QStringLiteral("%SEG%"), segment));
}

// Each row says whether the screen input failed while recording ran; errors before the first
// progress line, or from other inputs, do not count.
void TestBarRules::screenInputFailed_data() {
    QTest::addColumn<QString>("tail");
    QTest::addColumn<bool>("failed");
    const QString running = QStringLiteral(
        "Press [q] to stop, [?] for help\n"
        "frame=   61 fps= 30 q=-1.0 size=     256kB time=00:00:02.00 bitrate=1048.6kbits/s\r");
    QTest::newRow("recording") << running << false;
    QTest::newRow("the grab's warning alone")
        << running + "[x11grab @ 0x4] Continuing without shared memory.\n"
        << false;
    // The grab error arrives after recording has started and more progress follows it, yet the
    // tail still counts as failed.
    QTest::newRow("the display shrank under the region")
        << running +
               "[x11grab @ 0x4] Continuing without shared memory.\n"
               "[x11grab @ 0x4] Cannot get the image data event_error: response_type:0 "
               "error_code:8\n:0+300,250: Permission denied\n"
               "frame=   62 fps= 29 q=-1.0 size=     256kB time=00:00:03.00 bitrate= 699.1kbits/s\r"
        << true;
    QTest::newRow("a sound device's error is not the screen's")
        << running + "default: Input/output error\n"
        << false;
    // The same kind of line, but before the progress starts, belongs to set-up.
    QTest::newRow("the set-up before the recording ran is no failure")
        << ":0+300,250: Invalid argument\n" + running << false;
}

void TestBarRules::screenInputFailed() {
    QFETCH(QString, tail);
    QFETCH(bool, failed);
    QCOMPARE(EncoderErrorText::screenInputFailed(tail), failed);
}

// The macro only needs the class declared, so the slots defined below it still build into this
// test.
QTEST_GUILESS_MAIN(TestBarRules)
void TestBarRules::levelFraction_data() {
    QTest::addColumn<float>("peak");
    QTest::addColumn<double>("fraction");
    QTest::newRow("digital silence") << 0.0f << 0.0;
    QTest::newRow("full scale") << 1.0f << 1.0;
    QTest::newRow("over full scale stays full") << 1.5f << 1.0;
    // 0.5 is −6.02 dB, which gives 0.8997, within the tolerance of 0.9.
    QTest::newRow("half: -6 dB") << 0.5f << 0.9;
    QTest::newRow("-20 dB") << 0.1f << 2.0 / 3.0;
    QTest::newRow("-60 dB: the floor") << 0.001f << 0.0;
    QTest::newRow("below the floor") << 0.0001f << 0.0;
}

void TestBarRules::levelFraction() {
    QFETCH(float, peak);
    QFETCH(double, fraction);
    QVERIFY2(qAbs(LevelWatch::fractionOf(peak) - fraction) < 0.005,
             qPrintable(QString::number(LevelWatch::fractionOf(peak))));
}

void TestBarRules::silenceNotice() {
    // Peaks every 40 ms as the server sends them; the notice after 5 s of
    // digital silence while recording, gone with the first sound.
    LevelWatch w;
    qint64 t = 0;
    // Adds one peak every 40 ms over the given span and leaves t at its end, so 8000 ms is 200
    // peaks.
    auto feed = [&](float peak, int ms) {
        for (const qint64 end = t + ms; t < end; t += 40)
            w.addPeak(peak, t);
    };
    feed(0.0f, 8000);
    QVERIFY2(!w.silent(t), "silence before the recording counts for nothing");
    // Counting starts at t = 8000, and the silence before it is forgotten.
    w.setCounting(true, t);
    feed(0.0f, 4960);
    // After 4960 ms the last peak was at 12920, only 4920 ms into counting; at t + 40 = 13000 the
    // 5000 ms are reached.
    QVERIFY(!w.silent(t - 40));
    QVERIFY(w.silent(t + 40));
    feed(0.2f, 40);
    QVERIFY2(!w.silent(t), "sound ends the notice at once");
    // Quiet but not silent (a microphone's own hiss) is sound.
    feed(0.0005f, 6000);
    QVERIFY(!w.silent(t));
    // Paused: nothing counts; continued: counting starts afresh.
    feed(0.0f, 3000);
    // The 3000 ms of silence before the pause are dropped by it.
    w.setCounting(false, t);
    feed(0.0f, 9000);
    QVERIFY(!w.silent(t));
    w.setCounting(true, t);
    // The 5000 ms run from the moment counting resumes: 4999 ms is too early and 5000 ms is
    // enough.
    QVERIFY(!w.silent(t + 4999));
    QVERIFY(w.silent(t + 5000));
    // A source that goes away (unplugged) sends no peak to end the silence.
    LevelWatch unplugged(1000);
    unplugged.setCounting(true, 0);
    unplugged.addPeak(0.5f, 100);
    // Losing the source drops the level to 0 at once; the notice comes at 1100, which is 1000 ms
    // after the last sound at 100, not after the loss at 200.
    unplugged.sourceLost(200);
    QCOMPARE(unplugged.fraction(), 0.0);
    QVERIFY(!unplugged.silent(1099));
    QVERIFY(unplugged.silent(1100));
}

void TestBarRules::levelFallsBackSlowly() {
    LevelWatch w;
    w.addPeak(1.0f, 0);
    w.addPeak(0.0f, 40);
    QVERIFY2(qAbs(w.fraction() - (1.0 - LevelWatch::FallPerSecond * 0.04)) < 1e-9,
             qPrintable(QString::number(w.fraction())));
    w.addPeak(0.0f, 1000);
    QCOMPARE(w.fraction(), 0.0);
    w.addPeak(0.5f, 1040); // a louder peak shows at once
    QVERIFY(qAbs(w.fraction() - 0.9) < 0.005);
}

// The names contain blanks, quotes and non-ASCII characters, which the command must quote and the
// meter must get back exactly.
void TestBarRules::microphoneSourceName_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "alsa_input.usb-Mic-00.analog-stereo";
    QTest::newRow("blanks") << "my mic";
    QTest::newRow("quote and blank") << "mic \"1\"";
    QTest::newRow("Chinese") << "麦克风 1";
}

void TestBarRules::microphoneSourceName() {
    // The level reads the source the encoder's command names, by its bare
    // name: what the device listing gave, unquoted again.
    QFETCH(QString, name);
    // Builds a listing in the device listing's form: a header, then one starred line with the name
    // and its bracketed description.
    const QString listing = QStringLiteral("Auto-detected sources for pulse:\n* %1 [Microphone]\n")
                                .replace(QStringLiteral("%1"), name);
    // device holds the name as the encoder's command uses it; bareSourceName must turn it back
    // into the name as listed.
    const MicrophoneSearch search = LinuxDialect().parseMicrophone(listing);
    QCOMPARE(SoundMeters::bareSourceName(search.device), name);
}

#include "test_bar_rules.moc"
