// Frames of the Wayland screen from the portal's PipeWire stream, inside the
// headless desktop of tests/env/waylandenv.sh: the stimulus window
// (WaylandScene.h) fills the screen; its boxes must land where they are in
// every cropped frame, its clock must move through the real encoder at the
// asked rate, and the ends of the stream and of the reader are reported.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RecordingAnalysis.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "WaylandScene.h"
#include "platform/PipeWireFrames.h"
#include "platform/ScreenCastPortal.h"

using namespace WaylandScene;

namespace {
constexpr int Fps = 30;

// CPU time of this process so far (all threads), seconds.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr qint64 AnyColour = -1;

// What the stimulus shows at a screen pixel (0xRRGGBB); the clock may show anything.
qint64 expectedAt(const QPoint &p) {
    if (clockStrip().contains(p))
        return AnyColour;
    if (redBox().contains(p))
        return Red;
    if (blueBox().contains(p))
        return Blue;
    return Black;
}

qint64 pixel(const uchar *bgr0, int stride, int x, int y) {
    const uchar *px = bgr0 + y * stride + x * 4;
    return (qint64(px[2]) << 16) | (qint64(px[1]) << 8) | px[0];
}

QString colourName(qint64 rgb) {
    return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
}

// Pixels of a picture of `rect` (screen pixels) that differ from the scene:
// the first few, described, and how many.
QString mismatches(const uchar *bgr0, int stride, const QRect &rect) {
    int count = 0;
    QString first;
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x) {
            const QPoint screen = rect.topLeft() + QPoint(x, y);
            const qint64 want = expectedAt(screen);
            const qint64 got = pixel(bgr0, stride, x, y);
            if (want != AnyColour && got != want && ++count <= 3)
                first += QStringLiteral(" (%1,%2) is %3, not %4;")
                             .arg(screen.x())
                             .arg(screen.y())
                             .arg(colourName(got), colourName(want));
        }
    return count ? QString::number(count) + QStringLiteral(" pixels wrong:") + first : QString();
}

// Reads exactly `size` bytes, waiting at most timeoutMs for each piece.
bool readExactly(int fd, char *data, int size, int timeoutMs) {
    int done = 0;
    while (done < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::read(fd, data + done, size_t(size - done));
        if (n <= 0)
            return false;
        done += int(n);
    }
    return true;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};
} // namespace

class TestWaylandFrames : public QObject {
    Q_OBJECT

    QProcess stimulus;
    ScreenCastPortal portal;
    PipeWireFrames frames;

    bool sceneOnScreen() {
        const ScreenFrame f = frames.latestFrame();
        return !f.isNull() && f.width == ScreenWidth && f.height == ScreenHeight &&
               mismatches(reinterpret_cast<const uchar *>(f.bytes.constData()), f.stride,
                          QRect(0, 0, ScreenWidth, ScreenHeight))
                   .isEmpty();
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                 "run inside tests/env/waylandenv.sh");
        stimulus.setProcessChannelMode(QProcess::ForwardedChannels);
        stimulus.start(qEnvironmentVariable("VRN_WAYLAND_STIMULUS"), QStringList());
        QVERIFY2(stimulus.waitForStarted(), "VRN_WAYLAND_STIMULUS names the stimulus program");

        QSignalSpy started(&portal, &ScreenCastPortal::started);
        portal.start();
        QVERIFY(started.count() == 1 || started.wait(20000));
        QVERIFY2(portal.result().ok(), qPrintable(portal.result().message));
        QCOMPARE(frames.open(portal.result().pipeWireFd, portal.result().nodeId),
                 PipeWireFrames::OpenResult::Ok);
        QVERIFY2(frames.waitForFrame(10000), "no frame from the compositor");
        QCOMPARE(frames.streamSize(), QSize(ScreenWidth, ScreenHeight));
        QVERIFY2(waitFor([this] { return sceneOnScreen(); }, 10000),
                 "the stimulus window never showed as expected");
    }

    void cleanupTestCase() {
        frames.close();
        portal.close();
        if (stimulus.state() != QProcess::NotRunning) {
            stimulus.terminate();
            if (!stimulus.waitForFinished(5000)) {
                stimulus.kill();
                stimulus.waitForFinished();
            }
        }
    }

    // The boxes land where they are on the screen in the frames written.
    void cropPlacement_data() {
        QTest::addColumn<QRect>("crop");
        QTest::newRow("whole screen") << QRect();
        QTest::newRow("around the red box") << QRect(360, 200, 200, 140);
        QTest::newRow("both boxes, odd origin") << QRect(61, 201, 459, 221);
        QTest::newRow("bottom-right corner") << QRect(440, 280, 200, 200);
        QTest::newRow("one pixel inside the blue box") << QRect(139, 399, 1, 1);
    }

    void cropPlacement() {
        QFETCH(QRect, crop);
        const QRect rect = crop.isEmpty() ? QRect(0, 0, ScreenWidth, ScreenHeight) : crop;
        Pipe pipe;
        QVERIFY(pipe.read >= 0);
        QCOMPARE(frames.startWriting(pipe.write, crop, Fps), PipeWireFrames::WriteResult::Ok);
        QCOMPARE(frames.writingRect(), rect);
        QByteArray frame(rect.width() * rect.height() * 4, '\0');
        // A few frames: the first and the later ones alike.
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(readExactly(pipe.read, frame.data(), frame.size(), 2000),
                     qPrintable(QStringLiteral("frame %1 did not come").arg(i)));
            const QString wrong = mismatches(reinterpret_cast<const uchar *>(frame.constData()),
                                             rect.width() * 4, rect);
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("frame %1: ").arg(i) + wrong));
        }
        frames.stopWriting();
        QVERIFY(!frames.isWriting());
    }

    // The frozen picture for the region overlay: the whole screen.
    void latestFrameIsTheScreen() {
        const ScreenFrame f = frames.latestFrame();
        QCOMPARE(f.width, ScreenWidth);
        QCOMPARE(f.height, ScreenHeight);
        QCOMPARE(f.stride, ScreenWidth * 4);
        QCOMPARE(f.bytes.size(), f.stride * f.height);
        const QString wrong = mismatches(reinterpret_cast<const uchar *>(f.bytes.constData()),
                                         f.stride, QRect(0, 0, f.width, f.height));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    void refusedWrites_data() {
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<int>("fps");
        QTest::addColumn<bool>("openOutput");
        QTest::addColumn<PipeWireFrames::WriteResult>("expected");
        QTest::newRow("past the right edge")
            << QRect(600, 0, 41, 10) << Fps << true << PipeWireFrames::WriteResult::CropOutside;
        QTest::newRow("above the screen")
            << QRect(0, -2, 10, 10) << Fps << true << PipeWireFrames::WriteResult::CropOutside;
        QTest::newRow("no rate") << QRect() << 0 << true << PipeWireFrames::WriteResult::BadRate;
        QTest::newRow("closed output")
            << QRect() << Fps << false << PipeWireFrames::WriteResult::BadDescriptor;
    }

    void refusedWrites() {
        QFETCH(QRect, crop);
        QFETCH(int, fps);
        QFETCH(bool, openOutput);
        QFETCH(PipeWireFrames::WriteResult, expected);
        Pipe pipe;
        int fd = pipe.write;
        if (!openOutput) {
            ::close(pipe.write);
            pipe.write = -1;
        }
        QCOMPARE(frames.startWriting(fd, crop, fps), expected);
        QVERIFY(!frames.isWriting());
    }

    // The moving clock through the real encoder: the asked rate, and no step
    // of the picture longer than two frame intervals.
    void recordsMovingPicture() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fifo = dir.filePath(QStringLiteral("frames"));
        const QString out = dir.filePath(QStringLiteral("screen.mp4"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QSize size = frames.streamSize();
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"),
                      QStringLiteral("-y"),
                      QStringLiteral("-v"),
                      QStringLiteral("error"),
                      QStringLiteral("-f"),
                      QStringLiteral("rawvideo"),
                      QStringLiteral("-pix_fmt"),
                      QStringLiteral("bgr0"),
                      QStringLiteral("-video_size"),
                      QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                      QStringLiteral("-framerate"),
                      QString::number(Fps),
                      QStringLiteral("-i"),
                      fifo,
                      QStringLiteral("-c:v"),
                      QStringLiteral("libx264"),
                      QStringLiteral("-preset"),
                      QStringLiteral("ultrafast"),
                      QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"),
                      out});
        QVERIFY(ffmpeg.waitForStarted());
        // The FIFO opens for writing once the encoder has opened it for reading.
        int fd = -1;
        QVERIFY(waitFor(
            [&] {
                fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return fd >= 0 || errno != ENXIO;
            },
            10000));
        QVERIFY2(fd >= 0, strerror(errno));

        const PipeWireFrames::Counters before = frames.counters();
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = cpuSeconds();
        QCOMPARE(frames.startWriting(fd, QRect(), Fps), PipeWireFrames::WriteResult::Ok);
        QTest::qWait(4000);
        frames.stopWriting();
        const double seconds = clock.elapsed() / 1000.0;
        const double cpu = cpuSeconds() - cpuBefore;
        ::close(fd);
        QVERIFY(ffmpeg.waitForFinished(30000));
        QVERIFY2(ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0,
                 ffmpeg.readAll().constData());

        const PipeWireFrames::Counters counters = frames.counters();
        const RecordingFacts facts = RecordingAnalysis::packets(out);
        QVERIFY(facts.readable);
        QCOMPARE(qRound(1 / facts.frameInterval), Fps);
        QCOMPARE(qint64(facts.videoFrames), counters.written);
        // One frame every interval of the time written, whatever the screen did.
        QVERIFY2(
            qAbs(facts.videoFrames - seconds * Fps) <= 2,
            qPrintable(QStringLiteral("%1 frames in %2 s").arg(facts.videoFrames).arg(seconds)));
        QVERIFY(counters.received - before.received > Fps * 2);

        // The clock each frame shows: it moves in steps of at most two frame
        // intervals. The stimulus paints once a compositor frame, a few ms
        // late at times: that much slack on top.
        const QVector<qint64> codes = RecordingAnalysis::cellCodes(out, clockStrip(), Cells);
        QCOMPARE(codes.size(), facts.videoFrames);
        const double limitMs = 2000.0 / Fps + 10;
        qint64 previous = -1;
        qint64 largest = 0;
        int distinct = 0;
        for (int i = 0; i < codes.size(); ++i) {
            QVERIFY2(codes[i] >= 0,
                     qPrintable(QStringLiteral("frame %1: clock unreadable").arg(i)));
            if (codes[i] == previous)
                continue;
            if (previous >= 0) {
                QVERIFY2(codes[i] > previous,
                         qPrintable(QStringLiteral("frame %1: the clock went back").arg(i)));
                largest = qMax(largest, codes[i] - previous);
            }
            previous = codes[i];
            ++distinct;
        }
        qInfo("%d frames in %.2f s, %d distinct, largest step %lld ms, %lld repeated, %lld late, "
              "capture %.0f %% of a core",
              facts.videoFrames, seconds, distinct, largest, counters.repeated - before.repeated,
              counters.late - before.late, 100 * cpu / seconds);
        QVERIFY2(largest <= limitMs,
                 qPrintable(QStringLiteral("the picture stood still for %1 ms").arg(largest)));
    }

    // The encoder gone: the writer stops by itself and says why.
    void reportsOutputClosed() {
        Pipe pipe;
        QSignalSpy ended(&frames, &PipeWireFrames::ended);
        QCOMPARE(frames.startWriting(pipe.write, QRect(0, 0, 64, 64), Fps),
                 PipeWireFrames::WriteResult::Ok);
        QTest::qWait(100);
        ::close(pipe.read);
        pipe.read = -1;
        QVERIFY(ended.count() == 1 || ended.wait(2000));
        QCOMPARE(ended.first().first().value<PipeWireFrames::End>(),
                 PipeWireFrames::End::OutputClosed);
        QVERIFY(waitFor([this] { return !frames.isWriting(); }, 2000));
        frames.stopWriting();
        // The stream itself goes on.
        QVERIFY(frames.isOpen());
    }

    // The desktop ends the session: the stream's end arrives as an event and
    // the writer stops cleanly after it.
    void reportsStreamEnd() {
        Pipe pipe;
        QCOMPARE(frames.startWriting(pipe.write, QRect(0, 0, 64, 64), Fps),
                 PipeWireFrames::WriteResult::Ok);
        QSignalSpy ended(&frames, &PipeWireFrames::ended);
        portal.close();
        QVERIFY(ended.count() == 1 || ended.wait(5000));
        QCOMPARE(ended.first().first().value<PipeWireFrames::End>(),
                 PipeWireFrames::End::StreamGone);
        frames.close();
        QVERIFY(!frames.isOpen());
        QVERIFY(!frames.isWriting());
    }
};

QTEST_GUILESS_MAIN(TestWaylandFrames)
#include "test_wayland_frames.moc"
