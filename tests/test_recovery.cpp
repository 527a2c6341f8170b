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
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("segments");
        QTest::newRow("save two: joined") << "btnOk" << 2;
        QTest::newRow("save one: moved") << "btnOk" << 1;
        QTest::newRow("delete") << "btnCancel" << 2;
        QTest::newRow("no answer") << "btnTopClose" << 2;
        QTest::newRow("nothing left behind") << "" << 0;
    }
    void questionAtStart() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
            QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
        QFETCH(QString, answer);
        QFETCH(int, segments);
        QStringList files;
        double recorded = 0;
        for (int i = 0; i < segments; ++i) {
            QVERIFY(QDir().mkpath(temp()));
            QVERIFY(makeSegment(segment(i), 1.0 + i));
            recorded += MediaProbe::duration(segment(i));
            files << segment(i);
        }
        // An encoder that never started leaves an empty file: it goes too.
        if (segments > 0)
            QVERIFY(TestSupport::writeFile(segment(segments), ""));
        const QString output = outDir + '/' + kBase + ".mp4";

        ModalDriver answers(answer.isEmpty() ? QStringList() : QStringList{answer});
        MainWindow window;
        QTest::qWait(500);
        if (segments > 0)
            QTRY_COMPARE_WITH_TIMEOUT(answers.texts.size(), 1, 5000);
        // The join (with its own dialog) has ended once its segments are gone.
        if (answer == "btnOk")
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(segment(0)), 30000);
        QTest::qWait(200);

        if (segments == 0) {
            QCOMPARE(answers.texts, QStringList());
            return;
        }
        QCOMPARE(answers.texts.size(), 1);
        QVERIFY2(answers.texts[0].startsWith(QString::fromUtf8("发现上次未保存的录像（1 个）")),
                 qPrintable(answers.texts[0]));
        QVERIFY(answers.texts[0].contains(temp()));
        const QStringList left = QDir(temp()).entryList(QDir::Files);
        if (answer == "btnOk") {
            const double duration = MediaProbe::duration(output);
            qInfo("segments %.2f s, saved file %.2f s", recorded, duration);
            QVERIFY2(qAbs(duration - recorded) < 0.5, qPrintable(QString::number(duration)));
            QCOMPARE(left, QStringList());
        } else if (answer == "btnCancel") {
            QVERIFY(!QFileInfo::exists(output));
            QCOMPARE(left, QStringList());
        } else {
            QVERIFY(!QFileInfo::exists(output));
            QCOMPARE(left.size(), segments + 1); // asked again at the next start
        }
    }
};

QTEST_MAIN(TestRecovery)
#include "test_recovery.moc"
