// The join dialog itself: its look, its progress, and every way a join can
// fail without losing a segment, leaving a half-written file or leaving the
// dialog open.
#include <QApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLoggingCategory>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "TestSupport.h"
#include "recorder/DlgConcat.h"
#include "recorder/LinuxDialect.h"
#include "recorder/SegmentCopy.h"
#include "recorder/SegmentProbe.h"

namespace {
// A short real segment, as a recording would hold (sound optional).
bool makeSegment(const QString &path, int bitRateK,
                 const QString &frameRate = QStringLiteral("30000/1001"), bool withSound = true) {
    // Builds a one-second H.264 clip of a 320x240 test pattern at the given frame rate, with a 440
    // Hz AAC tone only when withSound is set.
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=320x240:rate=") + frameRate};
    if (withSound)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=44100");
    args << QStringLiteral("-t") << QStringLiteral("1") << QStringLiteral("-c:v")
         << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
         << QStringLiteral("-b:v") << QStringLiteral("%1k").arg(bitRateK)
         << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    if (withSound)
        args << QStringLiteral("-c:a") << QStringLiteral("aac");
    args << path;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Runs the ffmpeg found on PATH, not the program override the dialog uses, so fixtures are
    // real files whatever a test sets.
    p.start(QStringLiteral("ffmpeg"), args);
    // False when ffmpeg is still running after 30 s or exits with a non-zero code.
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

// Returns ffmpeg's merged output, trimmed; the exit code is not checked, so callers compare the
// text alone.
QString ffmpegOutput(const QStringList &args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"), args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAll()).trimmed();
}

// One MD5 per file, in order, or missing for a file that cannot be opened; two equal results mean
// no file was changed, removed or created.
QString fingerprint(const QStringList &files) {
    QStringList parts;
    for (const QString &f : files) {
        QFile file(f);
        parts
            << (file.open(QIODevice::ReadOnly)
                    ? QString::fromLatin1(
                          QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex())
                    : QStringLiteral("missing"));
    }
    return parts.join(QLatin1Char(','));
}
} // namespace

// Each test gets fresh copies of three fixture segments in a new work folder, so joins and
// failures never touch the fixtures.
class TestDlgConcat : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void looksAsDesignedAndFollowsProgress();
    void copyReportsProgressInOrder();
    void silentSlowSegmentIsReencodedWithSilence();
    void failedJoinKeepsEverything_data();
    void failedJoinKeepsEverything();

private:
    QTemporaryDir fixtures;
    // Made in init and deleted in cleanup, which removes the folder with all it holds.
    QTemporaryDir *work = nullptr;
    QStringList segments; // fresh copies for each test
};

void TestDlgConcat::initTestCase() {
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    // seg0 and seg1 share every setting, so they can be joined by copying; slow differs in bit
    // rate, frame rate and sound.
    QVERIFY(makeSegment(fixtures.filePath(QStringLiteral("seg0.mp4")), 3000));
    QVERIFY(makeSegment(fixtures.filePath(QStringLiteral("seg1.mp4")), 3000));
    // Sound switched off and quality lowered during a pause.
    QVERIFY(makeSegment(fixtures.filePath(QStringLiteral("slow.mp4")), 500, QStringLiteral("15"),
                        false));
}

void TestDlgConcat::init() {
    work = new QTemporaryDir;
    segments.clear();
    for (const QString &name :
         {QStringLiteral("seg0.mp4"), QStringLiteral("seg1.mp4"), QStringLiteral("slow.mp4")}) {
        // Names hold non-Latin text, a blank, an apostrophe and an @; the index is the list size,
        // giving 0, 1 and 2 for seg0, seg1 and slow.
        const QString to =
            work->filePath(QStringLiteral("Wenlo录屏 It's@%1.mp4").arg(segments.size()));
        QVERIFY(QFile::copy(fixtures.filePath(name), to));
        segments << to;
    }
    LinuxDialect::setProgramOverride(QString());
    for (const char *v : {"FAKE_FFMPEG_MODE", "FAKE_FFMPEG_WRITE_OUTPUT"})
        qunsetenv(v);
}

void TestDlgConcat::cleanup() {
    LinuxDialect::setProgramOverride(QString());
    delete work;
}

void TestDlgConcat::looksAsDesignedAndFollowsProgress() {
    // Segments that differ are re-encoded by the encoder; the stand-in prints
    // time=1 s .. 20 s, 100 ms apart, and writes nothing.
    LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());
    qputenv("FAKE_FFMPEG_MODE", "progress:20");
    // seg0 with slow: segments that differ, so the join goes through the encoder.
    segments = QStringList{segments.at(0), segments.at(2)};

    QWidget owner; // the main window runs the dialog as its child
    owner.resize(400, 300);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    DlgConcat dlg(work->filePath(QStringLiteral("out.mp4")), segments, &owner);
    auto *bar = dlg.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QSignalSpy values(bar, &QProgressBar::valueChanged);
    // A fixed 250 by 100 dialog whose minimum and maximum sizes match.
    QCOMPARE(dlg.size(), QSize(250, 100));
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
    const QWidget *desktop = QApplication::desktop();
    // Worked case: on a 1920x1080 desktop the dialog is expected at (834, 490).
    QCOMPARE(dlg.pos(), QPoint((desktop->width() - 252) / 2, (desktop->height() - 100) / 2));
    const Qt::WindowFlags flags = dlg.windowFlags();
    QVERIFY(flags.testFlag(Qt::Tool) && flags.testFlag(Qt::FramelessWindowHint) &&
            flags.testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("label"))->text(),
             QStringLiteral("视频文件处理中，请勿关闭"));

    // What the X server shows while the join runs; a loaded machine may
    // take a moment to map and paint the window.
    QImage shot;
    // A zero-delay timer fires once exec has started the dialog's event loop, so the capture sees
    // the dialog while the join runs.
    QTimer::singleShot(0, &dlg, [&] {
        const QString dir = qEnvironmentVariable(
            "VRN_SCREENSHOT_DIR", qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) +
                                      QStringLiteral("/screenshots"));
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/dlgconcat.png");
        // Up to 15 tries 100 ms apart, about 1.5 s, stopping early once the dialog has closed.
        for (int attempt = 0; attempt < 15 && dlg.isVisible(); ++attempt) {
            QTest::qWait(100);
            const QRect g = dlg.frameGeometry();
            // ImageMagick's import grabs the root window cropped to the dialog's frame geometry.
            QProcess::execute(
                QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                 QStringLiteral("%1x%2+%3+%4").arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y()),
                 path});
            shot.load(path);
            // A capture counts once its corner pixel shows the title band's green; earlier
            // captures may be taken before the window is painted.
            if (!shot.isNull() && QColor(shot.pixel(4, 4)) == QColor(58, 187, 138))
                break;
        }
    });
    QElapsedTimer t;
    t.start();
    dlg.exec();
    QVERIFY(t.elapsed() < 10000);
    QCOMPARE(shot.size(), QSize(250, 100));
    QCOMPARE(QColor(shot.pixel(4, 4)), QColor(58, 187, 138));   // the green title band
    QCOMPARE(QColor(shot.pixel(4, 95)), QColor(255, 255, 255)); // the white body
    QCOMPARE(bar->geometry().width(), 200);

    // The bar follows the encoder's time through the recording's length
    // (about 2 s) and ends full.
    QList<int> seen;
    // Each valueChanged emission holds the new value as its first argument.
    for (const QList<QVariant> &v : values)
        seen << v.first().toInt();
    QVERIFY2(seen.size() >= 2 && seen.last() == 100,
             qPrintable(QStringLiteral("seen %1").arg(seen.size())));
    // The first value lies strictly between 0 and 100 and later ones never go down; is_sorted
    // allows repeats.
    QVERIFY(seen.first() > 0 && seen.first() < 100);
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    // Nothing was written: a failure, and nothing removed.
    QVERIFY(!dlg.succeeded());
    for (const QString &s : segments)
        QVERIFY(QFile::exists(s));
}

void TestDlgConcat::copyReportsProgressInOrder() {
    // The copy runs in this process and counts the bytes it has read.
    QVector<SegmentInfo> infos;
    QVERIFY(SegmentProbe::probeAll({segments.at(0), segments.at(1)}, infos));
    QList<int> seen;
    const SegmentCopy::Result result =
        SegmentCopy::join(infos, work->filePath(QStringLiteral("out.mp4")), std::nullopt,
                          [&](int percent) { seen << percent; });
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(seen.size() >= 10);
    QCOMPARE(seen.last(), 100);
    // greater_equal finds the first pair where a value is not above the one before, so end means
    // strictly rising: 10, 20, 20 would fail.
    QVERIFY(std::adjacent_find(seen.begin(), seen.end(), std::greater_equal<int>()) == seen.end());
}

void TestDlgConcat::silentSlowSegmentIsReencodedWithSilence() {
    // Sound switched off and quality lowered during a pause: 29.97 fps with
    // sound, then 15 fps without. A copy would give a broken file.
    const QStringList list{segments.at(0), segments.at(2)};
    const QString output = work->filePath(QStringLiteral("out.mp4"));
    DlgConcat dlg(output, list);
    dlg.exec();
    QVERIFY(dlg.reencoded());
    QVERIFY(dlg.succeeded());
    // With -v error and the null muxer, ffmpeg decodes the whole file and prints nothing when no
    // error is found.
    QCOMPARE(
        ffmpegOutput({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), output,
                      QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")}),
        QString());
    // Sound throughout (silence for the silent part), as long as the picture.
    const QString info =
        ffmpegOutput({QStringLiteral("-hide_banner"), QStringLiteral("-i"), output});
    QVERIFY2(info.contains(QLatin1String("Audio: aac")), qPrintable(info));
    // Two one-second segments, so the joined file should last about 1.9 to 2.0 s.
    QVERIFY2(info.contains(QLatin1String("Duration: 00:00:01.9")) ||
                 info.contains(QLatin1String("Duration: 00:00:02.0")),
             qPrintable(info));
    // After a successful join the segments are removed.
    for (const QString &s : list)
        QVERIFY(!QFile::exists(s));
}

void TestDlgConcat::failedJoinKeepsEverything_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("reencode"); // segments that differ go through the encoder
    QTest::newRow("no segments") << "empty" << false;
    QTest::newRow("output folder is a file") << "output-blocked" << false;
    QTest::newRow("output name taken") << "output-exists" << false;
    QTest::newRow("a segment made unreadable") << "garbage" << false;
    QTest::newRow("a segment cut short") << "truncated" << false;
    QTest::newRow("encoder missing") << "no-encoder" << true;
    QTest::newRow("encoder missing, events run before exec") << "no-encoder-late" << true;
    QTest::newRow("encoder exits with an error") << "exit-error" << true;
    QTest::newRow("exit code 0 but a stub of a file") << "stub" << true;
}

void TestDlgConcat::failedJoinKeepsEverything() {
    QFETCH(QString, failure);
    QFETCH(bool, reencode);
    // reencode pairs seg0 with slow, which differ; otherwise seg0 with seg1, which match.
    QStringList list = reencode ? QStringList{segments.at(0), segments.at(2)}
                                : QStringList{segments.at(0), segments.at(1)};
    QString output = work->filePath(QStringLiteral("out.mp4"));
    if (failure == QLatin1String("empty")) {
        list.clear();
    } else if (failure == QLatin1String("output-blocked")) {
        // The output path lies under a segment file, so its folder is a regular file.
        output = segments.at(0) + QStringLiteral("/out.mp4");
    } else if (failure == QLatin1String("output-exists")) {
        // A file of the user's already holds the output name.
        QFile f(output);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the user's own file");
    } else if (failure.startsWith(QLatin1String("no-encoder"))) {
        // Points the encoder at a path in the work folder that does not exist.
        LinuxDialect::setProgramOverride(work->filePath(QStringLiteral("no-such-ffmpeg")));
    } else if (failure == QLatin1String("garbage")) {
        QFile f(segments.at(1));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // WriteOnly truncates, so segment 1 becomes 50000 bytes of x.
        f.write(QByteArray(50000, 'x'));
    } else if (failure == QLatin1String("truncated")) {
        QVERIFY(QFile::resize(segments.at(1), QFileInfo(segments.at(1)).size() / 3));
    } else {
        LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());
        qputenv("FAKE_FFMPEG_WRITE_OUTPUT", "1");
        qputenv("FAKE_FFMPEG_MODE", failure == QLatin1String("stub") ? "progress:1" : "exit:1");
    }
    // All three segments are fingerprinted, not only the two in the list.
    const QString before = fingerprint(segments);
    // Reads as missing when no file has the output name, or as the hash of the user's file.
    const QString outputBefore = fingerprint({output});

    QElapsedTimer t;
    t.start();
    DlgConcat dlg(output, list);
    // Lets queued events run before exec, as an owner might, so a failure found early must still
    // close the dialog.
    if (failure == QLatin1String("no-encoder-late"))
        QCoreApplication::processEvents(); // the owner let events run first
    dlg.exec();
    QVERIFY2(t.elapsed() < 5000, "the dialog must close by itself");
    QVERIFY(!dlg.isVisible());
    QVERIFY(!dlg.succeeded());
    QCOMPARE(fingerprint(segments), before);
    // Nothing that looks like a recording but is none; a file of the user's
    // under the output name stays as it was.
    QCOMPARE(fingerprint({output}), outputBefore);
    const QFileInfo out(output);
    // No hidden partial file, the output name with a dot in front and .part after it, may be left
    // beside the output.
    QVERIFY(!QFile::exists(out.dir().filePath('.' + out.fileName() + QStringLiteral(".part"))));
}

// A full QApplication, needed for the dialog's widgets and the desktop size.
QTEST_MAIN(TestDlgConcat)
#include "test_dlgconcat.moc"
