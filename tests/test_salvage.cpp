// A segment cut off while it was being written (the disk filled up, the
// encoder was killed) is still saved up to its last whole fragment. Fixture:
// a fragmented MP4 written by ffmpeg the way the recorder writes its working
// copies, cut at chosen places.
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "Command.h"
#include "recorder/RecordingSalvage.h"
#include "recorder/SegmentInfo.h"

namespace {
// Picture and sound, a fragment every second, as the recorder writes them.
bool writeFragmented(const QString &path, const QString &format) {
    QStringList args{"-v",       "error",
                     "-f",       "lavfi",
                     "-i",       "testsrc2=size=320x240:rate=30",
                     "-f",       "lavfi",
                     "-i",       "sine=frequency=440:sample_rate=44100",
                     "-t",       "4",
                     "-c:v",     "libx264",
                     "-preset",  "ultrafast",
                     "-pix_fmt", "yuv420p",
                     "-g",       "30",
                     "-c:a",     "aac"};
    if (format == "mp4")
        args << "-movflags"
             << "+frag_keyframe+empty_moov+default_base_moof"
             << "-frag_duration"
             << "1000000";
    args << "-y" << path;
    return Command::run("ffmpeg", args).ok;
}

// Offset of the n-th (0-based) top-level box of a type.
qint64 boxAt(const QByteArray &bytes, const char *type, int n) {
    qint64 at = -1;
    for (int i = 0; i <= n; ++i) {
        at = bytes.indexOf(type, at + 5);
        if (at < 0)
            return -1;
    }
    return at - 4; // the size field comes before the type
}
qint64 boxSize(const QByteArray &bytes, qint64 at) {
    return qFromBigEndian<quint32>(bytes.constData() + at);
}
} // namespace

class TestSalvage : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray mp4, flv;

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        const QString mp4Path = dir.filePath("whole.mp4");
        const QString flvPath = dir.filePath("whole.flv");
        QVERIFY(writeFragmented(mp4Path, "mp4"));
        QVERIFY(writeFragmented(flvPath, "flv"));
        QFile m(mp4Path), f(flvPath);
        QVERIFY(m.open(QIODevice::ReadOnly) && f.open(QIODevice::ReadOnly));
        mp4 = m.readAll();
        flv = f.readAll();
        QVERIFY(boxAt(mp4, "moof", 3) > 0);
    }

    void cutSegment_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("cut");   // where the file ends
        QTest::addColumn<int>("content");   // RecordingSalvage::Content
        QTest::addColumn<QString>("kept");  // what remains of the file
        QTest::addColumn<double>("minEnd"); // seconds of picture still there, at least

        const int recording = int(RecordingSalvage::Content::Recording);
        QTest::newRow("whole") << "mp4"
                               << "whole" << recording << "all" << 3.9;
        QTest::newRow("in the third index's size field") << "mp4"
                                                         << "moof3+2" << recording << "all" << 2.9;
        QTest::newRow("in the third index, after its type")
            << "mp4"
            << "moof3+12" << recording << "all" << 2.9;
        QTest::newRow("in the middle of the third index")
            << "mp4"
            << "moof3+half" << recording << "before moof3" << 2.9;
        QTest::newRow("just before the third fragment's samples")
            << "mp4"
            << "moof3+size-2" << recording << "before moof3" << 2.9;
        QTest::newRow("in the third fragment's samples")
            << "mp4"
            << "mdat3+2000" << recording << "all" << 2.9;
        QTest::newRow("in the first index: nothing whole")
            << "mp4"
            << "moof0+half" << int(RecordingSalvage::Content::Empty) << "before moof0" << 0.0;
        // Not an MP4: nothing of it is cut.
        QTest::newRow("flv cut") << "flv"
                                 << "half" << recording << "all" << 1.0;
    }

    void cutSegment() {
        QFETCH(QString, format);
        QFETCH(QString, cut);
        QFETCH(int, content);
        QFETCH(QString, kept);
        QFETCH(double, minEnd);
        const QByteArray &whole = format == "mp4" ? mp4 : flv;

        qint64 length = whole.size();
        if (cut == "half") {
            length = whole.size() / 2;
        } else if (cut != "whole") {
            const QString box = cut.left(4);
            const int n = cut.mid(4, 1).toInt();
            const qint64 at = boxAt(whole, box.toLatin1().constData(), n);
            QVERIFY(at > 0);
            const QString offset = cut.section('+', 1);
            if (offset == "half")
                length = at + boxSize(whole, at) / 2;
            else if (offset == "size-2")
                length = at + boxSize(whole, at) - 2;
            else
                length = at + offset.toLongLong();
        }
        const QString path = dir.filePath(QStringLiteral("segment@0.") + format);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(whole.left(length)), length);
        file.close();

        SegmentInfo info;
        QCOMPARE(int(RecordingSalvage::inspect(path, &info)), content);
        qint64 expectedLength = length;
        if (kept.startsWith("before "))
            expectedLength =
                boxAt(whole, kept.mid(7, 4).toLatin1().constData(), kept.mid(11, 1).toInt());
        QCOMPARE(QFileInfo(path).size(), expectedLength);
        if (content == int(RecordingSalvage::Content::Recording)) {
            QVERIFY2(info.videoEnd >= minEnd, qPrintable(QString::number(info.videoEnd)));
            // Saved as a recording, not kept as an unreadable piece.
            const RecordingSalvage::Plan plan = RecordingSalvage::plan({path});
            QVERIFY(plan.action != RecordingSalvage::Action::Keep);
            QCOMPARE(plan.recordings, QStringList{path});
        }
    }
};

QTEST_GUILESS_MAIN(TestSalvage)
#include "test_salvage.moc"
