// Recordings a crash left in the segment folder (how their names group is
// tested in test_leftover_grouping): which recordings are still being made by a living process (and
// so never touched), and the one question at start, answered through the
// message dialog: save (joined or moved as a stop would), delete, or no answer.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "MediaProbe.h"
#include "ModalDriver.h"
#include "PrivateHome.h"
#include "SavedSettings.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "app/ConfigFile.h"
#include "app/MainWindow.h"
#include "dialogs/CDlgMessage.h"
#include "recorder/LeftoverRecordings.h"
#include "recorder/RecordingLock.h"

namespace {
const QString kBase = QString::fromUtf8("Wenlo录屏 2024-05-01 10-20-30");

// A short real recording stand-in: picture and sound, fragmented like the
// program's own segments.
bool makeSegment(const QString &path, double seconds) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v",
                                       "error",
                                       "-y",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc=size=160x120:rate=10",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=440:sample_rate=44100",
                                       "-t",
                                       QString::number(seconds),
                                       "-c:v",
                                       "libx264",
                                       "-preset",
                                       "ultrafast",
                                       "-pix_fmt",
                                       "yuv420p",
                                       "-c:a",
                                       "aac",
                                       "-movflags",
                                       "+frag_keyframe+empty_moov+default_base_moof",
                                       path});
    return p.waitForFinished(30000) && p.exitCode() == 0 && QFileInfo(path).size() > 0;
}
} // namespace

class TestRecovery : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QString outDir;
    QString earlierDir; // an output folder used before the current one

    QString temp() const { return outDir + "/WLO_TEMP"; }
    QString segment(int n, const QString &base = kBase) const {
        return QStringLiteral("%1/%2@%3.mp4").arg(temp(), base).arg(n);
    }

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        PrivateHome::use(home.path());
        outDir = home.filePath(QString::fromUtf8("录像 输出"));
        QVERIFY(QDir().mkpath(outDir));
        earlierDir = home.filePath(QString::fromUtf8("旧 输出"));
        QVERIFY(QDir().mkpath(earlierDir));
        QVERIFY(TestSupport::saveVideosDir(outDir));
    }
    void init() {
        QDir(temp()).removeRecursively();
        for (const QString &f : QDir(outDir).entryList(QDir::Files))
            QFile::remove(outDir + '/' + f);
    }

    void emptyFilesAreNotSegments() {
        QVERIFY(TestSupport::writeFile(segment(0), "data"));
        QVERIFY(TestSupport::writeFile(segment(1), ""));
        const auto found = LeftoverRecordings::find(temp());
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].segments, QStringList{segment(0)});
        QCOMPARE(found[0].empty, QStringList{segment(1)});
    }

    // A recording that a living process still makes is never offered: its
    // lock is held, or an encoder has one of its files open. A lock whose
    // owner died (a crash) does not count.
    void recordingsInUseAreLeftAlone() {
        const QString base = temp() + '/' + kBase;
        QVERIFY(TestSupport::writeFile(segment(0), "data"));
        {
            RecordingLock lock(base);
            QVERIFY(lock.held());
            QVERIFY(LeftoverRecordings::find(temp()).isEmpty());
        }
        QVERIFY(!QFileInfo::exists(RecordingLock::pathFor(base)));
        QCOMPARE(LeftoverRecordings::find(temp()).size(), 1);

        // The lock of a process that has ended, as a killed program leaves it.
        QProcess ended;
        ended.start("sh", {"-c", "echo $$"});
        QVERIFY(ended.waitForFinished());
        const QByteArray pid = ended.readAllStandardOutput().trimmed();
        QVERIFY(pid.toInt() > 1);
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        QVERIFY(TestSupport::writeFile(RecordingLock::pathFor(base),
                                       pid + "\nVrnVCapture\n" + QByteArray(host) + "\n"));
        QCOMPARE(LeftoverRecordings::find(temp()).size(), 1);
        QVERIFY(!QFileInfo::exists(RecordingLock::pathFor(base)));
        // Such a lock without segments goes as well; a held one stays.
        const QString savedBase = temp() + "/saved";
        QVERIFY(TestSupport::writeFile(RecordingLock::pathFor(savedBase),
                                       pid + "\nVrnVCapture\n" + QByteArray(host) + "\n"));
        {
            RecordingLock other(temp() + "/other");
            LeftoverRecordings::find(temp());
            QVERIFY(!QFileInfo::exists(RecordingLock::pathFor(savedBase)));
            QVERIFY(QFileInfo::exists(RecordingLock::pathFor(temp() + "/other")));
        }

        // An encoder that still writes (or finishes) the file.
        QProcess writer;
        writer.start("sh",
                     QStringList{"-c", "exec 3>>\"$0\"; echo open; exec sleep 30", segment(0)});
        QVERIFY(writer.waitForReadyRead(5000));
        QVERIFY(LeftoverRecordings::find(temp()).isEmpty());
        writer.kill();
        writer.waitForFinished();
        QCOMPARE(LeftoverRecordings::find(temp()).size(), 1);
    }

    // The start of the program with leftovers, answered in the message dialog.
    void questionAtStart_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("segments");
        QTest::addColumn<bool>("usedBefore"); // left in a folder used before, not the current one
        QTest::newRow("save two: joined") << QStringList{"btnOk"} << 2 << false;
        QTest::newRow("save one: moved") << QStringList{"btnOk"} << 1 << false;
        QTest::newRow("cancel keeps them") << QStringList{"btnCancel", "btnCancel"} << 2 << false;
        QTest::newRow("delete: a question of its own, confirmed")
            << QStringList{"btnCancel", "btnOk"} << 2 << false;
        QTest::newRow("no answer") << QStringList{"btnTopClose"} << 2 << false;
        QTest::newRow("nothing left behind") << QStringList{} << 0 << false;
        QTest::newRow("left in a folder used before: saved there")
            << QStringList{"btnOk"} << 2 << true;
    }
    void questionAtStart() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
            QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
        QFETCH(QStringList, answers);
        QFETCH(int, segments);
        QFETCH(bool, usedBefore);
        const QString folder = usedBefore ? earlierDir : outDir;
        const QString temp = folder + "/WLO_TEMP";
        auto segmentIn = [&](int n) {
            return QStringLiteral("%1/%2@%3.mp4").arg(temp, kBase).arg(n);
        };
        QFile::remove(ConfigFile::folder() + "used_dirs.json");
        if (usedBefore) {
            // The earlier folder was used, then the current one chosen.
            QVERIFY(ConfigFile(ConfigFile::defaultPath()).rememberUsedDir(earlierDir));
            QVERIFY(ConfigFile(ConfigFile::defaultPath()).rememberUsedDir(outDir));
        }
        QStringList files;
        double recorded = 0;
        for (int i = 0; i < segments; ++i) {
            QVERIFY(QDir().mkpath(temp));
            QVERIFY(makeSegment(segmentIn(i), 1.0 + i));
            recorded += MediaProbe::duration(segmentIn(i));
            files << segmentIn(i);
        }
        // An encoder that never started leaves an empty file: it goes too.
        if (segments > 0)
            QVERIFY(TestSupport::writeFile(segmentIn(segments), ""));
        const QString output = folder + '/' + kBase + ".mp4";

        const QString answer = answers.value(0);
        ModalDriver driver(answers);
        MainWindow window;
        QTest::qWait(500);
        if (segments > 0)
            QTRY_COMPARE_WITH_TIMEOUT(driver.texts.size(), answer == "btnCancel" ? 2 : 1, 5000);
        // The join (with its own dialog) has ended once its segments are gone.
        if (answer == "btnOk")
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(segmentIn(0)), 30000);
        QTest::qWait(200);

        if (segments == 0) {
            QCOMPARE(driver.texts, QStringList());
            return;
        }
        QCOMPARE(driver.texts.size(), answer == "btnCancel" ? 2 : 1);
        QVERIFY2(driver.texts[0].startsWith(QString::fromUtf8("发现上次未保存的录像（1 个）")),
                 qPrintable(driver.texts[0]));
        QVERIFY(driver.texts[0].contains(temp));
        const QStringList left = QDir(temp).entryList(QDir::Files);
        if (answer == "btnOk") {
            const double duration = MediaProbe::duration(output);
            qInfo("segments %.2f s, saved file %.2f s", recorded, duration);
            QVERIFY2(qAbs(duration - recorded) < 0.5, qPrintable(QString::number(duration)));
            QCOMPARE(left, QStringList());
        } else if (answers == QStringList{"btnCancel", "btnOk"}) {
            QVERIFY(driver.texts[1].startsWith(QString::fromUtf8("是否删除")));
            QVERIFY(!QFileInfo::exists(output));
            QCOMPARE(left, QStringList());
        } else {
            QVERIFY(!QFileInfo::exists(output));
            QCOMPARE(left.size(), segments + 1); // asked again at the next start
        }
        QDir(temp).removeRecursively();
        QFile::remove(output);
    }

    // Saved, but the segment folder keeps its files (append-only): the
    // recording is not offered again at the next start.
    void savedRecordingNotOfferedAgain() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
            QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
        QVERIFY(QDir().mkpath(temp()));
        QVERIFY(makeSegment(segment(0), 1.0));
        QVERIFY(makeSegment(segment(1), 1.0));
        const QString output = outDir + '/' + kBase + ".mp4";
        if (QProcess::execute("chattr", {"+a", temp()}) != 0)
            QSKIP("needs chattr on a file system that takes it, as root");
        {
            ModalDriver driver;
            MainWindow window;
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(output), 30000);
            QTest::qWait(300);
            QCOMPARE(driver.texts.size(), 1);
        }
        QCOMPARE(QDir(temp()).entryList(QDir::Files).size(), 2); // could not go
        ModalDriver driver;
        MainWindow window;
        QTest::qWait(800);
        QProcess::execute("chattr", {"-a", temp()});
        QCOMPARE(driver.texts, QStringList());
        QVERIFY(MediaProbe::duration(output) > 1.5);
    }
};

QTEST_MAIN(TestRecovery)
#include "test_recovery.moc"
