// The real program controlled from a terminal: VrnVCapture --start, --pause
// and --stop reach the running program and act as its hotkeys do (the region
// chosen with the mouse, everything else by commands only); the joined file
// is as long as the time recorded. Without a running program --pause and
// --stop open nothing and fail; --start starts the program. A command that
// cannot act in the running program's state is answered, fails and changes
// nothing.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "Command.h"
#include "MediaProbe.h"
#include "PrivateHome.h"
#include "TestSupport.h"
#include "XInput.h"
#include "app/ConfigFile.h"
#include "app/RemoteCommand.h"

namespace {
const QString kTitle = QStringLiteral("wlo录屏软件");

struct Answer {
    int exitCode = -1;
    QString out, err;
    qint64 ms = -1;
};

void shot(const QString &name) {
    const QString dir = qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) + "/screenshots";
    QDir().mkpath(dir);
    Command::output("import", {"-window", "root", dir + "/remote_" + name + ".png"});
}

// Visible windows of the test desktop with that name ("" for all).
QStringList visibleWindows(const QString &name) {
    const QString pattern = name.isEmpty() ? QStringLiteral(".") : "^" + name + "$";
    return Command::output("xdotool", {"search", "--onlyvisible", "--name", pattern})
        .split('\n', Qt::SkipEmptyParts);
}

// The full-screen selection overlay of the program.
bool overlayShown(qint64 pid) {
    const QString ids =
        Command::output("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
    for (const QString &id : ids.split('\n', Qt::SkipEmptyParts))
        if (Command::output("xdotool", {"getwindowgeometry", id}).contains("1920x1080"))
            return true;
    return false;
}
} // namespace

class TestRemoteControl : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    QString outDir;
    QString program;
    QProcess app;

    QString temp() const { return outDir + "/WLO_TEMP"; }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        // The instance's socket lives here: nobody else's program answers.
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        return env;
    }

    // One start of the program with a command, to its end.
    Answer command(const QString &argument) {
        QProcess p;
        p.setProcessEnvironment(environment());
        QElapsedTimer t;
        t.start();
        p.start(program, {argument});
        Answer a;
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished();
            return a;
        }
        a.ms = t.elapsed();
        a.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        a.out = QString::fromUtf8(p.readAllStandardOutput());
        a.err = QString::fromUtf8(p.readAllStandardError());
        qInfo("%s answered in %lld ms, exit %d %s", qPrintable(argument), a.ms, a.exitCode,
              qPrintable(a.err.trimmed()));
        return a;
    }
    // A command the running program carried out: exit 0 and nothing said.
    bool carriedOut(const QString &argument) {
        const Answer a = command(argument);
        return a.exitCode == 0 && a.out.isEmpty() && a.err.isEmpty();
    }

    bool startApp(const QStringList &args = {}) {
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(program, args);
        return app.waitForStarted() && waitFor([] { return !visibleWindows(kTitle).isEmpty(); });
    }
    void endApp() {
        if (app.state() == QProcess::NotRunning)
            return;
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished();
        }
    }

    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000) {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > timeoutMs)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    QStringList segments() const {
        return QDir(temp()).entryList({"*@*"}, QDir::Files, QDir::Name);
    }
    qint64 segmentSize(int index) const {
        const QStringList found =
            QDir(temp()).entryList({QString("*@%1.*").arg(index)}, QDir::Files);
        return found.isEmpty() ? -1 : QFileInfo(temp() + '/' + found.first()).size();
    }
    bool barShown() const { return !visibleWindows("ScreenFloating").isEmpty(); }
    QStringList outputs() const {
        return QDir(outDir).entryList({QString::fromUtf8("Wenlo录屏 *")}, QDir::Files);
    }

    // The selection opened by a command, a region dragged with the mouse.
    bool chooseRegionAfterStart() {
        if (!carriedOut("--start") || !waitFor([&] { return overlayShown(app.processId()); }))
            return false;
        QTest::qWait(300);
        XInput::chooseRegion();
        return waitFor([&] { return barShown() && !overlayShown(app.processId()); });
    }

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
            QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
        program = qEnvironmentVariable("VRN_BUILD_DIR") + "/VrnVCapture";
        QVERIFY(QFileInfo(program).isExecutable());
        QVERIFY(home.isValid());
        PrivateHome::use(home.path());
        QVERIFY(QDir().mkpath(home.filePath("run")));
        QVERIFY(QFile::setPermissions(home.filePath("run"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        outDir = home.filePath("videos");
        QVERIFY(QDir().mkpath(outDir));
        const QString confDir = home.filePath(".local/share/VrnVCapture");
        QVERIFY(QDir().mkpath(confDir));
        QCOMPARE(ConfigFile(confDir + "/conf_main.json").saveVideosDir(outDir), ConfigFile::Saved);
        QVERIFY2(visibleWindows(kTitle).isEmpty(), "another main window is on the desktop");
    }

    void cleanup() { endApp(); }

    // Without a running program pause and stop have nobody to ask: they say
    // so, fail and open no window, also where a killed program left its lock
    // and socket behind.
    void noRunningProgram_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("afterACrash");
        QTest::newRow("--pause") << "--pause" << false;
        QTest::newRow("--stop") << "--stop" << false;
        QTest::newRow("--stop after a crash") << "--stop" << true;
    }
    void noRunningProgram() {
        QFETCH(QString, argument);
        QFETCH(bool, afterACrash);
        if (afterACrash) {
            QVERIFY(startApp());
            ::kill(pid_t(app.processId()), SIGKILL);
            QVERIFY(app.waitForFinished(5000));
            QVERIFY(waitFor([] { return visibleWindows(kTitle).isEmpty(); }));
            QVERIFY(QFile::exists(home.filePath("run/VrnVCapture2.lock")));
        }
        const QStringList before = visibleWindows(QString());
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, {argument});
        QVERIFY(p.waitForStarted());
        // Watched while it runs: not a single window of it comes up.
        bool windowSeen = false;
        while (!p.waitForFinished(20)) {
            const QString mine = Command::output(
                "xdotool", {"search", "--onlyvisible", "--pid", QString::number(p.processId())});
            windowSeen = windowSeen || !mine.trimmed().isEmpty();
        }
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), RemoteCommand::noInstanceText());
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QVERIFY(!windowSeen);
        QCOMPARE(visibleWindows(QString()), before);
        // Nor did it become the running instance, not even for a moment.
        QVERIFY(afterACrash || !QFile::exists(home.filePath("run/VrnVCapture2.lock")));
    }

    // Start, pause, continue and stop by commands only: the file holds the
    // time recorded, and the main window never came up over the region.
    void commandsRecord() {
        QVERIFY(startApp());
        const QStringList before = outputs();
        QVERIFY(chooseRegionAfterStart());
        shot("bar");

        double recorded = 0;
        QElapsedTimer t;
        QVERIFY(carriedOut("--start"));
        QVERIFY(waitFor([&] { return segmentSize(0) > 0; }, 20000));
        t.start();
        QTest::qWait(2000);
        QVERIFY(carriedOut("--pause"));
        recorded += t.elapsed() / 1000.0;
        QTest::qWait(1000);
        QCOMPARE(segments().size(), 1);
        QVERIFY(carriedOut("--pause")); // continues
        QVERIFY(waitFor([&] { return segmentSize(1) > 0; }, 20000));
        t.restart();
        QTest::qWait(2500);
        shot("recording");
        // Nothing of the program was raised over the recorded region.
        QCOMPARE(visibleWindows(kTitle), QStringList());
        QVERIFY(carriedOut("--stop"));
        recorded += t.elapsed() / 1000.0;

        QString file;
        QVERIFY(waitFor(
            [&] {
                for (const QString &f : outputs())
                    if (!before.contains(f) && segments().isEmpty())
                        file = outDir + '/' + f;
                return !file.isEmpty();
            },
            30000));
        const double duration = MediaProbe::duration(file);
        const MediaProbe::Streams streams = MediaProbe::streamDurations(file);
        qInfo("recorded %.2f s of wall time, file holds %.2f s (picture %.2f s, sound %.2f s)",
              recorded, duration, streams.video, streams.audio);
        QVERIFY2(qAbs(duration - recorded) <= 1.0, qPrintable(QString::number(duration)));
        QVERIFY(MediaProbe::streamKinds(file).contains("video"));
    }

    // In each state of the running program, the commands that cannot act:
    // each fails with its reason, and the state is as it was.
    void refusedCommands() {
        QVERIFY(startApp());
        struct Refusal {
            const char *argument;
            const char *reason;
        };
        auto refused = [&](const char *state, const QList<Refusal> &table) {
            for (const Refusal &r : table) {
                const Answer a = command(QString::fromLatin1(r.argument));
                const QString row = QString("%1, %2").arg(state, r.argument);
                QVERIFY2(a.exitCode == 1, qPrintable(row));
                QCOMPARE(a.err, RemoteCommand::refusedText(QString::fromUtf8(r.reason)));
                QVERIFY2(a.out.isEmpty(), qPrintable(row));
            }
            // Nothing was raised or opened by them.
            QTest::qWait(500);
        };

        refused("idle", {{"--pause", "没有正在进行的录制，无法暂停"},
                         {"--stop", "没有正在进行的录制，无法停止"}});
        QVERIFY(!overlayShown(app.processId()));
        QVERIFY(!barShown());
        // A program held up past the command's wait: the command fails, and
        // the program does not carry it out behind its back once it goes on.
        ::kill(pid_t(app.processId()), SIGSTOP);
        const Answer unanswered = command("--start");
        ::kill(pid_t(app.processId()), SIGCONT);
        QCOMPARE(unanswered.exitCode, 1);
        QCOMPARE(unanswered.err, RemoteCommand::noAnswerText());
        QTest::qWait(1500);
        QVERIFY2(!overlayShown(app.processId()), "an unanswered start opened the selection later");

        QVERIFY(carriedOut("--start"));
        QVERIFY(waitFor([&] { return overlayShown(app.processId()); }));
        refused("selecting", {{"--start", "正在选择录制区域"},
                              {"--pause", "没有正在进行的录制，无法暂停"},
                              {"--stop", "没有正在进行的录制，无法停止"}});
        QVERIFY(overlayShown(app.processId()));
        QTest::qWait(300);
        XInput::chooseRegion();
        QVERIFY(waitFor([&] { return barShown() && !overlayShown(app.processId()); }));

        refused("bar shown", {{"--pause", "没有正在进行的录制，无法暂停"},
                              {"--stop", "没有正在进行的录制，无法停止"}});
        QVERIFY(segments().isEmpty());

        QVERIFY(carriedOut("--start"));
        QVERIFY(waitFor([&] { return segmentSize(0) > 0; }, 20000));
        QTest::qWait(1000);
        refused("recording", {{"--start", "已经在录制"}});
        const qint64 size = segmentSize(0);
        QTest::qWait(1500);
        QVERIFY2(segmentSize(0) > size, "the recording did not go on");
        QCOMPARE(segments().size(), 1);

        QVERIFY(carriedOut("--pause"));
        QTest::qWait(1500);
        refused("paused", {{"--start", "录制已暂停，继续录制请用 --pause"}});
        QCOMPARE(segments().size(), 1);
        const qint64 pausedSize = segmentSize(0);
        QTest::qWait(1000);
        QCOMPARE(segmentSize(0), pausedSize);

        QVERIFY(carriedOut("--stop"));
        QVERIFY(waitFor([&] { return segments().isEmpty() && !barShown(); }, 30000));
        refused("stopped", {{"--pause", "没有正在进行的录制，无法暂停"},
                            {"--stop", "没有正在进行的录制，无法停止"}});
    }

    // Without a running program --start starts it and opens the selection.
    void startStartsTheProgram() {
        QVERIFY(startApp({"--start"}));
        QVERIFY(waitFor([&] { return overlayShown(app.processId()); }));
        shot("started_by_command");
        QCOMPARE(visibleWindows(kTitle).size(), 1);
        // It is the running instance now: the next command goes to it.
        const Answer a = command("--start");
        QCOMPARE(a.exitCode, 1);
        QCOMPARE(a.err, RemoteCommand::refusedText(QStringLiteral("正在选择录制区域")));
        XInput::key("Escape");
        QVERIFY(waitFor([&] { return !overlayShown(app.processId()); }));
        QVERIFY(app.state() == QProcess::Running);
    }
};

QTEST_MAIN(TestRemoteControl)
#include "test_remote_control.moc"
