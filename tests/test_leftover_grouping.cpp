// How leftover segment files group into recordings, by their names alone,
// and which leftovers were saved already (their output file says so).
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "recorder/LeftoverRecordings.h"

// Registers the list-of-lists type so QTest can carry it as a data column; addColumn and QFETCH
// for "recordings" need it.
Q_DECLARE_METATYPE(QList<QStringList>)

class TestLeftoverGrouping : public QObject {
    Q_OBJECT

private slots:
    void grouping_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<QStringList>>("recordings"); // segment names per recording
        // Segments sort by the number after the last @, not as text: 10 comes after 2, where a
        // string sort would put it first.
        QTest::newRow("segment order is numeric")
            << QStringList{"a@10.mp4", "a@2.mp4", "a@0.mp4", "a@1.mp4"}
            << QList<QStringList>{{"a@0.mp4", "a@1.mp4", "a@2.mp4", "a@10.mp4"}};
        QTest::newRow("two recordings, flv too")
            << QStringList{"b@0.flv", "a@0.mp4", "b@1.flv"}
            << QList<QStringList>{{"a@0.mp4"}, {"b@0.flv", "b@1.flv"}};
        QTest::newRow("an @ in the name: the last one counts")
            << QStringList{"x@y@0.mp4", "x@y@1.mp4"}
            << QList<QStringList>{{"x@y@0.mp4", "x@y@1.mp4"}};
        // None of these names is a segment. They have no @, nothing after or before the @, text
        // after the extension, or an extension other than mp4 or flv. The expected list of
        // recordings is empty.
        QTest::newRow("not segments: lists, locks, other files")
            << QStringList{"a.lock", "a@0.mp4.txt", "list.txt", "a@.mp4", "@0.mp4", "a@0.mkv"}
            << QList<QStringList>{};
    }
    void grouping() {
        QFETCH(QStringList, names);
        QFETCH(QList<QStringList>, recordings);
        const auto found = LeftoverRecordings::group("/t", names);
        QCOMPARE(found.size(), recordings.size());
        for (int i = 0; i < found.size(); ++i) {
            QStringList expected;
            for (const QString &n : recordings[i])
                expected << "/t/" + n;
            QCOMPARE(found[i].segments, expected);
            QCOMPARE(found[i].base + "@0", expected.first().section('.', 0, -2));
        }
    }

    // A recording saved before whose segments could not be removed then (a
    // folder that keeps its files) is never offered again.
    void savedBefore_data() {
        QTest::addColumn<int>(
            "outputAge");                 // seconds the output is older than the segments; -1: none
        QTest::addColumn<bool>("locked"); // segment folder append-only: nothing can be removed
        QTest::addColumn<bool>("offered");
        QTest::newRow("not saved") << -1 << false << true;
        QTest::newRow("saved, segments removed now") << 0 << false << false;
        QTest::newRow("saved, segments cannot go") << 0 << true << false;
        // The output is 60 s older than the segments, so it cannot have been written from them,
        // and the recording is still offered.
        QTest::newRow("an older file of that name is no save of these") << 60 << false << true;
    }
    void savedBefore() {
        QFETCH(int, outputAge);
        QFETCH(bool, locked);
        QFETCH(bool, offered);
        QTemporaryDir dir;
        const QString temp = dir.filePath("WLO_TEMP");
        QVERIFY(QDir().mkpath(temp));
        const QString base = QString::fromUtf8("Wenlo录屏 2026-01-01 10-20-30");
        const QStringList segments{temp + '/' + base + "@0.mp4", temp + '/' + base + "@1.mp4"};
        // Dating the segments ten minutes back leaves room for an output 60 s older still.
        const QDateTime recorded = QDateTime::currentDateTime().addSecs(-600);
        auto write = [](const QString &path, const QDateTime &modified) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write("data") == 4 && f.flush() &&
                   f.setFileTime(modified, QFileDevice::FileModificationTime);
        };
        for (const QString &segment : segments)
            QVERIFY(write(segment, recorded));
        if (outputAge >= 0)
            QVERIFY(write(dir.filePath(base + ".mp4"), recorded.addSecs(-outputAge)));
        // The append-only attribute keeps the folder's files from being removed, which the locked
        // rows need. If chattr fails, the row is skipped rather than run unlocked.
        if (locked && QProcess::execute("chattr", {"+a", temp}) != 0)
            QSKIP("needs chattr on a file system that takes it, as root");
        const int found = LeftoverRecordings::find(temp).size();
        const int left = QDir(temp).entryList(QDir::Files).size();
        // The attribute is cleared before any comparison: a failing QCOMPARE returns at once and
        // would leave the temporary folder impossible to delete.
        if (locked)
            QProcess::execute("chattr", {"-a", temp});
        QCOMPARE(found, offered ? 1 : 0);
        // Both segments stay when the recording is offered or cannot be removed. Otherwise find
        // removed them and the folder is empty.
        QCOMPARE(left, offered || locked ? 2 : 0);
    }
};

// Runs without a GUI application, since these tests touch only files and processes.
QTEST_GUILESS_MAIN(TestLeftoverGrouping)
#include "test_leftover_grouping.moc"
