// Real recordings through the floating bar (Xvfb, PulseAudio, ffmpeg), then
// joined or finished by the join dialog and measured with ffprobe: every
// frame and every bit of sound of the segments must reach the file.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "recorder/DlgConcat.h"
#include "recorder/LinuxDialect.h"
#include "recorder/ScreenFloating.h"
#include "recorder/WatermarkSettings.h"

namespace {
constexpr int SegmentSeconds = 2; // media seconds per segment, as the bar counts them

QString run(const QString &program, const QStringList &args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return QStringLiteral("<timeout>");
    return QString::fromUtf8(p.readAll());
}

struct Packet {
    double pts;
    double duration;
};

// Packets of one stream ("v" or "a") in presentation order.
QVector<Packet> packets(const QString &path, const QString &stream) {
    QVector<Packet> out;
    const QString text = run(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
         QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time,duration_time"),
         QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(','));
        if (f.size() >= 2)
            out.append({f.at(0).toDouble(), f.at(1).toDouble()});
    }
    std::sort(out.begin(), out.end(),
              [](const Packet &a, const Packet &b) { return a.pts < b.pts; });
    return out;
}

double streamEnd(const QVector<Packet> &p) {
    double end = 0;
    for (const Packet &x : p)
        end = std::max(end, x.pts + x.duration);
    return end;
}

// Two frame intervals at 29.97 fps, and a millisecond for FLV's stamps,
// which are whole milliseconds.
constexpr double TwoFrames = 2 / 29.97 + 0.001;

// Longest distance between two consecutive picture frames.
double longestStep(const QVector<Packet> &video) {
    double longest = 0;
    for (int i = 0; i + 1 < video.size(); ++i)
        longest = std::max(longest, video.at(i + 1).pts - video.at(i).pts);
    return longest;
}

// What a segment holds that a finished file must keep: its picture frames
// up to the end of its shorter stream (a frame that ends by then), and its
// sound up to the end of the last of those frames (a packet that lies there
// for more than half).
struct SegmentContent {
    int frames = 0;
    int soundPackets = 0;
    double kept = 0;
};

SegmentContent keptContent(const QString &segment) {
    const QVector<Packet> video = packets(segment, QStringLiteral("v"));
    const QVector<Packet> audio = packets(segment, QStringLiteral("a"));
    double start = video.isEmpty() ? 0 : video.first().pts;
    if (!audio.isEmpty())
        start = std::min(start, audio.first().pts);
    SegmentContent c;
    // Whole frames within the picture and, but for under 10 ms, the sound.
    double reach = streamEnd(video) - start + 0.002;
    if (!audio.isEmpty())
        reach = std::min(reach, streamEnd(audio) - start + 0.010);
    for (const Packet &p : video) {
        const double end = p.pts - start + p.duration;
        if (end <= reach) {
            ++c.frames;
            c.kept = std::max(c.kept, end);
        }
    }
    for (const Packet &p : audio)
        c.soundPackets += p.pts - start + p.duration / 2 < c.kept;
    return c;
}

// The top-level boxes of an MP4 file, in order ("ftyp", "moov", "mdat"...).
QStringList topLevelBoxes(const QString &path) {
    QStringList boxes;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return boxes;
    qint64 at = 0;
    while (at + 8 <= f.size() && boxes.size() < 32) {
        f.seek(at);
        const QByteArray head = f.read(16);
        quint64 size = (quint8(head[0]) << 24) | (quint8(head[1]) << 16) | (quint8(head[2]) << 8) |
                       quint8(head[3]);
        if (size == 1 && head.size() == 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | quint8(head[i]);
        }
        boxes << QString::fromLatin1(head.mid(4, 4));
        if (size < 8)
            break;
        at += qint64(size);
    }
    return boxes;
}

// Longest time one audio packet has to cover within `window` seconds of t:
// the distance to the next packet's start (a hole stretches the packet).
double longestAudioStepNear(const QVector<Packet> &audio, double t, double window) {
    double longest = 0;
    for (int i = 0; i + 1 < audio.size(); ++i)
        if (std::fabs(audio.at(i).pts - t) <= window)
            longest = std::max(longest, audio.at(i + 1).pts - audio.at(i).pts);
    return longest;
}

QString timeText(ScreenFloating &bar) {
    return bar.findChild<QLabel *>(QStringLiteral("text_time"))->text();
}

int shownSeconds(ScreenFloating &bar) {
    const QString t = timeText(bar);
    if (t.size() != 8 || t.at(2) != QLatin1Char(':'))
        return -1;
    return t.mid(0, 2).toInt() * 3600 + t.mid(3, 2).toInt() * 60 + t.mid(6, 2).toInt();
}

struct Recording {
    QStringList segments;
    bool doneAtOnceWhenPaused = false;
    QString error;
};

// start, pause, continue, stop; between them the bar must have counted
// SegmentSeconds more. `changeWhilePaused` runs during the pause.
Recording record(const QString &baseDir, int format, int audioMode, bool stopWhilePaused,
                 const std::function<void(ScreenFloating &)> &changeWhilePaused = {}) {
    Recording r;
    static WatermarkSettings noWatermark;
    ScreenFloating bar;
    QSignalSpy done(&bar, &ScreenFloating::sig_recordDone);
    QSignalSpy failed(&bar, &ScreenFloating::sig_recordError);
    bar.moveOutsideRegion(QRect(100, 100, 320, 240));
    bar.setTempDir(baseDir);
    bar.setRecordRegion(QRect(100, 100, 320, 240));
    bar.setOutputFormat(format);
    bar.setAudioMode(audioMode);
    bar.setQuality(1);
    bar.setWatermark(&noWatermark);

    auto waitUntilPaused = [&] {
        QElapsedTimer t;
        t.start();
        while (bar.recordState() != StatePaused && failed.isEmpty() && t.elapsed() < 8000)
            QTest::qWait(20);
    };
    auto waitUntilShown = [&](int seconds) {
        QElapsedTimer t;
        t.start();
        while (shownSeconds(bar) < seconds && failed.isEmpty() && t.elapsed() < 15000)
            QTest::qWait(50);
    };
    bar.on_btn_start_clicked();
    waitUntilShown(SegmentSeconds);
    bar.on_btn_pause_clicked();
    bar.on_btn_pause_clicked(); // pressed twice quickly: ignored
    waitUntilPaused();
    if (changeWhilePaused)
        changeWhilePaused(bar);
    if (stopWhilePaused) {
        // Continue and pause again so that a second segment exists first.
        bar.on_btn_continue_clicked();
        waitUntilShown(2 * SegmentSeconds);
        bar.on_btn_pause_clicked();
        waitUntilPaused();
        bar.stopRecord();
        r.doneAtOnceWhenPaused = done.count() == 1;
    } else {
        bar.on_btn_continue_clicked();
        waitUntilShown(2 * SegmentSeconds);
        bar.stopRecord();
        done.wait(8000);
    }
    if (!failed.isEmpty())
        r.error = failed.first().first().toString();
    if (!done.isEmpty())
        r.segments = done.first().first().toStringList();
    return r;
}

QString copyTo(const QString &from, const QString &to) {
    QFile::remove(to);
    return QFile::copy(from, to) ? to : QString();
}
} // namespace

class TestJoinReal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordingGivesNumberedPlayableSegments();
    void seamlessJoin_data();
    void seamlessJoin();
    void changedOptionsAreReencoded();
    void singleSegmentBecomesRegularMp4();
    void segmentCutShortByACrashIsFinished();

private:
    QTemporaryDir work;
    Recording mp4, flv, changed;
    QStringList apostropheCopies;
    QString single;
    QString cut;
};

void TestJoinReal::initTestCase() {
    // The join dialog copies every console chunk to the debug log.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(TestSupport::haveDesktop());
    QVERIFY(TestSupport::haveSound());
    // Both sound sources: the mixed sound starts and ends on its own clock.
    mp4 = record(work.filePath(QStringLiteral("mp4")), 0, 2, false);
    QVERIFY2(mp4.error.isEmpty(), qPrintable(mp4.error));
    flv = record(work.filePath(QStringLiteral("flv 视频")), 1, 0, true);
    QVERIFY2(flv.error.isEmpty(), qPrintable(flv.error));
    changed =
        record(work.filePath(QStringLiteral("changed")), 0, 0, false, [](ScreenFloating &bar) {
            bar.setQuality(0);      // 15 fps, 24000 Hz
            bar.setOutputFormat(1); // and a different container
        });
    QVERIFY2(changed.error.isEmpty(), qPrintable(changed.error));
    // The same MP4 segments under names with quotes; and one of them alone.
    QDir().mkpath(work.filePath(QStringLiteral("quote")));
    for (int i = 0; i < mp4.segments.size(); ++i)
        apostropheCopies << copyTo(
            mp4.segments.at(i), work.filePath(QStringLiteral("quote/It's o'clock@%1.mp4").arg(i)));
    QDir().mkpath(work.filePath(QStringLiteral("single")));
    single = copyTo(mp4.segments.at(1), work.filePath(QStringLiteral("single/one@0.mp4")));
    cut = copyTo(mp4.segments.at(0), work.filePath(QStringLiteral("single/cut@0.mp4")));
}

void TestJoinReal::cleanupTestCase() {
    LinuxDialect::setProgramOverride(QString());
}

void TestJoinReal::recordingGivesNumberedPlayableSegments() {
    for (const Recording *r : {&mp4, &flv}) {
        QCOMPARE(r->segments.size(), 2);
        const QString suffix = r == &mp4 ? QStringLiteral(".mp4") : QStringLiteral(".flv");
        QVERIFY(r->segments.at(0).endsWith(QStringLiteral("@0") + suffix));
        QVERIFY(r->segments.at(1).endsWith(QStringLiteral("@1") + suffix));
        QCOMPARE(r->segments.at(0).chopped(6), r->segments.at(1).chopped(6));
        QVERIFY(r->segments.at(0).contains(QStringLiteral("/WLO_TEMP/Wenlo录屏 ")));
        for (const QString &s : r->segments) {
            QVERIFY2(MediaProbe::duration(s) >= SegmentSeconds - 0.5, qPrintable(s));
            // Live from the first frame: the second frame follows the first
            // at the frame rate, not after the encoder's start-up.
            const QVector<Packet> video = packets(s, QStringLiteral("v"));
            QVERIFY(video.size() > 30);
            QVERIFY2(video.at(1).pts - video.at(0).pts <= TwoFrames,
                     qPrintable(QStringLiteral("%1: second frame %2 s after the first")
                                    .arg(s)
                                    .arg(video.at(1).pts - video.at(0).pts)));
            QVERIFY2(
                longestStep(video) <= TwoFrames,
                qPrintable(
                    QStringLiteral("%1: %2 s between two frames").arg(s).arg(longestStep(video))));
        }
    }
    QVERIFY(flv.doneAtOnceWhenPaused);
    QVERIFY(changed.segments.at(1).endsWith(QLatin1String("@1.flv")));
}

void TestJoinReal::seamlessJoin_data() {
    QTest::addColumn<QStringList>("segments");
    QTest::addColumn<QString>("output");
    QTest::newRow("mp4") << mp4.segments << work.filePath(QStringLiteral("mp4/joined.mp4"));
    QTest::newRow("flv") << flv.segments << work.filePath(QStringLiteral("flv 视频/joined.flv"));
    QTest::newRow("apostrophes in the names")
        << apostropheCopies << work.filePath(QStringLiteral("quote/It's joined.mp4"));
}

void TestJoinReal::seamlessJoin() {
    QFETCH(QStringList, segments);
    QFETCH(QString, output);
    QCOMPARE(segments.size(), 2);
    double parts = 0;
    for (const QString &s : segments)
        parts += MediaProbe::duration(s);
    int frames = 0, soundPackets = 0;
    for (const QString &s : segments) {
        const SegmentContent c = keptContent(s);
        frames += c.frames;
        soundPackets += c.soundPackets;
    }
    // The join lies where the first segment's kept part ends.
    const SegmentContent first = keptContent(segments.first());
    const double firstEnd = first.kept;

    DlgConcat dlg(output, segments);
    dlg.exec();
    QVERIFY(dlg.succeeded());
    QVERIFY(!dlg.reencoded());

    const double joined = MediaProbe::duration(output);
    QVERIFY2(std::fabs(joined - parts) <= 0.5,
             qPrintable(QStringLiteral("%1 vs %2").arg(joined).arg(parts)));
    const QVector<Packet> video = packets(output, QStringLiteral("v"));
    const QVector<Packet> audio = packets(output, QStringLiteral("a"));
    QVERIFY(!video.isEmpty() && !audio.isEmpty());
    // Every frame of the segments, each once; their sound, give or take the
    // one packet the joint moves to keep the sound in step with the picture.
    QCOMPARE(video.size(), frames);
    QVERIFY2(
        std::abs(audio.size() - soundPackets) <= segments.size() - 1,
        qPrintable(QStringLiteral("%1 sound packets of %2").arg(audio.size()).arg(soundPackets)));
    const double interval = 1 / 29.97;
    QVERIFY2(longestStep(video) <= TwoFrames,
             qPrintable(QStringLiteral("%1 s between two frames").arg(longestStep(video))));
    // The joint keeps the picture's even rate: the next segment's first frame
    // follows the last kept one by one frame interval, as every other frame
    // does (an odd step there makes players guess the rate wrongly, and a
    // decoder working at that rate gives two frames one time).
    const int joint = first.frames;
    QVERIFY(joint > 0 && joint < video.size());
    const double step = video.at(joint).pts - video.at(joint - 1).pts;
    QVERIFY2(std::fabs(step - interval) <= 0.0015,
             qPrintable(QStringLiteral("%1 s from the last frame before the joint to the first "
                                       "after it")
                            .arg(step)));
    // Picture and sound equally long, within one frame.
    QVERIFY2(std::fabs(streamEnd(video) - streamEnd(audio)) <= interval,
             qPrintable(
                 QStringLiteral("video %1 audio %2").arg(streamEnd(video)).arg(streamEnd(audio))));
    // Every audio packet around the join follows its predecessor closely:
    // no hole for one stretched packet to cover.
    const double longest = longestAudioStepNear(audio, firstEnd, 0.3);
    QVERIFY2(
        longest > 0 && longest <= 0.030,
        qPrintable(
            QStringLiteral("%1 s audio step at the join near %2 s").arg(longest).arg(firstEnd)));
    qInfo("joined %.3f s of %.3f s; video/audio end %.3f/%.3f; longest audio step anywhere %.3f s",
          joined, parts, streamEnd(video), streamEnd(audio),
          longestAudioStepNear(audio, joined / 2, joined));

    for (const QString &s : segments)
        QVERIFY2(!QFile::exists(s), qPrintable(s));
    if (output.endsWith(QLatin1String(".mp4"))) {
        // A regular MP4, its index in front of the media.
        const QStringList boxes = topLevelBoxes(output);
        QVERIFY2(boxes.indexOf(QStringLiteral("moov")) >= 0 &&
                     boxes.indexOf(QStringLiteral("moov")) < boxes.indexOf(QStringLiteral("mdat")),
                 qPrintable(boxes.join(QLatin1Char(' '))));
        QVERIFY2(!boxes.contains(QStringLiteral("moof")), qPrintable(boxes.join(QLatin1Char(' '))));
    }
    // The copy decodes cleanly, like every join.
    const QString errors =
        run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), output,
             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    QVERIFY2(errors.trimmed().isEmpty(), qPrintable(errors));
}

void TestJoinReal::changedOptionsAreReencoded() {
    const QString output = work.filePath(QStringLiteral("changed/joined.mp4"));
    double parts = 0;
    for (const QString &s : changed.segments)
        parts += MediaProbe::duration(s);
    DlgConcat dlg(output, changed.segments);
    dlg.exec();
    QVERIFY(dlg.reencoded());
    QVERIFY(dlg.succeeded());
    const QString errors =
        run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), output,
             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    QVERIFY2(errors.trimmed().isEmpty(), qPrintable(errors));
    QVERIFY(std::fabs(MediaProbe::duration(output) - parts) <= 0.5);
    for (const QString &s : changed.segments)
        QVERIFY(!QFile::exists(s));
}

void TestJoinReal::singleSegmentBecomesRegularMp4() {
    // The working copy is a fragmented MP4 (it survives a crash); the finished
    // file is a regular one that every player reads with its length.
    QVERIFY(topLevelBoxes(single).contains(QStringLiteral("moof")));
    const SegmentContent c = keptContent(single);
    const QString output = work.filePath(QStringLiteral("single/finished.mp4"));
    DlgConcat dlg(output, {single});
    dlg.exec();
    QVERIFY(dlg.succeeded());
    QVERIFY(!QFile::exists(single));
    const QStringList boxes = topLevelBoxes(output);
    QVERIFY2(boxes.indexOf(QStringLiteral("moov")) < boxes.indexOf(QStringLiteral("mdat")) &&
                 !boxes.contains(QStringLiteral("moof")),
             qPrintable(boxes.join(QLatin1Char(' '))));
    const QVector<Packet> video = packets(output, QStringLiteral("v"));
    const QVector<Packet> audio = packets(output, QStringLiteral("a"));
    QCOMPARE(video.size(), c.frames);
    QCOMPARE(audio.size(), c.soundPackets);
    QVERIFY2(std::fabs(streamEnd(video) - streamEnd(audio)) <= 1 / 29.97,
             qPrintable(
                 QStringLiteral("video %1 audio %2").arg(streamEnd(video)).arg(streamEnd(audio))));
    QVERIFY(std::fabs(MediaProbe::duration(output) - c.kept) <= 0.05);
}

void TestJoinReal::segmentCutShortByACrashIsFinished() {
    // A crash leaves the working copy ending in a partial fragment: what can
    // be read of it becomes the recording.
    QVERIFY(!cut.isEmpty());
    QVERIFY(QFile::resize(cut, QFileInfo(cut).size() * 6 / 10));
    const SegmentContent c = keptContent(cut);
    QVERIFY(c.kept > 0.5);
    const QString output = work.filePath(QStringLiteral("single/cut.mp4"));
    DlgConcat dlg(output, {cut});
    dlg.exec();
    QVERIFY(dlg.succeeded());
    // Every whole frame; the one the cut went through may be left out.
    const int frames = packets(output, QStringLiteral("v")).size();
    QVERIFY2(frames == c.frames || frames == c.frames - 1,
             qPrintable(QStringLiteral("%1 of %2 frames").arg(frames).arg(c.frames)));
    QVERIFY(std::fabs(MediaProbe::duration(output) - c.kept) <= 0.05);
}

QTEST_MAIN(TestJoinReal)
#include "test_join_real.moc"
