// On a scaled desktop the region arrives in Qt's logical pixels; the grab
// must cover the same area in device pixels.
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "FFmpegProcess.h"
#include "LinuxDialect.h"
#include "TestSupport.h"

namespace {
// Qt reads the scale factor when the application object is created.
struct ScaleBeforeStart {
    ScaleBeforeStart() { qputenv("QT_SCALE_FACTOR", "2"); }
} scaleBeforeStart;
} // namespace

class TestEncoderHiDpi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
    }

    // The floating bar leaves the ratio to the dialect (0 = ask the screen).
    void regionInDevicePixels() {
        RecordingOptions o;
        o.audioMode = -1;
        o.region = QRect(10, 20, 160, 120);
        const LinuxDialect d;
        const QStringList args =
            QProcess::splitCommand(d.recordCommand(o, QStringLiteral("\"a.mp4\"")));
        QCOMPARE(args[args.indexOf("-video_size") + 1], QStringLiteral("320x240"));
        QCOMPARE(args[args.indexOf("-draw_mouse") + 3],
                 qEnvironmentVariable("DISPLAY") + QStringLiteral("+20,40"));
    }

    void recordsTheDeviceArea() {
        QTemporaryDir dir;
        RecordingOptions o;
        o.audioMode = -1;
        o.region = QRect(10, 20, 160, 120);
        const LinuxDialect d;
        const QString path = dir.filePath(QStringLiteral("scaled@0.flv"));
        FFmpegProcess encoder;
        QString text;
        connect(&encoder, &FFmpegProcess::sig_readyRead, this,
                [&](const QString &c) { text += c; });
        QCOMPARE(encoder.start(d.recordCommand(o, d.quote(path))), 0);
        QTRY_VERIFY_WITH_TIMEOUT(text.contains(QLatin1String(" time=00:00:00.")), 10000);
        QTest::qWait(500);
        QCOMPARE(encoder.stop(), 0);
        const QString size = FFmpegProcess::runAndCollect(
            QStringLiteral("ffprobe -v error -select_streams v -show_entries stream=width,height "
                           "-of csv=p=0 ") +
            d.quote(path));
        QCOMPARE(size.trimmed(), QStringLiteral("320,240"));
    }
};

QTEST_MAIN(TestEncoderHiDpi)
#include "test_encoder_hidpi.moc"
