// One instance per user: a later start brings the running window to the
// front and ends at once without touching the settings; a crashed instance
// does not block the next start; registration mode runs beside an instance.
// The arguments: only "+" registers, help and version answer on the terminal,
// anything else is named on stderr and the program starts as usual. No GL
// driver is loaded unless the user asks for one.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "TestSupport.h"

namespace {
const QString kTitle = QStringLiteral("wlo录屏软件");

QString run(const QString &program, const QStringList &args, int *exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList mainWindows() {
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^") + kTitle + QStringLiteral("$")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString activeWindow() {
    return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
}
} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    QString program;
    QList<QProcess *> started;

    QProcessEnvironment environment(const QString &configHome = QString()) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"),
                   configHome.isEmpty() ? home.filePath(QStringLiteral("config")) : configHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        return env;
    }

    QProcess *launch(const QStringList &args = {}, const QString &configHome = QString(),
                     const QProcessEnvironment &extra = {}) {
        auto *p = new QProcess(this);
        QProcessEnvironment env = environment(configHome);
        env.insert(extra);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(program, args);
        started << p;
        return p;
    }

    // The one main window on screen, once it is there.
    QString waitForWindow() {
        QStringList windows;
        for (int i = 0; i < 200 && windows.isEmpty(); ++i) {
            QTest::qWait(50);
            windows = mainWindows();
        }
        return windows.size() == 1 ? windows.first() : QString();
    }

    QString confPath() const {
        return home.filePath(QStringLiteral("data/VrnVCapture/conf_main.json"));
    }

    void end(QProcess *p) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop");
        program = qEnvironmentVariable("VRN_BUILD_DIR") + QStringLiteral("/VrnVCapture");
        QVERIFY(QFileInfo(program).isExecutable());
        QVERIFY(home.isValid());
        QDir().mkpath(home.filePath(QStringLiteral("run")));
        QVERIFY(mainWindows().isEmpty());
    }

    void cleanup() {
        for (QProcess *p : started)
            end(p);
        qDeleteAll(started);
        started.clear();
    }

    // No window draws with OpenGL, yet Qt's GLX integration loads the GL
    // driver by itself (Mesa's software one brings LLVM: 50 MB resident).
    // A choice the user made is still honoured.
    void glDriverOnlyWhenAsked_data() {
        QTest::addColumn<QString>("userSetting");
        QTest::addColumn<bool>("driverLoaded");
        QTest::newRow("nothing set") << QString() << false;
        QTest::newRow("the user asks for GLX") << QStringLiteral("xcb_glx") << true;
    }

    void glDriverOnlyWhenAsked() {
        QFETCH(QString, userSetting);
        QFETCH(bool, driverLoaded);
        QProcessEnvironment extra;
        if (!userSetting.isEmpty())
            extra.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), userSetting);
        QProcess *p = launch({}, QString(), extra);
        QVERIFY(!waitForWindow().isEmpty());
        QFile maps(QStringLiteral("/proc/%1/maps").arg(p->processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        // The vendor library is what loads the driver.
        QCOMPARE(maps.readAll().contains("libGLX_mesa"), driverLoaded);
    }

    void secondStartRaisesTheFirstAndEnds() {
        QProcess *first = launch();
        const QString window = waitForWindow();
        QVERIFY2(!window.isEmpty(), "the first instance shows no window");
        QVERIFY(QFile::exists(confPath()));

        // The second start must not read or write the settings: a broken file
        // would send it into the first-start branch, which rewrites the file.
        QFile conf(confPath());
        QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write("not json");
        conf.close();

        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowminimize"), QStringLiteral("--sync"), window});
        QTRY_VERIFY_WITH_TIMEOUT(mainWindows().isEmpty(), 5000);

        QElapsedTimer timer;
        timer.start();
        QProcess *second = launch();
        QVERIFY(second->waitForFinished(5000));
        const qint64 elapsed = timer.elapsed();
        qInfo("second start ended after %lld ms", elapsed);
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));

        QTRY_COMPARE_WITH_TIMEOUT(mainWindows(), QStringList{window}, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window, 5000);
        QVERIFY(first->state() == QProcess::Running);
        QFile again(confPath());
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), QByteArray("not json"));
    }

    void startAfterACrash() {
        QProcess *first = launch();
        QVERIFY(!waitForWindow().isEmpty());
        ::kill(first->processId(), SIGKILL);
        QVERIFY(first->waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindows().isEmpty(), 5000);

        // The crashed instance left its lock and socket behind.
        QProcess *next = launch();
        const QString window = waitForWindow();
        QVERIFY2(!window.isEmpty(), "no window after the crashed instance");
        QVERIFY(next->state() == QProcess::Running);

        // ... and the new one is a proper first instance again.
        QProcess *third = launch();
        QVERIFY(third->waitForFinished(5000));
        QCOMPARE(third->exitCode(), 0);
        QCOMPARE(mainWindows(), QStringList{window});
    }

    void registrationModeBesideARunningInstance() {
        QProcess *first = launch();
        const QString window = waitForWindow();
        QVERIFY(!window.isEmpty());

        QTemporaryDir configHome;
        QProcess *registration = launch({QStringLiteral("+")}, configHome.path());
        QVERIFY(registration->waitForFinished(20000));
        QCOMPARE(registration->exitStatus(), QProcess::NormalExit);
        QCOMPARE(registration->exitCode(), 0);
        // It registered (the next-login script is there) and showed nothing.
        if (TestSupport::haveSound())
            QVERIFY(QFile::exists(configHome.filePath(QStringLiteral("pulse/default.pa"))));
        QCOMPARE(mainWindows(), QStringList{window});
        QVERIFY(first->state() == QProcess::Running);
    }

    void terminalAnswers_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected"); // start of stdout
        QTest::newRow("--help") << QStringList{"--help"} << QString::fromUtf8("用法：VrnVCapture");
        QTest::newRow("-h beside others")
            << QStringList{"--bogus", "-h"} << QString::fromUtf8("用法：VrnVCapture");
        QTest::newRow("--version")
            << QStringList{"--version"} << QString::fromUtf8("wlo录屏软件 v3.2.7\n");
    }
    void terminalAnswers() {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QTemporaryDir configHome;
        QProcess p;
        QProcessEnvironment env = environment(configHome.path());
        env.remove(QStringLiteral("DISPLAY")); // no display needed for an answer
        p.setProcessEnvironment(env);
        p.start(program, args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(out.startsWith(expected), qPrintable(out));
        QCOMPARE(p.readAllStandardError(), QByteArray());
        // Nothing was registered or shown.
        QVERIFY(!QFile::exists(configHome.filePath(QStringLiteral("pulse/default.pa"))));
        QVERIFY(mainWindows().isEmpty());
    }

    void unknownArgumentsAreNamedAndIgnored() {
        auto *p = new QProcess(this);
        started << p;
        p->setProcessEnvironment(environment());
        p->start(program, {QStringLiteral("--bogus"), QStringLiteral("file.mp4")});
        // Registration mode would end without a window: this is a normal start.
        QVERIFY2(!waitForWindow().isEmpty(), "the program did not start normally");
        QVERIFY(p->state() == QProcess::Running);
        // One line of its own among Qt's diagnostics, naming both arguments.
        const QString line = QString::fromUtf8("VrnVCapture：忽略未知参数：--bogus file.mp4");
        QString err;
        QTRY_VERIFY((err += QString::fromUtf8(p->readAllStandardError())).contains(line + '\n'));
        QCOMPARE(err.count(QString::fromUtf8("VrnVCapture：")), 1);
        QCOMPARE(p->readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
