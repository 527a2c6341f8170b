// How a recording's segments are named, and where its finished file goes,
// derived from its first segment.
#include <QFileInfo>
#include <QtTest>

#include "recorder/RecordingOutput.h"

// Each slot is table-driven or self-contained and checks only the static path helpers of
// RecordingOutput, so no state passes from one slot to the next.
class TestRecordingOutput : public QObject {
    Q_OBJECT

private slots:
    void outputPath_data() {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("output");
        QTest::newRow("first segment")
            << QString::fromUtf8("/v/WLO_TEMP/Wenlo录屏 2019-01-16 10-20-30@0.mp4")
            << QString::fromUtf8("/v/Wenlo录屏 2019-01-16 10-20-30.mp4");
        QTest::newRow("eleventh segment: no stray digit")
            << QString::fromUtf8("/v/WLO_TEMP/Wenlo录屏 2019-01-16 10-20-30@10.mp4")
            << QString::fromUtf8("/v/Wenlo录屏 2019-01-16 10-20-30.mp4");
        QTest::newRow("three digits, flv")
            << QString::fromUtf8("/v/WLO_TEMP/Wenlo录屏 2019-01-16 10-20-30@123.flv")
            << QString::fromUtf8("/v/Wenlo录屏 2019-01-16 10-20-30.flv");
        // The "@1" in "a@1b" belongs to a folder, so only the file name's own "@N" may be removed.
        QTest::newRow("@ in a folder name stays")
            << QString::fromUtf8("/home/a@1b/WLO_TEMP/Wenlo录屏 x@2.mp4")
            << QString::fromUtf8("/home/a@1b/Wenlo录屏 x.mp4");
        // Only the folder directly holding the file is stripped, and only when its whole name is
        // WLO_TEMP. A longer name that starts the same way, or a WLO_TEMP higher up the path,
        // stays.
        QTest::newRow("folder name that begins like the segment folder")
            << QString::fromUtf8("/data/WLO_TEMPLATES/WLO_TEMP/Wenlo录屏 x@0.mp4")
            << QString::fromUtf8("/data/WLO_TEMPLATES/Wenlo录屏 x.mp4");
        QTest::newRow("segment folder named higher up stays")
            << QString::fromUtf8("/mnt/WLO_TEMP/视频 输出/WLO_TEMP/Wenlo录屏 x@1.mp4")
            << QString::fromUtf8("/mnt/WLO_TEMP/视频 输出/Wenlo录屏 x.mp4");
        // These two rows show that each part is handled on its own. Outside a segment folder the
        // "@3" is still cut, and with no number the WLO_TEMP folder is still dropped.
        QTest::newRow("not in a segment folder")
            << QStringLiteral("/v/clip@3.mp4") << QStringLiteral("/v/clip.mp4");
        QTest::newRow("no segment number")
            << QStringLiteral("/v/WLO_TEMP/clip.mp4") << QStringLiteral("/v/clip.mp4");
    }
    void outputPath() {
        QFETCH(QString, segment);
        QFETCH(QString, output);
        QCOMPARE(RecordingOutput::outputPath(segment), output);
    }

    // The names the recording gives its segments are the names the saving
    // and the recovery after a crash read back.
    void segmentNamesRoundTrip() {
        // tempFolder appends "/WLO_TEMP" and keeps the spaces and CJK of the folder as they are.
        const QString temp = RecordingOutput::tempFolder(QString::fromUtf8("/v/我的 视频"));
        QCOMPARE(temp, QString::fromUtf8("/v/我的 视频/WLO_TEMP"));
        const QString base =
            RecordingOutput::recordingBase(temp, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
        QCOMPARE(base, QString::fromUtf8("/v/我的 视频/WLO_TEMP/Wenlo录屏 2026-01-02 03-04-05"));
        // The indices 0, 7, 10 and 123 cover one, two and three digits. With both suffixes that
        // makes eight paths, each parsed from its file name alone.
        for (int index : {0, 7, 10, 123}) {
            for (const QString &suffix : {QStringLiteral(".mp4"), QStringLiteral(".flv")}) {
                const QString path = RecordingOutput::segmentPath(base, index, suffix);
                const RecordingOutput::SegmentName name =
                    RecordingOutput::parseSegmentName(QFileInfo(path).fileName());
                QVERIFY2(name.valid, qPrintable(path));
                // The parsed base has the "@N" and the suffix removed, and the index comes back as
                // a qulonglong.
                QCOMPARE(name.base, QString::fromUtf8("Wenlo录屏 2026-01-02 03-04-05"));
                QCOMPARE(name.index, qulonglong(index));
                // The same segment path also gives the finished file: one folder up, named by the
                // base plus that segment's own suffix.
                QCOMPARE(RecordingOutput::outputPath(path),
                         QString::fromUtf8("/v/我的 视频/Wenlo录屏 2026-01-02 03-04-05") + suffix);
            }
        }
    }

    // Whatever the user named the output folder comes back unchanged in every
    // path made from it: none of it is read as a format ("%1" once became the
    // segment number and the encoder wrote into a folder that does not exist).
    void oddFolderNamesKept_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("place markers") << QStringLiteral("/v/take%1 v%2");
        QTest::newRow("marker after the number's place") << QStringLiteral("/v/%3%2%1");
        QTest::newRow("percent signs") << QStringLiteral("/v/100%% done %");
        QTest::newRow("shell signs") << QStringLiteral("/v/$HOME $(x) `y`");
        QTest::newRow("quotes") << QStringLiteral("/v/it's \"mine\"");
        QTest::newRow("newline") << QStringLiteral("/v/two\nlines");
        QTest::newRow("spaces and CJK") << QString::fromUtf8("/v/ 我的 视频 ");
        QTest::newRow("at and digits") << QStringLiteral("/v/a@1 %L1");
    }
    // The builders must compose by plain concatenation. tempFolder adds "/WLO_TEMP", recordingBase
    // adds "/" and the timestamped name, and segmentPath adds "@", the decimal index and the
    // suffix. QFileInfo::path giving back temp shows that nothing in the folder name, such as a
    // newline or "%1", was changed.
    void oddFolderNamesKept() {
        QFETCH(QString, folder);
        const QString temp = RecordingOutput::tempFolder(folder);
        QCOMPARE(temp, folder + QStringLiteral("/WLO_TEMP"));
        const QString base =
            RecordingOutput::recordingBase(temp, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
        QCOMPARE(base, temp + QString::fromUtf8("/Wenlo录屏 2026-01-02 03-04-05"));
        // 0 and 12 give one- and two-digit indices, for example base + "@12.mp4".
        for (int index : {0, 12}) {
            const QString path = RecordingOutput::segmentPath(base, index, QStringLiteral(".mp4"));
            QCOMPARE(path, base + QLatin1Char('@') + QString::number(index) + ".mp4");
            QCOMPARE(QFileInfo(path).path(), temp);
            const RecordingOutput::SegmentName name =
                RecordingOutput::parseSegmentName(QFileInfo(path).fileName());
            QVERIFY(name.valid);
            QCOMPARE(name.index, qulonglong(index));
            QCOMPARE(RecordingOutput::outputPath(path),
                     folder + QString::fromUtf8("/Wenlo录屏 2026-01-02 03-04-05.mp4"));
        }
    }

    // parseSegmentName must reject each of these names: one with no "@", one with "@" but no
    // digits, one with a suffix other than .mp4 or .flv, a dot-prefixed ".part" file and a lock
    // file.
    void notSegmentNames_data() {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("finished file") << QString::fromUtf8("Wenlo录屏 x.mp4");
        QTest::newRow("no number") << QString::fromUtf8("Wenlo录屏 x@.mp4");
        QTest::newRow("other format") << QString::fromUtf8("Wenlo录屏 x@0.mkv");
        QTest::newRow("join's hidden work file") << QString::fromUtf8(".Wenlo录屏 x.mp4.part");
        QTest::newRow("lock") << QString::fromUtf8("Wenlo录屏 x.lock");
    }
    void notSegmentNames() {
        QFETCH(QString, fileName);
        QVERIFY(!RecordingOutput::parseSegmentName(fileName).valid);
    }
};

// Runs the tests without a GUI application. The moc include is needed because a Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRecordingOutput)
#include "test_recording_output.moc"
