// How leftover segment files group into recordings, by their names alone.
#include <QtTest>

#include "recorder/LeftoverRecordings.h"

Q_DECLARE_METATYPE(QList<QStringList>)

class TestLeftoverGrouping : public QObject {
    Q_OBJECT

private slots:
    void grouping_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<QStringList>>("recordings"); // segment names per recording
        QTest::newRow("segment order is numeric")
            << QStringList{"a@10.mp4", "a@2.mp4", "a@0.mp4", "a@1.mp4"}
            << QList<QStringList>{{"a@0.mp4", "a@1.mp4", "a@2.mp4", "a@10.mp4"}};
        QTest::newRow("two recordings, flv too")
            << QStringList{"b@0.flv", "a@0.mp4", "b@1.flv"}
            << QList<QStringList>{{"a@0.mp4"}, {"b@0.flv", "b@1.flv"}};
        QTest::newRow("an @ in the name: the last one counts")
            << QStringList{"x@y@0.mp4", "x@y@1.mp4"}
            << QList<QStringList>{{"x@y@0.mp4", "x@y@1.mp4"}};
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
};

QTEST_GUILESS_MAIN(TestLeftoverGrouping)
#include "test_leftover_grouping.moc"
