#pragma once

// A PipeWire sound server of one test's own, as a desktop runs it: pipewire,
// the session manager WirePlumber and the pulse server pipewire-pulse, on a
// session bus of their own, in a home of their own (nothing of systemd, the
// developer's desktop or another test). Like PrivatePulse: a null output
// "speakers" (the default) playing a 440 Hz tone, and nothing else unless
// the test adds lines to its start-up script (pulse commands, run through
// pactl) or more tones. Stopped, with its tones, when the object ends.
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "EndProcess.h"

// What both kinds of private sound server ask their clients the same way.
namespace SoundServerClient {
// Runs a client (pactl, pw-cli, ...) against a server; its standard output.
inline QString run(const QProcessEnvironment &environment, const QString &program,
                   const QStringList &arguments, bool *ok = nullptr) {
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(program, arguments);
    const bool done = p.waitForFinished(10000);
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput());
}
// How many of the lines of "pactl list short sources" name `name`.
inline int countNamed(const QString &shortList, const QString &name) {
    int n = 0;
    for (const QString &line : shortList.split(QLatin1Char('\n')))
        if (line.section(QLatin1Char('\t'), 1, 1) == name)
            ++n;
    return n;
}
} // namespace SoundServerClient

class PrivatePipeWire {
public:
    ~PrivatePipeWire() { stop(); }

    static bool available() {
        for (const char *program : {"pipewire", "wireplumber", "pipewire-pulse", "pactl", "sox",
                                    "dbus-daemon", "pw-metadata"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return false;
        return true;
    }

    // extraScript: pulse commands ("load-module module-null-sink
    // sink_name=headset"), one a line, run at every start.
    bool start(const QString &extraScript = QString()) {
        if (!dir.isValid())
            return false;
        script = extraScript;
        QDir().mkpath(path("run"));
        QFile::setPermissions(path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(confDir());
        QDir().mkpath(path("home/.local/state"));
        writeText(path("client.conf"), "autospawn = no\n");
        // The output that exists at every login.
        writeText(confDir() + QStringLiteral("/10-test-outputs.conf"),
                  "context.objects = [\n"
                  "  { factory = adapter\n"
                  "    args = { factory.name = support.null-audio-sink node.name = speakers\n"
                  "             media.class = Audio/Sink audio.position = [ FL FR ] } }\n"
                  "]\n");
        if (!login())
            return false;
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
        return startTone();
    }

    // The user logs out and in again: the servers stop (the tones with them)
    // and start with the state they kept (the session manager's memory of
    // defaults and of streams' chosen targets) and with the PipeWire
    // configuration the program left in the user's `configHome`. The start
    // script runs again and the 440 Hz tone plays again unless `tone` is
    // false; other tones do not.
    bool nextLogin(const QString &configHome, bool tone = true) {
        stop();
        const QString userDir = configHome + QStringLiteral("/pipewire/pipewire.conf.d");
        for (const QString &name : QDir(userDir).entryList({QStringLiteral("*.conf")}))
            QFile::copy(userDir + QLatin1Char('/') + name, confDir() + QLatin1Char('/') + name);
        return login() && (!tone || startTone());
    }

    // Plays an endless sine of `hertz` into `sink`; with no sink, into the
    // default output, following it when it changes.
    bool playTone(int hertz, const QString &sink) {
        auto *generator = new QProcess;
        auto *player = new QProcess;
        extraTones << player << generator;
        return startTone(*generator, *player, hertz, sink);
    }

    void stop() {
        QList<QProcess *> processes = extraTones;
        // The pulse server first: its clients see the server go, as when the
        // whole sound server dies.
        processes << &pacat << &sox << &pulseServer << &sessionManager << &daemon << &bus;
        for (QProcess *p : processes)
            endProcess(p);
        qDeleteAll(extraTones);
        extraTones.clear();
        // A server that had to be killed leaves its sockets: the next login
        // waits for new ones.
        for (const char *socket :
             {"run/bus", "run/pipewire-0", "run/pipewire-0.lock", "run/pulse/native"})
            QFile::remove(path(socket));
    }

    QString server() const { return QStringLiteral("unix:") + path("run/pulse/native"); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), server());
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), path("client.conf"));
        env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), path("run"));
        env.remove(QStringLiteral("PIPEWIRE_REMOTE"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        return env;
    }

    // Makes every later client of this process (pactl, pw-metadata, ffmpeg)
    // talk to this server.
    void useForThisProcess() const {
        qputenv("PULSE_SERVER", server().toUtf8());
        qputenv("PULSE_CLIENTCONFIG", path("client.conf").toUtf8());
        qputenv("PIPEWIRE_RUNTIME_DIR", path("run").toUtf8());
        qunsetenv("PIPEWIRE_REMOTE");
    }

    QString pactl(const QStringList &arguments, bool *ok = nullptr) const {
        const QString output = run(QStringLiteral("pactl"), arguments, ok);
        // PulseAudio has made the output the default when it answers; the
        // pulse server only passes the wish on to the session manager, which
        // takes a moment (more on a busy machine). A test goes on once it is.
        if (arguments.size() == 2 && arguments.first() == QLatin1String("set-default-sink")) {
            for (int i = 0; i < 200; ++i) {
                if (run(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed() ==
                    arguments.at(1))
                    break;
                QThread::msleep(25);
            }
        }
        return output;
    }

    // Runs one of PipeWire's own tools (pw-cli, pw-metadata) against this server.
    QString run(const QString &program, const QStringList &arguments, bool *ok = nullptr) const {
        return SoundServerClient::run(environment(), program, arguments, ok);
    }

    // Number of sources of that name.
    int sourceCount(const QString &name) const {
        return SoundServerClient::countNamed(
            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}),
            name);
    }

    // Number of PipeWire nodes of that name, also those the pulse server hides.
    int nodeCount(const QString &name) const {
        return run(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Node")})
            .count(QStringLiteral("node.name = \"") + name + QStringLiteral("\"\n"));
    }

    // The session manager's memory (WirePlumber's restore-stream file).
    QString rememberedStreams() const {
        QFile f(path("home/.local/state/wireplumber/restore-stream"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString confDir() const { return path("home/.config/pipewire/pipewire.conf.d"); }

    static void writeText(const QString &file, const QByteArray &bytes) {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    }

    QProcessEnvironment daemonEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("home/.config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), path("home/.local/state"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + path("run/bus"));
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR",
              "PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_CLIENTCONFIG"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        return env;
    }

    static bool waitUntil(const std::function<bool()> &ready, QProcess &process) {
        for (int i = 0; i < 200; ++i) {
            if (ready())
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(25);
        }
        return false;
    }

    bool startDaemon(QProcess &process, const QString &program, const QStringList &arguments) {
        process.setProcessEnvironment(daemonEnvironment());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForStarted();
    }

    // Starts the servers and runs the start script; true once the pulse
    // server names a default output.
    bool login() {
        if (!startDaemon(bus, QStringLiteral("dbus-daemon"),
                         {QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"),
                          QStringLiteral("--address=unix:path=") + path("run/bus")}) ||
            !waitUntil([&] { return QFile::exists(path("run/bus")); }, bus))
            return false;
        if (!startDaemon(daemon, QStringLiteral("pipewire"), {}) ||
            !waitUntil([&] { return QFile::exists(path("run/pipewire-0")); }, daemon))
            return false;
        if (!startDaemon(sessionManager, QStringLiteral("wireplumber"), {}) ||
            !startDaemon(pulseServer, QStringLiteral("pipewire-pulse"), {}))
            return false;
        // The session manager picks the default output a moment after the
        // pulse server answers.
        if (!waitUntil(
                [&] {
                    return !pactl({QStringLiteral("get-default-sink")}).trimmed().isEmpty() &&
                           !pactl({QStringLiteral("get-default-sink")})
                                .startsWith(QLatin1String("auto_null"));
                },
                pulseServer))
            return false;
        for (const QString &line : script.split(QLatin1Char('\n'))) {
            const QStringList command =
                line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!command.isEmpty() && !command.first().startsWith(QLatin1Char('#')))
                pactl(command);
        }
        return true;
    }

    bool startTone() { return startTone(sox, pacat, 440, QStringLiteral("speakers")); }

    bool startTone(QProcess &generator, QProcess &player, int hertz, const QString &sink) {
        generator.setStandardOutputProcess(&player);
        generator.setStandardErrorFile(QProcess::nullDevice());
        player.setProcessEnvironment(environment());
        player.setStandardOutputFile(QProcess::nullDevice());
        player.setStandardErrorFile(QProcess::nullDevice());
        generator.start(QStringLiteral("sox"),
                        {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-t"),
                         QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("44100"),
                         QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                         QStringLiteral("16"), QStringLiteral("-e"),
                         QStringLiteral("signed-integer"), QStringLiteral("-"),
                         QStringLiteral("synth"), QStringLiteral("3600"), QStringLiteral("sine"),
                         QString::number(hertz), QStringLiteral("vol"), QStringLiteral("0.5")});
        QStringList arguments{QStringLiteral("--latency-msec=20"), QStringLiteral("--format=s16le"),
                              QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                              QStringLiteral("--client-name=tone-%1").arg(hertz)};
        if (!sink.isEmpty())
            arguments.prepend(QStringLiteral("--device=") + sink);
        player.start(QStringLiteral("pacat"), arguments);
        return generator.waitForStarted() && player.waitForStarted();
    }

    QTemporaryDir dir;
    QString script;
    QProcess bus;
    QProcess daemon;
    QProcess sessionManager;
    QProcess pulseServer;
    QProcess sox;
    QProcess pacat;
    QList<QProcess *> extraTones;
};
