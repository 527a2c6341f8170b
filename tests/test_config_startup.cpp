// The start-up settings step in a private home under the test desktop: which
// configuration files lead to a first start (registration, the video folder
// written), which are kept untouched with one device listing, what an
// unwritable configuration folder does, and that a missing encoder or sound
// server never costs the user the saved folder (registration is tried again
// when a recording of system sound starts); nor does a saved folder that is
// gone at this start. An encoder too old and a folder that cannot be written
// are said.
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "MediaProbe.h"
#include "ModalDriver.h"
#include "PrivateHome.h"
#include "PrivatePulse.h"
#include "SavedSettings.h"
#include "TestSupport.h"
#include "app/ConfigFile.h"
#include "app/MainWindow.h"
#include "platform/AudioLoopback.h"
#include "recorder/LinuxDialect.h"
#include "recorder/ScreenFloating.h"
#include "ui_MainWindow.h"

class TestStartup : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    QTemporaryDir tools;
    PrivatePulse pulse;
    QString kept; // a folder a valid file names

    QString videos() const { return home.filePath(QStringLiteral("Videos")); }
    QString conf() const { return ConfigFile::defaultPath(); }
    // Device listings run so far (the encoder stand-in logs each call).
    int listings() const {
        return QString::fromUtf8(TestSupport::readFile(tools.filePath(QStringLiteral("calls"))))
            .count(QStringLiteral("-sources"));
    }
    // Pictures of the notices, to look at how they read.
    static QString screenshotPrefix() {
        return qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) + "/screenshots/startup_" +
               QString::fromLatin1(QTest::currentTestFunction()) + "_";
    }
    void setDeviceListed(bool listed) {
        qputenv("FAKE_FFMPEG_MODE", listed ? "real" : "real-hide-loopback");
    }
    // Removes the system-sound source, so a start that makes it shows.
    void unloadSource() {
        for (int index : AudioLoopback::sourceModules(pulse.pactl(
                 {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})))
            pulse.pactl({QStringLiteral("unload-module"), QString::number(index)});
        QCOMPARE(pulse.sourceCount(AudioLoopback::deviceName()), 0);
    }

private slots:
    // A test that failed midway leaves nothing in the way of the next.
    void cleanup() {
        if (QFileInfo(ConfigFile::folder().chopped(1)).isFile())
            QFile::remove(ConfigFile::folder().chopped(1));
        if (QFileInfo(videos()).isFile())
            QFile::remove(videos());
    }

    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop");
        if (!PrivatePulse::available())
            QSKIP("pulseaudio, pactl or sox missing");
        QVERIFY(home.isValid() && tools.isValid());
        PrivateHome::use(home.path());
        kept = home.filePath(QStringLiteral("录像 kept"));
        QVERIFY(QDir().mkpath(kept));

        // The real encoder behind the stand-in, which logs each call and can
        // also hide the source.
        QVERIFY(!TestSupport::fakeEncoder().isEmpty());
        qputenv("FAKE_FFMPEG_CALLS", tools.filePath(QStringLiteral("calls")).toLocal8Bit());
        LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());

        // A sound server without the source: only the first start makes it.
        QVERIFY(pulse.start());
        pulse.useForThisProcess();
    }

    void startUp_data() {
        QTest::addColumn<QByteArray>("file"); // %DIR% stands for an existing folder; null: no file
        QTest::addColumn<bool>("deviceListed");
        QTest::addColumn<bool>("firstStart");
        QTest::addColumn<int>("expectedListings");
        QTest::addColumn<bool>("registers"); // the source is made at this start
        QTest::newRow("no file") << QByteArray() << true << true << 0 << true;
        QTest::newRow("valid, device listed")
            << QByteArray("{\"VideosDir\":\"%DIR%\"}") << true << false << 1 << false;
        QTest::newRow("extra members read")
            << QByteArray("{\"Theme\":1,\"VideosDir\":\"%DIR%\",\"x\":[]}") << true << false << 1
            << false;
        // Not listed is no reason to forget the user's folder: registered again, folder kept.
        QTest::newRow("valid, device missing")
            << QByteArray("{\"VideosDir\":\"%DIR%\"}") << false << false << 1 << true;
        QTest::newRow("number") << QByteArray("{\"VideosDir\":7}") << true << true << 0 << false;
        QTest::newRow("half written")
            << QByteArray("{\"VideosDir\":\"%DI") << true << true << 0 << false;
    }
    void startUp() {
        QFETCH(QByteArray, file);
        QFETCH(bool, deviceListed);
        QFETCH(bool, firstStart);
        QFETCH(int, expectedListings);
        QFETCH(bool, registers);

        QFile::remove(conf());
        QDir(videos()).removeRecursively();
        const QByteArray content = QByteArray(file).replace("%DIR%", kept.toUtf8());
        if (!file.isNull())
            QVERIFY(TestSupport::writeFile(conf(), content));
        const QDateTime stamp = QFileInfo(conf()).lastModified();
        setDeviceListed(deviceListed);
        const int before = listings();
        if (registers)
            unloadSource();

        ModalDriver driver;
        MainWindow window;
        QVERIFY(window.isVisible());
        QCOMPARE(listings() - before, expectedListings);
        QCOMPARE(driver.texts, QStringList());

        if (firstStart) {
            QCOMPARE(TestSupport::readFile(conf()),
                     QByteArray("{\"VideosDir\":\"" + videos().toUtf8() + "\"}"));
            QCOMPARE(window.outputDir, videos());
            QVERIFY(QFileInfo(videos()).isDir()); // recordings can go there
            QVERIFY(!window.loopbackChecked);
        } else {
            QCOMPARE(TestSupport::readFile(conf()), content);
            QCOMPARE(QFileInfo(conf()).lastModified(), stamp);
            QCOMPARE(window.outputDir, kept);
            QCOMPARE(window.loopbackChecked, deviceListed);
        }
        QCOMPARE(pulse.sourceCount(AudioLoopback::deviceName()), 1);
        if (registers)
            QVERIFY(QFile::exists(
                AudioLoopback::userDefaultPaPath(home.filePath(QStringLiteral(".config")))));
        QCOMPARE(window.ui->edit_outputDir->text(), window.outputDir);
    }

    // A start while the encoder or the sound server is missing keeps the
    // user's folder and file, says nothing; the source is made once a
    // recording of system sound starts with the server back.
    void transientFaultsKeepTheFolder_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no ffmpeg") << "ffmpeg";
        QTest::newRow("no sound server") << "server";
    }
    void transientFaultsKeepTheFolder() {
        QFETCH(QString, fault);
        QVERIFY(TestSupport::saveVideosDir(kept));
        const QByteArray content = TestSupport::readFile(conf());
        const QDateTime stamp = QFileInfo(conf()).lastModified();
        setDeviceListed(true);
        unloadSource();
        if (fault == "ffmpeg")
            LinuxDialect::setProgramOverride(tools.filePath(QStringLiteral("no-such-ffmpeg")));
        else
            qputenv("PULSE_SERVER", "unix:" + tools.filePath(QStringLiteral("no-server")).toUtf8());
        {
            ModalDriver driver;
            MainWindow window;
            QCOMPARE(window.outputDir, kept);
            QCOMPARE(window.ui->edit_outputDir->text(), kept);
            QVERIFY(!window.loopbackChecked);
            QCOMPARE(driver.texts, QStringList());
        }
        LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());
        pulse.useForThisProcess();
        QCOMPARE(TestSupport::readFile(conf()), content);
        QCOMPARE(QFileInfo(conf()).lastModified(), stamp);
        // Without ffmpeg the server still took the registration; without the
        // server nothing could be made yet.
        QCOMPARE(pulse.sourceCount(AudioLoopback::deviceName()), fault == "ffmpeg" ? 1 : 0);

        // The next recording of system sound makes the source and records it.
        QTemporaryDir out;
        ScreenFloating bar;
        QSignalSpy done(&bar, &ScreenFloating::sig_recordDone);
        QSignalSpy failed(&bar, &ScreenFloating::sig_recordError);
        bar.setTempDir(out.path());
        bar.setRecordRegion(QRect(0, 0, 160, 120));
        bar.setOutputFormat(0);
        bar.setAudioMode(0);
        bar.setQuality(0);
        bar.on_btn_start_clicked();
        QCOMPARE(pulse.sourceCount(AudioLoopback::deviceName()), 1);
        QTRY_VERIFY_WITH_TIMEOUT(bar.recordState() == StateRecording, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(bar.segmentList().value(0)).size() > 0, 10000);
        QTest::qWait(1500);
        bar.stopRecord();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 15000);
        QCOMPARE(failed.count(), 0);
        QVERIFY(MediaProbe::streamKinds(bar.segmentList().value(0)).contains("audio"));
    }

    void extraMembersDroppedAtTheNextWrite() {
        setDeviceListed(true);
        QVERIFY(TestSupport::writeFile(conf(), "{\"VideosDir\":\"" + kept.toUtf8() +
                                                   "\",\"Theme\":\"dark\"}"));
        MainWindow window;
        QCOMPARE(window.outputDir, kept);
        const QString other = home.filePath(QStringLiteral("other folder"));
        QVERIFY(QDir().mkpath(other));
        window.applyOutputDir(other);
        QCOMPARE(TestSupport::readFile(conf()),
                 QByteArray("{\"VideosDir\":\"" + other.toUtf8() + "\"}"));
        QCOMPARE(window.ui->edit_outputDir->text(), other);
    }

    void unwritableConfigFolder() {
        // A regular file where the application-data folder should be: the
        // file cannot be written whatever the rights (the tests run as root).
        const QString folder = ConfigFile::folder();
        QDir(folder).removeRecursively();
        QVERIFY(TestSupport::writeFile(folder.chopped(1), "in the way"));
        setDeviceListed(true);

        ModalDriver driver;
        MainWindow window;
        // The file is named: the user learns which folder needs the rights.
        const QString told = QStringLiteral("权限不足，文件写入失败！\n") + conf();
        QCOMPARE(driver.texts, QStringList{told});
        QCOMPARE(window.outputDir, videos()); // still used for this run
        QCOMPARE(window.ui->edit_outputDir->text(), videos());

        // Picking a folder later says the same and still takes the folder.
        const QString other = home.filePath(QStringLiteral("picked"));
        QVERIFY(QDir().mkpath(other));
        window.applyOutputDir(other);
        QTRY_COMPARE(driver.texts.size(), 2);
        QCOMPARE(driver.texts.last(), told);
        QCOMPARE(window.outputDir, other);
        QCOMPARE(window.ui->edit_outputDir->text(), other);
        QFile::remove(folder.chopped(1));
    }

    // Nothing can be made in the home folder (files stand where the
    // configuration folder and the video folder go): each is named.
    void homeUnwritable() {
        QDir(ConfigFile::folder()).removeRecursively();
        QDir(videos()).removeRecursively();
        QVERIFY(TestSupport::writeFile(ConfigFile::folder().chopped(1), "in the way"));
        QVERIFY(TestSupport::writeFile(videos(), "in the way"));
        setDeviceListed(true);
        ModalDriver driver;
        MainWindow window;
        QTRY_COMPARE(driver.texts.size(), 2);
        QFile::remove(videos());
        QCOMPARE(driver.texts[0], QStringLiteral("权限不足，文件写入失败！\n") + conf());
        QVERIFY2(driver.texts[1].endsWith(QLatin1Char('\n') + videos()),
                 qPrintable(driver.texts[1]));
    }

    // The saved folder is on a USB stick that is out at this start: said,
    // the stick's folder stays saved, and the next start with it back uses
    // it without a word.
    void savedFolderGoneIsKept() {
        setDeviceListed(true);
        const QString stick = home.filePath(QStringLiteral("stick/录像 %1"));
        QVERIFY(TestSupport::saveVideosDir(kept));
        QVERIFY(TestSupport::writeFile(conf(), "{\"VideosDir\":\"" + stick.toUtf8() + "\"}"));
        const QByteArray content = TestSupport::readFile(conf());
        const int before = listings();
        {
            ModalDriver driver;
            driver.screenshotPrefix = screenshotPrefix();
            MainWindow window;
            QTRY_COMPARE(driver.texts.size(), 1);
            QVERIFY2(driver.texts[0].contains(stick) && driver.texts[0].contains(videos()),
                     qPrintable(driver.texts[0]));
            QCOMPARE(window.outputDir, videos());
            QCOMPARE(window.ui->edit_outputDir->text(), videos());
            QCOMPARE(listings() - before, 1); // no first start: the file is good
        }
        QCOMPARE(TestSupport::readFile(conf()), content);
        QVERIFY(!QFileInfo::exists(stick)); // nothing made in the stick's place

        QVERIFY(QDir().mkpath(stick));
        ModalDriver driver;
        MainWindow window;
        QTest::qWait(300);
        QCOMPARE(window.outputDir, stick);
        QCOMPARE(driver.texts, QStringList());
        QDir(home.filePath(QStringLiteral("stick"))).removeRecursively();
        QVERIFY(TestSupport::saveVideosDir(kept));
    }

    // An encoder older than the command needs is named with its version at
    // start, not met as a failure at every recording.
    void oldEncoderNamed() {
        QVERIFY(TestSupport::saveVideosDir(kept));
        setDeviceListed(true);
        qputenv("FAKE_FFMPEG_VERSION", "4.4.2-0ubuntu0.22.04.1");
        ModalDriver driver;
        driver.screenshotPrefix = screenshotPrefix();
        MainWindow window;
        QTRY_COMPARE(driver.texts.size(), 1);
        qunsetenv("FAKE_FFMPEG_VERSION");
        QVERIFY2(driver.texts[0].contains(QStringLiteral("4.4.2-0ubuntu0.22.04.1")) &&
                     driver.texts[0].contains(QStringLiteral("5.1")) &&
                     driver.texts[0].contains(TestSupport::fakeEncoder()),
                 qPrintable(driver.texts[0]));
        QCOMPARE(window.outputDir, kept);
    }

    // A folder that cannot take recordings is refused when picked, with the
    // folder named; the folder in use and the file stay.
    void unwritableFolderRefused() {
        QVERIFY(TestSupport::saveVideosDir(kept));
        const QByteArray content = TestSupport::readFile(conf());
        setDeviceListed(true);
        const QString locked = home.filePath(QStringLiteral("锁定 folder"));
        QVERIFY(QDir().mkpath(locked));
        if (QProcess::execute(QStringLiteral("chattr"), {"+i", locked}) != 0)
            QSKIP("needs chattr on a file system that takes it, as root");
        ModalDriver driver;
        MainWindow window;
        window.applyOutputDir(locked);
        QProcess::execute(QStringLiteral("chattr"), {"-i", locked});
        QCOMPARE(driver.texts,
                 QStringList{QStringLiteral("该文件夹无法写入，请选择其他文件夹：\n") + locked});
        QCOMPARE(window.outputDir, kept);
        QCOMPARE(window.ui->edit_outputDir->text(), kept);
        QCOMPARE(TestSupport::readFile(conf()), content);
    }
};

QTEST_MAIN(TestStartup)
#include "test_config_startup.moc"
