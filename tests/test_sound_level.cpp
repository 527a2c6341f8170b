// The live sound levels: read in-process from a real sound server against a
// tone switched on and off, and shown on the floating bar while it records,
// with the notice of a microphone that has gone silent.
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>

#include "MediaProbe.h"
#include "PrivatePulse.h"
#include "TestSupport.h"
#include "TonePlayer.h"
#include "platform/SoundLevel.h"
#include "recorder/LevelLines.h"
#include "recorder/LevelWatch.h"
#include "recorder/LinuxDialect.h"
#include "recorder/ScreenFloating.h"

namespace {
const QString kSilence = QStringLiteral("麦克风无声");

// The loopback source over the speakers (440 Hz), and a microphone fed from
// "micsink", which plays nothing until a test starts a tone.
const QString kMic = QStringLiteral("test-mic");
const QString kServerScript = QStringLiteral(
    "load-module module-remap-source master=speakers.monitor source_name=virtual-audio-capturer\n"
    "load-module module-null-sink sink_name=micsink\n"
    "load-module module-remap-source master=micsink.monitor source_name=test-mic\n"
    "set-default-source test-mic\n");

template <class T> T *child(QWidget &w, const char *name) {
    return w.findChild<T *>(QLatin1String(name));
}

LevelLines *levels(ScreenFloating &bar) {
    return child<LevelLines>(bar, "frame_level");
}

// How many pixels of level line `index` are lit; -1 when there is no such
// line.
int lit(ScreenFloating &bar, int index) {
    LevelLines *lines = levels(bar);
    if (lines->isHidden() || index >= lines->lines().size())
        return -1;
    return lines->litPixels(index);
}

bool noticeShown(ScreenFloating &bar) {
    return !child<QLabel>(bar, "text_silence")->isHidden();
}
} // namespace

class TestSoundLevel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void levelFollowsAToneSwitchedOnAndOff();
    void goneSourceEnds();
    void barShowsEachSourceAndTheSilentMicrophone();
    void microphoneMutedFromTheStartAtTheRealThreshold();

private:
    // A recording of the test server's sources on the bar, with a tone into
    // the microphone unless told otherwise.
    ScreenFloating *startBar(int audioIndex);

    PrivatePulse *pulse = nullptr;
    TonePlayer *micTone = nullptr;
    QTemporaryDir *work = nullptr;
    QByteArray pulseServer;
    QByteArray pulseClientConfig;
};

void TestSoundLevel::initTestCase() {
    if (!TestSupport::haveDesktop() || !PrivatePulse::available())
        QSKIP("needs the test desktop and a sound server (tests/env/testenv.sh)");
    pulseServer = qgetenv("PULSE_SERVER");
    pulseClientConfig = qgetenv("PULSE_CLIENTCONFIG");
}

void TestSoundLevel::init() {
    pulse = new PrivatePulse;
    QVERIFY(pulse->start(kServerScript));
    pulse->useForThisProcess();
    micTone = new TonePlayer;
    work = new QTemporaryDir;
    LinuxDialect::setProgramOverride(QString());
}

void TestSoundLevel::cleanup() {
    for (ScreenFloating *bar : TestSupport::visibleTopLevels<ScreenFloating>())
        delete bar;
    delete micTone;
    micTone = nullptr;
    delete pulse;
    pulse = nullptr;
    delete work;
    work = nullptr;
    qputenv("PULSE_SERVER", pulseServer);
    qputenv("PULSE_CLIENTCONFIG", pulseClientConfig);
}

void TestSoundLevel::levelFollowsAToneSwitchedOnAndOff() {
    SoundLevel level;
    // Taken as the bar takes them.
    QVector<float> peaks;
    QTimer take;
    connect(&take, &QTimer::timeout, this, [&] {
        const float peak = level.takePeak();
        if (peak >= 0)
            peaks << peak;
    });
    take.start(1000 / SoundLevel::PeaksPerSecond);
    QSignalSpy ended(&level, &SoundLevel::ended);
    QVERIFY(level.open(kMic));
    auto latest = [&peaks](int n) { return peaks.mid(std::max(0, int(peaks.size()) - n)); };
    auto loudest = [](const QVector<float> &v) { return *std::max_element(v.begin(), v.end()); };
    auto quietest = [](const QVector<float> &v) { return *std::min_element(v.begin(), v.end()); };

    // Nothing plays into the microphone: digital silence.
    QTRY_VERIFY_WITH_TIMEOUT(peaks.size() >= 10, 5000);
    QVERIFY2(loudest(latest(10)) <= LevelWatch::SilentPeak,
             qPrintable(QString::number(peaks.last())));

    // The tone at half of full scale reads as a peak of one half.
    QVERIFY(micTone->start(pulse->environment(), QStringLiteral("micsink"),
                           {QStringLiteral("sine"), QStringLiteral("880")}, 0.5));
    QTRY_VERIFY_WITH_TIMEOUT(!peaks.isEmpty() && peaks.last() > 0.4f, 5000);
    const int lit = peaks.size();
    QTRY_VERIFY_WITH_TIMEOUT(peaks.size() >= lit + 10, 5000);
    const QVector<float> tone = peaks.mid(lit, 10);
    QVERIFY2(quietest(tone) > 0.45f && loudest(tone) < 0.55f,
             qPrintable(QStringLiteral("%1..%2").arg(quietest(tone)).arg(loudest(tone))));

    // Stopped: silent again.
    micTone->stop();
    QTRY_VERIFY_WITH_TIMEOUT(peaks.last() <= LevelWatch::SilentPeak, 5000);
    const int quiet = peaks.size();
    QTRY_VERIFY_WITH_TIMEOUT(peaks.size() >= quiet + 10, 5000);
    QVERIFY(loudest(peaks.mid(quiet, 10)) <= LevelWatch::SilentPeak);
    QCOMPARE(ended.count(), 0);

    // Closed: nothing more arrives.
    level.close();
    const int closed = peaks.size();
    QTest::qWait(300);
    QCOMPARE(peaks.size(), closed);
    QCOMPARE(level.takePeak(), -1.0f);
}

void TestSoundLevel::goneSourceEnds() {
    // A source that is not there, and one that goes (unplugged), end.
    SoundLevel missing;
    QSignalSpy missingEnded(&missing, &SoundLevel::ended);
    QVERIFY(missing.open(QStringLiteral("no-such-source")));
    QTRY_COMPARE_WITH_TIMEOUT(missingEnded.count(), 1, 5000);

    SoundLevel unplugged;
    QSignalSpy ended(&unplugged, &SoundLevel::ended);
    QVERIFY(unplugged.open(kMic));
    bool read = false;
    auto readSome = [&] { return read = read || unplugged.takePeak() >= 0; };
    QTRY_VERIFY_WITH_TIMEOUT(readSome(), 5000);
    bool ok = false;
    pulse->pactl({QStringLiteral("unload-module"), QStringLiteral("module-remap-source")}, &ok);
    QVERIFY(ok);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 5000);
    QCOMPARE(pulse->sourceCount(kMic), 0);
}

ScreenFloating *TestSoundLevel::startBar(int audioIndex) {
    auto *bar = new ScreenFloating;
    bar->setTempDir(work->path());
    bar->setRecordRegion(QRect(100, 100, 320, 240));
    bar->setOutputFormat(0);
    bar->setAudioMode(audioIndex);
    bar->moveOutsideRegion(QRect(100, 100, 320, 240));
    bar->on_btn_start_clicked();
    return bar;
}

void TestSoundLevel::barShowsEachSourceAndTheSilentMicrophone() {
    QVERIFY(micTone->start(pulse->environment(), QStringLiteral("micsink"),
                           {QStringLiteral("sine"), QStringLiteral("880")}, 0.5));
    ScreenFloating *bar = startBar(2);
    QSignalSpy done(bar, &ScreenFloating::sig_recordDone);
    QSignalSpy failed(bar, &ScreenFloating::sig_recordError);
    bar->session().setSilenceNotice(1500);
    QCOMPARE(bar->recordState(), int(StateRecording));
    // Both lines lit, under the time and inside its tile: a tone at half of
    // full scale is -6 dB, 90 % of the line.
    QTRY_VERIFY_WITH_TIMEOUT(lit(*bar, 0) >= 70 && lit(*bar, 1) >= 70, 5000);
    QCOMPARE(levels(*bar)->geometry(), QRect(20, 36, 80, 6));
    QCOMPARE(levels(*bar)->lineRect(0), QRect(0, 0, 80, 2));
    QCOMPARE(levels(*bar)->lineRect(1), QRect(0, 4, 80, 2));
    QVERIFY(!noticeShown(*bar));
    QTRY_VERIFY_WITH_TIMEOUT(
        child<QLabel>(*bar, "text_time")->text().startsWith(QLatin1String("00:00:0")), 10000);
    QTest::qWait(100);
    const QImage loud(
        TestSupport::saveScreenshot(*bar, QStringLiteral("screenfloating-levels.png")));
    // Drawn: the accent green at the start of both lines (the picture is
    // see-through as the time's tile is).
    for (int y : {36, 40})
        QVERIFY2(loud.pixelColor(21, y).green() > 150 && loud.pixelColor(21, y).red() < 80,
                 qPrintable(loud.pixelColor(21, y).name()));

    // The microphone muted: its line goes dark at once, the notice comes
    // after the silence has lasted; the system sound goes on.
    QElapsedTimer muted;
    muted.start();
    bool ok = false;
    pulse->pactl({QStringLiteral("set-source-mute"), kMic, QStringLiteral("1")}, &ok);
    QVERIFY(ok);
    QTRY_COMPARE_WITH_TIMEOUT(lit(*bar, 1), 0, 5000);
    if (muted.elapsed() < 1200)
        QVERIFY2(!noticeShown(*bar), "the notice came before the silence lasted");
    QTRY_VERIFY_WITH_TIMEOUT(noticeShown(*bar), 5000);
    QVERIFY(muted.elapsed() >= 1500);
    QCOMPARE(child<QLabel>(*bar, "text_silence")->text(), kSilence);
    QVERIFY(child<QLabel>(*bar, "text_time")->toolTip().startsWith(kSilence));
    QVERIFY(levels(*bar)->lines().at(1).silent);
    QVERIFY(!levels(*bar)->lines().at(0).silent);
    QVERIFY(lit(*bar, 0) >= 70);
    QTest::qWait(100);
    const QImage silent(
        TestSupport::saveScreenshot(*bar, QStringLiteral("screenfloating-mic-silent.png")));
    // The microphone's line is red from end to end.
    for (int x : {21, 60, 98})
        QVERIFY2(silent.pixelColor(x, 40).red() > 200 && silent.pixelColor(x, 40).green() < 120,
                 qPrintable(silent.pixelColor(x, 40).name()));

    // Sound back: the notice goes.
    pulse->pactl({QStringLiteral("set-source-mute"), kMic, QStringLiteral("0")}, &ok);
    QVERIFY(ok);
    QTRY_VERIFY_WITH_TIMEOUT(!noticeShown(*bar) && lit(*bar, 1) >= 70, 5000);
    QVERIFY(child<QLabel>(*bar, "text_time")->toolTip().isEmpty());
    QVERIFY(!levels(*bar)->lines().at(1).silent);

    // The system sound silent on purpose: a dark line, no notice.
    pulse->pactl({QStringLiteral("set-source-mute"), QStringLiteral("virtual-audio-capturer"),
                  QStringLiteral("1")},
                 &ok);
    QVERIFY(ok);
    QTRY_COMPARE_WITH_TIMEOUT(lit(*bar, 0), 0, 5000);
    QTest::qWait(2500);
    QVERIFY(!noticeShown(*bar));
    QCOMPARE(lit(*bar, 0), 0);
    QVERIFY(!levels(*bar)->lines().at(0).silent);
    TestSupport::saveScreenshot(*bar, QStringLiteral("screenfloating-system-silent.png"));

    // The recording ends: the lines go with it; the file has its sound.
    bar->stopRecord();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QCOMPARE(failed.count(), 0);
    QVERIFY(levels(*bar)->isHidden());
    const QString segment = done.first().first().toStringList().value(0);
    QCOMPARE(MediaProbe::streamKinds(segment), QStringList({"audio", "video"}));
}

void TestSoundLevel::microphoneMutedFromTheStartAtTheRealThreshold() {
    bool ok = false;
    pulse->pactl({QStringLiteral("set-source-mute"), kMic, QStringLiteral("1")}, &ok);
    QVERIFY(ok);
    ScreenFloating *bar = startBar(1);
    QElapsedTimer recording;
    recording.start();
    QCOMPARE(bar->recordState(), int(StateRecording));
    // One line, the microphone's, in the middle of the two places.
    QTRY_COMPARE_WITH_TIMEOUT(lit(*bar, 0), 0, 5000);
    QCOMPARE(levels(*bar)->lines().size(), 1);
    QCOMPARE(levels(*bar)->lineRect(0), QRect(0, 2, 80, 2));
    while (recording.elapsed() < 4500) {
        QVERIFY2(!noticeShown(*bar), "the notice came before five seconds of silence");
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(noticeShown(*bar), 3000);
    QVERIFY(recording.elapsed() >= LevelWatch::DefaultSilenceMs);
    QTest::qWait(100);
    TestSupport::saveScreenshot(*bar, QStringLiteral("screenfloating-mic-only-silent.png"));
    // A pause ends the notice; the continue counts afresh.
    QSignalSpy done(bar, &ScreenFloating::sig_recordDone);
    bar->on_btn_pause_clicked();
    QTRY_COMPARE_WITH_TIMEOUT(bar->recordState(), int(StatePaused), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!noticeShown(*bar), 2000);
    bar->stopRecord();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
}

QTEST_MAIN(TestSoundLevel)
#include "test_sound_level.moc"
