// On a scaled desktop the region arrives in Qt's logical pixels; the grab
// must cover the same area in device pixels.
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSupport.h"
#include "platform/CommandOutput.h"
#include "recorder/FFmpegProcess.h"
#include "recorder/LinuxDialect.h"
#include "recorder/ScreenFloating.h"
#include "recorder/WaylandScreen.h"

namespace {
// Qt reads the scale factor when the application object is created.
struct ScaleBeforeStart {
    // A global object's constructor runs before main, so the variable is set before QTEST_MAIN
    // builds the application; with it at 2, each logical pixel is two device pixels.
    ScaleBeforeStart() { qputenv("QT_SCALE_FACTOR", "2"); }
} scaleBeforeStart;
} // namespace

class TestEncoderHiDpi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
        // Guards every later expectation: if the scale factor was not applied, the doubled sizes
        // and offsets below could not appear.
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
    }

    // The floating bar reads the ratio of the screen under the region.
    static RecordingOptions scaledOptions() {
        ScreenFloating bar;
        bar.setAudioMode(-1);
        // A 160x120 logical region at 10,20 should become 320x240 at 20,40 in device pixels.
        bar.setRecordRegion(QRect(10, 20, 160, 120));
        // The options carry the bar's device pixel ratio, which regionInDevicePixels checks is 2.
        return bar.recordingOptions();
    }

    void regionInDevicePixels() {
        const RecordingOptions o = scaledOptions();
        QCOMPARE(o.devicePixelRatio, 2.0);
        const LinuxDialect d;
        const QStringList args =
            QProcess::splitCommand(d.recordCommand(o, QStringLiteral("\"a.mp4\"")));
        // The value right after -video_size is the grab size: 160x120 doubled gives 320x240.
        QCOMPARE(args[args.indexOf("-video_size") + 1], QStringLiteral("320x240"));
        // The third token after -draw_mouse is expected to be the grab source, the display name
        // plus the doubled offset (10,20 → +20,40).
        QCOMPARE(args[args.indexOf("-draw_mouse") + 3],
                 qEnvironmentVariable("DISPLAY") + QStringLiteral("+20,40"));
    }

    void recordsTheDeviceArea() {
        QTemporaryDir dir;
        const RecordingOptions o = scaledOptions();
        const LinuxDialect d;
        const QString path = dir.filePath(QStringLiteral("scaled@0.flv"));
        FFmpegProcess encoder;
        QString text;
        connect(&encoder, &FFmpegProcess::sig_readyRead, this,
                [&](const QString &c) { text += c; });
        // The path goes through the dialect's quoting so the command string keeps it as one
        // argument; start is expected to return 0.
        QCOMPARE(encoder.start(d.recordCommand(o, d.quote(path))), 0);
        // The encoder reports progress with a time= field; waiting for it means frames are being
        // written before stop, so ffprobe has a video stream to measure.
        QTRY_VERIFY_WITH_TIMEOUT(text.contains(QLatin1String(" time=00:00:00.")), 10000);
        QTest::qWait(500);
        QCOMPARE(encoder.stop(), 0);
        const QString size = CommandOutput::collect(
            QStringLiteral("ffprobe -v error -select_streams v -show_entries stream=width,height "
                           "-of csv=p=0 ") +
            d.quote(path));
        // With csv=p=0 ffprobe prints just "width,height", so the file's real frame size is
        // compared with the doubled region.
        QCOMPARE(size.trimmed(), QStringLiteral("320,240"));
    }

    // On Wayland the stream of the screen is cut: its own size over the
    // screen's says how many of its pixels a logical one is, at any scale.
    void waylandStreamRegion_data() {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("stream");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("unscaled") << QRect(360, 200, 240, 160) << QSize(640, 480) << QSize(640, 480)
                                  << QRect(360, 200, 240, 160);
        // The stream is twice the screen's size, so every coordinate and length doubles.
        QTest::newRow("scale 2") << QRect(360, 200, 240, 160) << QSize(640, 480) << QSize(1280, 960)
                                 << QRect(720, 400, 480, 320);
        QTest::newRow("scale 1.5") << QRect(360, 200, 240, 160) << QSize(640, 480)
                                   << QSize(960, 720) << QRect(540, 300, 360, 240);
        // 1920/1536 = 1.25: 61→76.25→76, 201→251.25→251, 459→573.75 then down to even 572,
        // 221→276.25→276.
        QTest::newRow("scale 1.25, odd region, sizes down to even")
            << QRect(61, 201, 459, 221) << QSize(1536, 864) << QSize(1920, 1080)
            << QRect(76, 251, 572, 276);
        // Scale 1.5 puts the origin at 900,660; 150x150 would pass the 960x720 stream, so the size
        // is cut to 60x60.
        QTest::newRow("past the edge: cut at it") << QRect(600, 440, 100, 100) << QSize(640, 480)
                                                  << QSize(960, 720) << QRect(900, 660, 60, 60);
        // An empty region takes the whole stream; its odd height 767 drops to 766.
        QTest::newRow("no region: the whole stream, even")
            << QRect() << QSize(683, 384) << QSize(1366, 767) << QRect(0, 0, 1366, 766);
        // Without a screen size no scaling happens; only the odd 101x51 is evened to 100x50.
        QTest::newRow("no screen: the region is in stream pixels")
            << QRect(10, 10, 101, 51) << QSize() << QSize(960, 720) << QRect(10, 10, 100, 50);
    }

    void waylandStreamRegion() {
        QFETCH(QRect, region);
        QFETCH(QSize, screen);
        QFETCH(QSize, stream);
        QFETCH(QRect, expected);
        QCOMPARE(WaylandScreen::streamRegion(region, screen, stream), expected);
    }

    // The screen a Wayland stream shows, among two monitors side by side.
    void waylandSharedScreen_data() {
        QTest::addColumn<bool>("hasPosition");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QRect>("expected");
        const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
        QTest::newRow("the portal says where") << true << QPoint(1920, 0) << right;
        // 100,100 is neither monitor's top-left corner, so the primary (right) monitor is chosen.
        QTest::newRow("at no monitor's corner: the primary one")
            << true << QPoint(100, 100) << right;
        QTest::newRow("the portal says nothing: the primary one") << false << QPoint() << right;
        // 0,0 is the left monitor's corner, so it is picked rather than the primary one.
        QTest::newRow("wlroots says 0,0 for every monitor") << true << QPoint(0, 0) << left;
    }

    void waylandSharedScreen() {
        QFETCH(bool, hasPosition);
        QFETCH(QPoint, position);
        QFETCH(QRect, expected);
        const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
        // The right-hand monitor is the primary one here.
        QCOMPARE(WaylandScreen::sharedScreen({left, right}, right, hasPosition, position),
                 expected);
    }
};

QTEST_MAIN(TestEncoderHiDpi)
#include "test_encoder_hidpi.moc"
