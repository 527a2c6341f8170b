// The decisions of a join that need no encoder: the list file, the progress
// figures, when a join counts as proven, and when segments must be re-encoded.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "recorder/EncoderDialect.h"
#include "recorder/JoinChecker.h"
#include "recorder/JoinPlan.h"
#include "recorder/JoinProgress.h"
#include "recorder/SegmentInfo.h"
#include "recorder/SegmentProbe.h"

// Registers Outcome with the meta-type system so it can be a column in checker_data.
Q_DECLARE_METATYPE(JoinChecker::Outcome)

namespace {
// Baseline segment: h264 640x480 yuv420p at 2997/100, with AAC at 44100 Hz stereo. An audioEnd of
// 0 means no sound and audioStream -1; duration is the longer of the two ends. Tests change single
// fields of this baseline.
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

} // namespace

class TestJoinLogic : public QObject {
    Q_OBJECT
private slots:
    void progressFromTime();
    void checker_data();
    void checker();
    void keptLengthEndsWithTheShorterStream();
    void cutOnAWholeFrame_data();
    void cutOnAWholeFrame();
    void differingSegments_data();
    void differingSegments();
    void reencodeGraphTrimsScalesAndFillsSilence();
};

// 5.5 s of 20 s is 27.5 %, reported as 27; a time past the total (60 s of 20) or "N/A" gives -1.
void TestJoinLogic::progressFromTime() {
    QCOMPARE(JoinProgress::fromTime(QStringLiteral("size=  100kB time=00:00:05.50 bitrate"), 20.0),
             27);
    QCOMPARE(JoinProgress::fromTime(QStringLiteral("size=  100kB time=00:01:00.00"), 20.0), -1);
    QCOMPARE(JoinProgress::fromTime(QStringLiteral("size=  100kB time=N/A"), 20.0), -1);
}

// Every row copies the accepted outcome and changes only the field under test.
void TestJoinLogic::checker_data() {
    QTest::addColumn<JoinChecker::Outcome>("outcome");
    QTest::addColumn<bool>("accepted");
    JoinChecker::Outcome good;
    good.normalExit = true;
    good.exitCode = 0;
    good.streamCopy = true;
    good.outputBytes = 1000;
    // 1000 of 2000 bytes, exactly half, is accepted, while 999 is refused, so a copied join must
    // keep at least half the segments' bytes.
    good.segmentBytes = 2000;
    good.segmentCount = 2;
    good.expectedSeconds = 44.0;
    // 43.81 s of 44 s expected passes; 44.21 s, 0.21 s over for two segments, does not.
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
    // A joinedSeconds of -1 stands for a joined file whose length could not be read.
    o.joinedSeconds = -1;
    QTest::newRow("joined file unreadable") << o << false;
    o = good;
    // With re-encoding, 10 bytes of 2000 still passes: the byte check applies only to stream
    // copies.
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
    // The silent segment: its picture decides.
    QCOMPARE(segments.at(0).keptDuration(), 2.37);
    QCOMPARE(segments.at(2).keptDuration(), 3.0);
    // The expected total sums the kept lengths: 2.37 + 2.28 + 3.0 = 7.65 s.
    QCOMPARE(JoinPlan::expectedSeconds(segments), 2.37 + 2.28 + 3.0);
}

void TestJoinLogic::cutOnAWholeFrame_data() {
    // A picture of 73 frames at 29.97 fps; the tail read holds its last 10.
    QTest::addColumn<double>("audioEnd");
    QTest::addColumn<int>("framesRead");
    QTest::addColumn<int>("keptFrames"); // 0: no whole-frame cut known
    // Frame 73 ends at 73/29.97 = 2.435769 s. Sound 2 ms short still keeps it; 15 ms short
    // (2.420769) keeps 72, which end at 2.402402 s; 2.345 s falls between frame 70's end
    // (2.335669) and frame 71's (2.369036), so 70 are kept.
    QTest::newRow("sound longer") << 2.46 << 10 << 73;
    QTest::newRow("sound 2 ms short of the last frame") << 2.433769 << 10 << 73;
    QTest::newRow("sound 15 ms short") << 2.420769 << 10 << 72;
    QTest::newRow("sound 90 ms short") << 2.345 << 10 << 70;
    // The ten frames read start about 2.1 s in; sound ending at 1.0 s lies before every one of
    // them, so no cut can be placed.
    QTest::newRow("sound ended before the frames read") << 1.0 << 10 << 0;
    QTest::newRow("no sound") << 0.0 << 10 << 0;
}

void TestJoinLogic::cutOnAWholeFrame() {
    QFETCH(double, audioEnd);
    QFETCH(int, framesRead);
    QFETCH(int, keptFrames);
    // 30000/1001 is the exact rate written 29.97 fps.
    const double rate = 30000.0 / 1001;
    QVector<double> frameEnds;
    // End times of the last framesRead frames: with 10 read, frames 64 to 73, each ending at
    // k/rate.
    for (int k = 73 - framesRead + 1; k <= 73; ++k)
        frameEnds << k / rate;
    const double end = SegmentProbe::wholeFramesEnd(frameEnds, 73 / rate, audioEnd, rate);
    // The returned end is turned back into a frame count; a result under half a frame rounds to 0,
    // meaning no whole-frame cut is known.
    QCOMPARE(qRound(end * rate), keptFrames);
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
    // Segments always end at different times, so a different length alone must not force a
    // re-encode.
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
    // Each segment is trimmed to its kept length: 1.9 s for the first, where sound is shorter, and
    // 3.0 s for the silent one. Each is then brought to 640x480, 2997/100, yuv420p, and 44100 Hz
    // stereo fltp so concat gets matching inputs. The silent segment's sound is generated by
    // anullsrc for its 3.0 s.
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
    // splitCommand parses the string as QProcess would, so quoting mistakes show up as split or
    // merged arguments.
    const QStringList args = QProcess::splitCommand(command);
    QCOMPARE(args.at(args.indexOf(QStringLiteral("-filter_complex")) + 1), graph);
    QCOMPARE(args.last(), QStringLiteral("/o/It's \"new\".mp4"));
    // One -i per segment, in the order given.
    QCOMPARE(args.count(QStringLiteral("-i")), 2);
}

QTEST_GUILESS_MAIN(TestJoinLogic)
#include "test_join_logic.moc"
