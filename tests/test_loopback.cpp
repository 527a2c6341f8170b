// The system-sound source "virtual-audio-capturer": registration against a
// real PulseAudio of the test's own (started without the source), what it
// leaves for the next login, that a recording follows the default output when
// the user switches it, and the small readers of pactl's answers. Also
// the sound settings launcher and the Wayland check, which decide from the
// same kind of desktop facts.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtMath>
#include <QtTest>

#include "PrivatePulse.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "platform/AudioLoopback.h"
#include "platform/DisplaySession.h"
#include "platform/SoundSettings.h"
#include "recorder/EncoderDialect.h"
#include "recorder/FFmpegProcess.h"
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

int lineCount(const QString &text, const QString &needle) {
    int n = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (line.contains(needle) && !line.trimmed().startsWith(QLatin1Char('#')))
            ++n;
    return n;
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

    // Records system sound with the floating bar for a moment; true when the
    // sound holds `loud` far above `quiet`.
    bool recordedTone(int loud, int quiet) {
        QTemporaryDir out;
        ScreenFloating bar;
        QSignalSpy done(&bar, &ScreenFloating::sig_recordDone);
        bar.setTempDir(out.path());
        bar.setRecordRegion(QRect(0, 0, 160, 120));
        bar.setOutputFormat(0);
        bar.setAudioMode(0);
        bar.setQuality(0);
        bar.on_btn_start_clicked();
        const QString segment = bar.segmentList().value(0);
        if (!waitFor([&] { return QFileInfo(segment).size() > 0; }, 10000))
            return false;
        QTest::qWait(2000);
        bar.stopRecord();
        if (!waitFor([&] { return done.count() == 1; }, 15000))
            return false;
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), segment,
                      QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"),
                      QStringLiteral("-ar"), QStringLiteral("8000"), QStringLiteral("-f"),
                      QStringLiteral("s16le"), QStringLiteral("-")});
        ffmpeg.waitForFinished(15000);
        const QByteArray pcm = ffmpeg.readAllStandardOutput().mid(8000); // skip half a second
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

    // --- readers of pactl's answers

    void readers() {
        const QString info =
            QStringLiteral("Server String: /run/user/1000/pulse/native\n"
                           "Server Name: PulseAudio (on PipeWire 0.3.65)\n"
                           "Default Sink: alsa_output.pci-0000_00_1f.3.analog-stereo\n"
                           "Default Source: alsa_input.pci-0000_00_1f.3.analog-stereo\n");
        QCOMPARE(AudioLoopback::defaultSink(info),
                 QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo"));
        QVERIFY(AudioLoopback::isPipeWire(info));
        QVERIFY(!AudioLoopback::isPipeWire(
            QStringLiteral("Server Name: pulseaudio\nDefault Sink: speakers\n")));
        QCOMPARE(AudioLoopback::defaultSink(QStringLiteral("Server Name: pulseaudio\n")),
                 QString());

        const QString sources =
            QStringLiteral("1\tspeakers.monitor\tmodule-null-sink.c\ts16le 2ch 44100Hz\tIDLE\n"
                           "2\tvirtual-audio-capturer.monitor\tmodule-null-sink.c\ts16le\tIDLE\n");
        QVERIFY(!AudioLoopback::listsSource(sources)); // a look-alike name is not the source
        QVERIFY(AudioLoopback::listsSource(
            sources +
            QStringLiteral("7\tvirtual-audio-capturer\tmodule-remap-source.c\ts16le\tIDLE\n")));

        const QString modules = QStringLiteral(
            "6\tmodule-null-sink\tsink_name=speakers\n"
            "9\tmodule-remap-source\tmaster=speakers.monitor source_name=virtual-audio-capturer "
            "source_properties=device.description=virtual-audio-capturer\n"
            "10\tmodule-remap-source\tsource_name=virtual-audio-capturer-2 master=x\n"
            "12\tmodule-remap-source\tsource_name=\"virtual-audio-capturer\" "
            "master=@DEFAULT_MONITOR@\n"
            "536870913\tmodule-remap-source\tsource_name=virtual-audio-capturer\n");
        QCOMPARE(AudioLoopback::sourceModules(modules), (QList<int>{9, 12, 536870913}));
    }

    void followPlan_data() {
        QTest::addColumn<QString>("defaultSink");
        QTest::addColumn<QString>("modules");
        QTest::addColumn<QString>("sources");
        QTest::addColumn<int>("action");
        QTest::addColumn<QList<int>>("unload");
        const QString nullSinks = QStringLiteral("1\tmodule-null-sink\tsink_name=speakers\n"
                                                 "2\tmodule-null-sink\tsink_name=headset\n");
        const QString ours =
            QStringLiteral("9\tmodule-remap-source\tmaster=%1 source_name=virtual-audio-capturer "
                           "source_properties=device.description=virtual-audio-capturer\n");
        const QString speakersMonitor =
            QStringLiteral("Source #0\n\tName: speakers.monitor\n\tOwner Module: 1\n"
                           "\tProperties:\n\t\tdevice.class = \"monitor\"\n");
        // PulseAudio names what a remap records in a property of the source.
        const QString remap = QStringLiteral("Source #7\n\tName: virtual-audio-capturer\n"
                                             "\tDriver: module-remap-source.c\n\tOwner Module: %1\n"
                                             "\tProperties:\n\t\tdevice.master_device = \"%2\"\n"
                                             "\t\tdevice.class = \"filter\"\n");
        // pipewire-pulse shows no such property; the module's arguments say it.
        const QString pipeWireRemap =
            QStringLiteral("Source #71\n\tName: virtual-audio-capturer\n\tOwner Module: 9\n"
                           "\tProperties:\n\t\tmedia.class = \"Audio/Source\"\n");
        // PipeWire's own loopback (the next-login snippet) follows the default itself.
        const QString nativeLoopback =
            QStringLiteral("Source #80\n\tName: virtual-audio-capturer\n\tOwner Module: n/a\n"
                           "\tProperties:\n\t\tnode.name = \"virtual-audio-capturer\"\n");
        using P = AudioLoopback::FollowPlan;
        QTest::newRow("on the default") << "speakers" << nullSinks + ours.arg("speakers.monitor")
                                        << speakersMonitor + remap.arg(9).arg("speakers.monitor")
                                        << int(P::Keep) << QList<int>{};
        QTest::newRow("default switched") << "headset" << nullSinks + ours.arg("speakers.monitor")
                                          << speakersMonitor + remap.arg(9).arg("speakers.monitor")
                                          << int(P::Repoint) << QList<int>{9};
        QTest::newRow("login script's remap, default switched")
            << "headset" << nullSinks + ours.arg("@DEFAULT_MONITOR@")
            << remap.arg(9).arg("speakers.monitor") << int(P::Repoint) << QList<int>{9};
        QTest::newRow("pipewire-pulse remap, default switched")
            << "alsa_output.hdmi" << ours.arg("alsa_output.analog.monitor") << pipeWireRemap
            << int(P::Repoint) << QList<int>{9};
        QTest::newRow("pipewire-pulse remap on the default")
            << "alsa_output.hdmi" << ours.arg("alsa_output.hdmi.monitor") << pipeWireRemap
            << int(P::Keep) << QList<int>{};
        QTest::newRow("pipewire loopback")
            << "alsa_output.hdmi" << QString() << nativeLoopback << int(P::Keep) << QList<int>{};
        QTest::newRow("no source")
            << "speakers" << nullSinks << speakersMonitor << int(P::Load) << QList<int>{};
        QTest::newRow("someone else's source")
            << "headset" << nullSinks << remap.arg(1).arg("speakers.monitor") << int(P::Unknown)
            << QList<int>{};
        QTest::newRow("no default output")
            << "" << nullSinks + ours.arg("speakers.monitor")
            << remap.arg(9).arg("speakers.monitor") << int(P::Unknown) << QList<int>{};
    }
    void followPlan() {
        QFETCH(QString, defaultSink);
        QFETCH(QString, modules);
        QFETCH(QString, sources);
        QFETCH(int, action);
        QFETCH(QList<int>, unload);
        const QString info = QStringLiteral("Server Name: pulseaudio\n") +
                             (defaultSink.isEmpty() ? QString()
                                                    : QStringLiteral("Default Sink: ") +
                                                          defaultSink + QLatin1Char('\n'));
        const AudioLoopback::FollowPlan plan = AudioLoopback::planFollow(info, modules, sources);
        QCOMPARE(int(plan.action), action);
        QCOMPARE(plan.unload, unload);
        if (action == AudioLoopback::FollowPlan::Repoint ||
            action == AudioLoopback::FollowPlan::Load)
            QCOMPARE(plan.master, defaultSink + ".monitor");
    }

    void userDefaultPa() {
        // No file of the user's: the system script first, then the source once.
        const QString fresh = AudioLoopback::userDefaultPa(QString());
        QVERIFY(fresh.startsWith(QStringLiteral(".include /etc/pulse/default.pa\n")));
        QCOMPARE(lineCount(fresh, QStringLiteral("source_name=virtual-audio-capturer")), 1);
        QVERIFY(fresh.contains(QStringLiteral("master=@DEFAULT_MONITOR@")));
        QCOMPARE(AudioLoopback::userDefaultPa(fresh), fresh);

        // The user's own file is kept as it is and gets the source appended once.
        const QString own =
            QStringLiteral(".include /etc/pulse/default.pa\nload-module module-echo-cancel\n"
                           "# load-module module-remap-source source_name=virtual-audio-capturer");
        const QString appended = AudioLoopback::userDefaultPa(own);
        QVERIFY(appended.startsWith(own + QLatin1Char('\n')));
        QCOMPARE(lineCount(appended, QStringLiteral("source_name=virtual-audio-capturer")), 1);
        QCOMPARE(AudioLoopback::userDefaultPa(appended), appended);
        QVERIFY(
            !AudioLoopback::userDefaultPa(QStringLiteral("")).contains(QStringLiteral(".include")));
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
        QCOMPARE(lineCount(script, QStringLiteral("source_name=virtual-audio-capturer")), 1);
        QVERIFY(script.startsWith(QStringLiteral(".include /etc/pulse/default.pa")));
    }

    // The user switches the default output (a headset) while the program
    // runs: the next recording of system sound carries the headset's sound,
    // not the old output's.
    void recordingFollowsTheDefaultOutput() {
        if (!PrivatePulse::available() || !TestSupport::haveDesktop())
            QSKIP("needs the test desktop, pulseaudio, pactl and sox");
        PrivatePulse server;
        QVERIFY(server.start(QStringLiteral("load-module module-null-sink sink_name=headset")));
        QVERIFY(server.playTone(660, QStringLiteral("headset")));
        server.useForThisProcess();
        QVERIFY(AudioLoopback::registerAudioFilter(false)); // made on "speakers"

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
        QCOMPARE(
            lineCount(QString::fromUtf8(now), QStringLiteral("source_name=virtual-audio-capturer")),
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

    // --- desktop facts

    void soundSettingsCommand_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("command");
        const QStringList gnomePanel = {QStringLiteral("gnome-control-center"),
                                        QStringLiteral("sound")};
        QTest::newRow("GNOME panel first")
            << "ubuntu:GNOME" << QStringList{"pavucontrol", "gnome-control-center"} << gnomePanel;
        QTest::newRow("GNOME without its panel")
            << "GNOME" << QStringList{"pavucontrol"} << QStringList{"pavucontrol"};
        QTest::newRow("KDE") << "KDE" << QStringList{"systemsettings5", "pavucontrol"}
                             << QStringList{"systemsettings5", "kcm_pulseaudio"};
        QTest::newRow("unknown desktop")
            << "openbox" << QStringList{"pavucontrol-qt"} << QStringList{"pavucontrol-qt"};
        QTest::newRow("no desktop")
            << "" << QStringList{"pavucontrol", "pavucontrol-qt"} << QStringList{"pavucontrol"};
        QTest::newRow("nothing installed") << "GNOME" << QStringList{} << QStringList{};
    }
    void soundSettingsCommand() {
        QFETCH(QString, desktop);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, command);
        QCOMPARE(SoundSettings::command(desktop,
                                        [&](const QString &p) { return installed.contains(p); }),
                 command);
    }

    void wayland_data() {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("X11 session") << "x11"
                                     << ""
                                     << "xcb" << false;
        QTest::newRow("Wayland session, Qt on XWayland") << "wayland"
                                                         << "wayland-0"
                                                         << "xcb" << true;
        QTest::newRow("Wayland session type only") << "wayland"
                                                   << ""
                                                   << "xcb" << true;
        QTest::newRow("Qt on Wayland") << ""
                                       << ""
                                       << "wayland" << true;
        QTest::newRow("compositor without session type") << ""
                                                         << "wayland-1"
                                                         << "xcb" << true;
        QTest::newRow("X11 session with a stray socket") << "x11"
                                                         << "wayland-0"
                                                         << "xcb" << false;
        QTest::newRow("tty") << "tty"
                             << ""
                             << "xcb" << false;
    }
    void wayland() {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, platform);
        QFETCH(bool, wayland);
        QCOMPARE(DisplaySession::isWayland(sessionType, waylandDisplay, platform), wayland);
    }
};

QTEST_MAIN(TestLoopback)
#include "test_loopback.moc"
