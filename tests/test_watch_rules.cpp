// The rules that watch a running recording, without an encoder: a watch
// that hears nothing from the encoder, and the room the disk must keep.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "recorder/DiskMargin.h"
#include "recorder/RecordingWatch.h"

namespace {
constexpr qint64 MB = 1024 * 1024;

// One event of a watch's life: a report of the encoder (clock, file size)
// or a look on the timer between reports.
struct Event {
    qint64 atMs;
    bool report; // false: a look on the timer
    int seconds;
    qint64 bytes;
};
} // namespace

Q_DECLARE_METATYPE(QVector<Event>)
Q_DECLARE_METATYPE(QVector<RecordingWatch::Alarm>)

class TestWatchRules : public QObject {
    Q_OBJECT
private slots:
    void watch_data();
    void watch();
    void margin_data();
    void margin();
    void diskOfAFolderNotMadeYet();
};

void TestWatchRules::watch_data() {
    using A = RecordingWatch::Alarm;
    QTest::addColumn<QVector<Event>>("events");
    QTest::addColumn<QVector<A>>("alarms"); // one per event

    // Reports twice a second, file growing: nothing to say, whatever the timer.
    QTest::newRow("healthy") << QVector<Event>{{0, true, 0, 100},   {500, true, 0, 100},
                                               {1000, false, 0, 0}, {1000, true, 1, 2000},
                                               {2000, false, 0, 0}, {2000, true, 2, 4000}}
                             << QVector<A>(6, A::None);
    // The whole encoder stops for 10 s (stopped, or a machine short of
    // memory): the timer says so once; the first report after it blames no
    // device, though clock and file have not moved for 10 s; a later
    // standstill of the file is measured from the resumption.
    QTest::newRow("stalled 10 s, then resumes")
        << QVector<Event>{{0, true, 0, 1000},     {1000, true, 1, 5000},   {2000, false, 0, 0},
                          {4000, false, 0, 0},    {5000, false, 0, 0},     {11000, false, 0, 0},
                          {11500, true, 1, 5000}, {12000, true, 11, 5000}, {13000, true, 12, 9000},
                          {14000, false, 0, 0}}
        << QVector<A>{A::None, A::None, A::None, A::EncoderStalled, A::None,
                      A::None, A::None, A::None, A::None,           A::None};
    // Two stalls: each is said.
    QTest::newRow("stalls twice") << QVector<Event>{{0, true, 0, 1000},
                                                    {3000, false, 0, 0},
                                                    {3500, true, 3, 4000},
                                                    {7000, false, 0, 0}}
                                  << QVector<A>{A::None, A::EncoderStalled, A::None,
                                                A::EncoderStalled};
    // Before the first report the encoder is still opening its inputs.
    QTest::newRow("silent while starting")
        << QVector<Event>{{0, false, 0, 0}, {5000, false, 0, 0}, {9000, false, 0, 0}}
        << QVector<A>(3, A::None);
    // Reports keep coming but the sound stopped: the clock goes on, the file
    // does not grow. That is the sound's fault, stall or not.
    QTest::newRow("sound stops, reports go on")
        << QVector<Event>{{0, true, 0, 1000},    {1000, true, 1, 5000}, {2000, false, 0, 0},
                          {2000, true, 2, 5000}, {4000, true, 4, 5000}, {6000, true, 6, 5000},
                          {7000, true, 7, 5000}}
        << QVector<A>{A::None, A::None, A::None, A::None, A::None, A::None, A::SoundStopped};
    QTest::newRow("clock stands still, reports go on")
        << QVector<Event>{{0, true, 2, -1},
                          {2000, true, 2, -1},
                          {4000, true, 2, -1},
                          {6000, true, 2, -1}}
        << QVector<A>{A::None, A::None, A::None, A::SoundStopped};
}

void TestWatchRules::watch() {
    QFETCH(QVector<Event>, events);
    QFETCH(QVector<RecordingWatch::Alarm>, alarms);
    RecordingWatch w;
    w.restart();
    for (int i = 0; i < events.size(); ++i) {
        const Event &e = events.at(i);
        const RecordingWatch::Alarm alarm =
            e.report ? w.check(e.seconds, true, e.atMs, e.bytes) : w.quiet(e.atMs);
        QVERIFY2(alarm == alarms.at(i),
                 qPrintable(QStringLiteral("event %1 at %2 ms").arg(i).arg(e.atMs)));
    }
}

void TestWatchRules::margin_data() {
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<bool>("low");
    QTest::addColumn<qint64>("margin");
    // A slow recording: the floor of 100 MB.
    QTest::newRow("plenty") << 20000 * MB << qint64(250000) << false << 100 * MB;
    QTest::newRow("just above the floor") << 100 * MB << qint64(250000) << false << 100 * MB;
    QTest::newRow("just below the floor") << 100 * MB - 1 << qint64(250000) << true << 100 * MB;
    QTest::newRow("rate unknown") << 50 * MB << qint64(0) << true << 100 * MB;
    // A busy picture at 10 MB/s: 30 s of it is more than the floor.
    QTest::newRow("fast, 250 MB free") << 250 * MB << 10 * MB << true << 300 * MB;
    QTest::newRow("fast, 300 MB free") << 300 * MB << 10 * MB << false << 300 * MB;
    // A disk that cannot be asked is not said to be full.
    QTest::newRow("unknown disk") << qint64(-1) << qint64(250000) << false << 100 * MB;
}

void TestWatchRules::margin() {
    QFETCH(qint64, freeBytes);
    QFETCH(qint64, bytesPerSecond);
    QFETCH(bool, low);
    QFETCH(qint64, margin);
    DiskMargin::Disk disk;
    disk.folder = QStringLiteral("/media/u/录像 %1 $(x)");
    disk.mountPoint = QStringLiteral("/media/u");
    disk.freeBytes = freeBytes;
    QCOMPARE(DiskMargin::low(disk, bytesPerSecond), low);
    QCOMPARE(DiskMargin::margin(bytesPerSecond), margin);
    if (freeBytes < 0)
        return;
    // The messages name the folder as it is, its disk and the room left.
    for (const QString &text :
         {DiskMargin::stoppedText(disk), DiskMargin::refusedText(disk, bytesPerSecond)}) {
        QVERIFY2(text.contains(disk.folder) && text.contains(QStringLiteral("（/media/u）")) &&
                     text.contains(DiskMargin::sizeText(freeBytes)),
                 qPrintable(text));
    }
    QVERIFY(DiskMargin::refusedText(disk, bytesPerSecond).contains(DiskMargin::sizeText(margin)));
}

// The segment folder is made only at the first start: its disk is the one
// of the nearest folder that exists.
void TestWatchRules::diskOfAFolderNotMadeYet() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("out/WLO_TEMP"));
    const DiskMargin::Disk disk = DiskMargin::look(folder);
    QCOMPARE(disk.folder, folder);
    QVERIFY(!disk.mountPoint.isEmpty());
    QVERIFY(disk.freeBytes > 0);
    QCOMPARE(disk.mountPoint, DiskMargin::look(dir.path()).mountPoint);
    // Named as the folder the user chose.
    QCOMPARE(DiskMargin::look(folder, dir.path()).folder, dir.path());
    QCOMPARE(DiskMargin::sizeText(100 * MB), QStringLiteral("100.0 MB"));
}

QTEST_GUILESS_MAIN(TestWatchRules)
#include "test_watch_rules.moc"
