#pragma once

// A pulse sound server of one test's own: a null output "speakers" (the
// default) playing a 440 Hz tone, and nothing else unless the test adds lines
// to its start-up script or more tones. Stopped (with its tones) when the
// object ends. PulseAudio, or PipeWire with its pulse server (PrivatePipeWire)
// when the test runs with VRN_SOUND_SERVER=pipewire: the same test then
// shows the same behaviour on both.
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "PrivatePipeWire.h"

class PrivatePulse {
public:
    PrivatePulse() {
        if (underPipeWire())
            pipeWire = std::make_unique<PrivatePipeWire>();
    }
    ~PrivatePulse() { stop(); }

    // Whether the tests run under PipeWire (VRN_SOUND_SERVER=pipewire).
    static bool underPipeWire() {
        return qEnvironmentVariable("VRN_SOUND_SERVER") == QLatin1String("pipewire");
    }

    static bool available() {
        if (underPipeWire())
            return PrivatePipeWire::available();
        return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
    }

    // extraScript: more lines of the server's start-up script.
    bool start(const QString &extraScript = QString()) {
        if (pipeWire)
            return pipeWire->start(extraScript);
        if (!dir.isValid())
            return false;
        QDir().mkpath(dir.filePath(QStringLiteral("run")));
        QDir().mkpath(dir.filePath(QStringLiteral("state")));
        socket = dir.filePath(QStringLiteral("run/native"));
        writeText(dir.filePath(QStringLiteral("client.conf")), "autospawn = no\n");
        script = extraScript;
        return launch(QString(), true);
    }

    // The user logs out and in again: the server stops (the tones with it)
    // and starts with the state it kept, its start script and then what the
    // program added to the user's script in `configHome` (the system script
    // it includes is left out: this server has no hardware). The 440 Hz
    // tone plays again unless `tone` is false; other tones do not.
    bool nextLogin(const QString &configHome, bool tone = true) {
        if (pipeWire)
            return pipeWire->nextLogin(configHome, tone);
        stop();
        QFile user(configHome + QStringLiteral("/pulse/default.pa"));
        QString added;
        if (user.open(QIODevice::ReadOnly)) {
            for (const QString &line : QString::fromUtf8(user.readAll()).split(QLatin1Char('\n')))
                if (!line.trimmed().startsWith(QLatin1String(".include")))
                    added += line + QLatin1Char('\n');
        }
        return launch(added, tone);
    }

    // Number of nodes of that name (sources, as PipeWire counts them also
    // when its pulse server hides one).
    int nodeCount(const QString &name) const {
        return pipeWire ? pipeWire->nodeCount(name) : sourceCount(name);
    }

    // Runs one of PipeWire's own tools against the server; empty under PulseAudio.
    QString run(const QString &program, const QStringList &arguments) const {
        return pipeWire ? pipeWire->run(program, arguments) : QString();
    }

    // The session manager's memory of streams; empty under PulseAudio.
    QString rememberedStreams() const {
        return pipeWire ? pipeWire->rememberedStreams() : QString();
    }

    // Plays an endless sine of `hertz` into `sink` (a sink the script made);
    // with no sink, into the default output, following it when it changes.
    bool playTone(int hertz, const QString &sink) {
        if (pipeWire)
            return pipeWire->playTone(hertz, sink);
        auto *generator = new QProcess;
        auto *player = new QProcess;
        extraTones << player << generator;
        return startTone(*generator, *player, hertz, sink);
    }

    void stop() {
        if (pipeWire) {
            pipeWire->stop();
            return;
        }
        QList<QProcess *> processes = extraTones;
        processes << &pacat << &sox << &daemon;
        for (QProcess *p : processes)
            endProcess(p);
        qDeleteAll(extraTones);
        extraTones.clear();
    }

    QString server() const {
        return pipeWire ? pipeWire->server() : QStringLiteral("unix:") + socket;
    }

    QProcessEnvironment environment() const {
        if (pipeWire)
            return pipeWire->environment();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), server());
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"),
                   dir.filePath(QStringLiteral("client.conf")));
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), dir.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        return env;
    }

    // Makes every later client of this process (pactl, ffmpeg) talk to this server.
    void useForThisProcess() const {
        if (pipeWire) {
            pipeWire->useForThisProcess();
            return;
        }
        qputenv("PULSE_SERVER", server().toUtf8());
        qputenv("PULSE_CLIENTCONFIG", dir.filePath(QStringLiteral("client.conf")).toUtf8());
    }

    QString pactl(const QStringList &arguments, bool *ok = nullptr) const {
        if (pipeWire)
            return pipeWire->pactl(arguments, ok);
        return SoundServerClient::run(environment(), QStringLiteral("pactl"), arguments, ok);
    }

    // Number of sources of that name.
    int sourceCount(const QString &name) const {
        return SoundServerClient::countNamed(
            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}),
            name);
    }

private:
    bool launch(const QString &userScript, bool tone) {
        writeText(
            dir.filePath(QStringLiteral("default.pa")),
            QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                           "load-module module-null-sink sink_name=speakers\n"
                           "set-default-sink speakers\n")
                    .arg(socket)
                    .toUtf8() +
                script.toUtf8() + "\n" + userScript.toUtf8());
        QProcessEnvironment daemonEnv = environment();
        // Not on any session bus: another server there already owns the name.
        daemonEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                         QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
        daemonEnv.remove(QStringLiteral("DISPLAY"));
        daemon.setProcessEnvironment(daemonEnv);
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.setStandardOutputFile(QProcess::nullDevice());
        daemon.start(QStringLiteral("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("-F"),
                      dir.filePath(QStringLiteral("default.pa")), QStringLiteral("--daemonize=no"),
                      QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                      QStringLiteral("--system=no"), QStringLiteral("--log-level=error")});
        if (!daemon.waitForStarted())
            return false;
        for (int i = 0; i < 100; ++i) {
            bool ok = false;
            pactl({QStringLiteral("info")}, &ok);
            if (ok)
                return !tone || startTone();
            if (daemon.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(50);
        }
        return false;
    }

    static void writeText(const QString &path, const QByteArray &bytes) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    }

    bool startTone() { return startTone(sox, pacat, 440, QStringLiteral("speakers")); }

    bool startTone(QProcess &generator, QProcess &player, int hertz, const QString &sink) {
        generator.setStandardOutputProcess(&player);
        generator.setStandardErrorFile(QProcess::nullDevice());
        player.setProcessEnvironment(environment());
        player.setStandardOutputFile(QProcess::nullDevice());
        QStringList arguments{QStringLiteral("--latency-msec=20"), QStringLiteral("--format=s16le"),
                              QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                              QStringLiteral("--client-name=tone-%1").arg(hertz)};
        if (!sink.isEmpty())
            arguments.prepend(QStringLiteral("--device=") + sink);
        generator.start(QStringLiteral("sox"),
                        {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-t"),
                         QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("44100"),
                         QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                         QStringLiteral("16"), QStringLiteral("-e"),
                         QStringLiteral("signed-integer"), QStringLiteral("-"),
                         QStringLiteral("synth"), QStringLiteral("3600"), QStringLiteral("sine"),
                         QString::number(hertz), QStringLiteral("vol"), QStringLiteral("0.5")});
        player.start(QStringLiteral("pacat"), arguments);
        return generator.waitForStarted() && player.waitForStarted();
    }

    std::unique_ptr<PrivatePipeWire> pipeWire;
    QTemporaryDir dir;
    QString socket;
    QString script;
    QProcess daemon;
    QProcess sox;
    QProcess pacat;
    QList<QProcess *> extraTones;
};
