// The recording without its bar: states, segments, messages and the end of
// every encoder it started, with the stand-in encoder and with the real one.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "EngineRecording.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "recorder/CaptureSource.h"
#include "recorder/LinuxDialect.h"
#include "recorder/RecordingSession.h"
#include "recorder/SegmentJoiner.h"
#include "recorder/WatermarkFiles.h"
#include "recorder/WatermarkSettings.h"
#include "recorder/WaylandScreenText.h"

using State = RecordingSession::State;

namespace {
QStringList readLog(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<State> states(const QSignalSpy &spy) {
    QList<State> seen;
    for (const QList<QVariant> &args : spy)
        seen << args.first().value<State>();
    return seen;
}

QStringList texts(const QSignalSpy &spy) {
    QStringList seen;
    for (const QList<QVariant> &args : spy)
        seen << args.first().toString();
    return seen;
}
} // namespace

class TestRecordingSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordStateMapping();
    void startPauseContinueStopGivesTheSegments();
    void stopWhilePausedEndsAtOnce();
    void operationsOutOfTurnAreIgnored();
    void soundCatchesUpBeforeTheEncoderStops_data();
    void soundCatchesUpBeforeTheEncoderStops();
    void failures_data();
    void failures();
    void listingTakenAheadServesWhileNothingChanged_data();
    void listingTakenAheadServesWhileNothingChanged();
    void hungListingIsNotRunAgain();
    void destroyedWhileRecordingStopsTheEncoder();
    void waylandWithoutPortalStartsNoEncoder();
    void realRecordingGivesPlayableSegments();
    void watermarkPictureGoneAtContinue();
    void clockMatchesTheFileAfterManyPauses();

private:
    QTemporaryDir *work = nullptr;
};

void TestRecordingSession::initTestCase() {
    qRegisterMetaType<RecordingSession::State>("RecordingSession::State");
}

void TestRecordingSession::init() {
    work = new QTemporaryDir;
    LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());
    qunsetenv("FAKE_FFMPEG_MODE");
    qunsetenv("FAKE_FFMPEG_LOG");
    qunsetenv("FAKE_FFMPEG_RELEASE");
    // The device listing at every start prints this.
    const QString listing = work->filePath(QStringLiteral("listing.txt"));
    QVERIFY(TestSupport::writeFile(
        listing, "Auto-detected sources for pulse:\n  speakers.monitor [Monitor of Speakers] "
                 "(none)\n* test-mic [TestMicrophone] (none)\n  virtual-audio-capturer "
                 "[virtual-audio-capturer] (none)\n"));
    qputenv("FAKE_FFMPEG_LISTING", listing.toLocal8Bit());
}

void TestRecordingSession::cleanup() {
    LinuxDialect::setProgramOverride(QString());
    qunsetenv("FAKE_FFMPEG_LISTING");
    // Whatever a test did, no encoder of it is left running.
    QCOMPARE(TestSupport::encoderChildren(), QStringList());
    delete work;
    work = nullptr;
}

void TestRecordingSession::recordStateMapping() {
    // The main window reads these numbers from the bar.
    QCOMPARE(int(RecordingSession::recordState(State::Idle)), 0);
    QCOMPARE(int(RecordingSession::recordState(State::Recording)), 1);
    QCOMPARE(int(RecordingSession::recordState(State::Paused)), 2);
    QCOMPARE(int(RecordingSession::recordState(State::Busy)), 3);
}

void TestRecordingSession::startPauseContinueStopGivesTheSegments() {
    const QString log = work->filePath(QStringLiteral("fake.log"));
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    RecordingSession session;
    session.setRegion(QRect(0, 0, 320, 240));
    QSignalSpy state(&session, &RecordingSession::stateChanged);
    QSignalSpy time(&session, &RecordingSession::timeTextChanged);
    QSignalSpy progressed(&session, &RecordingSession::progressed);
    QSignalSpy started(&session, &RecordingSession::started);
    QSignalSpy finished(&session, &RecordingSession::finished);
    QSignalSpy failed(&session, &RecordingSession::failed);
    session.setTempDir(work->path());
    session.setContainer(Container::Flv);
    QCOMPARE(session.state(), State::Idle);

    session.start();
    QCOMPARE(session.state(), State::Recording);
    QCOMPARE(started.count(), 1);
    // The microphone came from the listing.
    QCOMPARE(session.options().microphoneDevice, QStringLiteral("test-mic"));
    QTRY_VERIFY(progressed.count() > 0);
    session.pause();
    QCOMPARE(session.state(), State::Busy);
    QTRY_COMPARE(session.state(), State::Paused);
    // Options changed while paused reach the next segment.
    session.setContainer(Container::Mp4);
    session.resume();
    QCOMPARE(session.state(), State::Recording);
    QCOMPARE(started.count(), 2);
    session.stop();
    QVERIFY(finished.wait(5000));

    QCOMPARE(failed.count(), 0);
    QCOMPARE(states(state), (QList<State>{State::Busy, State::Recording, State::Busy, State::Paused,
                                          State::Busy, State::Recording, State::Busy}));
    const QStringList shown = texts(time);
    QCOMPARE(shown.first(), QStringLiteral("启动中"));
    QVERIFY(shown.contains(QStringLiteral("暂停中")));
    // Progress already on its way when stopping is still shown afterwards.
    QVERIFY(shown.contains(QStringLiteral("关闭中")));
    const QStringList files = finished.first().first().toStringList();
    QCOMPARE(files, session.segments());
    QCOMPARE(files.size(), 2);
    QVERIFY(files.at(0).startsWith(work->path() + QStringLiteral("/WLO_TEMP/Wenlo录屏 ")));
    QVERIFY(files.at(0).endsWith(QLatin1String("@0.flv")));
    QVERIFY(files.at(1).endsWith(QLatin1String("@1.mp4")));
    QCOMPARE(files.at(0).chopped(6), files.at(1).chopped(6));
    // One listing and one "q" per segment, each encoder ended by it.
    QCOMPARE(readLog(log).count(QStringLiteral("q")), 2);
    QCOMPARE(readLog(log).count(QStringLiteral("exit 0")), 3);
}

void TestRecordingSession::stopWhilePausedEndsAtOnce() {
    const QString log = work->filePath(QStringLiteral("fake.log"));
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    RecordingSession session;
    session.setRegion(QRect(0, 0, 320, 240));
    QSignalSpy finished(&session, &RecordingSession::finished);
    session.setTempDir(work->path());
    session.start();
    session.pause();
    QTRY_COMPARE(session.state(), State::Paused);
    const int events = readLog(log).size();
    session.stop();
    // Reported within the call, and no encoder ran again for it.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toStringList().size(), 1);
    QCOMPARE(readLog(log).size(), events);
}

void TestRecordingSession::operationsOutOfTurnAreIgnored() {
    const QString log = work->filePath(QStringLiteral("fake.log"));
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    RecordingSession session;
    session.setRegion(QRect(0, 0, 320, 240));
    QSignalSpy state(&session, &RecordingSession::stateChanged);
    QSignalSpy finished(&session, &RecordingSession::finished);
    QSignalSpy failed(&session, &RecordingSession::failed);
    session.setTempDir(work->path());
    // Nothing to pause, continue or stop before the start.
    session.pause();
    session.resume();
    session.stop();
    QCOMPARE(state.count(), 0);
    QCOMPARE(session.state(), State::Idle);

    session.start();
    session.start(); // a second start while recording
    session.resume();
    session.pause();
    session.pause(); // pressed twice before the end arrived
    session.start();
    QTRY_COMPARE(session.state(), State::Paused);
    QCOMPARE(session.segments().size(), 1);
    QCOMPARE(readLog(log).count(QStringLiteral("q")), 1);
    session.stop();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 0);
}

void TestRecordingSession::soundCatchesUpBeforeTheEncoderStops_data() {
    QTest::addColumn<QString>("then");        // what the user does while the pause waits
    QTest::addColumn<State>("endState");      // where the recording lands
    QTest::addColumn<bool>("endedInTheCall"); // the encoder has ended when it returns
    QTest::newRow("nothing") << QString() << State::Paused << false;
    QTest::newRow("stop") << QStringLiteral("stop") << State::Busy << false;
    QTest::newRow("program closing") << QStringLiteral("stopAtOnce") << State::Busy << true;
}

void TestRecordingSession::soundCatchesUpBeforeTheEncoderStops() {
    QFETCH(QString, then);
    QFETCH(State, endState);
    QFETCH(bool, endedInTheCall);
    const QString log = work->filePath(QStringLiteral("fake.log"));
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    RecordingSession session;
    session.setRegion(QRect(0, 0, 320, 240));
    QSignalSpy finished(&session, &RecordingSession::finished);
    QSignalSpy failed(&session, &RecordingSession::failed);
    QSignalSpy time(&session, &RecordingSession::timeTextChanged);
    QSignalSpy progressed(&session, &RecordingSession::progressed);
    session.setTempDir(work->path());
    session.setAudioMode(AudioMode::Both);
    // Long enough that nothing else could have stopped the encoder meanwhile.
    session.setSoundCatchUp(1000);
    session.start();
    QTRY_VERIFY(progressed.count() > 0);
    session.pause();
    QCOMPARE(session.state(), State::Busy);
    // The encoder goes on for the sound still on its way.
    QCOMPARE(readLog(log).count(QStringLiteral("q")), 0);
    if (then == QLatin1String("stop"))
        session.stop();
    else if (then == QLatin1String("stopAtOnce"))
        session.stopAtOnce();
    QCOMPARE(readLog(log).count(QStringLiteral("exit 0")) == 2, endedInTheCall);
    QTRY_COMPARE(readLog(log).count(QStringLiteral("q")), 1);
    QTRY_COMPARE(readLog(log).count(QStringLiteral("exit 0")),
                 2); // the listing's and the segment's
    QTRY_COMPARE(session.state(), endState);
    if (!then.isEmpty()) {
        // The stop took the pause's place: the recording is handed over once.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toStringList().size(), 1);
        QVERIFY(texts(time).contains(QStringLiteral("关闭中")));
    }
    QCOMPARE(failed.count(), 0);
}

void TestRecordingSession::failures_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("missingEncoder");
    QTest::addColumn<QString>("message"); // exact, or a part after "~"
    QTest::addColumn<bool>("started");
    // After a failure the recording stays where it was: nothing is retried.
    QTest::addColumn<State>("after");
    QTest::newRow("no encoder at all")
        << "" << true << "获取本地音频设备失败!\n未找到录像程序 ffmpeg，请先安装 ffmpeg。" << false
        << State::Busy;
    QTest::newRow("encoder ends by itself")
        << "exit:1" << false << "~virtual-audio-capturer: Input/output error" << true
        << State::Recording;
    QTest::newRow("encoder will not stop")
        << "never-end" << false << "录像程序无响应，已被强制结束。" << true << State::Busy;
}

void TestRecordingSession::failures() {
    QFETCH(QString, mode);
    QFETCH(bool, missingEncoder);
    QFETCH(QString, message);
    QFETCH(bool, started);
    QFETCH(State, after);
    const QString release = work->filePath(QStringLiteral("release"));
    if (missingEncoder)
        LinuxDialect::setProgramOverride(work->filePath(QStringLiteral("no-such-ffmpeg")));
    qputenv("FAKE_FFMPEG_MODE", mode.toLocal8Bit());
    qputenv("FAKE_FFMPEG_RELEASE", release.toLocal8Bit());
    {
        RecordingSession session;
        session.setRegion(QRect(0, 0, 320, 240));
        QSignalSpy startedSpy(&session, &RecordingSession::started);
        QSignalSpy finished(&session, &RecordingSession::finished);
        QSignalSpy failed(&session, &RecordingSession::failed);
        session.setTempDir(work->path());
        session.start();
        QCOMPARE(startedSpy.count(), started ? 1 : 0);
        if (mode == QLatin1String("never-end"))
            session.stop(); // about 5 s of "q" and terminate, then kill
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        const QString got = failed.first().first().toString();
        if (message.startsWith(QLatin1Char('~')))
            QVERIFY2(got.contains(message.mid(1)), qPrintable(got));
        else
            QCOMPARE(got, message);
        QVERIFY(!got.contains(QLatin1String("libpostproc")));
        QCOMPARE(finished.count(), 0);
        QCOMPARE(session.state(), after);
        // Released so that the session's own cleanup can end it.
        QVERIFY(TestSupport::writeFile(release, QByteArray()));
    }
}

// The bar takes the device listing while the user aims at the start
// button. Used at the click only while it still holds: the same encoder, and
// no device plugged, removed or made the default in the sound server since.
void TestRecordingSession::listingTakenAheadServesWhileNothingChanged_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("microphone");
    QTest::addColumn<int>("listings");
    QTest::newRow("nothing changed") << ""
                                     << "test-mic" << 1;
    QTest::newRow("a microphone plugged in and made the default") << "new microphone"
                                                                  << "other-mic" << 2;
    QTest::newRow("another encoder program") << "other program"
                                             << "other-mic" << 2;
}

void TestRecordingSession::listingTakenAheadServesWhileNothingChanged() {
    QFETCH(QString, change);
    QFETCH(QString, microphone);
    QFETCH(int, listings);
    if (!TestSupport::haveSound())
        QSKIP("needs the test sound server (tests/env/testenv.sh)");
    const QString log = work->filePath(QStringLiteral("fake.log"));
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    QString module;
    auto unload = qScopeGuard([&] {
        if (!module.isEmpty())
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
        QProcess::execute(QStringLiteral("pactl"),
                          {QStringLiteral("set-default-source"), QStringLiteral("test-mic")});
    });

    RecordingSession session;
    session.setRegion(QRect(0, 0, 320, 240));
    QSignalSpy finished(&session, &RecordingSession::finished);
    session.setTempDir(work->path());
    session.setAudioMode(AudioMode::Microphone);
    session.prepareStart();
    QTRY_COMPARE(readLog(log).count(QStringLiteral("exit 0")), 1);
    // From now on the encoder would list another default microphone.
    QVERIFY(TestSupport::writeFile(qEnvironmentVariable("FAKE_FFMPEG_LISTING"),
                                   "Auto-detected sources for pulse:\n  test-mic [TestMicrophone] "
                                   "(none)\n* other-mic [OtherMicrophone] (none)\n"));
    if (change == QLatin1String("new microphone")) {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"),
                    {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                     QStringLiteral("sink_name=vrn-other-mic")});
        QVERIFY(pactl.waitForFinished(5000) && pactl.exitCode() == 0);
        module = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
        QCOMPARE(
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"),
                                                        QStringLiteral("vrn-other-mic.monitor")}),
            0);
        QTest::qWait(1000); // the server's events reach the watch
    } else if (change == QLatin1String("other program")) {
        const QString copy = work->filePath(QStringLiteral("ffmpeg"));
        QVERIFY(QFile::copy(TestSupport::fakeEncoder(), copy));
        LinuxDialect::setProgramOverride(copy);
    }

    session.start();
    QCOMPARE(session.state(), State::Recording);
    QCOMPARE(session.options().microphoneDevice, microphone);
    session.stop();
    QVERIFY(finished.wait(5000));
    QCOMPARE(readLog(log).count(QStringLiteral("exit 0")), listings + 1);
}

// A listing taken ahead that hangs (a stuck sound server) is given up once:
// the start says the devices could not be listed instead of waiting for a
// second listing that would hang the same way.
void TestRecordingSession::hungListingIsNotRunAgain() {
    const QString log = work->filePath(QStringLiteral("fake.log"));
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    qunsetenv("FAKE_FFMPEG_LISTING"); // the listing, too, runs as an encoder that never ends
    qputenv("FAKE_FFMPEG_MODE", "never-end");
    RecordingSession session;
    session.setRegion(QRect(0, 0, 320, 240));
    QSignalSpy failed(&session, &RecordingSession::failed);
    session.setTempDir(work->path());
    session.setListingTimeout(500);
    session.prepareStart();
    // The listing has begun (the log names its pid).
    QTRY_VERIFY(!readLog(log).filter(QStringLiteral("start ")).isEmpty());
    session.start();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("获取本地音频设备失败!"));
    QCOMPARE(readLog(log).filter(QStringLiteral("start ")).size(), 1);
    QVERIFY(session.segments().isEmpty());
}

void TestRecordingSession::destroyedWhileRecordingStopsTheEncoder() {
    const QString log = work->filePath(QStringLiteral("fake.log"));
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    auto *session = new RecordingSession;
    session->setRegion(QRect(0, 0, 320, 240));
    session->setTempDir(work->path());
    session->start();
    QCOMPARE(session->state(), State::Recording);
    delete session;
    // The listing ran first; then the recording got one "q" and ended by it,
    // after the session had gone.
    QTRY_COMPARE(readLog(log).size(), 5);
    const QStringList events = readLog(log);
    QCOMPARE(events.at(3), QStringLiteral("q"));
    QCOMPARE(events.at(4), QStringLiteral("exit 0"));
}

void TestRecordingSession::realRecordingGivesPlayableSegments() {
    if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
        QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
    LinuxDialect::setProgramOverride(QString());
    qunsetenv("FAKE_FFMPEG_LISTING");
    const EngineRecording::Result r =
        EngineRecording::record(work->path(), Container::Mp4, AudioMode::System, 1);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.segments.size(), 2);
    for (const QString &segment : r.segments) {
        QCOMPARE(MediaProbe::streamKinds(segment), (QStringList{"video", "audio"}));
        QVERIFY2(MediaProbe::duration(segment) >= 0.9, qPrintable(segment));
    }
}

// Ten segments of 1.6 s each: every pause ends a segment in the middle of a
// second. The recording's count and the bar's clock follow the joined file,
// not the whole seconds of the encoder's reports (which lost 0.6 s a pause).
void TestRecordingSession::clockMatchesTheFileAfterManyPauses() {
    if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
        QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
    LinuxDialect::setProgramOverride(QString());
    qunsetenv("FAKE_FFMPEG_LISTING");
    constexpr int Segments = 10;
    constexpr int SegmentMs = 1600;
    RecordingSession session;
    QSignalSpy finished(&session, &RecordingSession::finished);
    QSignalSpy failed(&session, &RecordingSession::failed);
    QSignalSpy progressed(&session, &RecordingSession::progressed);
    QString shown;
    connect(&session, &RecordingSession::timeTextChanged, this,
            [&shown](const QString &text) { shown = text; });
    session.setTempDir(work->path());
    session.setRegion(QRect(100, 100, 320, 240));
    session.setDevicePixelRatio(1);
    session.setContainer(Container::Mp4);
    session.setAudioMode(AudioMode::System);

    int shownBeforeStop = -1;
    for (int i = 0; i < Segments; ++i) {
        progressed.clear();
        i == 0 ? session.start() : session.resume();
        QTRY_VERIFY2_WITH_TIMEOUT(!progressed.isEmpty() || !failed.isEmpty(),
                                  qPrintable(texts(failed).join('\n')), 15000);
        QVERIFY2(failed.isEmpty(), qPrintable(texts(failed).join('\n')));
        QTest::qWait(SegmentMs);
        if (i + 1 < Segments) {
            session.pause();
            QTRY_COMPARE_WITH_TIMEOUT(session.state(), State::Paused, 8000);
            QTest::qWait(300);
        } else {
            shownBeforeStop = EngineRecording::seconds(shown);
            session.stop();
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), 8000);
    QVERIFY2(failed.isEmpty(), qPrintable(texts(failed).join('\n')));
    const QStringList segments = finished.first().first().toStringList();
    QCOMPARE(segments.size(), Segments);
    QCOMPARE(session.segmentLengthsMs().size(), Segments);

    const QString output = work->filePath(QStringLiteral("joined.mp4"));
    SegmentJoiner join(output, segments);
    QSignalSpy joined(&join, &SegmentJoiner::finished);
    QVERIFY(join.start());
    QTRY_VERIFY_WITH_TIMEOUT(!joined.isEmpty(), 60000);
    QVERIFY2(join.succeeded(), qPrintable(join.errorText()));
    const double file = MediaProbe::duration(output);
    const double counted = session.recordedMs() / 1000.0;
    qInfo("joined file %.3f s, counted %.3f s, bar %d s before the stop", file, counted,
          shownBeforeStop);
    QVERIFY2(qAbs(counted - file) <= 0.2, qPrintable(QString::number(counted - file)));
    // The bar shows whole seconds of its last report, up to half a second
    // before the stop.
    QVERIFY2(shownBeforeStop >= 0 && file - shownBeforeStop > -0.2 && file - shownBeforeStop < 2.0,
             qPrintable(QString("%1 s shown, %2 s in the file").arg(shownBeforeStop).arg(file)));
}

// The Wayland source chosen where the desktop has no screen-cast portal (no
// session bus on this test desktop): the start asks, is told, and no
// encoder ever runs.
void TestRecordingSession::waylandWithoutPortalStartsNoEncoder() {
    QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    const QString log = work->filePath(QStringLiteral("ffmpeg.log"));
    qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
    CaptureSource::setOverride(CaptureSource::Kind::WaylandPortal);
    struct Restore {
        ~Restore() { CaptureSource::setOverride(std::nullopt); }
    } restore;
    {
        RecordingSession session;
        QSignalSpy failed(&session, &RecordingSession::failed);
        QSignalSpy started(&session, &RecordingSession::started);
        session.setTempDir(work->path());
        session.start();
        QCOMPARE(session.state(), State::Busy);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QCOMPARE(failed.first().first().toString(),
                 WaylandScreenText::forPortal(ScreenCastStatus::NoPortal));
        QCOMPARE(started.count(), 0);
        QVERIFY(session.segments().isEmpty());
    }
    QCOMPARE(readLog(log), QStringList());
}

QTEST_GUILESS_MAIN(TestRecordingSession)
// The watermark picture's copy went during a pause: the continue says so,
// and what was recorded is handed over with the message, not lost.
void TestRecordingSession::watermarkPictureGoneAtContinue() {
    qputenv("XDG_DATA_HOME", work->path().toLocal8Bit());
    const auto restore = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
    const QString picture = WatermarkFiles::picturePath();
    QVERIFY(picture.startsWith(work->path()));
    QVERIFY(QDir().mkpath(QFileInfo(picture).path()));
    QVERIFY(TestSupport::writeFile(picture, "a picture"));
    WatermarkSettings mark;
    mark.mode = WatermarkSettings::PictureWatermark;
    mark.pic = QStringLiteral("logo.png");
    RecordingSession session;
    QSignalSpy failed(&session, &RecordingSession::failed);
    QSignalSpy finished(&session, &RecordingSession::finished);
    session.setRegion(QRect(0, 0, 320, 240));
    session.setTempDir(work->path());
    session.setWatermark(&mark);
    session.start();
    QCOMPARE(session.state(), State::Recording);
    session.pause();
    QTRY_COMPARE(session.state(), State::Paused);
    QVERIFY(QFile::remove(picture));
    session.resume();
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(),
             QString::fromUtf8("水印图片已丢失：\n") + picture +
                 QString::fromUtf8("\n请在“水印设置”中重新导入图片，或选择其他水印。"));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(session.segments().size(), 1); // no encoder ran for the continue
}

#include "test_recording_session.moc"
