// The encoder wrapper against the stand-in encoder: start refusals, the stop
// phases (which never hold up the caller, except the close's bounded wait),
// the output buffer, the collected run and what happens when the wrapper or
// the whole program goes away under a running encoder.
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

#include "TestSupport.h"
#include "WaitFor.h"
#include "platform/CommandOutput.h"
#include "recorder/EncoderDialect.h"
#include "recorder/EncoderReaper.h"
#include "recorder/FFmpegProcess.h"

namespace {
// The stand-in encoder as the program part of a command.
QString fake(const QString &args = QStringLiteral("-y out.mp4")) {
    return EncoderDialect::commandQuote(TestSupport::fakeEncoder()) + QLatin1Char(' ') + args;
}

QStringList logLines(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 loggedPid(const QString &path) {
    for (const QString &line : logLines(path))
        if (line.startsWith(QLatin1String("start ")))
            return line.mid(6).toLongLong();
    return 0;
}

} // namespace

class TestFFmpegProcess : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString log;

private slots:
    void init() {
        log = dir.filePath(
            QStringLiteral("%1.log").arg(QTest::currentTestFunction()) +
            (QTest::currentDataTag() ? QString::fromUtf8(QTest::currentDataTag()) : QString()));
        QFile::remove(log);
        qputenv("FAKE_FFMPEG_LOG", log.toLocal8Bit());
        qputenv("FAKE_FFMPEG_PERIOD_MS", "100");
        qunsetenv("FAKE_FFMPEG_RELEASE");
    }

    void stopBeforeStart() {
        FFmpegProcess p;
        QSignalSpy finished(&p, &FFmpegProcess::sig_finished);
        QCOMPARE(p.stop(), -3);
        QCOMPARE(p.output(), QString());
        QCOMPARE(finished.count(), 0);
    }

    void startFailures() {
        FFmpegProcess p;
        QCOMPARE(p.start(QStringLiteral("/nonexistent/ffmpeg -y out.mp4")), -11);
        QCOMPARE(p.start(QString()), -11);
        QCOMPARE(p.stop(), -3);
        QCOMPARE(CommandOutput::collect(QStringLiteral("/nonexistent/ffmpeg -sources pulse")),
                 QString());
        // A failed start leaves the wrapper usable.
        qputenv("FAKE_FFMPEG_MODE", "quit-on-q");
        QCOMPARE(p.start(fake()), 0);
        QCOMPARE(p.start(fake()), -2);
        QCOMPARE(p.stopAndWait(), 0);
        QCOMPARE(logLines(log).filter(QStringLiteral("start")).size(), 1);
    }

    void stopPhases_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("qCount");
        QTest::addColumn<bool>("terminated");
        QTest::addColumn<EncoderEnd::Step>("step");
        QTest::addColumn<QProcess::ExitStatus>("status");
        QTest::newRow("ends on q") << QByteArray("quit-on-q") << 1 << false
                                   << EncoderEnd::Step::Asked << QProcess::NormalExit;
        QTest::newRow("ignores q, ends on terminate")
            << QByteArray("ignore-q") << 25 << true << EncoderEnd::Step::Terminated
            << QProcess::NormalExit;
        // Stopped or hung: only kill ends it (it logs no terminate it ignores).
        QTest::newRow("never ends") << QByteArray("never-end") << 25 << false
                                    << EncoderEnd::Step::Killed << QProcess::CrashExit;
    }

    // stop() asks and returns; the end comes later as sig_finished, with the
    // event loop running meanwhile.
    void stopPhases() {
        QFETCH(QByteArray, mode);
        QFETCH(int, qCount);
        QFETCH(bool, terminated);
        QFETCH(EncoderEnd::Step, step);
        QFETCH(QProcess::ExitStatus, status);
        qputenv("FAKE_FFMPEG_MODE", mode);
        FFmpegProcess p;
        QCOMPARE(p.start(fake()), 0);
        QSignalSpy finished(&p, &FFmpegProcess::sig_finished);
        QSignalSpy chunks(&p, &FFmpegProcess::sig_readyRead);
        QVERIFY(waitFor([&] { return loggedPid(log) > 0 && !chunks.isEmpty(); }, 5000));
        const qint64 pid = loggedPid(log);

        QCOMPARE(p.stop(), 0);
        QCOMPARE(finished.count(), 0); // only ever from the event loop now
        QVERIFY(p.stopping());
        QCOMPARE(p.stop(), 0); // asked again while under way: the same end goes on
        int turns = 0;
        QVERIFY(waitFor(
            [&] {
                ++turns;
                return finished.count() == 1;
            },
            15000));
        QVERIFY(turns > 1);
        const QStringList events = logLines(log);
        QCOMPARE(events.count(QStringLiteral("q")), qCount);
        QCOMPARE(events.contains(QStringLiteral("term")), terminated);
        QCOMPARE(p.stopStep(), step);
        QCOMPARE(p.exitStatus(), status);
        QVERIFY(!TestSupport::processAlive(pid));
        QVERIFY(p.output().contains(QLatin1String("libpostproc")));
        QCOMPARE(p.stop(), -3);
    }

    // The program's close waits for the end, within its bound, and takes the
    // same steps.
    void stopAndWaitEndsEvenAHungEncoder() {
        qputenv("FAKE_FFMPEG_MODE", "never-end");
        FFmpegProcess p;
        QSignalSpy finished(&p, &FFmpegProcess::sig_finished);
        QCOMPARE(p.start(fake()), 0);
        QVERIFY(waitFor([&] { return loggedPid(log) > 0; }, 5000));
        QCOMPARE(p.stopAndWait(), 0);
        QCOMPARE(finished.count(), 1); // emitted from inside the wait
        QCOMPARE(logLines(log).count(QStringLiteral("q")), 25);
        QCOMPARE(p.stopStep(), EncoderEnd::Step::Killed);
        QVERIFY(!TestSupport::processAlive(loggedPid(log)));
        QCOMPARE(p.stop(), -3);
    }

    void deletedWhileRecording_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("polite");
        QTest::newRow("ends on q") << QByteArray("quit-on-q") << true;
        QTest::newRow("never ends") << QByteArray("never-end") << false;
    }

    // No orphan and no "destroyed while running" warning (the test support
    // aborts on it); an encoder that listens gets its "q" first. The wrapper's
    // destructor does not wait for the end: the reaper sees to it.
    void deletedWhileRecording() {
        QFETCH(QByteArray, mode);
        QFETCH(bool, polite);
        qputenv("FAKE_FFMPEG_MODE", mode);
        auto p = std::make_unique<FFmpegProcess>();
        QCOMPARE(p->start(fake()), 0);
        QVERIFY(waitFor([&] { return loggedPid(log) > 0; }, 5000));
        const qint64 pid = loggedPid(log);
        p.reset();
        if (!polite)
            QVERIFY(TestSupport::processAlive(pid));
        QVERIFY(waitFor([&] { return !TestSupport::processAlive(pid); }, 15000));
        QVERIFY(waitFor([] { return EncoderReaper::pending() == 0; }, 5000));
        QCOMPARE(logLines(log).contains(QStringLiteral("exit 0")), polite);
    }

    // The start of the text for the banner, its end for the error stated last.
    void outputKeepsTheStartAndTheEnd() {
        qputenv("FAKE_FFMPEG_MODE", "flood:12000");
        FFmpegProcess p;
        QStringList chunks;
        connect(&p, &FFmpegProcess::sig_readyRead, this, [&](const QString &c) { chunks << c; });
        QCOMPARE(p.start(fake()), 0);
        QVERIFY(waitFor([&] { return chunks.join(QString()).contains(QLatin1String(" time=")); },
                        5000));
        QCOMPARE(p.stopAndWait(), 0);

        const QString all = chunks.join(QString());
        QVERIFY(all.size() > 12000);
        QVERIFY(chunks.size() > 3);
        QString expected;
        for (const QString &c : qAsConst(chunks))
            if (expected.size() < 2048)
                expected += c;
        QCOMPARE(p.output(), expected);
        QVERIFY(p.output().size() >= 2048);
        QCOMPARE(p.tail(), all.right(8192));
    }

    void unexpectedEnd() {
        qputenv("FAKE_FFMPEG_MODE", "exit:3");
        FFmpegProcess p;
        QSignalSpy finished(&p, &FFmpegProcess::sig_finished);
        QCOMPARE(p.start(fake()), 0);
        QVERIFY(finished.wait(5000));
        QCOMPARE(p.exitCode(), 3);
        QVERIFY(p.output().contains(QLatin1String("libpostproc")));
        QVERIFY(p.output().contains(QLatin1String("virtual-audio-capturer")));
        QCOMPARE(p.stop(), -3);
        // A new run on the same wrapper clears the old text.
        qputenv("FAKE_FFMPEG_MODE", "echo-args");
        QCOMPARE(p.start(fake(QStringLiteral("only"))), 0);
        QVERIFY(finished.wait(5000));
        QCOMPARE(p.output(), QStringLiteral("[only]\n"));
        QCOMPARE(p.tail(), QStringLiteral("[only]\n"));
    }

    void collectsACommandsOutput() {
        const QString listing = dir.filePath(QStringLiteral("listing.txt"));
        QFile f(listing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray text =
            QString::fromUtf8("Auto-detected sources for pulse:\n* 麦克风 [USB 麦克风] (none)\n")
                .toUtf8();
        f.write(text);
        f.close();
        qputenv("FAKE_FFMPEG_MODE", ("print-file:" + listing).toLocal8Bit());
        QCOMPARE(CommandOutput::collect(fake()), QString::fromUtf8(text));

        // Too slow: empty, and the command does not outlive the call.
        qputenv("FAKE_FFMPEG_MODE", "sleep:20000");
        QElapsedTimer t;
        t.start();
        QCOMPARE(CommandOutput::collect(fake(), 300), QString());
        QVERIFY(t.elapsed() < 3000);
        QVERIFY(!TestSupport::processAlive(loggedPid(log)));
    }

    // Killing the program (SIGKILL leaves it no last word) still ends its
    // encoder with SIGTERM, which lets a real ffmpeg close its file.
    void programKilled() {
        qputenv("FAKE_FFMPEG_MODE", "quit-on-q");
        QProcess program;
        program.setProgram(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/record_until_killed"));
        program.setArguments({fake()});
        program.start();
        QVERIFY(program.waitForStarted(5000));
        QByteArray seen;
        QVERIFY(waitFor(
            [&] {
                seen += program.readAll();
                return seen.contains(" time=");
            },
            5000));
        QVERIFY(seen.startsWith("start 0"));
        const qint64 pid = loggedPid(log);
        QVERIFY(TestSupport::processAlive(pid));
        // Should this test fail, it still leaves no stand-in behind.
        const std::shared_ptr<void> reaper(nullptr, [pid](void *) {
            if (TestSupport::processAlive(pid))
                ::kill(pid_t(pid), SIGKILL);
        });
        ::kill(pid_t(program.processId()), SIGKILL);
        QVERIFY(program.waitForFinished(5000));
        QVERIFY(waitFor([&] { return !TestSupport::processAlive(pid); }, 3000));
        QVERIFY(logLines(log).contains(QStringLiteral("term")));
    }
};

QTEST_GUILESS_MAIN(TestFFmpegProcess)
#include "test_ffmpegprocess.moc"
