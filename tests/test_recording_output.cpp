// Where a finished recording's file goes, derived from its first segment.
#include <QtTest>

#include "recorder/RecordingOutput.h"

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
        QTest::newRow("@ in a folder name stays")
            << QString::fromUtf8("/home/a@1b/WLO_TEMP/Wenlo录屏 x@2.mp4")
            << QString::fromUtf8("/home/a@1b/Wenlo录屏 x.mp4");
        QTest::newRow("folder name that begins like the segment folder")
            << QString::fromUtf8("/data/WLO_TEMPLATES/WLO_TEMP/Wenlo录屏 x@0.mp4")
            << QString::fromUtf8("/data/WLO_TEMPLATES/Wenlo录屏 x.mp4");
        QTest::newRow("segment folder named higher up stays")
            << QString::fromUtf8("/mnt/WLO_TEMP/视频 输出/WLO_TEMP/Wenlo录屏 x@1.mp4")
            << QString::fromUtf8("/mnt/WLO_TEMP/视频 输出/Wenlo录屏 x.mp4");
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
};

QTEST_GUILESS_MAIN(TestRecordingOutput)
#include "test_recording_output.moc"
