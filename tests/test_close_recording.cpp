// Quitting during a recording: after OK the recording is stopped and saved
// into the output folder before the window goes (moved, or joined under the
// join dialog), exactly once; Cancel keeps the window and the recording.
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

#include "MediaProbe.h"
#include "ModalDriver.h"
#include "SavedSettings.h"
#include "TestSupport.h"
#include "app/MainWindow.h"
#include "dialogs/CDlgMessage.h"
#include "dialogs/VideoMessage.h"
#include "recorder/LinuxDialect.h"
#include "recorder/RecordState.h"
#include "recorder/ScreenFloating.h"

namespace {
using TestSupport::encoderChildren;
using TestSupport::visibleTopLevels;

// This is the exact text of the quit confirmation. The tests compare the dialog texts recorded by
// ModalDriver against it.
const QString kQuitQuestion = QStringLiteral("正在录像中，确认退出？");
} // namespace

class TestCloseRecording : public QObject {
    Q_OBJECT

private:
    // HOME and the XDG folders point into this temporary directory, so settings and recordings
    // stay out of the real user's files.
    QTemporaryDir home;
    QString outDir;

    // Segments are written under WLO_TEMP inside the output folder. Any file left there is what
    // the tests look for after a failed save.
    QString tempDir() const { return outDir + "/WLO_TEMP"; }

    // Records until the current segment's encoder has written for `seconds`;
    // returns the time recorded (counted from its first bytes on disk).
    static double recordFor(ScreenFloating *bar, double seconds) {
        // This waits up to 15 s for the recording state and a non-empty last segment. On timeout
        // it returns -1, so the caller's recorded > 0 check fails.
        if (!QTest::qWaitFor(
                [&] {
                    return bar->recordState() == StateRecording &&
                           QFileInfo(bar->segmentList().last()).size() > 0;
                },
                15000))
            return -1;
        // The clock starts only after the encoder's first bytes, so encoder start-up time is not
        // counted as recorded time.
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(int(seconds * 1000));
        return clock.elapsed() / 1000.0;
    }

private slots:
    // The environment must be redirected before any MainWindow is built, because the window reads
    // its settings at that point. The output folder has CJK characters and a space, so every path
    // handed to the encoder and shown in messages carries them.
    void initTestCase() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
            QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(".local/share").toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
        outDir = home.filePath(QString::fromUtf8("我的 录像"));
        QVERIFY(QDir().mkpath(outDir));
        QVERIFY(TestSupport::saveVideosDir(outDir));
    }

    // Segments a test keeps on purpose would be offered at the next start.
    void init() { QDir(tempDir()).removeRecursively(); }

    // This closes any leftover bars or messages. It fails if an encoder process outlived the test,
    // which would disturb the next one.
    void cleanup() {
        qDeleteAll(visibleTopLevels<VideoMessage>());
        qDeleteAll(visibleTopLevels<ScreenFloating>());
        QVERIFY(encoderChildren().isEmpty());
    }

    void closeSavesTheRecording_data() {
        QTest::addColumn<int>("segments");
        QTest::addColumn<bool>("closeWhilePaused");
        QTest::addColumn<bool>("outputTaken"); // a file of the output name exists already
        QTest::newRow("recording: the segment is moved") << 1 << false << false;
        QTest::newRow("paused: the segment is moved") << 1 << true << false;
        QTest::newRow("after a pause: two segments joined") << 2 << false << false;
        QTest::newRow("output name taken: segment kept, folder named") << 1 << false << true;
    }
    void closeSavesTheRecording() {
        QFETCH(int, segments);
        QFETCH(bool, closeWhilePaused);
        QFETCH(bool, outputTaken);
        // Every modal's text is collected in driver.texts. The first close is expected to be
        // refused and the second accepted.
        ModalDriver driver{{QStringLiteral("btnCancel")}};
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(driver.texts.isEmpty(), qPrintable(driver.texts.join('|')));
        // The slot is called by name through the meta-object. If the name is not found,
        // invokeMethod returns false and the test fails.
        QVERIFY(QMetaObject::invokeMethod(&window, "on_screenSelected",
                                          Q_ARG(QRect, QRect(200, 200, 320, 240))));
        const QList<ScreenFloating *> bars = visibleTopLevels<ScreenFloating>();
        QCOMPARE(bars.size(), 1);
        // The bar can be deleted during the close, so QPointer is used: it becomes null instead of
        // dangling.
        QPointer<ScreenFloating> bar = bars.first();
        bar->on_btn_start_clicked();

        double recorded = recordFor(bar, 1.5);
        QVERIFY(recorded > 0);

        // Cancel: the window stays, and so does the recording.
        window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // close() returns false when the quit question is cancelled, and the window must stay
        // shown.
        QVERIFY(!window.close());
        QCOMPARE(driver.texts, QStringList{kQuitQuestion});
        QVERIFY(window.isVisible());
        QCOMPARE(bar->recordState(), int(StateRecording));
        recorded += recordFor(bar, 0.5);

        // Each pause and continue adds one segment file, so this loop runs segments - 1 times. The
        // file count is checked right after.
        for (int i = 1; i < segments; ++i) {
            bar->on_btn_pause_clicked();
            QTRY_COMPARE_WITH_TIMEOUT(bar->recordState(), int(StatePaused), 15000);
            bar->on_btn_continue_clicked();
            const double more = recordFor(bar, 1.5);
            QVERIFY(more > 0);
            recorded += more;
        }
        if (closeWhilePaused) {
            bar->on_btn_pause_clicked();
            QTRY_COMPARE_WITH_TIMEOUT(bar->recordState(), int(StatePaused), 15000);
        }
        const QStringList files = bar->segmentList();
        QCOMPARE(files.size(), segments);
        const QString base = QFileInfo(files.first()).completeBaseName().section('@', 0, 0);
        const QString output = outDir + '/' + base + ".mp4";
        // The output file is created in advance, so saving must leave it as it is and keep the
        // segment instead.
        if (outputTaken) {
            QFile f(output);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the user's own file");
        }

        window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.close()); // OK this time
        QVERIFY(!window.isVisible());
        QVERIFY(encoderChildren().isEmpty());
        QVERIFY(bar.isNull() || !bar->isVisible());

        // This lists whatever segments of this recording remain in the temporary folder.
        const QStringList left =
            QDir(tempDir()).entryList({base + '*'}, QDir::Files | QDir::NoDotAndDotDot);
        if (outputTaken) {
            // Told where the recording is; the user's file and the segment untouched.
            QCOMPARE(driver.texts.size(), 3);
            QVERIFY2(driver.texts.last().contains(QDir::toNativeSeparators(tempDir())),
                     qPrintable(driver.texts.last()));
            QFile f(output);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("the user's own file"));
            QCOMPARE(left.size(), 1);
            QVERIFY(qAbs(MediaProbe::duration(files.first()) - recorded) < 1.5);
        } else {
            QCOMPARE(driver.texts, QStringList({kQuitQuestion, kQuitQuestion}));
            QVERIFY2(left.isEmpty(), qPrintable(left.join('|')));
            const double duration = MediaProbe::duration(output);
            // The check allows up to 0.5 s less and 1.5 s more than the time measured while
            // recording.
            QVERIFY2(duration > recorded - 0.5 && duration < recorded + 1.5,
                     qPrintable(QStringLiteral("%1 s recorded, %2 s in %3")
                                    .arg(recorded)
                                    .arg(duration)
                                    .arg(output)));
        }

        // If the event loop still runs, the bar's own report changes nothing:
        // no second save, no message, no notice, the window stays closed.
        const QDateTime saved = QFileInfo(output).lastModified();
        QTest::qWait(1500);
        QVERIFY(!window.isVisible());
        QCOMPARE(driver.texts.size(), outputTaken ? 3 : 2);
        QVERIFY(visibleTopLevels<VideoMessage>().isEmpty());
        QVERIFY(bar.isNull());
        QCOMPARE(QFileInfo(output).lastModified(), saved);
    }

    // An encoder that will not stop: nothing is moved or joined, the user is
    // told the error and where the segment was kept, and no encoder is left.
    void closeWhenTheEncoderWillNotStop() {
        // The work folder holds the fake encoder's source listing and the release path handed to
        // it.
        QTemporaryDir work;
        const QString listing = work.filePath("listing.txt");
        QFile f(listing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Auto-detected sources for pulse:\n* test-mic [TestMicrophone] (none)\n");
        f.close();
        const QString release = work.filePath("release");
        ModalDriver driver;
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The encoder program is swapped for a fake that is set up through environment variables.
        // In never-end mode it does not exit when asked to stop.
        LinuxDialect::setProgramOverride(TestSupport::fakeEncoder());
        qputenv("FAKE_FFMPEG_MODE", "never-end");
        qputenv("FAKE_FFMPEG_RELEASE", release.toLocal8Bit());
        qputenv("FAKE_FFMPEG_WRITE_OUTPUT", "1");
        qputenv("FAKE_FFMPEG_LISTING", listing.toLocal8Bit());
        // The guard puts the real program and the environment back even when a check returns
        // early.
        auto restore = qScopeGuard([] {
            LinuxDialect::setProgramOverride(QString());
            for (const char *name : {"FAKE_FFMPEG_MODE", "FAKE_FFMPEG_RELEASE",
                                     "FAKE_FFMPEG_WRITE_OUTPUT", "FAKE_FFMPEG_LISTING"})
                qunsetenv(name);
        });
        QVERIFY(QMetaObject::invokeMethod(&window, "on_screenSelected",
                                          Q_ARG(QRect, QRect(200, 200, 320, 240))));
        // value(0) gives null when no bar was shown, and QVERIFY(bar) then fails the test.
        QPointer<ScreenFloating> bar = visibleTopLevels<ScreenFloating>().value(0);
        QVERIFY(bar);
        bar->on_btn_start_clicked();
        QTRY_COMPARE_WITH_TIMEOUT(bar->recordState(), int(StateRecording), 15000);
        const QString segment = bar->segmentList().value(0);
        const QString base = QFileInfo(segment).completeBaseName().section('@', 0, 0);

        window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // About 5 s of "q" and terminate, then kill: the close waits that
        // long at most, and leaves no encoder behind.
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        // Two texts are expected: the quit question, then the error naming the kept folder.
        QCOMPARE(driver.texts.size(), 2);
        QCOMPARE(driver.texts.first(), kQuitQuestion);
        QVERIFY2(driver.texts.last().startsWith(QStringLiteral("录像程序无响应，已被强制结束。")) &&
                     driver.texts.last().contains(QDir::toNativeSeparators(tempDir())),
                 qPrintable(driver.texts.last()));
        // The stopped segment must stay in place, and no output file may be made from it.
        QVERIFY(QFile::exists(segment));
        QVERIFY(!QFile::exists(outDir + '/' + base + ".mp4"));

        QVERIFY(encoderChildren().isEmpty());
        // The bar is deleted later, through the event loop. After that, no further message may
        // appear and the window must stay closed.
        QTRY_VERIFY_WITH_TIMEOUT(bar.isNull(), 15000);
        QCOMPARE(driver.texts.size(), 2);
        QVERIFY(!window.isVisible());
    }
};

// QTEST_MAIN creates a full application object, which the windows and dialogs in these tests need.
QTEST_MAIN(TestCloseRecording)
#include "test_close_recording.moc"
