// The system-sound source "virtual-audio-capturer": registration against a
// real PulseAudio of the test's own (started without the source), what it
// leaves for the next login, and that a recording follows the default output
// when the user switches it. The readers of pactl's answers are tested
// without a desktop in test_platform_rules.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtMath>
#include <QtTest>

#include "MediaProbe.h"
#include "PrivatePulse.h"
#include "TestSupport.h"
#include "TextLines.h"
#include "WaitFor.h"
#include "platform/AudioLoopback.h"
#include "platform/DefaultOutputWatch.h"
#include "recorder/EncoderDialect.h"
#include "recorder/FFmpegProcess.h"
#include "recorder/RecordState.h"
#include "recorder/ScreenFloating.h"

namespace {
// Power of one frequency in 16-bit mono samples (Goertzel).
double tonePower(const QByteArray &pcm, int rate, double frequency) {
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int n = pcm.size() / 2;
    const double coeff = 2.0 * qCos(2.0 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double s = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

const QString kName = QStringLiteral("virtual-audio-capturer");
} // namespace

class TestLoopback : public QObject {
    Q_OBJECT

private:
    QTemporaryDir configHome;
    PrivatePulse pulse;

    // Index of the sink input that plays the tone of `hertz`.
    static QString toneInput(const PrivatePulse &server, int hertz) {
        QString index;
        for (const QString &line :
             server.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).split('\n')) {
            if (line.startsWith(QLatin1String("Sink Input #")))
                index = line.mid(12).trimmed();
            else if (line.contains(QStringLiteral("application.name = \"tone-%1\"").arg(hertz)))
                return index;
        }
        return QString();
    }

    // A server of its own with a second output, "headset", playing 660 Hz,
    // and the source made on "speakers" (440 Hz), for this process.
    static bool startWithHeadset(PrivatePulse &server) {
        if (!server.start(QStringLiteral("load-module module-null-sink sink_name=headset")) ||
            !server.playTone(660, QStringLiteral("headset")))
            return false;
        server.useForThisProcess();
        return AudioLoopback::registerAudioFilter(false);
    }

    // The headset becomes the default output. The server moves the playing
    // sounds along; the 440 Hz one goes back to the speakers, which a
    // recording that stayed there would go on recording.
    static bool headsetBecomesDefault(PrivatePulse &server) {
        server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("headset")});
        const QString input = toneInput(server, 440);
        if (input.isEmpty())
            return false;
        server.pactl({QStringLiteral("move-sink-input"), input, QStringLiteral("speakers")});
        return true;
    }

    // Records system sound with the floating bar for a moment; true when the
    // sound holds `loud` far above `quiet`.
    bool recordedTone(int loud, int quiet) {
        QTemporaryDir out;
        ScreenFloating bar;
        QSignalSpy done(&bar, &ScreenFloating::sig_recordDone);
        startSmallRecording(bar, out.path());
        const QString segment = bar.segmentList().value(0);
        if (!waitFor([&] { return QFileInfo(segment).size() > 0; }, 10000))
            return false;
        QTest::qWait(2000);
        bar.stopRecord();
        if (!waitFor([&] { return done.count() == 1; }, 15000))
            return false;
        return holdsTone(segment, loud, quiet);
    }

    static void startSmallRecording(ScreenFloating &bar, const QString &folder) {
        bar.setTempDir(folder);
        bar.setRecordRegion(QRect(0, 0, 160, 120));
        bar.setOutputFormat(0);
        bar.setAudioMode(0);
        bar.setQuality(0);
        bar.on_btn_start_clicked();
    }

    // Whether a recording's sound, from `from` seconds to `to`, holds `loud`
    // far above `quiet`.
    static bool holdsTone(const QString &segment, int loud, int quiet, double from = 0.5,
                          double to = 1e9) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), segment,
                      QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"),
                      QStringLiteral("-ar"), QStringLiteral("8000"), QStringLiteral("-f"),
                      QStringLiteral("s16le"), QStringLiteral("-")});
        ffmpeg.waitForFinished(15000);
        // Whole samples of two bytes: from an odd byte on, it would be noise.
        const int first = int(from * 8000) * 2;
        const QByteArray pcm =
            ffmpeg.readAllStandardOutput().mid(first, to > 1e8 ? -1 : int(to * 8000) * 2 - first);
        const double atLoud = tonePower(pcm, 8000, loud), atQuiet = tonePower(pcm, 8000, quiet);
        qInfo("%d Hz: %g, %d Hz: %g over %d samples", loud, atLoud, quiet, atQuiet,
              int(pcm.size() / 2));
        // Loud, not just louder than a silence.
        return pcm.size() > 8000 && atLoud > 1e12 && atLoud > 100 * atQuiet;
    }

    QString sourceModuleIndex() {
        const QList<int> modules = AudioLoopback::sourceModules(pulse.pactl(
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}));
        return modules.size() == 1 ? QString::number(modules.first())
                                   : QStringLiteral("%1 modules").arg(modules.size());
    }

private slots:
    void initTestCase() {
        QVERIFY(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    }

    // --- registration against a real server

    void registerOnARealServer() {
        if (!PrivatePulse::available())
            QSKIP("pulseaudio, pactl or sox missing");
        QVERIFY(pulse.start());
        pulse.useForThisProcess();
        QCOMPARE(pulse.sourceCount(kName), 0);

        QVERIFY(AudioLoopback::registerAudioFilter(false));
        QCOMPARE(pulse.sourceCount(kName), 1);
        const QString listing =
            FFmpegProcess::runAndCollect(EncoderDialect::native().listDevicesCommand());
        QVERIFY2(listing.contains(kName), qPrintable(listing));

        // What the encoder reads from the source is the default output's sound.
        // A freshly started server may stamp its first packets with a jump, so
        // the length is counted in samples, not in the server's clock.
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                      QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("pulse"),
                      QStringLiteral("-i"), kName, QStringLiteral("-af"),
                      QStringLiteral("asetpts=N/SR/TB"), QStringLiteral("-t"),
                      QStringLiteral("1.5"), QStringLiteral("-ac"), QStringLiteral("1"),
                      QStringLiteral("-ar"), QStringLiteral("8000"), QStringLiteral("-f"),
                      QStringLiteral("s16le"), QStringLiteral("-")});
        QVERIFY(ffmpeg.waitForFinished(15000));
        const QByteArray pcm =
            ffmpeg.readAllStandardOutput().mid(8000); // skip the first half second
        QVERIFY2(pcm.size() > 8000, qPrintable(QString::fromUtf8(ffmpeg.readAllStandardError())));
        const double at440 = tonePower(pcm, 8000, 440), at880 = tonePower(pcm, 8000, 880),
                     at1000 = tonePower(pcm, 8000, 1000);
        QVERIFY2(at440 > 100 * at880 && at440 > 100 * at1000,
                 qPrintable(
                     QStringLiteral("440: %1 880: %2 1000: %3").arg(at440).arg(at880).arg(at1000)));

        // Registering again changes nothing; force replaces the source by a new one.
        const QString module = sourceModuleIndex();
        QVERIFY(AudioLoopback::registerAudioFilter(false));
        QCOMPARE(pulse.sourceCount(kName), 1);
        QCOMPARE(sourceModuleIndex(), module);
        QVERIFY(AudioLoopback::registerAudioFilter(true));
        QCOMPARE(pulse.sourceCount(kName), 1);
        QVERIFY(sourceModuleIndex() != module);
        QVERIFY(!sourceModuleIndex().contains(QLatin1String("modules")));

        // The next login: the user's script holds the source exactly once.
        const QString script = QString::fromUtf8(
            TestSupport::readFile(AudioLoopback::userDefaultPaPath(configHome.path())));
        QCOMPARE(activeLinesWith(script, QStringLiteral("source_name=virtual-audio-capturer")), 1);
        QVERIFY(script.startsWith(QStringLiteral(".include /etc/pulse/default.pa")));
    }

    // The user switches the default output (a headset) while the program
    // runs: the next recording of system sound carries the headset's sound,
    // not the old output's.
    void recordingFollowsTheDefaultOutput() {
        if (!PrivatePulse::available() || !TestSupport::haveDesktop())
            QSKIP("needs the test desktop, pulseaudio, pactl and sox");
        PrivatePulse server;
        QVERIFY(startWithHeadset(server));

        QVERIFY(recordedTone(440, 660));
        // The server moves the playing sounds along to the new default: the
        // old output falls silent, and a source left on it would record nothing.
        server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("headset")});
        QVERIFY(recordedTone(660, 1000));
        QCOMPARE(server.sourceCount(kName), 1);
        // The 440 Hz sound moved back where it was: the headset alone carries
        // 660 Hz, and the recording stays with the default output.
        const QString input = toneInput(server, 440);
        QVERIFY(!input.isEmpty());
        server.pactl({QStringLiteral("move-sink-input"), input, QStringLiteral("speakers")});
        QVERIFY(recordedTone(660, 440));
        // And back (both sounds move along to the speakers).
        server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
        QVERIFY(recordedTone(440, 1000));
        QVERIFY(recordedTone(660, 1000));
        pulse.useForThisProcess(); // the other tests' server again
    }

    // The switch made while recording: the same segment goes on with the new
    // output's sound at once, its stream never broken.
    void recordingFollowsASwitchWhileRecording() {
        if (!PrivatePulse::available() || !TestSupport::haveDesktop())
            QSKIP("needs the test desktop, pulseaudio, pactl and sox");
        PrivatePulse server;
        QVERIFY(startWithHeadset(server));

        QTemporaryDir out;
        ScreenFloating bar;
        QSignalSpy done(&bar, &ScreenFloating::sig_recordDone);
        startSmallRecording(bar, out.path());
        QVERIFY(waitFor([&] { return QFileInfo(bar.segmentList().value(0)).size() > 0; }, 10000));
        QTest::qWait(2000);
        QVERIFY(headsetBecomesDefault(server));
        QTest::qWait(3000);
        bar.stopRecord();
        QVERIFY(waitFor([&] { return done.count() == 1; }, 15000));
        const QStringList segments = done.first().first().toStringList();
        QCOMPARE(segments.size(), 1);
        const double length = MediaProbe::duration(segments.first());
        QVERIFY2(length > 4.5, qPrintable(QString::number(length)));
        QVERIFY(holdsTone(segments.first(), 440, 660, 0.5, 1.8));
        QVERIFY(holdsTone(segments.first(), 660, 440, length - 1.5, length - 0.3));
        // The encoder's stream went on: the sound lasts as long as the picture.
        const MediaProbe::Streams streams = MediaProbe::streamDurations(segments.first());
        QVERIFY2(
            qAbs(streams.video - streams.audio) < 0.1,
            qPrintable(
                QStringLiteral("picture %1 s, sound %2 s").arg(streams.video).arg(streams.audio)));
        pulse.useForThisProcess(); // the other tests' server again
    }

    // The switch made during a pause: the continued segment carries the new
    // output's sound. A continue asks the server again only when its outputs
    // changed; a recording's own streams coming and going are no change.
    void continueFollowsASwitchMadeWhilePaused() {
        if (!PrivatePulse::available() || !TestSupport::haveDesktop())
            QSKIP("needs the test desktop, pulseaudio, pactl and sox");
        PrivatePulse server;
        QVERIFY(startWithHeadset(server));

        DefaultOutputWatch watch;
        watch.start();
        QVERIFY(watch.takeChange()); // the first look
        QTest::qWait(300);           // listening

        QTemporaryDir out;
        ScreenFloating bar;
        QSignalSpy done(&bar, &ScreenFloating::sig_recordDone);
        startSmallRecording(bar, out.path());
        QVERIFY(waitFor([&] { return QFileInfo(bar.segmentList().value(0)).size() > 0; }, 10000));
        QTest::qWait(1500);
        bar.on_btn_pause_clicked();
        QVERIFY(waitFor([&] { return bar.recordState() == StatePaused; }, 10000));
        QVERIFY2(!watch.takeChange(), "a segment's own sound streams were taken for a change");

        QVERIFY(headsetBecomesDefault(server));
        QVERIFY(waitFor([&] { return watch.takeChange(); }, 5000));

        bar.on_btn_continue_clicked();
        QVERIFY(waitFor([&] { return QFileInfo(bar.segmentList().value(1)).size() > 0; }, 10000));
        QTest::qWait(2000);
        bar.stopRecord();
        QVERIFY(waitFor([&] { return done.count() == 1; }, 15000));
        const QStringList segments = done.first().first().toStringList();
        QCOMPARE(segments.size(), 2);
        QVERIFY(holdsTone(segments.at(0), 440, 660));
        QVERIFY(holdsTone(segments.at(1), 660, 440));
        pulse.useForThisProcess(); // the other tests' server again
    }

    void persistedScriptMakesTheSourceAtServerStart() {
        if (!PrivatePulse::available())
            QSKIP("pulseaudio, pactl or sox missing");
        // A fresh server running what the user's script adds after the system
        // part: the source exists as soon as the server is up.
        QString added = AudioLoopback::userDefaultPa(QString());
        added = added.mid(added.indexOf(QLatin1Char('\n')) + 1);
        PrivatePulse nextLogin;
        QVERIFY(nextLogin.start(added));
        QCOMPARE(nextLogin.sourceCount(kName), 1);
        const QString sources =
            nextLogin.pactl({QStringLiteral("list"), QStringLiteral("sources")});
        QVERIFY2(sources.contains(QStringLiteral("speakers.monitor")), qPrintable(sources));
    }

    void userScriptIsAppendedOnce() {
        QTemporaryDir home;
        const QString path = AudioLoopback::userDefaultPaPath(home.path());
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray own = ".include /etc/pulse/default.pa\nload-module module-echo-cancel\n";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(own);
        f.close();
        QVERIFY(AudioLoopback::persist(false, home.path()));
        QVERIFY(AudioLoopback::persist(false, home.path()));
        const QByteArray now = TestSupport::readFile(path);
        QVERIFY(now.startsWith(own));
        QCOMPARE(activeLinesWith(QString::fromUtf8(now),
                                 QStringLiteral("source_name=virtual-audio-capturer")),
                 1);

        // PipeWire gets its own snippet, written once and left alone after.
        QVERIFY(AudioLoopback::persist(true, home.path()));
        QVERIFY(AudioLoopback::persist(true, home.path()));
        QCOMPARE(QString::fromUtf8(
                     TestSupport::readFile(AudioLoopback::pipeWireSnippetPath(home.path()))),
                 AudioLoopback::pipeWireSnippet());
    }

    void noServerReportsFailure() {
        QTemporaryDir nowhere;
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", ("unix:" + nowhere.filePath(QStringLiteral("none"))).toUtf8());
        QElapsedTimer timer;
        timer.start();
        const bool ok = AudioLoopback::registerAudioFilter(false);
        qputenv("PULSE_SERVER", saved);
        QVERIFY(!ok);
        QVERIFY(timer.elapsed() < 10000);
    }
};

QTEST_MAIN(TestLoopback)
#include "test_loopback.moc"
