// The decisions of a join that need no encoder: the list file, the progress
// figures, when a join counts as proven, and when segments must be re-encoded.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "ConcatList.h"
#include "EncoderDialect.h"
#include "JoinChecker.h"
#include "JoinPlan.h"
#include "JoinProgress.h"
#include "SegmentInfo.h"
#include "SegmentProbe.h"

Q_DECLARE_METATYPE(JoinChecker::Outcome)

namespace {
SegmentInfo segment(const QString &path, double videoEnd, double audioEnd) {
    SegmentInfo s;
    s.path = path;
    s.formatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
    s.duration = std::max(videoEnd, audioEnd);
    s.hasVideo = true;
    s.videoStream = 0;
    s.videoCodec = QStringLiteral("h264");
    s.width = 640;
    s.height = 480;
    s.pixelFormat = QStringLiteral("yuv420p");
    s.frameRate = QStringLiteral("2997/100");
    s.videoEnd = videoEnd;
    s.hasAudio = audioEnd > 0;
    s.audioStream = s.hasAudio ? 1 : -1;
    s.audioCodec = QStringLiteral("aac");
    s.sampleRate = 44100;
    s.channels = 2;
    s.audioEnd = audioEnd;
    return s;
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
} // namespace

class TestJoinLogic : public QObject {
    Q_OBJECT
private slots:
    void listLinesAreQuotedWithCrLfAndOutpoints();
    void nameQuoting_data();
    void nameQuoting();
    void listIsWrittenFreshOverALongerStaleOne();
    void listWriteFailureIsReported();
    void progressFromSize_data();
    void progressFromSize();
    void progressFromTime();
    void checker_data();
    void checker();
    void keptLengthEndsWithTheShorterStream();
    void differingSegments_data();
    void differingSegments();
    void reencodeGraphTrimsScalesAndFillsSilence();
    void packetEndsPerStream();
};

void TestJoinLogic::listLinesAreQuotedWithCrLfAndOutpoints() {
    const QVector<ConcatList::Entry> entries{{QStringLiteral("/v/WLO_TEMP/seg0.mp4"), 2.353, 2.37},
                                             {QStringLiteral("/v/WLO_TEMP/seg1.mp4"), -1, 2.28},
                                             {QStringLiteral("/v/WLO_TEMP/seg2.mp4"), -1, -1}};
    QCOMPARE(ConcatList::text(entries),
             QByteArray("file 'seg0.mp4'\r\noutpoint 2.353000\r\nduration 2.370000\r\n"
                        "file 'seg1.mp4'\r\nduration 2.280000\r\n"
                        "file 'seg2.mp4'\r\n"));
}

void TestJoinLogic::nameQuoting_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "seg0.mp4"
                           << "'seg0.mp4'";
    QTest::newRow("blanks and Chinese") << QStringLiteral("Wenlo录屏 2019-01-16 10-20-30@0.mp4")
                                        << QStringLiteral("'Wenlo录屏 2019-01-16 10-20-30@0.mp4'");
    QTest::newRow("apostrophe") << "It's@1.mp4"
                                << "'It'\\''s@1.mp4'";
    QTest::newRow("two apostrophes") << "a''b"
                                     << "'a'\\'''\\''b'";
    QTest::newRow("backslash stays literal") << "a\\b"
                                             << "'a\\b'";
}

void TestJoinLogic::nameQuoting() {
    QFETCH(QString, name);
    QFETCH(QString, quoted);
    QCOMPARE(ConcatList::quoteName(name), quoted);
}

void TestJoinLogic::listIsWrittenFreshOverALongerStaleOne() {
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("seg0.mp4.txt"));
    {
        QFile stale(list);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("file 'old0.mp4'\r\nfile 'old1.mp4'\r\nfile 'old2.mp4'\r\nfile 'old3.mp4'\r\n");
    }
    const QVector<ConcatList::Entry> entries{{dir.filePath(QStringLiteral("seg0.mp4")), -1},
                                             {dir.filePath(QStringLiteral("seg1.mp4")), -1}};
    QVERIFY(ConcatList::write(list, entries));
    QCOMPARE(readAll(list), QByteArray("file 'seg0.mp4'\r\nfile 'seg1.mp4'\r\n"));
}

void TestJoinLogic::listWriteFailureIsReported() {
    QTemporaryDir dir;
    // A folder where the list should be: no file can take its place.
    const QString list = dir.filePath(QStringLiteral("seg0.mp4.txt"));
    QVERIFY(QDir().mkpath(list));
    QVERIFY(!ConcatList::write(list, {{dir.filePath(QStringLiteral("seg0.mp4")), -1}}));
    QVERIFY(!ConcatList::write(dir.filePath(QStringLiteral("missing/seg0.mp4.txt")),
                               {{dir.filePath(QStringLiteral("seg0.mp4")), -1}}));
}

void TestJoinLogic::progressFromSize_data() {
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");
    const qint64 tenMiB = 10 * 1024 * 1024;
    QTest::newRow("half of 10 MiB")
        << "frame=  300 fps=0.0 q=-1.0 size=    5120kB time=00:00:10.00 bitrate=4194.3kbits/s"
        << tenMiB << 50;
    QTest::newRow("last line Lsize") << "Lsize=   10240kB time=00:00:20.00" << tenMiB << 100;
    QTest::newRow("no size field") << "Press [q] to stop, [?] for help" << tenMiB << -1;
    QTest::newRow("above 100 leaves the bar") << "size=   11000kB" << tenMiB << -1;
    QTest::newRow("not a number counts as 0") << "size=N/A time=00:00:01.00" << tenMiB << 0;
    QTest::newRow("segments under 1 kB") << "size=       1kB" << qint64(1023) << -1;
}

void TestJoinLogic::progressFromSize() {
    QFETCH(QString, chunk);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    QCOMPARE(JoinProgress::fromSize(chunk, total), percent);
}

void TestJoinLogic::progressFromTime() {
    QCOMPARE(JoinProgress::fromTime(QStringLiteral("size=  100kB time=00:00:05.50 bitrate"), 20.0),
             25);
    QCOMPARE(JoinProgress::fromTime(QStringLiteral("size=  100kB time=00:01:00.00"), 20.0), -1);
    QCOMPARE(JoinProgress::fromTime(QStringLiteral("size=  100kB time=N/A"), 20.0), -1);
}

void TestJoinLogic::checker_data() {
    QTest::addColumn<JoinChecker::Outcome>("outcome");
    QTest::addColumn<bool>("accepted");
    JoinChecker::Outcome good;
    good.normalExit = true;
    good.exitCode = 0;
    good.streamCopy = true;
    good.outputBytes = 1000;
    good.segmentBytes = 2000;
    good.segmentCount = 2;
    good.expectedSeconds = 44.0;
    good.joinedSeconds = 43.81;
    QTest::newRow("proven; exactly half the bytes") << good << true;

    JoinChecker::Outcome o = good;
    o.exitCode = 1;
    QTest::newRow("exit code 1") << o << false;
    o = good;
    o.normalExit = false;
    QTest::newRow("killed") << o << false;
    o = good;
    o.outputBytes = 999;
    QTest::newRow("under half the bytes") << o << false;
    o = good;
    o.joinedSeconds = 8.0; // measured: an unescaped apostrophe in the list, exit code 0
    QTest::newRow("exit 0 but 8 s of 44 s") << o << false;
    o = good;
    o.joinedSeconds = 44.21;
    QTest::newRow("0.21 s over two segments") << o << false;
    o = good;
    o.joinedSeconds = -1;
    QTest::newRow("joined file unreadable") << o << false;
    o = good;
    o.streamCopy = false;
    o.outputBytes = 10;
    QTest::newRow("re-encoded: size is no measure") << o << true;
}

void TestJoinLogic::checker() {
    QFETCH(JoinChecker::Outcome, outcome);
    QFETCH(bool, accepted);
    QCOMPARE(JoinChecker::accepts(outcome), accepted);
}

void TestJoinLogic::keptLengthEndsWithTheShorterStream() {
    // Stopped with "q": the sound ends about 0.07 s before the picture.
    const QVector<SegmentInfo> segments{segment(QStringLiteral("/t/a@0.mp4"), 2.435769, 2.37),
                                        segment(QStringLiteral("/t/a@1.mp4"), 2.369036, 2.28),
                                        segment(QStringLiteral("/t/a@2.mp4"), 3.0, 0)};
    // Every segment is placed at the end of its shorter stream, in both lists.
    const QVector<ConcatList::Entry> picture = JoinPlan::pictureList(segments);
    const QVector<ConcatList::Entry> sound = JoinPlan::soundList(segments);
    QCOMPARE(picture.size(), 3);
    QCOMPARE(sound.size(), 3);
    const double kept[] = {2.37, 2.28, 3.0}; // silent: the picture decides
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(picture.at(i).duration, kept[i]);
        QCOMPARE(sound.at(i).duration, kept[i]);
        QCOMPARE(sound.at(i).outpoint, -1.0); // the sound is never cut
        // The picture is cut a whole frame (of 29.97 fps) earlier.
        QVERIFY(std::fabs(picture.at(i).outpoint - (kept[i] - 1.0 * 100 / 2997)) < 1e-9);
    }
    QCOMPARE(JoinPlan::expectedSeconds(segments), 2.37 + 2.28 + 3.0);

    // Two concat inputs: picture from the first, sound from the second.
    const QStringList args = QProcess::splitCommand(JoinPlan::copyCommand(
        QStringLiteral("/t/a b@0.mp4.txt"), QStringLiteral("/t/a b@0.mp4.sound.txt"),
        QStringLiteral("/o/a b.mp4"), EncoderDialect::native()));
    QCOMPARE(args.mid(1).join(QLatin1Char('|')),
             QStringLiteral("-y|-f|concat|-safe|0|-i|/t/a b@0.mp4.txt|-f|concat|-safe|0|-i|"
                            "/t/a b@0.mp4.sound.txt|-map|0:v:0|-map|1:a:0|-c|copy|/o/a b.mp4"));
    // Without sound the plain join command of the platform.
    QCOMPARE(JoinPlan::copyCommand(QStringLiteral("/t/l.txt"), QString(),
                                   QStringLiteral("/o/a.mp4"), EncoderDialect::native()),
             EncoderDialect::native().concatCommand(QStringLiteral("/t/l.txt"),
                                                    QStringLiteral("/o/a.mp4")));
}

void TestJoinLogic::differingSegments_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("differ");
    QTest::newRow("same options") << "" << false;
    QTest::newRow("frame rate") << "fps" << true;
    QTest::newRow("sample rate") << "ar" << true;
    QTest::newRow("picture size") << "size" << true;
    QTest::newRow("container") << "flv" << true;
    QTest::newRow("sound dropped") << "silent" << true;
    QTest::newRow("only the length") << "length" << false;
}

void TestJoinLogic::differingSegments() {
    QFETCH(QString, change);
    QFETCH(bool, differ);
    SegmentInfo second = segment(QStringLiteral("/t/a@1.mp4"), 2.4, 2.3);
    if (change == QLatin1String("fps"))
        second.frameRate = QStringLiteral("15/1");
    else if (change == QLatin1String("ar"))
        second.sampleRate = 48000;
    else if (change == QLatin1String("size"))
        second.width = 320;
    else if (change == QLatin1String("flv"))
        second.formatName = QStringLiteral("flv");
    else if (change == QLatin1String("silent"))
        second.hasAudio = false;
    else if (change == QLatin1String("length"))
        second.videoEnd = 9.0;
    QCOMPARE(JoinPlan::segmentsDiffer({segment(QStringLiteral("/t/a@0.mp4"), 2.4, 2.3), second}),
             differ);
}

void TestJoinLogic::reencodeGraphTrimsScalesAndFillsSilence() {
    SegmentInfo low = segment(QStringLiteral("/t/a@0.mp4"), 2.0, 1.9);
    low.frameRate = QStringLiteral("15/1");
    low.sampleRate = 24000;
    SegmentInfo silent = segment(QStringLiteral("/t/a@1.flv"), 3.0, 0);
    silent.formatName = QStringLiteral("flv");
    const QString graph = JoinPlan::reencodeFilter({low, silent});
    QCOMPARE(
        graph,
        QStringLiteral("[0:v:0]trim=end=1.900000,setpts=PTS-STARTPTS,scale=640:480,setsar=1,"
                       "fps=2997/100,format=yuv420p[v0];"
                       "[0:a:0]atrim=end=1.900000,asetpts=PTS-STARTPTS,aresample=44100,"
                       "aformat=sample_fmts=fltp:channel_layouts=stereo[a0];"
                       "[1:v:0]trim=end=3.000000,setpts=PTS-STARTPTS,scale=640:480,setsar=1,"
                       "fps=2997/100,format=yuv420p[v1];"
                       "anullsrc=r=44100:cl=stereo,atrim=end=3.000000,aformat=sample_fmts=fltp[a1];"
                       "[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]"));
    // Paths with blanks and quotes stay one argument each.
    const QString command = JoinPlan::reencodeCommand(
        {low, silent}, QStringLiteral("/o/It's \"new\".mp4"), EncoderDialect::native());
    const QStringList args = QProcess::splitCommand(command);
    QCOMPARE(args.at(args.indexOf(QStringLiteral("-filter_complex")) + 1), graph);
    QCOMPARE(args.last(), QStringLiteral("/o/It's \"new\".mp4"));
    QCOMPARE(args.count(QStringLiteral("-i")), 2);
}

void TestJoinLogic::packetEndsPerStream() {
    SegmentInfo info = segment(QStringLiteral("/t/a@0.flv"), 1, 1);
    info.videoEnd = info.audioEnd = 0;
    // ffprobe's csv for an FLV tail: the streams carry no durations of their own.
    SegmentProbe::parsePacketEnds("0,2.292000,0.033000\n1,2.254000,0.023000\n0,2.325000,0.033000\n"
                                  "1,2.277000,0.023000\n1,N/A,N/A\n0,2.300000,N/A\n",
                                  info);
    QCOMPARE(info.videoEnd, 2.358);
    QCOMPARE(info.audioEnd, 2.3);
}

QTEST_GUILESS_MAIN(TestJoinLogic)
#include "test_join_logic.moc"
