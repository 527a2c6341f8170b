// Frames of the Wayland screen from the portal's PipeWire stream, inside the
// headless desktop of tests/env/waylandenv.sh: the stimulus window
// (WaylandScene.h) fills the screen; its boxes must land where they are in
// every cropped frame, its clock must move through the real encoder at the
// asked rate, and the ends of the stream and of the reader are reported.
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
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

// CPU time so far of this process's threads but the main one (PipeWire's
// loop and the writer; the main thread runs the test), seconds.
double captureCpuSeconds() {
    const QString self = QString::number(QCoreApplication::applicationPid());
    qint64 ticks = 0;
    for (const QString &tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (tid == self)
            continue;
        const QByteArray stat =
            TestSupport::readFile(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            ticks += fields.at(11).toLongLong() + fields.at(12).toLongLong(); // utime, stime
    }
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// Longest step between the distinct values of a clock, in ms; -1 when it
// ever goes back.
qint64 largestStep(const QVector<qint64> &codes) {
    qint64 previous = -1;
    qint64 largest = 0;
    for (qint64 code : codes) {
        if (code == previous)
            continue;
        if (previous >= 0) {
            if (code < previous)
                return -1;
            largest = qMax(largest, code - previous);
        }
        previous = code;
    }
    return largest;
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

// A colour (0xRRGGBB) as the encoder's input should carry it: BT.601 with
// limited range, Y, Cb, Cr.
struct Ycc {
    double y, cb, cr;
};
Ycc ycc(qint64 rgb) {
    const double r = double((rgb >> 16) & 0xff);
    const double g = double((rgb >> 8) & 0xff);
    const double b = double(rgb & 0xff);
    return {16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255,
            128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255,
            128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255};
}

// The same for a written frame (yuv420p, both halved sizes rounded up): every
// pixel's brightness, and the colour of every 2x2 block whose pixels should
// all be the same colour (a block across an edge mixes both).
QString mismatchesI420(const QByteArray &frame, const QRect &rect) {
    constexpr double Tolerance = 2.5;
    const int w = rect.width();
    const int h = rect.height();
    const int cw = (w + 1) / 2;
    const auto *luma = reinterpret_cast<const uchar *>(frame.constData());
    const uchar *cb = luma + w * h;
    const uchar *cr = cb + cw * ((h + 1) / 2);
    int count = 0;
    QString first;
    auto wrong = [&](int x, int y, const QString &what, double got, double want) {
        if (qAbs(got - want) <= Tolerance || ++count > 3)
            return;
        first += QStringLiteral(" (%1,%2) has %3 %4, not %5;")
                     .arg(rect.x() + x)
                     .arg(rect.y() + y)
                     .arg(what)
                     .arg(got)
                     .arg(want, 0, 'f', 1);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const qint64 want = expectedAt(rect.topLeft() + QPoint(x, y));
            if (want != AnyColour)
                wrong(x, y, QStringLiteral("Y"), luma[y * w + x], ycc(want).y);
        }
    for (int by = 0; by < (h + 1) / 2; ++by)
        for (int bx = 0; bx < cw; ++bx) {
            QSet<qint64> colours;
            for (int y = 2 * by; y < qMin(2 * by + 2, h); ++y)
                for (int x = 2 * bx; x < qMin(2 * bx + 2, w); ++x)
                    colours << expectedAt(rect.topLeft() + QPoint(x, y));
            if (colours.size() != 1 || colours.contains(AnyColour))
                continue;
            const Ycc want = ycc(*colours.begin());
            wrong(2 * bx, 2 * by, QStringLiteral("Cb"), cb[by * cw + bx], want.cb);
            wrong(2 * bx, 2 * by, QStringLiteral("Cr"), cr[by * cw + bx], want.cr);
        }
    return count ? QString::number(count) + QStringLiteral(" values wrong:") + first : QString();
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

    // The boxes land where they are on the screen, in their colours, in the
    // frames written.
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
        const int chroma = ((rect.width() + 1) / 2) * ((rect.height() + 1) / 2);
        QByteArray frame(rect.width() * rect.height() + 2 * chroma, '\0');
        // A few frames: the first and the later ones alike.
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(readExactly(pipe.read, frame.data(), frame.size(), 2000),
                     qPrintable(QStringLiteral("frame %1 did not come").arg(i)));
            const QString wrong = mismatchesI420(frame, rect);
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

    // What open() says when it cannot have a stream.
    void refusedOpens_data() {
        QTest::addColumn<QString>("descriptor");
        QTest::addColumn<PipeWireFrames::OpenResult>("expected");
        QTest::newRow("no descriptor") << "none" << PipeWireFrames::OpenResult::BadDescriptor;
        QTest::newRow("closed descriptor") << "closed" << PipeWireFrames::OpenResult::BadDescriptor;
        QTest::newRow("nobody at the other end")
            << "hung up" << PipeWireFrames::OpenResult::NoPipeWire;
        QTest::newRow("open already") << "open" << PipeWireFrames::OpenResult::AlreadyOpen;
    }

    void refusedOpens() {
        QFETCH(QString, descriptor);
        QFETCH(PipeWireFrames::OpenResult, expected);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ::close(pair[1]);
        int fd = pair[0];
        if (descriptor == QLatin1String("none")) {
            fd = -1;
        } else if (descriptor == QLatin1String("closed")) {
            ::close(pair[0]);
            pair[0] = -1;
        }
        PipeWireFrames other;
        PipeWireFrames &target = descriptor == QLatin1String("open") ? frames : other;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(target.open(fd, 1), expected);
        QVERIFY2(clock.elapsed() < 3000, "open() took its time");
        if (expected != PipeWireFrames::OpenResult::AlreadyOpen) {
            QVERIFY(!other.isOpen());
            QVERIFY(!other.errorText().isEmpty());
            qInfo("%s", qPrintable(other.errorText()));
        }
        QVERIFY(frames.isOpen());
        if (pair[0] >= 0)
            QVERIFY2(fcntl(pair[0], F_GETFD) >= 0, "the caller's descriptor was closed");
        if (pair[0] >= 0)
            ::close(pair[0]);
    }

    // A node the portal did not hand out: the stream ends at once, reported
    // like any end of the stream. (A second connection needs a descriptor
    // of its own, from a session of its own here.)
    void reportsUnknownNode() {
        ScreenCastPortal session;
        QSignalSpy started(&session, &ScreenCastPortal::started);
        session.start();
        QVERIFY(started.count() == 1 || started.wait(20000));
        QVERIFY2(session.result().ok(), qPrintable(session.result().message));
        PipeWireFrames other;
        QSignalSpy ended(&other, &PipeWireFrames::ended);
        QCOMPARE(other.open(session.result().pipeWireFd, session.result().nodeId + 1000),
                 PipeWireFrames::OpenResult::Ok);
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.first().first().value<PipeWireFrames::End>(),
                 PipeWireFrames::End::StreamGone);
        QVERIFY(!other.waitForFrame(0));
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
        // The input as the recorder will give it: raw frames through a FIFO.
        const QStringList input =
            QStringLiteral("-nostdin -y -v error -f rawvideo -pix_fmt yuv420p -video_size %1x%2 "
                           "-framerate %3 -i")
                .arg(size.width())
                .arg(size.height())
                .arg(Fps)
                .split(QLatin1Char(' '));
        const QStringList output = QStringLiteral("-c:v libx264 -preset ultrafast -pix_fmt yuv420p")
                                       .split(QLatin1Char(' '));
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     input + QStringList{fifo} + output + QStringList{out});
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
        const double cpuBefore = captureCpuSeconds();
        QCOMPARE(frames.startWriting(fd, QRect(), Fps), PipeWireFrames::WriteResult::Ok);
        // Meanwhile, the clock in every frame the compositor sends and when
        // it was there (ms since just before the start): what the writer
        // had to work with.
        QVector<QPair<qint64, qint64>> arrivals;
        qint64 seen = before.received;
        while (clock.elapsed() < 4000) {
            const qint64 received = frames.counters().received;
            if (received != seen) {
                seen = received;
                const ScreenFrame frame = frames.latestFrame();
                arrivals.append({clock.elapsed(), clockIn(frame.bytes, frame.stride)});
            }
            QThread::usleep(2000);
        }
        const double cpu = captureCpuSeconds() - cpuBefore;
        const double seconds = clock.elapsed() / 1000.0;
        frames.stopWriting();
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

        // ffprobe's view: one frame every interval, none missing.
        QVERIFY2(facts.largestStep.seconds <= 2 * facts.frameInterval,
                 qPrintable(QStringLiteral("a step of %1 s at %2 s")
                                .arg(facts.largestStep.seconds)
                                .arg(facts.largestStep.at)));

        // The picture: every written frame is at least as new as the newest
        // one the compositor had sent before its time. The test's clock
        // started before the writer's, so each frame's time here is no later
        // than the writer's own.
        const QVector<qint64> codes = RecordingAnalysis::cellCodes(out, clockStrip(), Cells);
        QCOMPARE(codes.size(), facts.videoFrames);
        QVERIFY2(!codes.contains(-1), "a frame's clock is unreadable");
        const qint64 largest = largestStep(codes);
        QVERIFY2(largest >= 0, "the written clock went back");
        QVector<qint64> sent;
        int next = 0;
        qint64 newest = -1;
        for (int k = 0; k < codes.size(); ++k) {
            const double dueMs = k * 1000.0 / Fps;
            while (next < arrivals.size() && arrivals[next].first <= dueMs)
                newest = arrivals[next++].second;
            QVERIFY2(codes[k] >= newest,
                     qPrintable(QStringLiteral("frame %1 (%2 ms) shows %3, but %4 had come")
                                    .arg(k)
                                    .arg(dueMs)
                                    .arg(codes[k])
                                    .arg(newest)));
        }
        for (const auto &arrival : arrivals)
            sent << arrival.second;
        qint64 longestWait = 0;
        for (int i = 1; i < arrivals.size(); ++i)
            longestWait = qMax(longestWait, arrivals[i].first - arrivals[i - 1].first);
        // The moving picture, end to end (the compositor's pace included):
        // reported, it depends on how busy the machine is.
        qInfo("%d frames in %.2f s; %d from the compositor, largest step %lld ms, longest wait "
              "%lld ms; largest step written %lld ms, %lld repeated, %lld late; capture %.1f %% "
              "of a core",
              facts.videoFrames, seconds, int(counters.received - before.received),
              largestStep(sent), longestWait, largest, counters.repeated - before.repeated,
              counters.late - before.late, 100 * cpu / seconds);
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
