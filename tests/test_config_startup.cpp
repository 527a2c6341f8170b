// The start-up settings step in a private home under the test desktop: which
// configuration files lead to a first start (registration, the video folder
// written), which are kept untouched with one device listing, and what an
// unwritable configuration folder does.
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "AudioLoopback.h"
#include "ConfigFile.h"
#include "LinuxDialect.h"
#include "MainWindow.h"
#include "ModalDriver.h"
#include "PrivateHome.h"
#include "PrivatePulse.h"
#include "TestSupport.h"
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
    void setDeviceListed(bool listed) {
        TestSupport::writeFile(tools.filePath(QStringLiteral("mode")), listed ? "real" : "missing");
    }

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop");
        if (!PrivatePulse::available())
            QSKIP("pulseaudio, pactl or sox missing");
        QVERIFY(home.isValid() && tools.isValid());
        PrivateHome::use(home.path());
        kept = home.filePath(QStringLiteral("录像 kept"));
        QVERIFY(QDir().mkpath(kept));

        // The real encoder behind a logging wrapper that can also hide the source.
        const QString wrapper = tools.filePath(QStringLiteral("ffmpeg"));
        QVERIFY(TestSupport::writeFile(
            wrapper, "#!/bin/sh\n"
                     "dir=$(dirname \"$0\")\n"
                     "echo \"$*\" >> \"$dir/calls\"\n"
                     "if [ \"$(cat \"$dir/mode\" 2>/dev/null)\" = missing ]; then\n"
                     "  echo 'Auto-detected sources for pulse:'\n"
                     "  echo '* test-mic [TestMicrophone] (none)'\n"
                     "  exit 0\n"
                     "fi\n"
                     "exec ffmpeg \"$@\"\n"));
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        LinuxDialect::setProgramOverride(wrapper);

        // A sound server without the source: only the first start makes it.
        QVERIFY(pulse.start());
        pulse.useForThisProcess();
    }

    void startUp_data() {
        QTest::addColumn<QByteArray>("file"); // %DIR% stands for an existing folder; null: no file
        QTest::addColumn<bool>("deviceListed");
        QTest::addColumn<bool>("firstStart");
        QTest::addColumn<int>("expectedListings");
        // Keep "no file" first: it is the start that registers the source.
        QTest::newRow("no file") << QByteArray() << true << true << 0;
        QTest::newRow("valid, device listed")
            << QByteArray("{\"VideosDir\":\"%DIR%\"}") << true << false << 1;
        QTest::newRow("extra members read")
            << QByteArray("{\"Theme\":1,\"VideosDir\":\"%DIR%\",\"x\":[]}") << true << false << 1;
        QTest::newRow("valid, device missing")
            << QByteArray("{\"VideosDir\":\"%DIR%\"}") << false << true << 1;
        QTest::newRow("folder deleted")
            << QByteArray("{\"VideosDir\":\"%DIR%/deleted\"}") << true << true << 0;
        QTest::newRow("number") << QByteArray("{\"VideosDir\":7}") << true << true << 0;
        QTest::newRow("half written") << QByteArray("{\"VideosDir\":\"%DI") << true << true << 0;
    }
    void startUp() {
        QFETCH(QByteArray, file);
        QFETCH(bool, deviceListed);
        QFETCH(bool, firstStart);
        QFETCH(int, expectedListings);

        QFile::remove(conf());
        QDir(videos()).removeRecursively();
        const QByteArray content = QByteArray(file).replace("%DIR%", kept.toUtf8());
        if (!file.isNull())
            QVERIFY(TestSupport::writeFile(conf(), content));
        const QDateTime stamp = QFileInfo(conf()).lastModified();
        setDeviceListed(deviceListed);
        const int before = listings();
        const bool registeredBefore = pulse.sourceCount(AudioLoopback::deviceName()) == 1;
        if (QByteArray(QTest::currentDataTag()) == "no file")
            QVERIFY(!registeredBefore);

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
            QCOMPARE(pulse.sourceCount(AudioLoopback::deviceName()), 1); // registered
            QVERIFY(QFile::exists(
                AudioLoopback::userDefaultPaPath(home.filePath(QStringLiteral(".config")))));
        } else {
            QCOMPARE(TestSupport::readFile(conf()), content);
            QCOMPARE(QFileInfo(conf()).lastModified(), stamp);
            QCOMPARE(window.outputDir, kept);
            QVERIFY(window.loopbackChecked);
        }
        QCOMPARE(window.ui->edit_outputDir->text(), window.outputDir);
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
        QCOMPARE(driver.texts, QStringList{QStringLiteral("权限不足，文件写入失败！")});
        QCOMPARE(window.outputDir, videos()); // still used for this run
        QCOMPARE(window.ui->edit_outputDir->text(), videos());

        // Picking a folder later says the same and still takes the folder.
        const QString other = home.filePath(QStringLiteral("picked"));
        QVERIFY(QDir().mkpath(other));
        window.applyOutputDir(other);
        QTRY_COMPARE(driver.texts.size(), 2);
        QCOMPARE(driver.texts.last(), QStringLiteral("权限不足，文件写入失败！"));
        QCOMPARE(window.outputDir, other);
        QCOMPARE(window.ui->edit_outputDir->text(), other);
        QFile::remove(folder.chopped(1));
    }
};

QTEST_MAIN(TestStartup)
#include "test_config_startup.moc"
