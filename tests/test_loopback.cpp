// The system-sound source "virtual-audio-capturer": registration against a
// real PulseAudio of the test's own (started without the source), what it
// leaves for the next login, and that a recording follows the default output
// when the user switches it. The readers of pactl's answers are tested
// without a desktop in test_platform_rules.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtMath>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "MediaProbe.h"
#include "PrivatePulse.h"
#include "TestSupport.h"
#include "TextLines.h"
#include "WaitFor.h"
#include "platform/AudioLoopback.h"
#include "platform/CommandOutput.h"
#include "platform/DefaultOutputWatch.h"
#include "recorder/EncoderDialect.h"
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

// A recording's sound, mono 16-bit at `rate`.
QByteArray decodedSound(const QString &file, int rate) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                  QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"),
                  QStringLiteral("-ar"), QString::number(rate), QStringLiteral("-f"),
                  QStringLiteral("s16le"), QStringLiteral("-")});
    ffmpeg.waitForFinished(15000);
    return ffmpeg.readAllStandardOutput();
}

// The longest stretch in which a recording of one steady tone falls silent:
// 1 ms windows whose peak stays under a tenth of the tone's usual peak. The
// first half second (the sound server starting) and the last 0.3 s are left
// out. Its length in milliseconds (-1: too short to tell), and where it ends.
struct Silence {
    int ms = -1;
    double endsAt = 0;
};
Silence longestSilence(const QString &file) {
    const int rate = 16000;
    const int window = rate / 1000;
    const QByteArray pcm = decodedSound(file, rate);
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int n = pcm.size() / 2;
    QVector<int> peaks;
    for (int at = 0; at + window <= n; at += window) {
        int peak = 0;
        for (int i = at; i < at + window; ++i)
            peak = qMax(peak, qAbs(int(samples[i])));
        peaks << peak;
    }
    const int from = 500, to = peaks.size() - 300;
    if (to - from < 1000)
        return Silence();
    QVector<int> sorted = peaks.mid(from, to - from);
    std::sort(sorted.begin(), sorted.end());
    const int quiet = sorted.at(sorted.size() / 2) / 10;
    Silence longest;
    longest.ms = 0;
    int run = 0;
    for (int i = from; i < to; ++i) {
        run = peaks.at(i) < quiet ? run + 1 : 0;
        if (run > longest.ms) {
            longest.ms = run;
            longest.endsAt = (i + 1) / 1000.0;
        }
    }
    return longest;
}

const QString kName = QStringLiteral("virtual-audio-capturer");
// The longest gap a switch of the default output may leave in the sound.
constexpr int kLongestHoleMs = 40;
} // namespace

class TestLoopback : public QObject {
    Q_OBJECT

private:
    QTemporaryDir configHome;
    QTemporaryDir recordings;
    PrivatePulse pulse;
    double duringAt = 0; // seconds from the encoder's start to the last `during`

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

    // How much of the tone of `hertz` its player has queued ahead in the
    // server (microseconds); -1 while it is not playing.
    static qint64 toneQueued(const PrivatePulse &server, int hertz) {
        qint64 queued = -1;
        bool inTone = false;
        const QStringList lines =
            server.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).split('\n');
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("Sink Input #"))) {
                inTone = false;
                queued = -1;
            } else if (line.contains(QStringLiteral("application.name = \"tone-%1\"").arg(hertz))) {
                inTone = true;
            } else if (line.trimmed().startsWith(QLatin1String("Buffer Latency:")))
                queued = line.trimmed().section(QLatin1Char(' '), 2, 2).toLongLong();
            if (inTone && queued >= 0)
                return queued;
        }
        return -1;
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

    // The output the tone of `hertz` plays into now; empty when it does not play.
    static QString toneSink(const PrivatePulse &server, int hertz) {
        const QString input = toneInput(server, hertz);
        QString sinkIndex;
        for (const QString &line : server
                                       .pactl({QStringLiteral("list"), QStringLiteral("short"),
                                               QStringLiteral("sink-inputs")})
                                       .split(QLatin1Char('\n')))
            if (!input.isEmpty() && line.section(QLatin1Char('\t'), 0, 0) == input)
                sinkIndex = line.section(QLatin1Char('\t'), 1, 1);
        for (const QString &line :
             server
                 .pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
                 .split(QLatin1Char('\n')))
            if (!sinkIndex.isEmpty() && line.section(QLatin1Char('\t'), 0, 0) == sinkIndex)
                return line.section(QLatin1Char('\t'), 1, 1);
        return QString();
    }

    // Puts the tone of `hertz` on `sink` and waits until it stays there: the
    // session manager moves playing sounds to a new default output a moment
    // after the switch, and under PipeWire that move could come after this
    // one and undo it (the recording then rightly held both tones).
    static bool placeTone(const PrivatePulse &server, int hertz, const QString &sink) {
        QElapsedTimer stayed;
        return waitFor(
            [&] {
                if (toneSink(server, hertz) != sink) {
                    server.pactl(
                        {QStringLiteral("move-sink-input"), toneInput(server, hertz), sink});
                    stayed.invalidate();
                    return false;
                }
                if (!stayed.isValid())
                    stayed.start();
                return stayed.elapsed() >= 300;
            },
            5000);
    }

    // The headset becomes the default output. The server moves the playing
    // sounds along; the 440 Hz one goes back to the speakers, which a
    // recording that stayed there would go on recording.
    static bool headsetBecomesDefault(PrivatePulse &server) {
        server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("headset")});
        waitFor([&] { return toneSink(server, 440) == QLatin1String("headset"); }, 2000);
        return placeTone(server, 440, QStringLiteral("speakers"));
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

    // Records system sound with the floating bar: `firstMs` after the file
    // has begun `during` runs, then the recording goes on for `thenMs`. The
    // segment, kept until the test ends; empty when the recording failed.
    QString recordSegment(int firstMs, const std::function<void()> &during = {}, int thenMs = 0) {
        ScreenFloating bar;
        QSignalSpy done(&bar, &ScreenFloating::sig_recordDone);
        startSmallRecording(bar, recordings.path());
        QElapsedTimer sinceStart;
        sinceStart.start();
        const QString segment = bar.segmentList().value(0);
        if (!waitFor([&] { return QFileInfo(segment).size() > 0; }, 10000))
            return QString();
        QTest::qWait(firstMs);
        if (during) {
            duringAt = sinceStart.elapsed() / 1000.0;
            during();
            QTest::qWait(thenMs);
        }
        bar.stopRecord();
        if (!waitFor([&] { return done.count() == 1; }, 15000))
            return QString();
        const QStringList segments = done.first().first().toStringList();
        return segments.size() == 1 ? segments.first() : QString();
    }

    // The tone of `hertz` falls silent (it still plays, as a muted sound does).
    static bool muteTone(const PrivatePulse &server, int hertz) {
        // A player started a moment ago (at a login) connects within a while.
        QString input;
        waitFor([&] { return !(input = toneInput(server, hertz)).isEmpty(); }, 5000);
        bool ok = false;
        if (!input.isEmpty())
            server.pactl({QStringLiteral("set-sink-input-mute"), input, QStringLiteral("1")}, &ok);
        return ok;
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
        // Whole samples of two bytes: from an odd byte on, it would be noise.
        const int first = int(from * 8000) * 2;
        const QByteArray pcm =
            decodedSound(segment, 8000).mid(first, to > 1e8 ? -1 : int(to * 8000) * 2 - first);
        const double atLoud = tonePower(pcm, 8000, loud), atQuiet = tonePower(pcm, 8000, quiet);
        qInfo("%d Hz: %g, %d Hz: %g over %d samples", loud, atLoud, quiet, atQuiet,
              int(pcm.size() / 2));
        // Loud, not just louder than a silence.
        return pcm.size() > 8000 && atLoud > 1e12 && atLoud > 100 * atQuiet;
    }

    // The number the server gave the source.
    QString sourceIndex() {
        for (const QString &line : pulse
                                       .pactl({QStringLiteral("list"), QStringLiteral("short"),
                                               QStringLiteral("sources")})
                                       .split(QLatin1Char('\n')))
            if (line.section(QLatin1Char('\t'), 1, 1) == kName)
                return line.section(QLatin1Char('\t'), 0, 0);
        return QString();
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
            CommandOutput::collect(EncoderDialect::native().listDevicesCommand());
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

        // Registering again changes nothing; force replaces the source by a
        // new one (pipewire-pulse gives the new module the old one's number).
        const QString module = sourceModuleIndex();
        const QString source = sourceIndex();
        QVERIFY(AudioLoopback::registerAudioFilter(false));
        QCOMPARE(pulse.sourceCount(kName), 1);
        QCOMPARE(sourceModuleIndex(), module);
        QCOMPARE(sourceIndex(), source);
        QVERIFY(AudioLoopback::registerAudioFilter(true));
        QCOMPARE(pulse.sourceCount(kName), 1);
        QVERIFY(sourceIndex() != source);
        QVERIFY(!sourceModuleIndex().contains(QLatin1String("modules")));

        if (PrivatePulse::underPipeWire()) {
            // The next login: PipeWire's configuration holds the loopback.
            QCOMPARE(QString::fromUtf8(TestSupport::readFile(
                         AudioLoopback::pipeWireSnippetPath(configHome.path()))),
                     AudioLoopback::pipeWireSnippet());
            return;
        }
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
        QVERIFY(placeTone(server, 440, QStringLiteral("speakers")));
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

    // The user switches the default output while recording: one steady tone,
    // moved along by the server, goes on in the file with no hole longer than
    // a moment, whether the program made the source now or the user's
    // configuration made it at the login.
    void switchWhileRecordingLeavesNoHole_data() {
        QTest::addColumn<bool>("fromLogin");
        QTest::newRow("source made now") << false;
        QTest::newRow("source made at the login") << true;
    }
    void switchWhileRecordingLeavesNoHole() {
        QFETCH(bool, fromLogin);
        if (!PrivatePulse::available() || !TestSupport::haveDesktop())
            QSKIP("needs the test desktop and a private sound server");
        PrivatePulse server;
        QVERIFY(server.start(QStringLiteral("load-module module-null-sink sink_name=headset")));
        server.useForThisProcess();
        QVERIFY(AudioLoopback::registerAudioFilter(false));
        if (fromLogin)
            QVERIFY(server.nextLogin(configHome.path()));
        // The speakers' own tone is muted: the one that sounds goes wherever
        // the default output is.
        QVERIFY(muteTone(server, 440));
        QVERIFY(server.playTone(550, QString()));
        QVERIFY(waitFor([&] { return server.sourceCount(kName) == 1; }, 5000));
        // A new player first queues about 2 s of sound, which then plays out
        // with a gap of its own: the recording starts once the queue is short.
        QVERIFY(waitFor(
            [&] {
                const qint64 queued = toneQueued(server, 550);
                return queued >= 0 && queued < 100000;
            },
            10000));

        const QString segment = recordSegment(
            1500,
            [&] {
                server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("headset")});
            },
            1500);
        QVERIFY(!segment.isEmpty());
        const Silence hole = longestSilence(segment);
        // The encoder takes a moment to start capturing: in the file the
        // switch comes a little before the time it was made at.
        const QString told = QStringLiteral("a hole of %1 ms ending at %2 s (switched %3 s "
                                            "after the encoder started)")
                                 .arg(hole.ms)
                                 .arg(hole.endsAt)
                                 .arg(duringAt);
        qInfo("%s", qPrintable(told));
        QVERIFY2(hole.ms >= 0 && hole.ms <= kLongestHoleMs, qPrintable(told));
        const double length = MediaProbe::duration(segment);
        QVERIFY(holdsTone(segment, 550, 440, length - 1.0, length - 0.3));
        pulse.useForThisProcess(); // the other tests' server again
    }

    // A recording in which the user switched to the headset; then the next
    // login, with the speakers as the default: the system sound is the
    // speakers' from the first moment to the last, from one source of that
    // name. (PipeWire's session manager remembers streams moved by a client
    // and would hold such a stream on the headset at every login.)
    void nextLoginAfterASwitchRecordsTheDefaultOutput() {
        if (!PrivatePulse::available() || !TestSupport::haveDesktop())
            QSKIP("needs the test desktop and a private sound server");
        PrivatePulse server;
        QString script = QStringLiteral("load-module module-null-sink sink_name=headset");
        // A desktop's PulseAudio remembers the devices of streams as well.
        if (!PrivatePulse::underPipeWire())
            script += QStringLiteral("\nload-module module-stream-restore");
        QVERIFY(server.start(script));
        QVERIFY(server.playTone(660, QStringLiteral("headset")));
        server.useForThisProcess();
        QVERIFY(AudioLoopback::registerAudioFilter(false));
        const QString switched = recordSegment(
            1500, [&] { headsetBecomesDefault(server); }, 2500);
        QVERIFY(!switched.isEmpty());
        const double length = MediaProbe::duration(switched);
        QVERIFY(holdsTone(switched, 660, 440, length - 1.2, length - 0.3));

        QVERIFY(server.nextLogin(configHome.path()));
        server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
        // The session manager moves playing sounds to a new default output,
        // a tone started for the headset just before the switch too: the
        // speakers then really played both. It is put back on the headset.
        QVERIFY(server.playTone(660, QStringLiteral("headset")));
        QVERIFY(placeTone(server, 660, QStringLiteral("headset")));
        // The user starts a recording a while after the login.
        QVERIFY(waitFor([&] { return server.sourceCount(kName) > 0; }, 5000));
        QTest::qWait(500);
        const QString next = recordSegment(3000);
        QVERIFY(!next.isEmpty());
        QVERIFY(holdsTone(next, 440, 660, 0.3, 1.5));
        QVERIFY(holdsTone(next, 440, 660, 1.5));
        QCOMPARE(server.sourceCount(kName), 1);
        QCOMPARE(server.nodeCount(kName), 1);
        pulse.useForThisProcess(); // the other tests' server again
    }

    // A login at which nothing has played yet (no real output ready): the
    // source from the user's configuration is there for the program to see,
    // and the program does not make a second one of the same name. An
    // earlier version's PipeWire snippet (no channels) hid its source until
    // something ran it; a start of this version leaves one source all the same.
    void loginBeforeAnySoundMakesOneSource_data() {
        QTest::addColumn<QString>("snippet"); // written over the program's own, when set
        QTest::newRow("this version's configuration") << QString();
        QTest::newRow("an earlier version's PipeWire snippet")
            << QStringLiteral("context.modules = [\n"
                              "    { name = libpipewire-module-loopback\n"
                              "      args = {\n"
                              "          node.description = \"virtual-audio-capturer\"\n"
                              "          capture.props = {\n"
                              "              node.name = \"virtual-audio-capturer.capture\"\n"
                              "              stream.capture.sink = true\n"
                              "              node.passive = true\n"
                              "          }\n"
                              "          playback.props = {\n"
                              "              node.name = \"virtual-audio-capturer\"\n"
                              "              media.class = \"Audio/Source\"\n"
                              "          }\n"
                              "      }\n"
                              "      flags = [ ifexists nofail ]\n"
                              "    }\n"
                              "]\n");
    }
    void loginBeforeAnySoundMakesOneSource() {
        QFETCH(QString, snippet);
        if (!PrivatePulse::available() || !TestSupport::haveDesktop())
            QSKIP("needs the test desktop and a private sound server");
        if (!snippet.isEmpty() && !PrivatePulse::underPipeWire())
            QSKIP("PipeWire's configuration");
        PrivatePulse server;
        QVERIFY(server.start());
        server.useForThisProcess();
        QVERIFY(AudioLoopback::registerAudioFilter(false));
        if (!snippet.isEmpty()) {
            QFile file(AudioLoopback::pipeWireSnippetPath(configHome.path()));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(snippet.toUtf8());
        }
        QVERIFY(server.nextLogin(configHome.path(), false));
        // The program starts and registers the source, as at every start.
        QVERIFY(AudioLoopback::registerAudioFilter(false));
        QVERIFY(server.playTone(440, QStringLiteral("speakers")));
        QTest::qWait(1000);
        QCOMPARE(server.nodeCount(kName), 1);
        QCOMPARE(server.sourceCount(kName), 1);
        const QString segment = recordSegment(2000);
        QVERIFY(!segment.isEmpty());
        QVERIFY(holdsTone(segment, 440, 1000));
        pulse.useForThisProcess(); // the other tests' server again
    }

    void persistedScriptMakesTheSourceAtServerStart() {
        if (!PrivatePulse::available())
            QSKIP("pulseaudio, pactl or sox missing");
        if (PrivatePulse::underPipeWire())
            QSKIP("PulseAudio's script (PipeWire's next login is in the tests above)");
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
