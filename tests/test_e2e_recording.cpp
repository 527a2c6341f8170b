// The whole road of a recording through the real program, driven only by
// real input from another X client (xdotool): region, bar buttons or global
// hotkeys, pause and continue, stop; the file checked with ffprobe. Also the
// error path with the system-sound source removed, and that nothing of the
// program (encoders, key grabs) is left once it has exited.
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include "Command.h"
#include "MediaProbe.h"
#include "PrivateHome.h"
#include "TestSupport.h"
#include "XInput.h"
#include "app/ConfigFile.h"
#include "app/MainWindow.h"
#include "dialogs/CDlgMessage.h"
#include "recorder/LeftoverRecordings.h"

#include <X11/X.h>
#include <X11/keysym.h>

namespace {
// Whole-screen picture for a look afterwards (build folder, "screenshots").
void shot(const QString &name) {
    const QString dir = qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) + "/screenshots";
    QDir().mkpath(dir);
    Command::output("import", {"-window", "root", dir + "/e2e_" + name + ".png"});
}

struct Stream {
    QString type;
    double duration = -1;
};

// Where the program's widgets sit inside their windows: measured on the same
// forms and style sheets in this process, so no coordinates are guessed.
struct Layout {
    QPoint start, close, format, audio, editStart, editOutputDir;
    QPoint noticeOk, questionOk, questionCancel;
};

// The bar shows its time label and then exactly two 48-pixel buttons.
const QPoint BarFirstButton(120 + 24, 24);
const QPoint BarSecondButton(120 + 48 + 24, 24);

struct XWin {
    QString id;
    QString name;
    QRect geometry;
};
} // namespace

class TestE2ERecording : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    QString outDir;
    Layout layout;
    QProcess app;

    QString temp() const { return outDir + "/WLO_TEMP"; }

    QList<XWin> windows() const {
        QList<XWin> list;
        const QString ids = Command::output(
            "xdotool", {"search", "--onlyvisible", "--pid", QString::number(app.processId())});
        for (const QString &id : ids.split('\n', Qt::SkipEmptyParts)) {
            XWin w;
            w.id = id;
            w.name = Command::output("xdotool", {"getwindowname", id}).trimmed();
            QMap<QString, int> v;
            for (const QString &line :
                 Command::output("xdotool", {"getwindowgeometry", "--shell", id}).split('\n'))
                v[line.section('=', 0, 0)] = line.section('=', 1).toInt();
            w.geometry = QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
            list << w;
        }
        return list;
    }
    // The visible window of that name (the selection overlay: "overlay", by its size).
    XWin waitFor(const QString &name, int timeoutMs = 15000) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (const XWin &w : windows()) {
                const bool overlay = w.geometry.size() == QSize(1920, 1080);
                if ((name == "overlay" && overlay) || (!overlay && w.name == name))
                    return w;
            }
            if (t.elapsed() >= timeoutMs)
                return {};
            QTest::qWait(100);
        }
    }
    bool gone(const QString &name, int timeoutMs = 15000) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            bool seen = false;
            for (const XWin &w : windows())
                seen = seen || w.name == name;
            if (!seen)
                return true;
            if (t.elapsed() >= timeoutMs)
                return false;
            QTest::qWait(100);
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        return env;
    }

    bool startApp() {
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(qEnvironmentVariable("VRN_BUILD_DIR") + "/VrnVCapture", QStringList());
        if (!app.waitForStarted() || waitFor(QString::fromUtf8("wlo录屏软件")).id.isEmpty())
            return false;
        // Every start holds F6, F7 and F8 again, whatever the last run chose.
        return !XInput::keyIsFree(XK_F6) && !XInput::keyIsFree(XK_F7) && !XInput::keyIsFree(XK_F8);
    }
    // Closes the program with its own close button; true when it ended by itself.
    bool closeApp() {
        const XWin main = waitFor(QString::fromUtf8("wlo录屏软件"), 3000);
        if (!main.id.isEmpty()) {
            XInput::xdotool({"windowactivate", "--sync", main.id});
            XInput::click(main.geometry.topLeft() + layout.close);
        }
        if (app.waitForFinished(15000))
            return true;
        app.kill();
        app.waitForFinished();
        return false;
    }

    XWin mainWindow() { return waitFor(QString::fromUtf8("wlo录屏软件")); }

    // Opens the selection by clicking the start button, or with the start key.
    void chooseRegion(const QString &startKey = QString()) {
        if (startKey.isEmpty()) {
            const XWin main = mainWindow();
            XInput::click(main.geometry.topLeft() + layout.start);
        } else {
            XInput::key(startKey);
        }
        QVERIFY(!waitFor("overlay").id.isEmpty());
        QTest::qWait(300);
        XInput::chooseRegion();
        QVERIFY(gone("overlay"));
    }

    qint64 segmentSize(int index) const {
        const QStringList found =
            QDir(temp()).entryList({QStringLiteral("*@%1.*").arg(index)}, QDir::Files);
        return found.isEmpty() ? -1 : QFileInfo(temp() + '/' + found.first()).size();
    }
    // A segment file appears as soon as its encoder is up.
    bool waitSegmentGrowing(int index) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            if (segmentSize(index) > 0)
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    QStringList outputs() const {
        return QDir(outDir).entryList({QString::fromUtf8("Wenlo录屏 *")}, QDir::Files);
    }
    QString waitOutput(const QStringList &before) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            for (const QString &f : outputs())
                if (!before.contains(f) && gone("DlgConcat", 0))
                    return outDir + '/' + f;
            QTest::qWait(100);
        }
        return {};
    }

    // Start, (pause, continue)*, stop with the bar or the hotkeys; returns
    // the wall time that should have been recorded.
    double recordRoad(int pauses, bool hotkeys) {
        const XWin bar = waitFor("ScreenFloating");
        if (bar.id.isEmpty())
            return -1;
        const QPoint first = bar.geometry.topLeft() + BarFirstButton;
        const QPoint second = bar.geometry.topLeft() + BarSecondButton;
        auto press = [&](const QString &hotkey, QPoint button) {
            if (hotkeys)
                XInput::key(hotkey);
            else
                XInput::click(button);
        };
        // Each segment counts from its file's appearance (the encoder is up)
        // to the press that ends it.
        double recorded = 0;
        QElapsedTimer t;
        press("F6", second); // idle: close, start
        if (!waitSegmentGrowing(0))
            return -1;
        t.start();
        QTest::qWait(500);
        shot(QString("recording_") + QTest::currentTestFunction());
        for (int i = 0; i < pauses; ++i) {
            QTest::qWait(2000);
            press("F8", second); // recording: stop, pause
            recorded += t.elapsed() / 1000.0;
            QTest::qWait(1000);
            press("F8", second); // paused: stop, continue
            if (!waitSegmentGrowing(i + 1))
                return -1;
            t.restart();
        }
        QTest::qWait(2500);
        press("F7", first);
        recorded += t.elapsed() / 1000.0;
        return recorded;
    }

    void checkOutput(const QString &file, double recorded, const QString &suffix,
                     const QStringList &before) {
        Q_UNUSED(before);
        QVERIFY2(!file.isEmpty(), "no output file");
        QVERIFY(file.endsWith(suffix));
        QVERIFY(QRegularExpression(
                    QString::fromUtf8("/Wenlo录屏 \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\."))
                    .match(file)
                    .hasMatch());
        const double duration = MediaProbe::duration(file);
        qInfo("recorded %.2f s of wall time, file holds %.2f s", recorded, duration);
        QVERIFY2(qAbs(duration - recorded) <= 1.0, qPrintable(QString::number(duration)));
        const QStringList kinds = MediaProbe::streamKinds(file);
        QVERIFY(kinds.contains("video"));
        QVERIFY(kinds.contains("audio"));
        // Nothing of it stays among the segments.
        const QString base = QFileInfo(file).completeBaseName();
        QCOMPARE(QDir(temp()).entryList({base + "*"}, QDir::Files), QStringList());
        QVERIFY(!waitFor("VideoMessage").id.isEmpty());
        shot(QString("notice_") + QTest::currentTestFunction() + suffix);
    }

    void checkNothingLeft() {
        QVERIFY(app.state() == QProcess::NotRunning);
        const QString ps = Command::output("ps", {"-eo", "args"});
        QVERIFY2(!ps.contains(temp()), "an encoder of the program is still running");
        for (KeySym sym : {XK_F6, XK_F7, XK_F8, XK_F9})
            QVERIFY(XInput::keyIsFree(sym));
    }

    void measureLayout() {
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto centre = [&](const char *name) {
            QWidget *w = window.findChild<QWidget *>(name);
            return w->mapTo(&window, w->rect().center());
        };
        layout.start = centre("btn_start");
        layout.close = centre("btn_close");
        layout.format = centre("cbox_format");
        layout.audio = centre("cbox_audio");
        layout.editStart = centre("edit_start");
        layout.editOutputDir = centre("edit_outputDir");
        for (int kind : {1, 2}) {
            CDlgMessage dialog(nullptr, kind, "x");
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QWidget *ok = dialog.findChild<QWidget *>("btnOk");
            (kind == 1 ? layout.noticeOk : layout.questionOk) =
                ok->mapTo(&dialog, ok->rect().center());
            if (kind == 2) {
                QWidget *cancel = dialog.findChild<QWidget *>("btnCancel");
                layout.questionCancel = cancel->mapTo(&dialog, cancel->rect().center());
            }
        }
    }

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
            QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
        QVERIFY(home.isValid());
        PrivateHome::use(home.path());
        outDir = home.filePath(QString::fromUtf8("录像 输出"));
        QVERIFY(QDir().mkpath(outDir));
        const QString confDir = home.filePath(".local/share/VrnVCapture");
        QVERIFY(QDir().mkpath(confDir));
        QCOMPARE(ConfigFile(confDir + "/conf_main.json").saveVideosDir(outDir), ConfigFile::Saved);
        measureLayout();
    }

    void cleanup() {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }

    void barButtons_data() {
        QTest::addColumn<int>("formatIndex");
        QTest::addColumn<int>("pauses");
        QTest::newRow("mp4, paused once: joined") << 0 << 1;
        QTest::newRow("mp4, one segment: moved") << 0 << 0;
        QTest::newRow("flv, paused once: joined") << 1 << 1;
    }
    void barButtons() {
        QFETCH(int, formatIndex);
        QFETCH(int, pauses);
        QVERIFY(startApp());
        if (formatIndex == 1) {
            XInput::click(mainWindow().geometry.topLeft() + layout.format);
            QTest::qWait(400);
            XInput::key("Down");
            XInput::key("Return");
            QTest::qWait(200);
        }
        const QStringList before = outputs();
        chooseRegion();
        const double recorded = recordRoad(pauses, false);
        QVERIFY(recorded > 0);
        const QString file = waitOutput(before);
        checkOutput(file, recorded, formatIndex == 1 ? ".flv" : ".mp4", before);
        QVERIFY(closeApp());
        checkNothingLeft();
    }

    void hotkeys() {
        QVERIFY(startApp());
        const QStringList before = outputs();
        chooseRegion("F6");
        const double recorded = recordRoad(1, true);
        QVERIFY(recorded > 0);
        checkOutput(waitOutput(before), recorded, ".mp4", before);

        // F9 becomes the start key: F6 then opens nothing, F9 opens the selection.
        const XWin main = mainWindow();
        XInput::xdotool({"windowactivate", "--sync", main.id});
        XInput::click(main.geometry.topLeft() + layout.editStart);
        XInput::key("F9");
        QTest::qWait(300);
        QVERIFY(XInput::keyIsFree(XK_F6));
        // Away from the hotkey field, where F6 would simply be chosen again.
        XInput::click(main.geometry.topLeft() + layout.editOutputDir);
        XInput::key("F6");
        QTest::qWait(1500);
        QVERIFY(waitFor("overlay", 0).id.isEmpty());
        XInput::key("F9");
        QVERIFY(!waitFor("overlay").id.isEmpty());
        QTest::qWait(300);
        XInput::key("Escape");
        QVERIFY(gone("overlay"));
        QVERIFY(closeApp());
        checkNothingLeft();
    }

    // The program is killed during a paused recording (two finished
    // segments on disk). The next start asks; saving joins both segments
    // into the output folder; Cancel keeps them, and deleting them is then
    // asked on its own. A start with nothing left behind asks nothing.
    void recoveryAfterAKill_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("save") << true;
        QTest::newRow("delete") << false;
    }
    void recoveryAfterAKill() {
        QFETCH(bool, save);
        QDir(temp()).removeRecursively();
        QVERIFY(startApp());
        QTest::qWait(1500);
        QVERIFY2(waitFor("Form", 0).id.isEmpty(), "a question with nothing left behind");

        chooseRegion();
        const XWin bar = waitFor("ScreenFloating");
        QVERIFY(!bar.id.isEmpty());
        const QPoint second = bar.geometry.topLeft() + BarSecondButton;
        XInput::click(second); // start
        QVERIFY(waitSegmentGrowing(0));
        QTest::qWait(2000);
        XInput::click(second); // pause
        QTest::qWait(1500);
        XInput::click(second); // continue
        QVERIFY(waitSegmentGrowing(1));
        QTest::qWait(2000);
        XInput::click(second); // pause
        QTest::qWait(1500);
        const QStringList segments = QDir(temp()).entryList({"*@*.mp4"}, QDir::Files, QDir::Name);
        QCOMPARE(segments.size(), 2);
        double recorded = 0;
        for (const QString &segment : segments)
            recorded += MediaProbe::duration(temp() + '/' + segment);
        QVERIFY(recorded > 3);
        // While the program runs, its paused recording is not a leftover.
        QVERIFY(LeftoverRecordings::find(temp()).isEmpty());

        ::kill(app.processId(), SIGKILL);
        QVERIFY(app.waitForFinished(5000));
        QVERIFY2(!Command::output("ps", {"-eo", "args"}).contains(temp()), "an encoder runs on");

        const QStringList before = outputs();
        QVERIFY(startApp());
        const XWin question = waitFor("Form", 10000);
        QVERIFY2(!question.id.isEmpty(), "no question about the recording left behind");
        shot(QString("recovery_question"));
        XInput::click(question.geometry.topLeft() +
                      (save ? layout.questionOk : layout.questionCancel));
        if (save) {
            const QString file = waitOutput(before);
            QVERIFY2(!file.isEmpty(), "nothing saved");
            const double duration = MediaProbe::duration(file);
            qInfo("segments hold %.2f s, the saved file %.2f s", recorded, duration);
            QVERIFY2(qAbs(duration - recorded) <= 0.5, qPrintable(QString::number(duration)));
            QVERIFY(MediaProbe::streamKinds(file).contains("video"));
        } else {
            // Cancel keeps them; deleting is a question of its own, answered OK.
            QTest::qWait(500);
            QCOMPARE(QDir(temp()).entryList({"*@*.mp4"}, QDir::Files, QDir::Name), segments);
            XWin confirm;
            QTRY_VERIFY2_WITH_TIMEOUT(
                (confirm = waitFor("Form", 0), !confirm.id.isEmpty() && confirm.id != question.id),
                "no question of its own about deleting", 10000);
            shot(QString("recovery_delete_question"));
            XInput::click(confirm.geometry.topLeft() + layout.questionOk);
            QTRY_VERIFY_WITH_TIMEOUT(QDir(temp()).entryList(QDir::Files).isEmpty(), 5000);
            QCOMPARE(outputs(), before);
        }
        QCOMPARE(QDir(temp()).entryList(QDir::Files), QStringList());
        QVERIFY(closeApp());
        checkNothingLeft();
    }

    // The system sound source disappears while the program runs (the sound
    // server restarted, say): the next recording of system sound makes it
    // again and records the sound; no error, no repair question.
    void loopbackRemoved() {
        QVERIFY(startApp());
        // System sound only: the combo's first entry.
        XInput::click(mainWindow().geometry.topLeft() + layout.audio);
        QTest::qWait(400);
        XInput::key("Up");
        XInput::key("Return");
        QTest::qWait(1500); // the device check runs the encoder once

        bool ok = false;
        const QString modules = Command::output("pactl", {"list", "short", "modules"}, &ok);
        QVERIFY(ok);
        QStringList unloaded;
        for (const QString &line : modules.split('\n'))
            if (line.contains("source_name=virtual-audio-capturer"))
                unloaded << line.section('\t', 0, 0);
        QVERIFY(!unloaded.isEmpty());
        for (const QString &index : unloaded)
            Command::output("pactl", {"unload-module", index});
        auto listed = [] {
            return Command::output("pactl", {"list", "short", "sources"})
                .contains(QStringLiteral("\tvirtual-audio-capturer\t"));
        };
        QVERIFY(!listed());

        const QStringList before = outputs();
        chooseRegion();
        const double recorded = recordRoad(0, false);
        QVERIFY(recorded > 0);
        QVERIFY(listed());
        checkOutput(waitOutput(before), recorded, ".mp4", before);
        QVERIFY(waitFor("Form", 0).id.isEmpty()); // no message
        QVERIFY(closeApp());
        checkNothingLeft();
    }
};

QTEST_MAIN(TestE2ERecording)
#include "test_e2e_recording.moc"
