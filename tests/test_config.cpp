// The configuration file: what each kind of file reads as, what a write
// leaves on disk, and that a failed write keeps the previous folder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

#include "app/ConfigFile.h"

class TestConfig : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString existing; // a folder that exists, with a blank and Chinese characters in its name

    QString writeFixture(const QString &name, const QByteArray &bytes) {
        const QString path = tmp.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write fixture %s", qPrintable(path));
        file.write(bytes);
        return path;
    }
    static QByteArray readAll(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        existing = tmp.filePath(QStringLiteral("我的 视频"));
        QVERIFY(QDir().mkpath(existing));
    }

    void load_data() {
        QTest::addColumn<QByteArray>("bytes"); // null: no file at all
        QTest::addColumn<int>("code");
        const QByteArray dir = existing.toUtf8();
        QTest::newRow("no file") << QByteArray() << -1;
        QTest::newRow("valid") << QByteArray("{\"VideosDir\":\"" + dir + "\"}") << 0;
        QTest::newRow("extra members are ignored")
            << QByteArray("{\"Extra\":[1,2],\"VideosDir\":\"" + dir + "\",\"Theme\":\"dark\"}")
            << 0;
        QTest::newRow("pretty printed")
            << QByteArray("{\n    \"VideosDir\": \"" + dir + "\"\n}\n") << 0;
        QTest::newRow("half written") << QByteArray("{\"VideosDir\":\"" + dir.left(8)) << -2;
        QTest::newRow("empty file") << QByteArray("") << -2;
        QTest::newRow("not json") << QByteArray("VideosDir=" + dir) << -2;
        QTest::newRow("array") << QByteArray("[\"" + dir + "\"]") << -2;
        QTest::newRow("no member") << QByteArray("{\"videosdir\":\"" + dir + "\"}") << -2;
        QTest::newRow("number") << QByteArray("{\"VideosDir\":42}") << -2;
        QTest::newRow("object") << QByteArray("{\"VideosDir\":{\"path\":\"" + dir + "\"}}") << -2;
        QTest::newRow("empty string") << QByteArray("{\"VideosDir\":\"\"}") << -2;
        QTest::newRow("folder deleted") << QByteArray("{\"VideosDir\":\"" + dir + "/gone\"}") << -2;
    }
    void load() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        const QString path = tmp.filePath(QStringLiteral("conf_main.json"));
        QFile::remove(path);
        if (!bytes.isNull())
            writeFixture(QStringLiteral("conf_main.json"), bytes);

        QString folder = QStringLiteral("untouched");
        QCOMPARE(ConfigFile(path).loadVideosDir(folder), ConfigFile::LoadResult(code));
        QCOMPARE(folder, code == 0 ? existing : QStringLiteral("untouched"));
    }

    void loadFromAFolderInsteadOfAFile() {
        // Opening fails (it is a directory): the same as a missing file.
        QString folder;
        QCOMPARE(ConfigFile(existing).loadVideosDir(folder), ConfigFile::CannotOpen);
    }

    void saveWritesCompactUtf8WithOneMember() {
        const QString path =
            writeFixture(QStringLiteral("save.json"),
                         "{\"VideosDir\":\"/old\",\"Extra\":true,\"Hotkey\":\"F9\"}");
        QCOMPARE(ConfigFile(path).saveVideosDir(existing), ConfigFile::Saved);
        QCOMPARE(readAll(path), QByteArray("{\"VideosDir\":\"" + existing.toUtf8() + "\"}"));
        QString folder;
        QCOMPARE(ConfigFile(path).loadVideosDir(folder), ConfigFile::Loaded);
        QCOMPARE(folder, existing);
        // No temporary file is left beside it.
        QCOMPARE(QDir(tmp.path())
                     .entryList({QStringLiteral("save.json*")}, QDir::Files | QDir::Hidden)
                     .size(),
                 1);
    }

    void saveIntoAFolderThatCannotExist() {
        // A regular file where the folder should be: no rights can fix that.
        writeFixture(QStringLiteral("blocker"), "x");
        const QString path = tmp.filePath(QStringLiteral("blocker/conf_main.json"));
        QCOMPARE(ConfigFile(path).saveVideosDir(existing), -1);
    }

    void failedWriteKeepsThePreviousFolder() {
        // The disk runs out in the middle of the write (file size limit of a
        // few bytes): the file must still name the folder it named before.
        const QString path = tmp.filePath(QStringLiteral("crash.json"));
        QCOMPARE(ConfigFile(path).saveVideosDir(existing), ConfigFile::Saved);
        const QByteArray before = readAll(path);

        const QString longer = existing + QStringLiteral("/") + QString(200, QLatin1Char('x'));
        struct rlimit old;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = old;
        tiny.rlim_cur = 16;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const int code = ConfigFile(path).saveVideosDir(longer);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(code, -1);
        QCOMPARE(readAll(path), before);
        QString folder;
        QCOMPARE(ConfigFile(path).loadVideosDir(folder), ConfigFile::Loaded);
        QCOMPARE(folder, existing);
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
