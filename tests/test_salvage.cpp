// A segment cut off while it was being written (the disk filled up, the
// encoder was killed) is still saved up to its last whole fragment. Fixture:
// a fragmented MP4 written by ffmpeg the way the recorder writes its working
// copies, cut at chosen places.
#include <QDir>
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
    // Pieces of a recording that are gone or cannot be read are named with
    // the seconds they held; the rest is saved (or kept) as ever.
    void lostPieces_data() {
        QTest::addColumn<QString>("pieces");  // per segment: ok, gone (deleted), junk (no media)
        QTest::addColumn<QString>("lengths"); // the recording's count, ms ("" not known)
        QTest::addColumn<int>("action");      // RecordingSalvage::Action
        QTest::addColumn<QString>("told");    // %0.. the segments' file names

        using A = RecordingSalvage::Action;
        QTest::newRow("first deleted while the second records")
            << "gone,ok"
            << "4260,7010" << int(A::Finish) << "部分录像丢失：片段“%0”（4.3 秒）已不存在。";
        QTest::newRow("middle one of three deleted")
            << "ok,gone,ok"
            << "1000,2040,3000" << int(A::Join) << "部分录像丢失：片段“%1”（2.0 秒）已不存在。";
        QTest::newRow("all deleted: nothing to save")
            << "gone,gone"
            << "2000,3500" << int(A::Nothing)
            << "录像丢失：片段“%0”（2.0 秒）、“%1”（3.5 秒）已不存在。";
        // The last segment's length is not known when the recording was
        // dropped while it ran.
        QTest::newRow("length not known")
            << "ok,gone"
            << "1500" << int(A::Finish) << "部分录像丢失：片段“%1”已不存在。";
        QTest::newRow("unreadable piece: all kept, and named")
            << "ok,junk"
            << "1500,2500" << int(A::Keep) << "无法读取的片段：“%1”（2.5 秒）";
        QTest::newRow("the last encoder failed at once: nothing of it lost")
            << "ok,gone"
            << "1500,0" << int(A::Finish) << "";
        QTest::newRow("nothing lost") << "ok,ok"
                                      << "1500,2500" << int(A::Join) << "";
    }

    void lostPieces() {
        QFETCH(QString, pieces);
        QFETCH(QString, lengths);
        QFETCH(int, action);
        QFETCH(QString, told);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QStringList segments, names;
        const QStringList kinds = pieces.split(',');
        for (int i = 0; i < kinds.size(); ++i) {
            names << QStringLiteral("Wenlo录屏 2026-01-02 03-04-05@%1.mp4").arg(i);
            segments << folder.filePath(names.last());
            QFile file(segments.last());
            if (kinds.at(i) == "ok")
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write(mp4) == mp4.size());
            else if (kinds.at(i) == "junk")
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'x')));
        }
        QVector<qint64> lengthsMs;
        for (const QString &ms : lengths.split(',', Qt::SkipEmptyParts))
            lengthsMs << ms.toLongLong();
        for (int i = 0; i < names.size(); ++i)
            told.replace(QStringLiteral("%%1").arg(i), names.at(i));

        const RecordingSalvage::Plan plan = RecordingSalvage::plan(segments, lengthsMs);
        QCOMPARE(int(plan.action), action);
        const bool nothingSaved = plan.action == RecordingSalvage::Action::Nothing;
        const QString said = RecordingSalvage::missingText(plan.missing, nothingSaved) +
                             RecordingSalvage::unreadableText(plan.unreadable);
        QCOMPARE(said, told);
        // What is there is saved, whatever is missing.
        QStringList present;
        for (int i = 0; i < kinds.size(); ++i)
            if (kinds.at(i) != "gone")
                present << segments.at(i);
        QCOMPARE(plan.recordings, present);
    }
};

QTEST_GUILESS_MAIN(TestSalvage)
#include "test_salvage.moc"
