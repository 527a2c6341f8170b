// The join as a job without a window, on segments the engine itself recorded:
// what it signals, what it leaves on disk, and what it never deletes.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "EngineRecording.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "recorder/RecordingSession.h"
#include "recorder/SegmentJoiner.h"

namespace {
// Fresh copies of recorded segments in their own folder, so every case may
// delete or spoil them.
QStringList copies(const QStringList &segments, const QString &folder) {
    QDir().mkpath(folder);
    QStringList copied;
    for (const QString &s : segments) {
        const QString to = QDir(folder).filePath(QFileInfo(s).fileName());
        // One failed copy empties the whole result, so each caller's check for two segments fails
        // instead of going on to join fewer segments.
        if (!QFile::copy(s, to))
            return {};
        copied << to;
    }
    return copied;
}

// Adds up the probed length of each segment; a join by copy is expected to last this long, within
// the tolerance checked below.
double totalSeconds(const QStringList &segments) {
    double total = 0;
    for (const QString &s : segments)
        total += MediaProbe::duration(s);
    return total;
}

// Collects the first argument of each emission in the order it arrived; progress emitted as 40 and
// then 100 gives [40, 100].
QList<int> values(const QSignalSpy &spy) {
    QList<int> seen;
    for (const QList<QVariant> &args : spy)
        seen << args.first().toInt();
    return seen;
}
} // namespace

class TestSegmentJoiner : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void joinsMatchingSegmentsByCopy();
    void joinsChangedSegmentsByEncoding();
    void brokenSegmentFailsAndKeepsEverything();
    void nothingToStart_data();
    void nothingToStart();
    void destroyedWhileWorkingLeavesNoFile();

private:
    // Holds both source recordings and one folder per case, so every case starts from untouched
    // copies.
    QTemporaryDir work;
    QStringList same;    // two segments recorded with the same options
    QStringList changed; // the sound switched off during the pause
    int caseNumber = 0;
    // Each call makes a new name, case1, case2 and so on, so a case must call it only once and
    // keep the result.
    QString folder() { return work.filePath(QStringLiteral("case%1").arg(++caseNumber)); }
};

// Skipping here skips every case, because all of them need the two recordings made below, each of
// which must come out as exactly two segments.
void TestSegmentJoiner::initTestCase() {
    if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
        QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
    EngineRecording::Result r = EngineRecording::record(work.filePath(QStringLiteral("same")),
                                                        Container::Mp4, AudioMode::System, 1);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.segments.size(), 2);
    same = r.segments;
    // The callback runs inside the recording and turns the sound off, so the two segments differ
    // in their streams.
    r = EngineRecording::record(
        work.filePath(QStringLiteral("changed")), Container::Mp4, AudioMode::System, 1,
        [](RecordingSession &session) { session.setAudioMode(AudioMode::None); });
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.segments.size(), 2);
    changed = r.segments;
}

void TestSegmentJoiner::joinsMatchingSegmentsByCopy() {
    const QString dir = folder();
    const QStringList segments = copies(same, dir);
    QCOMPARE(segments.size(), 2);
    const double expected = totalSeconds(segments);
    // The output sits next to the segment copies, so the final folder listing shows what the job
    // removed and what it left.
    const QString output = QDir(dir).filePath(QStringLiteral("joined.mp4"));

    SegmentJoiner job(output, segments);
    QSignalSpy progress(&job, &SegmentJoiner::progress);
    QSignalSpy finished(&job, &SegmentJoiner::finished);
    QVERIFY(job.start());
    QCOMPARE(finished.count(), 0); // the end comes from the event loop
    // Waits up to 30 s; the job must then have finished exactly once, with success and an empty
    // message.
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(finished.first().at(1).toString(), QString());
    QVERIFY(job.succeeded());
    QVERIFY(!job.reencoded());
    QVERIFY(job.copyResult().videoFrames > 0);

    const QList<int> seen = values(progress);
    // At least two progress values, the last one 100 and none smaller than the one before;
    // repeated equal values still pass.
    QVERIFY(seen.size() >= 2);
    QCOMPARE(seen.last(), 100);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));

    QCOMPARE(MediaProbe::streamKinds(output), (QStringList{"video", "audio"}));
    // A sum of 1.02 s and 0.98 s accepts any output length strictly between 1.7 s and 2.3 s.
    QVERIFY2(std::abs(MediaProbe::duration(output) - expected) < 0.3,
             qPrintable(QString::number(MediaProbe::duration(output))));
    // Only the finished file is left.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"joined.mp4"});
}

void TestSegmentJoiner::joinsChangedSegmentsByEncoding() {
    const QString dir = folder();
    const QStringList segments = copies(changed, dir);
    QCOMPARE(segments.size(), 2);
    const QString output = QDir(dir).filePath(QStringLiteral("joined.mp4"));

    SegmentJoiner job(output, segments);
    QSignalSpy finished(&job, &SegmentJoiner::finished);
    QVERIFY(job.start());
    // Allows twice as long as the copy case, since this join must encode.
    QVERIFY(finished.wait(60000));
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
    QVERIFY(job.reencoded());
    // Sound throughout: silence where none was recorded.
    QCOMPARE(MediaProbe::streamKinds(output), (QStringList{"video", "audio"}));
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"joined.mp4"});
    // No encoder process may still be running once the job reports its end.
    QCOMPARE(TestSupport::encoderChildren(), QStringList());
}

void TestSegmentJoiner::brokenSegmentFailsAndKeepsEverything() {
    const QString dir = folder();
    const QStringList segments = copies(same, dir);
    QCOMPARE(segments.size(), 2);
    // Overwrites the second copy with 4096 bytes of 'x', so it is no longer media the join can
    // read.
    QVERIFY(TestSupport::writeFile(segments.at(1), QByteArray(4096, 'x')));
    const QString output = QDir(dir).filePath(QStringLiteral("joined.mp4"));

    SegmentJoiner job(output, segments);
    QSignalSpy finished(&job, &SegmentJoiner::finished);
    QVERIFY(job.start());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).toBool(), false);
    const QString why = finished.first().at(1).toString();
    // The reason must name the spoiled segment, and errorText must give the same text as the
    // signal.
    QVERIFY2(why.contains(QFileInfo(segments.at(1)).fileName()), qPrintable(why));
    QCOMPARE(job.errorText(), why);
    QVERIFY(!job.succeeded());
    // Neither an output nor a half-written work file; both segments stay.
    QVERIFY(!QFileInfo::exists(output));
    // The work file's path can still be asked for after the failure, so its absence can be
    // checked.
    QVERIFY(!QFileInfo::exists(job.workFile()));
    for (const QString &s : segments)
        QVERIFY(QFileInfo::exists(s));
}

void TestSegmentJoiner::nothingToStart_data() {
    QTest::addColumn<bool>("withSegments");
    QTest::addColumn<QString>("why");
    // One row has no segments at all; the other has segments, but a file already stands at the
    // output name.
    QTest::newRow("no segments") << false << "no segments";
    QTest::newRow("output name taken") << true << "output exists";
}

void TestSegmentJoiner::nothingToStart() {
    QFETCH(bool, withSegments);
    QFETCH(QString, why);
    const QString dir = folder();
    const QStringList segments = withSegments ? copies(same, dir) : QStringList();
    const QString output = QDir(dir).filePath(QStringLiteral("joined.mp4"));
    if (withSegments)
        QVERIFY(TestSupport::writeFile(output, "the user's own file"));

    SegmentJoiner job(output, segments);
    QSignalSpy finished(&job, &SegmentJoiner::finished);
    // Refusal is synchronous: start returns false, and errorText begins with the expected reason.
    QVERIFY(!job.start());
    QVERIFY2(job.errorText().startsWith(why), qPrintable(job.errorText()));
    // Gives any queued signal time to be delivered; none may arrive after a refusal.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 0);
    for (const QString &s : segments)
        QVERIFY(QFileInfo::exists(s));
    if (withSegments)
        QCOMPARE(TestSupport::readFile(output), QByteArray("the user's own file"));
}

void TestSegmentJoiner::destroyedWhileWorkingLeavesNoFile() {
    const QString dir = folder();
    const QStringList segments = copies(same, dir);
    QCOMPARE(segments.size(), 2);
    const QString output = QDir(dir).filePath(QStringLiteral("joined.mp4"));
    QString workFile;
    {
        SegmentJoiner job(output, segments);
        // The work file's path is taken before start so it can be checked once the job is gone.
        workFile = job.workFile();
        // The job is destroyed as soon as start returns, while it is still working.
        QVERIFY(job.start());
    }
    QVERIFY(!QFileInfo::exists(output));
    QVERIFY(!QFileInfo::exists(workFile));
    for (const QString &s : segments)
        QVERIFY(QFileInfo::exists(s));
}

// Runs the cases on an application object with no GUI, which the signal waits need for their event
// loop.
QTEST_GUILESS_MAIN(TestSegmentJoiner)
#include "test_segment_joiner.moc"
