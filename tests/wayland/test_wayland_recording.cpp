// Recordings of a Wayland session through the recording engine, inside the
// headless desktop of tests/env/waylandenv.sh, itself inside
// tests/env/testenv.sh for its sound server: the real portal, PipeWire stream, encoder and sound.
// The stimulus window (WaylandScene.h) fills the screen; its clock must move
// in the file as the file's own time does, its boxes must land where the
// region put them, and the desktop ending the stream must stop the recording
// with what was recorded kept and nothing left running.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <memory>
#include <thread>

#include "Command.h"
#include "PrivateBus.h"
#include "RecordingAnalysis.h"
#include "StandInPortal.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "WaylandScene.h"
#include "recorder/CaptureSource.h"
#include "recorder/RecordingSession.h"
#include "recorder/ScreenCastToken.h"
#include "recorder/SegmentJoiner.h"
#include "recorder/WaylandScreen.h"
#include "recorder/WaylandScreenText.h"

using namespace WaylandScene;
using State = RecordingSession::State;

namespace {
int shownSeconds(const QString &t) {
    if (t.size() != 8 || t.at(2) != QLatin1Char(':') || t.at(5) != QLatin1Char(':'))
        return -1;
    return t.mid(0, 2).toInt() * 3600 + t.mid(3, 2).toInt() * 60 + t.mid(6, 2).toInt();
}

QStringList pipesIn(const QString &folder) {
    return QDir(folder).entryList({QStringLiteral("*.frames")}, QDir::System | QDir::AllEntries);
}

// What the desktop sent while a recording ran: each new picture's clock and
// when it came, both on the stimulus's clock (monotonic ms). Watched from a
// thread of its own, so that the test's event loop does not pace it.
class ArrivalLog {
public:
    ~ArrivalLog() { stop(); }
    void start(const WaylandScreen *screen) {
        running = true;
        watcher = std::thread([this, screen] {
            qint64 seen = -1;
            while (running) {
                const qint64 received = screen->counters().received;
                if (received != seen) {
                    seen = received;
                    const qint64 came = monotonicMs();
                    const ScreenFrame frame = screen->latestFrame();
                    const qint64 shown = clockIn(frame.bytes, frame.stride);
                    if (arrivals.isEmpty() || shown > arrivals.last().second)
                        arrivals.append({came, shown});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Before the screen goes.
    void stop() {
        running = false;
        if (watcher.joinable())
            watcher.join();
    }
    QVector<QPair<qint64, qint64>> arrivals; // (came, clock), clocks ascending

private:
    std::atomic<bool> running{false};
    std::thread watcher;
};

// A segment's clock (one code per frame, its stamps in seconds) against
// what the desktop sent.
struct ClockCheck {
    QString wrong;                   // empty: no step or jump of the recording's own
    qint64 largestStep = 0;          // ms, largest step of the clock between frames
    qint64 desktopStepThere = 0;     // the desktop's own largest step within it
    double worstDrift = 0;           // ms, clock against stamps from the first frame
    double earliest = 0, latest = 0; // ms, new picture's stamp minus when it came, relative
    int fresh = 0;                   // frames showing a picture new to the segment
    int timed = 0;                   // of those, seen coming
};

ClockCheck checkClock(const QVector<qint64> &clock, const QVector<double> &pts,
                      const QVector<QPair<qint64, qint64>> &arrivals) {
    ClockCheck c;
    QVector<qint64> sent;
    QHash<qint64, qint64> came;
    for (const auto &a : arrivals) {
        sent << a.second;
        came.insert(a.second, a.first);
    }
    bool firstTimed = true;
    for (int i = 0; i < clock.size(); ++i) {
        if (clock[i] < 0 || (i > 0 && clock[i] < clock[i - 1])) {
            c.wrong += QStringLiteral("frame %1 clock %2; ").arg(i).arg(clock[i]);
            continue;
        }
        c.worstDrift =
            qMax(c.worstDrift, qAbs(double(clock[i] - clock[0]) - (pts[i] - pts[0]) * 1000));
        if (i > 0 && clock[i] == clock[i - 1])
            continue;
        ++c.fresh;
        if (came.contains(clock[i])) {
            // The stamp's offset from the moment the picture came; only its
            // spread tells: the stamps count from the segment's start.
            const double late = pts[i] * 1000 - double(came.value(clock[i]));
            c.earliest = firstTimed ? late : qMin(c.earliest, late);
            c.latest = firstTimed ? late : qMax(c.latest, late);
            firstTimed = false;
            ++c.timed;
        }
        if (i == 0)
            continue;
        // The desktop's own largest step between the two pictures.
        qint64 previous = clock[i - 1];
        qint64 desktopStep = 0;
        for (auto it = std::upper_bound(sent.begin(), sent.end(), clock[i - 1]);
             it != sent.end() && *it < clock[i]; ++it) {
            desktopStep = qMax(desktopStep, *it - previous);
            previous = *it;
        }
        desktopStep = qMax(desktopStep, clock[i] - previous);
        const qint64 step = clock[i] - clock[i - 1];
        if (step > c.largestStep) {
            c.largestStep = step;
            c.desktopStepThere = desktopStep;
        }
        if (step > qMax<qint64>(100, desktopStep + 67))
            c.wrong +=
                QStringLiteral("a step of %1 ms at frame %2, where the desktop's was %3 ms; ")
                    .arg(step)
                    .arg(i)
                    .arg(desktopStep);
    }
    return c;
}

// Gives the shared output of the test desktop another mode, as a user
// choosing another resolution does.
bool setSharedOutputMode(const QString &mode) {
    const QString output = qEnvironmentVariable("WAYLANDENV_SHARED", QStringLiteral("HEADLESS-1"));
    return QProcess::execute(QStringLiteral("swaymsg"),
                             {QStringLiteral("-q"), QStringLiteral("output"), output,
                              QStringLiteral("mode"), mode}) == 0;
}

} // namespace

class TestWaylandRecording : public QObject {
    Q_OBJECT

    QProcess stimulus;
    QTemporaryDir work;
    bool outputModeChanged = false; // the shared output given another mode by a test

    // Runs the event loop until `condition` holds, the session fails or ms pass.
    static bool until(const QSignalSpy &failed, const std::function<bool()> &condition, int ms) {
        waitFor([&] { return condition() || !failed.isEmpty(); }, ms);
        return condition();
    }

    // Starts a recording of the screen with the system sound into `folder`
    // and runs until the bar would show two seconds.
    void recordTwoSeconds(RecordingSession &session, const QSignalSpy &failed,
                          const QString &folder) {
        int shown = -1;
        const QMetaObject::Connection shows =
            connect(&session, &RecordingSession::timeTextChanged,
                    [&shown](const QString &text) { shown = shownSeconds(text); });
        session.setTempDir(work.filePath(folder));
        session.setAudioMode(AudioMode::System);
        session.start();
        const bool twoSeconds = until(
            failed, [&] { return shown >= 2; }, 20000);
        disconnect(shows);
        QVERIFY(twoSeconds);
    }

    // The recording ended with the reason `told`, what was recorded stays
    // playable (its facts in `kept`), and no encoder, writer or FIFO is left.
    static void expectEndedWithTheRecordingKept(const RecordingSession &session,
                                                const QSignalSpy &done, const QSignalSpy &failed,
                                                const QString &told,
                                                RecordingFacts *kept = nullptr) {
        QVERIFY(done.isEmpty());
        QCOMPARE(failed.first().first().toString(), told);
        QVERIFY(session.waylandScreen() == nullptr);
        QCOMPARE(TestSupport::encoderChildren(), QStringList());
        QCOMPARE(pipesIn(session.segmentFolder()), QStringList());
        const QStringList segments = session.segments();
        QCOMPARE(segments.size(), 1);
        const RecordingFacts f = RecordingAnalysis::analyse(segments.first());
        QVERIFY(f.readable && f.hasSound() && f.decodeErrors.isEmpty());
        QVERIFY2(f.pictureSeconds >= 1.8, qPrintable(QString::number(f.pictureSeconds)));
        if (kept)
            *kept = f;
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                 "run inside tests/env/waylandenv.sh");
        QVERIFY2(!qEnvironmentVariableIsEmpty("PULSE_SERVER"),
                 "run inside tests/env/testenv.sh too, for its sound server");
        QVERIFY(qEnvironmentVariableIsEmpty("DISPLAY")); // no X server to fall back on
        QCOMPARE(CaptureSource::current(), CaptureSource::Kind::WaylandPortal);
        qRegisterMetaType<RecordingSession::State>("RecordingSession::State");
        QVERIFY(work.isValid());
        stimulus.setProcessChannelMode(QProcess::ForwardedChannels);
        stimulus.start(qEnvironmentVariable("VRN_WAYLAND_STIMULUS"), QStringList());
        QVERIFY2(stimulus.waitForStarted(), "VRN_WAYLAND_STIMULUS names the stimulus program");
        QTest::qWait(500); // its first picture on screen
    }

    void cleanupTestCase() {
        if (stimulus.state() != QProcess::NotRunning) {
            stimulus.terminate();
            if (!stimulus.waitForFinished(5000)) {
                stimulus.kill();
                stimulus.waitForFinished();
            }
        }
    }

    void cleanup() {
        if (outputModeChanged) {
            outputModeChanged = false;
            QVERIFY(setSharedOutputMode(
                qEnvironmentVariable("WAYLANDENV_MODE", QStringLiteral("640x480@30Hz"))));
        }
        QCOMPARE(TestSupport::encoderChildren(), QStringList());
    }

    // Start, pause, continue, stop with sound, then the join: every segment
    // holds the moving picture at its time with the sound as long as it.
    void recordsPauseContinueStopAndJoins() {
        const QString base = work.filePath(QStringLiteral("flow"));
        RecordingSession session;
        QSignalSpy done(&session, &RecordingSession::finished);
        QSignalSpy failed(&session, &RecordingSession::failed);
        int shown = -1;
        connect(&session, &RecordingSession::timeTextChanged,
                [&shown](const QString &text) { shown = shownSeconds(text); });
        session.setTempDir(base);
        session.setAudioMode(AudioMode::Both);
        session.setRegion(QRect());

        session.start();
        ArrivalLog desktop;
        QVERIFY2(until(
                     failed,
                     [&] { return session.waylandScreen() && session.waylandScreen()->isOpen(); },
                     20000),
                 qPrintable(failed.value(0).value(0).toString()));
        desktop.start(session.waylandScreen());
        QVERIFY2(until(
                     failed, [&] { return shown >= 2; }, 20000),
                 qPrintable(failed.value(0).value(0).toString()));
        session.pause();
        QVERIFY(until(
            failed, [&] { return session.state() == State::Paused; }, 8000));
        // Paused: no encoder, no writer, no FIFO; the desktop's session stays.
        QCOMPARE(TestSupport::encoderChildren(), QStringList());
        QVERIFY(session.waylandScreen() && session.waylandScreen()->isOpen());
        QVERIFY(!session.waylandScreen()->isFeeding());
        QCOMPARE(pipesIn(session.segmentFolder()), QStringList());
        // The clock counts what the first segment's file holds, fractions
        // too: the second segment must show two seconds of its own.
        const qint64 firstMs = session.recordedMs();
        session.resume();
        QVERIFY(until(
            failed, [&] { return session.recordedMs() >= firstMs + 2000; }, 20000));
        desktop.stop();
        session.stop();
        QVERIFY(until(
            failed, [&] { return !done.isEmpty(); }, 8000));
        QVERIFY(failed.isEmpty());
        QVERIFY(session.waylandScreen() == nullptr);
        QCOMPARE(pipesIn(session.segmentFolder()), QStringList());

        const QStringList segments = done.first().first().toStringList();
        QCOMPARE(segments.size(), 2);
        const QSize screen(ScreenWidth, ScreenHeight);
        double total = 0;
        for (const QString &segment : segments) {
            const RecordingFacts f = RecordingAnalysis::analyse(segment);
            QVERIFY2(f.readable && f.hasSound(), qPrintable(segment));
            QVERIFY2(f.decodeErrors.isEmpty(), qPrintable(f.decodeErrors));
            QVERIFY(qAbs(f.frameInterval - 1001.0 / 30000) < 1e-4);
            QVERIFY2(f.pictureSeconds >= 1.8, qPrintable(QString::number(f.pictureSeconds)));
            // The sound server hands its sound over up to 120 ms late: a
            // segment's picture may run on that much past its sound (the
            // join cuts it back), never the other way round.
            QVERIFY2(f.pictureMinusSound() >= -f.frameInterval && f.pictureMinusSound() <= 0.15,
                     qPrintable(QStringLiteral("picture %1 s, sound %2 s")
                                    .arg(f.pictureSeconds)
                                    .arg(f.soundSeconds)));
            total += qMin(f.pictureSeconds, f.soundSeconds); // what the join keeps

            // The stimulus's clock moves on in the file as the desktop let it:
            // no step longer than 100 ms beyond a stretch in which the
            // desktop itself sent nothing new. The desktop's own pace, and
            // how long after it came each new picture is stamped, depend on
            // how busy the machine is; they are reported. (The stamps are
            // the encoder's reading times: on two busy cores they spread
            // over up to about 130 ms.)
            const QVector<qint64> clock =
                RecordingAnalysis::cellCodes(segment, clockStrip(), Cells);
            QCOMPARE(clock.size(), f.videoFrames);
            const ClockCheck c = checkClock(clock, f.videoPts, desktop.arrivals);
            qInfo("%s: %d frames, %.2f s picture, %.2f s sound, largest clock step %lld ms "
                  "(the desktop's own there %lld ms), clock against stamps %.0f ms, "
                  "new pictures stamped within %.0f ms of each other after they came "
                  "(%d of %d seen come)",
                  qPrintable(QFileInfo(segment).fileName()), f.videoFrames, f.pictureSeconds,
                  f.soundSeconds, c.largestStep, c.desktopStepThere, c.worstDrift,
                  c.latest - c.earliest, c.timed, c.fresh);
            QVERIFY2(c.wrong.isEmpty(), qPrintable(c.wrong));
            // The desktop's pictures were seen coming: the steps are judged.
            QVERIFY2(c.timed * 10 >= c.fresh * 9,
                     qPrintable(QStringLiteral("%1 of %2").arg(c.timed).arg(c.fresh)));
            // The boxes where they are on the screen.
            const QString wrong =
                sceneMismatches(frameAt(segment, 1.0, screen), QRect(QPoint(0, 0), screen));
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }

        const QString joined = work.filePath(QStringLiteral("joined.mp4"));
        SegmentJoiner joiner(joined, segments);
        QSignalSpy joinDone(&joiner, &SegmentJoiner::finished);
        QVERIFY(joiner.start());
        QVERIFY(joinDone.wait(60000));
        QVERIFY2(joinDone.first().at(0).toBool(), qPrintable(joinDone.first().at(1).toString()));
        const RecordingFacts j = RecordingAnalysis::analyse(joined);
        QVERIFY(j.hasSound() && j.decodeErrors.isEmpty());
        QVERIFY2(
            qAbs(j.pictureSeconds - total) <= 2 * j.frameInterval,
            qPrintable(QStringLiteral("%1 s joined of %2 s").arg(j.pictureSeconds).arg(total)));
        QVERIFY(qAbs(j.pictureMinusSound()) <= j.frameInterval);
    }

    // The region's picture lands in the file at the region's own place, on
    // an output of scale 1 or 1.5 (WAYLANDENV_SCALE): the region is in the
    // screen's logical pixels, the stream in the output's. An odd region is
    // made even first (458x220), then scaled (687x330) and made even again.
    void regionLandsInPlace_data() {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QRect>("atScale1");
        QTest::addColumn<QRect>("atScale1_5");
        QTest::newRow("around the red box")
            << QRect(360, 200, 240, 160) << QRect(360, 200, 240, 160) << QRect(540, 300, 360, 240);
        QTest::newRow("both boxes, odd origin and size")
            << QRect(61, 201, 459, 221) << QRect(61, 201, 458, 220) << QRect(92, 302, 686, 330);
    }

    void regionLandsInPlace() {
        QFETCH(QRect, region);
        QFETCH(QRect, atScale1);
        QFETCH(QRect, atScale1_5);
        const double scale = outputScale();
        if (scale != 1.0 && scale != 1.5)
            QSKIP("the expected places are known for scales 1 and 1.5");
        const QRect picture = scale == 1.0 ? atScale1 : atScale1_5;
        RecordingSession session;
        QSignalSpy done(&session, &RecordingSession::finished);
        QSignalSpy failed(&session, &RecordingSession::failed);
        int shown = -1;
        connect(&session, &RecordingSession::timeTextChanged,
                [&shown](const QString &text) { shown = shownSeconds(text); });
        session.setTempDir(work.filePath(QStringLiteral("region")));
        session.setAudioMode(AudioMode::None);
        session.setRegion(region);
        // What Qt 5 says of a 1.5 output: the stream's size must win.
        session.setDevicePixelRatio(std::ceil(scale));
        session.setScreenGeometry(QRect(0, 0, ScreenWidth, ScreenHeight));
        session.start();
        QVERIFY2(until(
                     failed, [&] { return shown >= 1; }, 20000),
                 qPrintable(failed.value(0).value(0).toString()));
        QTest::qWait(500);
        session.stop();
        QVERIFY(until(
            failed, [&] { return !done.isEmpty(); }, 8000));
        const QString segment = done.first().first().toStringList().value(0);
        const QString size =
            Command::output("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=width,height", "-of", "csv=p=0:s=x", segment});
        QCOMPARE(size.trimmed(),
                 QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height()));
        const QString wrong =
            sceneMismatches(frameAt(segment, 0.8, picture.size()), picture, scale);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // The desktop will not give its screen: the recording does not start,
    // the user is told why, and nothing is left behind.
    void screenNotGiven_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("response");
        QTest::addColumn<ScreenCastStatus>("status");
        QTest::newRow("the user declines") << "Start" << 1 << ScreenCastStatus::Refused;
        QTest::newRow("the portal fails") << "CreateSession" << 2 << ScreenCastStatus::Failed;
        QTest::newRow("no PipeWire connection") << "" << 0 << ScreenCastStatus::NoPipeWire;
        QTest::newRow("no portal on the bus") << "none" << 0 << ScreenCastStatus::NoPortal;
    }

    void screenNotGiven() {
        QFETCH(QString, method);
        QFETCH(int, response);
        QFETCH(ScreenCastStatus, status);
        PrivateBus bus;
        QVERIFY(bus.start());
        std::unique_ptr<StandInPortal> standIn;
        if (method != QLatin1String("none")) {
            standIn = std::make_unique<StandInPortal>(bus.address);
            QVERIFY(standIn->isServing());
            standIn->setResponse(method, response);
        }
        RecordingSession session;
        QSignalSpy failed(&session, &RecordingSession::failed);
        QSignalSpy started(&session, &RecordingSession::started);
        session.setScreenCastBus(bus.address);
        session.setTempDir(work.filePath(QStringLiteral("refused")));
        session.setAudioMode(AudioMode::System);
        session.start();
        QCOMPARE(session.state(), State::Busy); // asking the desktop
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.first().first().toString(), WaylandScreenText::forPortal(status));
        QVERIFY(!WaylandScreenText::forPortal(status).isEmpty());
        QVERIFY(started.isEmpty());
        QVERIFY(session.segments().isEmpty());
        QVERIFY(session.waylandScreen() == nullptr);
        QVERIFY(!QDir(session.segmentFolder()).exists() || QDir(session.segmentFolder()).isEmpty());
    }

    // A stop while the desktop's dialog is still open cancels the start: the
    // dialog's request and session are closed, nothing is recorded, and the
    // bar is ready again.
    void stopWhileTheDesktopAsks() {
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal standIn(bus.address);
        QVERIFY(standIn.isServing());
        standIn.setResponse(QStringLiteral("Start"), StandInPortal::Silent); // the dialog stays
        RecordingSession session;
        QSignalSpy failed(&session, &RecordingSession::failed);
        QSignalSpy done(&session, &RecordingSession::finished);
        QSignalSpy started(&session, &RecordingSession::started);
        session.setScreenCastBus(bus.address);
        session.setTempDir(work.filePath(QStringLiteral("cancelled")));
        session.setAudioMode(AudioMode::System);
        session.start();
        QVERIFY(waitFor([&] { return standIn.calls.contains(QStringLiteral("Start")); }, 20000));
        QCOMPARE(session.state(), State::Busy);
        session.stop();
        QCOMPARE(session.state(), State::Idle);
        QVERIFY(session.waylandScreen() == nullptr);
        QVERIFY(waitFor([&] { return !standIn.closedSessions.isEmpty(); }, 5000));
        QCOMPARE(standIn.closedRequests.size(), 1); // the open dialog's request
        QTest::qWait(300);
        QVERIFY(failed.isEmpty() && done.isEmpty() && started.isEmpty());
        QVERIFY(session.segments().isEmpty());
        QCOMPARE(TestSupport::encoderChildren(), QStringList());
    }

    // The desktop's token for the screen it gave is kept in the data folder:
    // the next start, also of a new run of the program, hands it back, and
    // the desktop gives the same screen without asking the user again.
    void restoreTokenOutlivesTheRun() {
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", work.filePath(QStringLiteral("data")).toUtf8());
        struct Restore {
            QByteArray value;
            ~Restore() { qputenv("XDG_DATA_HOME", value); }
        } restore{dataHome};
        QVERIFY(ScreenCastToken::path().startsWith(work.filePath(QStringLiteral("data"))));
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal standIn(bus.address);
        QVERIFY(standIn.isServing());
        // A descriptor that is no PipeWire connection: the screen is not
        // given, but the desktop has handed out its token by then.
        standIn.setResponse(QStringLiteral("OpenPipeWireRemote"), 0);
        for (const QString &expected : {QString(), QStringLiteral("stand-in-token")}) {
            WaylandScreen screen(bus.address);
            QSignalSpy ready(&screen, &WaylandScreen::ready);
            screen.open();
            QVERIFY(ready.wait(20000));
            QCOMPARE(standIn.selectOptions.value(QStringLiteral("restore_token")).toString(),
                     expected);
            QCOMPARE(ScreenCastToken::load(), QStringLiteral("stand-in-token"));
        }
        // A token that cannot be read back is no token: the desktop asks.
        QVERIFY(TestSupport::writeFile(ScreenCastToken::path(), QByteArray(8192, 'x')));
        QCOMPARE(ScreenCastToken::load(), QString());
    }

    // The stream ends while recording or while paused (the session closed
    // on the bus behind the program's back, as a desktop's "stop sharing"
    // does): the recording ends with the reason, what was recorded stays
    // playable, nothing is left running.
    void sessionEndStopsTheRecording_data() {
        QTest::addColumn<bool>("paused");
        QTest::newRow("while recording") << false;
        QTest::newRow("while paused") << true;
    }

    void sessionEndStopsTheRecording() {
        QFETCH(bool, paused);
        RecordingSession session;
        QSignalSpy done(&session, &RecordingSession::finished);
        QSignalSpy failed(&session, &RecordingSession::failed);
        recordTwoSeconds(session, failed, QStringLiteral("closed"));
        if (QTest::currentTestFailed())
            return;
        if (paused) {
            session.pause();
            QVERIFY(until(
                failed, [&] { return session.state() == State::Paused; }, 8000));
        }
        // The portal's sessions of this process: there is the one.
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString folder = QStringLiteral("/org/freedesktop/portal/desktop/session/") +
                               bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        QDBusMessage introspect = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), folder,
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        const QString xml = bus.call(introspect).arguments().value(0).toString();
        const QRegularExpression node(QStringLiteral("<node name=\"([^\"]+)\""));
        QStringList sessions;
        for (auto it = node.globalMatch(xml); it.hasNext();)
            sessions << it.next().captured(1);
        QCOMPARE(sessions.size(), 1);
        const QDBusMessage closed = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"),
            folder + QLatin1Char('/') + sessions.first(),
            QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
        QVERIFY2(closed.type() == QDBusMessage::ReplyMessage, qPrintable(closed.errorMessage()));

        QVERIFY(waitFor([&] { return !failed.isEmpty(); }, 10000));
        expectEndedWithTheRecordingKept(
            session, done, failed, WaylandScreenText::streamEnded(PipeWireFrames::End::StreamGone));
    }

    // The shared screen made smaller under the region (another mode chosen,
    // a projector plugged in): the stream goes on at the new size. Recording,
    // the program stops at once and says why, instead of writing black; paused,
    // the continue says the region is off the screen instead of starting a
    // segment of another size that no join could keep. Either way what was
    // recorded is kept, whole, and nothing is left running.
    void screenMadeSmaller_data() {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("told");
        QTest::newRow("while recording") << false << WaylandScreenText::screenShrank();
        QTest::newRow("while paused") << true << WaylandScreenText::regionOffScreen();
    }

    void screenMadeSmaller() {
        QFETCH(bool, paused);
        QFETCH(QString, told);
        RecordingSession session;
        QSignalSpy done(&session, &RecordingSession::finished);
        QSignalSpy failed(&session, &RecordingSession::failed);
        recordTwoSeconds(session, failed,
                         paused ? QStringLiteral("smaller, paused") : QStringLiteral("smaller"));
        if (QTest::currentTestFailed())
            return;
        const QSize before = session.waylandScreen()->size();
        if (paused) {
            session.pause();
            QVERIFY(until(
                failed, [&] { return session.state() == State::Paused; }, 8000));
        }
        QElapsedTimer sinceShrink;
        sinceShrink.start();
        outputModeChanged = true;
        QVERIFY(setSharedOutputMode(QStringLiteral("320x240@30Hz")));
        if (paused) {
            QVERIFY(
                waitFor([&] { return session.waylandScreen()->size() == QSize(320, 240); }, 5000));
            session.resume();
        }
        QVERIFY(waitFor([&] { return !failed.isEmpty(); }, 10000));
        QVERIFY2(sinceShrink.elapsed() < 3000, qPrintable(QString::number(sinceShrink.elapsed())));
        RecordingFacts f;
        expectEndedWithTheRecordingKept(session, done, failed, told, &f);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(std::abs(f.pictureMinusSound()) < 0.1,
                 qPrintable(QStringLiteral("picture %1 s, sound %2 s")
                                .arg(f.pictureSeconds)
                                .arg(f.soundSeconds)));
        // Nothing written after the shrink: the picture ends with the whole
        // screen, not with its parts gone black.
        const QVector<quint32> last =
            frameAt(session.segments().value(0), std::max(0.0, f.pictureSeconds - 0.1), before);
        QVERIFY2(!last.isEmpty(), "the last picture, at the size recorded");
        const QString wrong = sceneMismatches(last, QRect(QPoint(0, 0), before));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // The desktop ends the stream mid-recording (its screen-cast backend
    // goes, as when the session ends): the recording stops with the reason,
    // what was recorded stays playable, and no encoder, writer or FIFO is
    // left. Last: the desktop has no screen to give afterwards.
    void streamEndStopsAndKeepsTheRecording() {
        RecordingSession session;
        QSignalSpy done(&session, &RecordingSession::finished);
        QSignalSpy failed(&session, &RecordingSession::failed);
        recordTwoSeconds(session, failed, QStringLiteral("gone"));
        if (QTest::currentTestFailed())
            return;
        // The backend this test desktop started for the portal.
        const QDBusReply<uint> backend = QDBusConnection::sessionBus().interface()->servicePid(
            QStringLiteral("org.freedesktop.impl.portal.desktop.wlr"));
        QVERIFY(backend.isValid() && backend.value() > 1);
        QCOMPARE(::kill(pid_t(backend.value()), SIGTERM), 0);
        const bool ended = waitFor([&] { return !failed.isEmpty(); }, 10000);
        QVERIFY(ended);
        expectEndedWithTheRecordingKept(
            session, done, failed, WaylandScreenText::streamEnded(PipeWireFrames::End::StreamGone));
    }
};

QTEST_GUILESS_MAIN(TestWaylandRecording)
#include "test_wayland_recording.moc"
