// The main window's side of a recording, in-process under the test desktop:
// finishing (move, join, failures that keep the segments), errors with the
// repair question, a new region while the old bar records, and the hotkey fields.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

#include "MediaProbe.h"
#include "ModalDriver.h"
#include "PrivateHome.h"
#include "PrivatePulse.h"
#include "SavedSettings.h"
#include "TestSupport.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "capture/OEScreenshot.h"
#include "dialogs/CDlgMessage.h"
#include "dialogs/VideoMessage.h"
#include "platform/AudioLoopback.h"
#include "recorder/RecordState.h"
#include "recorder/ScreenFloating.h"

#include <X11/keysym.h>

namespace {
using TestSupport::encoderChildren;
using TestSupport::visibleTopLevels;

// Starts the program with stdout and stderr merged and waits up to 60 s. The result is true only
// for a normal exit with code 0. On a timeout it returns false at once and leaves *out untouched.
bool run(const QString &program, const QStringList &args, QString *out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return false;
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Gives the file name shown by the single visible recording notice. If there is not exactly one
// notice it gives a count such as "<0 notices>" or "<2 notices>", so a failed comparison shows how
// many there were and tests can expect "<0 notices>" for none.
QString noticeName() {
    const QList<VideoMessage *> notices = visibleTopLevels<VideoMessage>();
    if (notices.size() != 1)
        return QStringLiteral("<%1 notices>").arg(notices.size());
    return notices.first()->findChild<QLabel *>("text_filename")->text();
}

} // namespace

// Drives the main window's slots directly with invokeMethod. ModalDriver records the text of every
// dialog and clicks the queued answers. The temporary home, the fixture file and outDir are set
// once in initTestCase. init and cleanup clear the segments, notices, overlay and sound-server
// environment left behind by each test.
class TestRecordingFlow : public QObject {
    Q_OBJECT

private:
    // Handed to PrivateHome::use, so the window reads and writes its configuration here and not in
    // the real home.
    QTemporaryDir home;
    // Holds second.mp4, which is made once and copied into every segment.
    QTemporaryDir fixtures;
    // A name with Chinese characters and a space, saved as the videos directory, so paths like
    // this go through moving, joining and messages.
    QString outDir;
    // The environment as it was at start, put back in cleanup after errors() points the process at
    // its own sound server.
    QByteArray pulseServer;
    QByteArray pulseClientConfig;

    // Segments sit one level below outDir; RecordingOutputPathOf relies on this layout.
    QString tempDir() const { return outDir + "/WLO_TEMP"; }

    // Real one-second segments with picture and sound, as the bar writes them.
    QStringList makeSegments(const QString &base, int count, bool brokenLast = false) {
        // Needed each time because init removes the whole directory.
        QDir().mkpath(tempDir());
        QStringList list;
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("%1/%2@%3.mp4").arg(tempDir(), base).arg(i);
            // The last segment becomes 4096 bytes of 'x', which is no media file, so a join that
            // includes it fails.
            if (brokenLast && i == count - 1) {
                QFile f(path);
                f.open(QIODevice::WriteOnly);
                f.write(QByteArray(4096, 'x'));
            } else {
                // QFile::copy does not overwrite, so this relies on init clearing the directory
                // and on each row using a new base name.
                QFile::copy(fixtures.filePath("second.mp4"), path);
            }
            list << path;
        }
        return list;
    }

    // A window that started without a word: the configuration names outDir
    // and the loopback source is there.
    std::unique_ptr<MainWindow> newWindow() {
        // Made before the window so that any dialog raised during construction is caught. A
        // non-empty texts list means start-up complained; the caller's QVERIFY(window) then fails.
        ModalDriver startup;
        auto window = std::make_unique<MainWindow>();
        if (!QTest::qWaitForWindowExposed(window.get()) || !startup.texts.isEmpty()) {
            qWarning() << "start-up said" << startup.texts;
            return nullptr;
        }
        return window;
    }

    // Looks up by object name; the result is null if no such button exists.
    static QPushButton *button(MainWindow &w, const char *name) {
        return w.findChild<QPushButton *>(QLatin1String(name));
    }
    // Start, stop and pause keys joined with commas; the defaults read "F6,F7,F8".
    static QString fields(MainWindow &w) {
        return QStringList{w.findChild<QLineEdit *>("edit_start")->text(),
                           w.findChild<QLineEdit *>("edit_stop")->text(),
                           w.findChild<QLineEdit *>("edit_pause")->text()}
            .join(',');
    }

private slots:
    // Without the test desktop or sound server the whole class is skipped.
    void initTestCase() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
            QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
        QVERIFY(home.isValid() && fixtures.isValid());
        // Must come before any window is made so the settings come from the temporary home.
        PrivateHome::use(home.path());
        outDir = home.filePath(QString::fromUtf8("录像 输出"));
        QVERIFY(QDir().mkpath(outDir));
        QVERIFY(TestSupport::saveVideosDir(outDir));

        // Saved before any test changes the environment.
        pulseServer = qgetenv("PULSE_SERVER");
        pulseClientConfig = qgetenv("PULSE_CLIENTCONFIG");
        // One second of 25 fps picture with a 440 Hz tone in H.264/AAC; -shortest ends the file
        // with the shorter stream.
        QVERIFY(run("ffmpeg", {"-v",        "error",
                               "-f",        "lavfi",
                               "-i",        "testsrc=d=1:s=160x120:r=25",
                               "-f",        "lavfi",
                               "-i",        "sine=d=1:f=440",
                               "-c:v",      "libx264",
                               "-preset",   "ultrafast",
                               "-pix_fmt",  "yuv420p",
                               "-c:a",      "aac",
                               "-shortest", fixtures.filePath("second.mp4")}));
    }

    // Segments a test keeps on purpose would be offered at the next start.
    void init() { QDir(tempDir()).removeRecursively(); }

    // A QVERIFY here fails the test that just ran if an encoder child process is still alive.
    void cleanup() {
        // Notices and the overlay outlive a window by design; each test starts without.
        qDeleteAll(visibleTopLevels<VideoMessage>());
        OEScreenshot::destroyInstance();
        qputenv("PULSE_SERVER", pulseServer);
        qputenv("PULSE_CLIENTCONFIG", pulseClientConfig);
        QVERIFY(encoderChildren().isEmpty());
    }

    // With one segment the finish is a move, with two a join; "target exists" is tried for both.
    void finish_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("trouble"); // "", "target exists", "broken segment"
        QTest::newRow("one segment is moved") << 1 << "";
        QTest::newRow("two segments are joined") << 2 << "";
        QTest::newRow("move onto an existing file") << 1 << "target exists";
        QTest::newRow("join with a broken segment") << 2 << "broken segment";
        QTest::newRow("join onto an existing file") << 2 << "target exists";
    }
    void finish() {
        QFETCH(int, count);
        QFETCH(QString, trouble);
        ModalDriver driver;
        auto window = newWindow();
        QVERIFY(window);
        // Gives each row its own name, zero-padded to two digits: the third row ends in
        // "10-20-03".
        static int round = 0; // every row its own recording name
        const QString base =
            QString::fromUtf8("Wenlo录屏 2026-01-01 10-20-%1").arg(++round, 2, 10, QChar('0'));
        const QStringList segments = makeSegments(base, count, trouble == "broken segment");
        const QString output = outDir + '/' + base + ".mp4";
        // Clears output left by an earlier run, so the duration check measures this one.
        QFile::remove(output);
        if (trouble == "target exists") {
            QFile f(output);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the user's own file");
        }
        // Snapshot of each segment's bytes, to prove that a failure leaves them as they were.
        QMap<QString, QByteArray> before;
        for (const QString &s : segments)
            before[s] = TestSupport::readFile(s);

        // on_recordStart disables the output-directory button; on_recordDone must enable it again
        // whether finishing works or not.
        QMetaObject::invokeMethod(window.get(), "on_recordStart");
        QVERIFY(!button(*window, "btn_outputDir")->isEnabled());
        QMetaObject::invokeMethod(window.get(), "on_recordDone", Q_ARG(QStringList, segments));

        QVERIFY(button(*window, "btn_outputDir")->isEnabled());
        QVERIFY(button(*window, "btn_watermark")->isEnabled());
        // On success: no dialog, output about count seconds long (within 0.3 s), segments removed,
        // and a notice naming the file.
        if (trouble.isEmpty()) {
            QVERIFY2(driver.texts.isEmpty(), qPrintable(driver.texts.join('|')));
            QVERIFY(qAbs(MediaProbe::duration(output) - count) < 0.3);
            for (const QString &s : segments)
                QVERIFY2(!QFile::exists(s), qPrintable(s));
            QCOMPARE(noticeName(), QFileInfo(output).fileName());
        } else {
            // Told where the recording is, nothing lost, no notice for a file that is not there.
            QCOMPARE(driver.texts.size(), 1);
            // The message must name the temporary folder in native separators so the user can find
            // the kept segments.
            QVERIFY2(driver.texts.first().contains(QDir::toNativeSeparators(tempDir())),
                     qPrintable(driver.texts.first()));
            for (const QString &s : segments)
                QCOMPARE(TestSupport::readFile(s), before[s]);
            if (trouble == "target exists")
                QCOMPARE(TestSupport::readFile(output), QByteArray("the user's own file"));
            QCOMPARE(noticeName(), QStringLiteral("<0 notices>"));
        }
    }

    // An empty list only re-centres the window; nothing else changes.
    void emptyListOnlyCentres() {
        ModalDriver driver;
        auto window = newWindow();
        QVERIFY(window);
        // Moves the window away from the centre so that re-centring can be seen.
        window->move(0, 0);
        QMetaObject::invokeMethod(window.get(), "on_recordStart");
        QMetaObject::invokeMethod(window.get(), "on_recordDone", Q_ARG(QStringList, {}));
        // Integer halves of the free space: with a 1920x1080 desktop and a 400x300 window the
        // expected position is (760, 390).
        const QSize desktop = QGuiApplication::primaryScreen()->virtualSize();
        QCOMPARE(window->pos(), QPoint((desktop.width() - window->width()) / 2,
                                       (desktop.height() - window->height()) / 2));
        // Still disabled from on_recordStart, because an empty list skips the re-enabling.
        QVERIFY(!button(*window, "btn_outputDir")->isEnabled());
        QVERIFY(driver.texts.isEmpty());
        QCOMPARE(noticeName(), QStringLiteral("<0 notices>"));
    }

    // ModalDriver uses the answers in order: the first closes the error box, the second answers
    // the repair question.
    void errors_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("repairAsked");
        QTest::addColumn<bool>("sourceAfter");
        const QString loopback =
            QStringLiteral("录像程序出错：virtual-audio-capturer: No such entity");
        QTest::newRow("loopback named, repair declined")
            << loopback << QStringList{"btnOk", "btnCancel"} << true << false;
        QTest::newRow("other error")
            << QString::fromUtf8("启动录像程序失败!") << QStringList{} << false << false;
        QTest::newRow("loopback named, repair accepted")
            << loopback << QStringList{"btnOk", "btnOk"} << true << true;
    }
    void errors() {
        QFETCH(QString, message);
        QFETCH(QStringList, answers);
        QFETCH(bool, repairAsked);
        QFETCH(bool, sourceAfter);
        auto window = newWindow();
        QVERIFY(window);
        // The repair works on a sound server of the test's own, which lacks the source.
        PrivatePulse pulse;
        QVERIFY(pulse.start());
        pulse.useForThisProcess();

        ModalDriver driver(answers);
        QMetaObject::invokeMethod(window.get(), "on_recordError", Q_ARG(QString, message));
        // The error text always comes first; the repair question follows only for a loopback
        // error.
        QStringList expected{message};
        if (repairAsked)
            expected << QString::fromUtf8("是否尝试修复？");
        QCOMPARE(driver.texts, expected);
        // The source appears only when the repair was accepted.
        QCOMPARE(pulse.sourceCount(AudioLoopback::deviceName()), sourceAfter ? 1 : 0);
        QVERIFY(button(*window, "btn_outputDir")->isEnabled());
    }

    // A new region while the bar records: the old encoder is stopped politely
    // (no orphan, a playable file) and its recording is saved, not lost.
    void newRegionWhileRecording() {
        ModalDriver driver;
        auto window = newWindow();
        QVERIFY(window);
        // The first region opens a recording bar.
        QMetaObject::invokeMethod(window.get(), "on_screenSelected",
                                  Q_ARG(QRect, QRect(100, 100, 320, 240)));
        QList<ScreenFloating *> bars = visibleTopLevels<ScreenFloating>();
        QCOMPARE(bars.size(), 1);
        QPointer<ScreenFloating> old = bars.first();
        old->on_btn_start_clicked();
        // Waits up to 15 s for recording and then for a first segment with data.
        QTRY_COMPARE_WITH_TIMEOUT(old->recordState(), int(StateRecording), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(old->segmentList().size() == 1 &&
                                     QFileInfo(old->segmentList().first()).size() > 0,
                                 15000);
        // Lets the recording run past one second, which the duration check below requires.
        QTest::qWait(1500);
        // Derived now, because the old bar and its segment list are gone after the next selection.
        const QString output = RecordingOutputPathOf(old->segmentList());

        QMetaObject::invokeMethod(window.get(), "on_screenSelected",
                                  Q_ARG(QRect, QRect(300, 300, 320, 240)));
        // The QPointer is null only if the old bar was deleted during the on_screenSelected call.
        QVERIFY(old.isNull());
        // The new bar's device listing may still run; no encoder does.
        const QStringList children = encoderChildren();
        // filter keeps only children whose command line contains " -sources ". Equality means
        // every child left is a device listing and none is an encoder.
        QCOMPARE(children.filter(QStringLiteral(" -sources ")), children);
        QTRY_COMPARE_WITH_TIMEOUT(noticeName(), QFileInfo(output).fileName(), 15000);
        QVERIFY(MediaProbe::duration(output) > 1.0);
        QVERIFY(driver.texts.isEmpty());
        bars = visibleTopLevels<ScreenFloating>();
        QCOMPARE(bars.size(), 1);
        QCOMPARE(bars.first()->recordState(), int(StateIdle));
        // A direct connection, so the bar is closed before the next check runs.
        QMetaObject::invokeMethod(window.get(), "on_screenClose", Qt::DirectConnection);
        QVERIFY(visibleTopLevels<ScreenFloating>().isEmpty());
    }

    // Defaults are F6,F7,F8. A free function key replaces the field. A key held by another field,
    // the field's own key, letters, digits, Tab and F13 change nothing. Modifiers are dropped, so
    // Ctrl+F5 stores F5.
    void hotkeyFields_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("after");
        const int none = Qt::NoModifier;
        QTest::newRow("F9 into start") << "edit_start" << int(Qt::Key_F9) << none << "F9,F7,F8";
        QTest::newRow("F12 into stop") << "edit_stop" << int(Qt::Key_F12) << none << "F6,F12,F8";
        QTest::newRow("stop key into start")
            << "edit_start" << int(Qt::Key_F7) << none << "F6,F7,F8";
        QTest::newRow("own key again") << "edit_pause" << int(Qt::Key_F8) << none << "F6,F7,F8";
        QTest::newRow("letter") << "edit_stop" << int(Qt::Key_A) << none << "F6,F7,F8";
        QTest::newRow("digit") << "edit_pause" << int(Qt::Key_5) << none << "F6,F7,F8";
        QTest::newRow("Tab") << "edit_start" << int(Qt::Key_Tab) << none << "F6,F7,F8";
        QTest::newRow("F13 is not offered")
            << "edit_start" << int(Qt::Key_F13) << none << "F6,F7,F8";
        QTest::newRow("Ctrl+F5 gives F5")
            << "edit_pause" << int(Qt::Key_F5) << int(Qt::ControlModifier) << "F6,F7,F5";
    }
    void hotkeyFields() {
        QFETCH(QString, field);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, after);
        ModalDriver driver;
        auto window = newWindow();
        QVERIFY(window);
        // Keyboard focus needs the window active; the window manager grants
        // that a moment after the window is shown.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *edit = window->findChild<QLineEdit *>(field);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(fields(*window), after);
        // Focus stays in the field, so Tab, for example, was not taken as focus navigation.
        QCOMPARE(QApplication::focusWidget(), edit);
    }

    // After the change a real F9 from another client starts the selection and
    // F6 is no longer held by the program.
    void changedStartKeyWorksSystemWide() {
        ModalDriver driver;
        auto window = newWindow();
        QVERIFY(window);
        // F6 is held by the program from start-up.
        QVERIFY(!XInput::keyIsFree(XK_F6));
        auto *edit = window->findChild<QLineEdit *>("edit_start");
        QTest::keyClick(edit, Qt::Key_F9);
        QVERIFY(XInput::keyIsFree(XK_F6));
        QVERIFY(!XInput::keyIsFree(XK_F9));

        // xdotool sends F9 through the X server as another client, not as a Qt event.
        QVERIFY(run("xdotool", {"key", "F9"}));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleTopLevels<OEScreenshot>().isEmpty(), 10000);
        OEScreenshot::destroyInstance();
        // Destroying the window must release its key grab.
        window.reset();
        QVERIFY(XInput::keyIsFree(XK_F9)); // released with the window
    }

private:
    static QString RecordingOutputPathOf(const QStringList &segments) {
        QString name = QFileInfo(segments.first()).fileName();
        name.remove(QRegularExpression("@\\d+"));
        return QFileInfo(QFileInfo(segments.first()).path()).path() + '/' + name;
    }
};

QTEST_MAIN(TestRecordingFlow)
#include "test_recording_flow.moc"
