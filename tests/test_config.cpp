// The configuration file: what each kind of file reads as, what a write
// leaves on disk, and that a failed write keeps the previous folder.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

#include "app/ConfigFile.h"
#include "app/OutputFolder.h"

namespace {
// Locks a folder with the immutable flag, which holds for root as well.
bool lock(const QString &folder, bool on) {
    // Returns true only when chattr ran and exited with 0; a missing tool or a file system without
    // the flag gives false, which folderRefused turns into a skip.
    return QProcess::execute(QStringLiteral("chattr"), {on ? "+i" : "-i", folder}) == 0;
}
} // namespace

// All test functions share tmp and existing, so initTestCase must run before any of them; fixture
// files stay between functions, and each test writes under its own name or removes its file first.
class TestConfig : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString existing; // a folder that exists, with a blank and Chinese characters in its name

    // Writes bytes to a file under tmp, replacing any earlier content, and returns its path; a
    // fixture that cannot be written stops the whole run with qFatal instead of failing one row.
    QString writeFixture(const QString &name, const QByteArray &bytes) {
        const QString path = tmp.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write fixture %s", qPrintable(path));
        file.write(bytes);
        return path;
    }
    // A file that cannot be opened reads as an empty array, so a missing file and an empty one
    // compare the same here.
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

    // Expected codes: 0 when a folder was read, -1 when there is no file to open, -2 when the file
    // opened but named no usable folder.
    void load_data() {
        // A null QByteArray() means no file is written, while QByteArray("") is empty but not null
        // and so produces a zero-byte file.
        QTest::addColumn<QByteArray>("bytes"); // null: no file at all
        QTest::addColumn<int>("code");
        // The folder name is pasted into the JSON text as is, with no escaping.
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
        // Well-formed JSON naming a folder that does not exist still counts as invalid.
        QTest::newRow("folder deleted") << QByteArray("{\"VideosDir\":\"" + dir + "/gone\"}") << -2;
    }
    void load() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        const QString path = tmp.filePath(QStringLiteral("conf_main.json"));
        QFile::remove(path);
        if (!bytes.isNull())
            writeFixture(QStringLiteral("conf_main.json"), bytes);

        // A marker value shows whether loadVideosDir wrote to its out parameter; only a result of
        // 0 may change it.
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
        // The old file has extra members, which the save must not carry over.
        QCOMPARE(ConfigFile(path).saveVideosDir(existing), ConfigFile::Saved);
        // Byte for byte: no spaces or newlines, and the non-Latin characters written as raw UTF-8,
        // not escaped.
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
        // The save fails with -1, the same result the cut-short write below expects.
        QCOMPARE(ConfigFile(path).saveVideosDir(existing), -1);
    }

    void startFolder_data();
    void startFolder();
    void savedFolderReadEvenWhenGone();
    void usedFolders();
    void folderRefused_data();
    void folderRefused();

    void failedWriteKeepsThePreviousFolder() {
        // The disk runs out in the middle of the write (file size limit of a
        // few bytes): the file must still name the folder it named before.
        const QString path = tmp.filePath(QStringLiteral("crash.json"));
        QCOMPARE(ConfigFile(path).saveVideosDir(existing), ConfigFile::Saved);
        const QByteArray before = readAll(path);

        // Under the 16-byte limit set below, the JSON prefix {"VideosDir":" alone takes 14 bytes,
        // so the write of this longer name cannot finish.
        const QString longer = existing + QStringLiteral("/") + QString(200, QLatin1Char('x'));
        struct rlimit old;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with the
        // signal ignored, the write fails with EFBIG instead.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = old;
        // Only the soft limit is lowered, so the old value can be restored without privileges.
        tiny.rlim_cur = 16;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const int code = ConfigFile(path).saveVideosDir(longer);
        // Limit and handler are restored before any QCOMPARE, because a failed comparison returns
        // at once and would leave later writes of the run limited.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(code, -1);
        QCOMPARE(readAll(path), before);
        QString folder;
        QCOMPARE(ConfigFile(path).loadVideosDir(folder), ConfigFile::Loaded);
        QCOMPARE(folder, existing);
    }
};

// The output folder a start uses, from what the file held.
void TestConfig::startFolder_data() {
    QTest::addColumn<int>("loaded");
    QTest::addColumn<QString>("saved"); // %EXISTING% a folder that is there
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("firstStart");
    QTest::addColumn<bool>("told");
    QTest::newRow("loaded") << int(ConfigFile::Loaded) << "%EXISTING%"
                            << "%EXISTING%" << false << false;
    // An invalid result with a saved folder gives the fallback and a notice, but not a first
    // start.
    QTest::newRow("saved folder gone: said, kept in the file, fallback used")
        << int(ConfigFile::Invalid) << "/media/stick/录像"
        << "/fallback" << false << true;
    QTest::newRow("no file") << int(ConfigFile::CannotOpen) << ""
                             << "/fallback" << true << false;
    QTest::newRow("no folder in it") << int(ConfigFile::Invalid) << ""
                                     << "/fallback" << true << false;
    // A saved name that is not an absolute path is treated like no saved folder: a first start and
    // no notice.
    QTest::newRow("a relative name is no folder of the user's")
        << int(ConfigFile::Invalid) << "videos"
        << "/fallback" << true << false;
}

void TestConfig::startFolder() {
    QFETCH(int, loaded);
    QFETCH(QString, saved);
    QFETCH(QString, folder);
    QFETCH(bool, firstStart);
    QFETCH(bool, told);
    // The placeholder is swapped for the real folder at run time, in both the saved value and the
    // expected one.
    saved.replace(QStringLiteral("%EXISTING%"), existing);
    folder.replace(QStringLiteral("%EXISTING%"), existing);
    const OutputFolder::StartChoice choice =
        OutputFolder::atStart(ConfigFile::LoadResult(loaded), saved, QStringLiteral("/fallback"));
    QCOMPARE(choice.folder, folder);
    QCOMPARE(choice.firstStart, firstStart);
    QCOMPARE(!choice.notice.isEmpty(), told);
    if (told) // both folders named, so the user knows where recordings go now
        QVERIFY(choice.notice.contains(saved) &&
                choice.notice.contains(QStringLiteral("/fallback")));
}

void TestConfig::savedFolderReadEvenWhenGone() {
    const QString gone = existing + QStringLiteral("/gone");
    const QString path =
        writeFixture(QStringLiteral("gone.json"), "{\"VideosDir\":\"" + gone.toUtf8() + "\"}");
    QString folder;
    // Loading rejects the missing folder, yet savedVideosDir still returns the stored string; a
    // non-string member gives an empty QString.
    QCOMPARE(ConfigFile(path).loadVideosDir(folder), ConfigFile::Invalid);
    QCOMPARE(ConfigFile(path).savedVideosDir(), gone);
    QCOMPARE(ConfigFile(writeFixture(QStringLiteral("number.json"), "{\"VideosDir\":7}"))
                 .savedVideosDir(),
             QString());
}

void TestConfig::usedFolders() {
    // Latest first, each once, the oldest dropped past the limit.
    QStringList dirs;
    // Adds MaxUsedDirs + 2 folders /d0, /d1, ...; the check for /d9 as the newest holds only when
    // MaxUsedDirs is 8, which makes ten additions.
    for (int i = 0; i < ConfigFile::MaxUsedDirs + 2; ++i)
        dirs = ConfigFile::withUsedDir(dirs, QStringLiteral("/d%1").arg(i));
    QCOMPARE(dirs.size(), ConfigFile::MaxUsedDirs);
    QCOMPARE(dirs.first(), QStringLiteral("/d9"));
    // Adding /d5 again moves it to the front instead of adding a second copy.
    dirs = ConfigFile::withUsedDir(dirs, QStringLiteral("/d5"));
    QCOMPARE(dirs.mid(0, 3), (QStringList{"/d5", "/d9", "/d8"}));
    QCOMPARE(dirs.count(QStringLiteral("/d5")), 1);

    // Kept beside the file, and odd names survive.
    const ConfigFile file(tmp.filePath(QStringLiteral("used/conf_main.json")));
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("used"))));
    // A quote, a newline and a shell-like $(x) in the name must come back unchanged.
    const QString odd = existing + QStringLiteral("/take%1 \"v\"\n$(x)");
    QVERIFY(file.rememberUsedDir(existing));
    QVERIFY(file.rememberUsedDir(odd));
    QCOMPARE(file.usedDirs(), (QStringList{odd, existing}));
}

// A folder the user picks is refused when recordings could not go into it.
void TestConfig::folderRefused_data() {
    QTest::addColumn<QString>("locked"); // "", "folder", "segment folder", "segment file"
    // The path the refusal's last line must name; empty means the folder is accepted.
    QTest::addColumn<QString>("named");  // %F% the folder
    QTest::newRow("writable") << ""
                              << "";
    QTest::newRow("folder locked") << "folder"
                                   << "%F%";
    QTest::newRow("its segment folder locked") << "segment folder"
                                               << "%F%/WLO_TEMP";
    QTest::newRow("a file where the segment folder goes") << "segment file"
                                                          << "%F%/WLO_TEMP";
}

void TestConfig::folderRefused() {
    QFETCH(QString, locked);
    QFETCH(QString, named);
    // A static counter gives each row a fresh folder (选 1, 选 2, ...), since tmp keeps what earlier
    // rows made.
    static int round = 0;
    const QString folder = tmp.filePath(QStringLiteral("选 %1").arg(++round));
    QVERIFY(QDir().mkpath(folder));
    const QString segments = folder + QStringLiteral("/WLO_TEMP");
    QString lockedPath;
    // A regular file stands where the segment folder goes, so that folder cannot be created.
    if (locked == QLatin1String("segment file"))
        writeFixture(QStringLiteral("选 %1/WLO_TEMP").arg(round), "x");
    else if (!locked.isEmpty()) {
        lockedPath = locked == QLatin1String("folder") ? folder : segments;
        // The segment folder is made before locking, since the immutable flag stops new entries
        // from being created in a locked folder.
        QVERIFY(QDir().mkpath(segments));
        if (!lock(lockedPath, true))
            QSKIP("needs chattr on a file system that takes it");
    }
    // The refusal is taken while the lock holds, and the lock is lifted right after, before any
    // check can return early and leave a folder that tmp cannot delete.
    const QString refusal = OutputFolder::refusal(folder);
    if (!lockedPath.isEmpty())
        lock(lockedPath, false);
    if (named.isEmpty()) {
        QCOMPARE(refusal, QString());
        return;
    }
    // replace changes named in place, so %F% becomes this row's folder before the comparison.
    QVERIFY2(refusal.endsWith(QLatin1Char('\n') + named.replace(QStringLiteral("%F%"), folder)),
             qPrintable(refusal));
}

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
