// Real recordings through the floating bar (Xvfb, PulseAudio, ffmpeg), then
// joined by the join dialog and measured with ffprobe.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "DlgConcat.h"
#include "LinuxDialect.h"
#include "MediaProbe.h"
#include "ScreenFloating.h"
#include "TestSupport.h"
#include "WatermarkSettings.h"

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
Recording record(const QString &baseDir, int format, bool stopWhilePaused,
                 const std::function<void(ScreenFloating &)> &changeWhilePaused = {}) {
    Recording r;
    static WatermarkSettings noWatermark;
    ScreenFloating bar;
    QSignalSpy done(&bar, &ScreenFloating::sig_recordDone);
    QSignalSpy failed(&bar, &ScreenFloating::sig_recordError);
    bar.moveBelowRegion(QRect(100, 100, 320, 240));
    bar.setTempDir(baseDir);
    bar.setRecordRegion(QRect(100, 100, 320, 240));
    bar.setOutputFormat(format);
    bar.setAudioMode(0);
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

private:
    QTemporaryDir work;
    Recording mp4, flv, changed;
    QStringList apostropheCopies;
};

void TestJoinReal::initTestCase() {
    // The join dialog copies every console chunk to the debug log.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(TestSupport::haveDesktop());
    QVERIFY(TestSupport::haveSound());
    mp4 = record(work.filePath(QStringLiteral("mp4")), 0, false);
    QVERIFY2(mp4.error.isEmpty(), qPrintable(mp4.error));
    flv = record(work.filePath(QStringLiteral("flv 视频")), 1, true);
    QVERIFY2(flv.error.isEmpty(), qPrintable(flv.error));
    changed = record(work.filePath(QStringLiteral("changed")), 0, false, [](ScreenFloating &bar) {
        bar.setQuality(0);      // 15 fps, 24000 Hz
        bar.setOutputFormat(1); // and a different container
    });
    QVERIFY2(changed.error.isEmpty(), qPrintable(changed.error));
    // The same MP4 segments under names the list syntax must quote.
    QDir().mkpath(work.filePath(QStringLiteral("quote")));
    for (int i = 0; i < mp4.segments.size(); ++i)
        apostropheCopies << copyTo(
            mp4.segments.at(i), work.filePath(QStringLiteral("quote/It's o'clock@%1.mp4").arg(i)));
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
        for (const QString &s : r->segments)
            QVERIFY2(MediaProbe::duration(s) >= SegmentSeconds - 0.5, qPrintable(s));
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
    // The join lies where the first segment's sound ends.
    const double firstAudioEnd = streamEnd(packets(segments.first(), QStringLiteral("a")));
    // A stale, longer list from an earlier run lies where the list goes.
    {
        QFile stale(segments.first() + QStringLiteral(".txt"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("file 'old@0.mp4'\r\nfile 'old@1.mp4'\r\nfile 'old@2.mp4'\r\n");
    }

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
    QVERIFY2(std::fabs(streamEnd(video) - streamEnd(audio)) <= 0.050,
             qPrintable(
                 QStringLiteral("video %1 audio %2").arg(streamEnd(video)).arg(streamEnd(audio))));
    // Every audio packet around the join follows its predecessor closely:
    // no hole for one stretched packet to cover.
    const double longest = longestAudioStepNear(audio, firstAudioEnd, 0.3);
    QVERIFY2(longest > 0 && longest <= 0.030,
             qPrintable(QStringLiteral("%1 s audio step at the join near %2 s")
                            .arg(longest)
                            .arg(firstAudioEnd)));
    qInfo("joined %.3f s of %.3f s; video/audio end %.3f/%.3f; longest audio step anywhere %.3f s",
          joined, parts, streamEnd(video), streamEnd(audio),
          longestAudioStepNear(audio, joined / 2, joined));

    for (const QString &s : segments)
        QVERIFY2(!QFile::exists(s), qPrintable(s));
    QVERIFY(!QFile::exists(segments.first() + QStringLiteral(".txt")));
    QVERIFY(!QFile::exists(segments.first() + QStringLiteral(".sound.txt")));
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

QTEST_MAIN(TestJoinReal)
#include "test_join_real.moc"
