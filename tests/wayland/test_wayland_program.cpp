// The program itself on the headless Wayland desktop (tests/env/waylandenv.sh,
// inside tests/env/testenv.sh for its sound server): the start click asks
// the desktop for its screen, the overlay freezes the stream's picture, a
// region dragged on it is recorded from the same stream without a green
// frame, and the recording lands in the output folder. The hotkeys come from
// the desktop's global-shortcuts portal where it binds them (a stand-in on a
// private bus: this desktop has none), else from the focused window.
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "Command.h"
#include "ModalDriver.h"
#include "PrivateBus.h"
#include "PrivatePulse.h"
#include "StandInPortal.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "WaylandScene.h"
#include "app/MainWindow.h"
#include "capture/CDlgButtonOk.h"
#include "capture/OERect.h"
#include "capture/OEScreenshot.h"
#include "capture/ScreenCapture.h"
#include "platform/GlobalShortcutsPortal.h"
#include "recorder/ScreenFloating.h"
#include "recorder/WaylandScreen.h"

using namespace WaylandScene;

namespace {
template <class T> T *topLevel() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w))
            return t;
    return nullptr;
}

int threads() {
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

const QString InWindowTip =
    QStringLiteral("Wayland桌面下，快捷键仅在本软件窗口获得焦点时有效；要在任何窗口中使用，"
                   "可在桌面的键盘设置中把命令 VrnVCapture --start（开始）、VrnVCapture "
                   "--stop（停止）、VrnVCapture --pause（暂停） 设为自定义快捷键");

QString hotkeyTip(MainWindow &window) {
    return window.findChild<QWidget *>(QStringLiteral("label_4"))->toolTip();
}

// The window's question to the desktop about its keys has been answered.
bool hotkeysSettled(MainWindow &window) {
    const auto *portal = window.findChild<GlobalShortcutsPortal *>();
    return portal && !portal->isBinding();
}

// The keys the program's windows were given, as Qt offers them to its
// shortcuts first.
class KeysSeen : public QObject {
public:
    KeysSeen() { qApp->installEventFilter(this); }
    ~KeysSeen() override { qApp->removeEventFilter(this); }
    QList<int> keys;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::ShortcutOverride)
            keys << static_cast<QKeyEvent *>(event)->key();
        return false;
    }
};

// A key pressed on the Wayland desktop, into the window that has the focus;
// true once the program has seen it. The key is pressed once: a key that
// never arrives is a failure to look into, not to press again.
bool pressKey(Qt::Key key, const QString &name) {
    KeysSeen seen;
    QProcess wtype;
    // The event loop runs meanwhile: the key arrives while wtype's keyboard
    // still exists.
    wtype.start(QStringLiteral("wtype"),
                {QStringLiteral("-s"), QStringLiteral("100"), QStringLiteral("-d"),
                 QStringLiteral("20"), QStringLiteral("-k"), name});
    if (!waitFor([&] { return wtype.state() == QProcess::NotRunning; }, 10000) ||
        wtype.exitCode() != 0)
        return false;
    return waitFor([&] { return seen.keys.contains(key); }, 2000);
}

// Whether the start action opened the selection, which is then closed. The
// screen is still here: the desktop sends a new stream's first picture only
// because the program redraws its window (without, the selection did not
// open on every second start or so).
bool selectionOpened(ModalDriver &driver) {
    if (!waitFor([&] { return OEScreenshot::isActive() || !driver.texts.isEmpty(); }, 10000) ||
        !OEScreenshot::isActive()) {
        qWarning("no selection: %s", qPrintable(driver.texts.join(QLatin1Char('\n'))));
        return false;
    }
    OEScreenshot *overlay = OEScreenshot::instance();
    if (!waitFor([&] { return overlay->isVisible(); }, 5000))
        return false;
    QTest::keyClick(overlay, Qt::Key_Escape);
    return waitFor([] { return !OEScreenshot::isActive(); }, 5000);
}

// Where the compositor shows the window titled `title` (logical pixels),
// as sway's own account of its windows says; empty when it has none such.
QRect desktopRect(const QString &title) {
    QProcess sway;
    sway.start(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!sway.waitForFinished(5000))
        return QRect();
    QList<QJsonObject> nodes{QJsonDocument::fromJson(sway.readAllStandardOutput()).object()};
    while (!nodes.isEmpty()) {
        const QJsonObject node = nodes.takeFirst();
        if (node.value(QStringLiteral("name")).toString() == title) {
            const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
            return QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                         r.value(QStringLiteral("width")).toInt(),
                         r.value(QStringLiteral("height")).toInt());
        }
        for (const QString &key : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")})
            for (const QJsonValue &child : node.value(key).toArray())
                nodes << child.toObject();
    }
    return QRect();
}

// Where a picture of the overlay is kept to look at (VRN_SCREENSHOT_DIR);
// none when unset.
QString screenshotFolder() {
    return qEnvironmentVariable("VRN_SCREENSHOT_DIR");
}
} // namespace

class TestWaylandProgram : public QObject {
    Q_OBJECT

    QProcess stimulus;

    bool startStimulus() {
        stimulus.setProcessChannelMode(QProcess::ForwardedChannels);
        stimulus.start(qEnvironmentVariable("VRN_WAYLAND_STIMULUS"), QStringList());
        if (!stimulus.waitForStarted())
            return false;
        QTest::qWait(500);
        return true;
    }

    void stopStimulus() {
        if (stimulus.state() != QProcess::NotRunning) {
            stimulus.terminate();
            if (!stimulus.waitForFinished(5000)) {
                stimulus.kill();
                stimulus.waitForFinished();
            }
        }
    }

    // Drags `region` on the overlay.
    static void drag(OEScreenshot *overlay, const QRect &region) {
        QTest::mousePress(overlay, Qt::LeftButton, Qt::NoModifier, region.topLeft());
        // QTest moves the pointer for a move, which Wayland does not allow.
        const QPoint end = region.topLeft() + QPoint(region.width(), region.height());
        for (const QPoint &p : {region.center(), end}) {
            QMouseEvent move(QEvent::MouseMove, p, overlay->mapToGlobal(p), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(overlay, &move);
        }
        QTest::mouseRelease(overlay, Qt::LeftButton, Qt::NoModifier, end);
    }

    // Drags `region` on the open overlay and confirms it: the bar it gives.
    static ScreenFloating *chooseRegion(const QRect &region) {
        OEScreenshot *overlay = OEScreenshot::instance();
        if (!waitFor([&] { return overlay->isVisible(); }, 5000))
            return nullptr;
        drag(overlay, region);
        QTest::qWait(200);
        overlay->confirmBar()->okButton()->click();
        ScreenFloating *bar = nullptr;
        waitFor([&] { return (bar = topLevel<ScreenFloating>()) && bar->isVisible(); }, 5000);
        return bar;
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                 "run inside tests/env/waylandenv.sh");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        QVERIFY2(startStimulus(), "VRN_WAYLAND_STIMULUS names the stimulus program");
    }

    void cleanupTestCase() { stopStimulus(); }

    // What a test leaves on screen (the finished notice) goes with it.
    void cleanup() {
        MainWindow::setShortcutsPortalBus(QString());
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->close();
        QTest::qWait(200);
    }

    void chooseAndRecordARegion() {
        ModalDriver driver;
        MainWindow window;
        QTest::qWait(300);
        auto *start = window.findChild<QPushButton *>(QStringLiteral("btn_start"));
        QVERIFY(start);
        start->click();
        // The desktop answers (this one without a dialog), then the overlay opens.
        QVERIFY2(waitFor([] { return OEScreenshot::isActive(); }, 10000),
                 qPrintable(driver.texts.join(QLatin1Char('\n'))));
        OEScreenshot *overlay = OEScreenshot::instance();
        QVERIFY(waitFor([&] { return overlay->isVisible(); }, 5000));
        // Its frozen picture is the screen as the stream showed it, in the
        // output's device pixels (a scaled output when WAYLANDENV_SCALE is set).
        const double scale = outputScale();
        const QImage picture = overlay->desktopImage()->toImage();
        QCOMPARE(picture.size(), QSize(qRound(ScreenWidth * scale), qRound(ScreenHeight * scale)));
        QVERIFY(near(picture.pixel(onDevice(redBox().center(), scale)) & 0xffffff, Red));
        QVERIFY(near(picture.pixel(onDevice(blueBox().center(), scale)) & 0xffffff, Blue));

        // A region dragged around the red box.
        const QRect region(360, 200, 240, 160);
        drag(overlay, region);
        QTRY_VERIFY(overlay->sizeLabel()->text().contains(QStringLiteral("X11")));
        QTest::qWait(200);
        // What the user sees is that picture where the screen showed it: the
        // red box bright in the selection, the blue one dimmed outside. (On a
        // desktop of two monitors the overlay covers the one shared.)
        const QImage shown = overlay->grab().toImage();
        const qreal ratio = shown.devicePixelRatioF();
        QCOMPARE(shown.size(), QSize(qRound(ScreenWidth * ratio), qRound(ScreenHeight * ratio)));
        QVERIFY(near(shown.pixel(onDevice(redBox().center(), ratio)) & 0xffffff, Red));
        const QColor dimmed = shown.pixelColor(onDevice(blueBox().center(), ratio));
        QVERIFY2(dimmed.blue() > 40 && dimmed.red() < 20 && dimmed.green() < 20,
                 qPrintable(dimmed.name()));
        if (!screenshotFolder().isEmpty())
            QVERIFY(
                overlay->grab().save(screenshotFolder() + QStringLiteral("/wayland-overlay.png")));
        overlay->confirmBar()->okButton()->click();

        ScreenFloating *bar = nullptr;
        QVERIFY(
            waitFor([&] { return (bar = topLevel<ScreenFloating>()) && bar->isVisible(); }, 5000));
        // No green frame on Wayland.
        ScreenCapture *frame = topLevel<ScreenCapture>();
        QVERIFY(!frame || !frame->isVisible());

        const QString outputDir =
            window.findChild<QLineEdit *>(QStringLiteral("edit_outputDir"))->text();
        QVERIFY(!outputDir.isEmpty());
        bar->findChild<QPushButton *>(QStringLiteral("btn_start"))->click();
        QVERIFY(waitFor([&] { return bar->recordState() == StateRecording; }, 10000));
        QTest::qWait(2500);
        bar->findChild<QPushButton *>(QStringLiteral("btn_stop"))->click();
        QStringList saved;
        QVERIFY2(waitFor(
                     [&] {
                         saved = QDir(outputDir).entryList({QStringLiteral("*.mp4")}, QDir::Files);
                         return !saved.isEmpty();
                     },
                     20000),
                 qPrintable(driver.texts.join(QLatin1Char('\n'))));
        const QString file = QDir(outputDir).filePath(saved.first());
        QTest::qWait(500);
        const QString size =
            Command::output("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=width,height", "-of", "csv=p=0:s=x", file});
        // The region dragged in the window's coordinates is cut from the
        // stream's device pixels: as many as the output has there. (What the
        // file shows is looked at by test_wayland_recording: here the
        // program's own windows come over the region, as the compositor
        // places them.)
        QCOMPARE(size.trimmed(), QStringLiteral("%1x%2")
                                     .arg(int(region.width() * scale) & ~1)
                                     .arg(int(region.height() * scale) & ~1));
        QCOMPARE(TestSupport::encoderChildren(), QStringList());
    }

    // A Wayland desktop places the windows and ignores a program's own
    // moves: the bar is dragged by the desktop, so that the user can take
    // it off the region being recorded (the other frameless windows drag
    // the same way).
    void barGoesWhereItIsDragged() {
        const QString pointer = qEnvironmentVariable("VRN_WAYLAND_POINTER");
        if (pointer.isEmpty())
            QSKIP("VRN_WAYLAND_POINTER names the virtual pointer (libwayland-dev was missing)");
        // The full-screen stimulus would keep the bar behind it.
        stopStimulus();
        auto restart = qScopeGuard([this] { startStimulus(); });
        ScreenFloating bar;
        const QString title = QStringLiteral("vrn-drag-%1").arg(QCoreApplication::applicationPid());
        bar.setWindowTitle(title);
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QRect before;
        QVERIFY(waitFor([&] { return !(before = desktopRect(title)).isEmpty(); }, 5000));
        // Pressed on the elapsed time, which takes no press for itself.
        const QWidget *time = bar.findChild<QWidget *>(QStringLiteral("text_time"));
        QVERIFY(time);
        const QPoint from = before.topLeft() + time->mapTo(&bar, time->rect().center());
        const QPoint by(100, 80);
        const QPoint halfway = from + by / 2;
        const QPoint to = from + by;
        QProcess drag;
        drag.setProcessChannelMode(QProcess::ForwardedChannels);
        drag.start(pointer, {QString::number(ScreenWidth),
                             QString::number(ScreenHeight),
                             "at",
                             QString::number(from.x()),
                             QString::number(from.y()),
                             "wait",
                             "150",
                             "press",
                             "wait",
                             "150",
                             "at",
                             QString::number(halfway.x()),
                             QString::number(halfway.y()),
                             "wait",
                             "100",
                             "at",
                             QString::number(to.x()),
                             QString::number(to.y()),
                             "wait",
                             "150",
                             "release",
                             "wait",
                             "150"});
        // The event loop runs meanwhile: the bar answers the press.
        QVERIFY(waitFor([&] { return drag.state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(drag.exitCode(), 0);
        QRect after;
        QVERIFY(waitFor([&] { return (after = desktopRect(title)).topLeft() != before.topLeft(); },
                        2000));
        QCOMPARE(after.topLeft() - before.topLeft(), by);
        QCOMPARE(after.size(), before.size());
    }

    // The selection closed without a region: the screen asked for it is
    // given back (its PipeWire thread ends), no bar, nothing recording.
    void cancelledSelectionGivesTheScreenBack() {
        ModalDriver driver;
        MainWindow window;
        QTest::qWait(300);
        const int threadsBefore = threads();
        window.findChild<QPushButton *>(QStringLiteral("btn_start"))->click();
        QVERIFY(waitFor([] { return OEScreenshot::isActive(); }, 10000));
        OEScreenshot *overlay = OEScreenshot::instance();
        QVERIFY(waitFor([&] { return overlay->isVisible(); }, 5000));
        QVERIFY(threads() > threadsBefore); // the stream's own loop
        QTest::keyClick(overlay, Qt::Key_Escape);
        QVERIFY(waitFor([] { return !OEScreenshot::isActive(); }, 5000));
        QVERIFY2(
            waitFor([&] { return threads() == threadsBefore; }, 5000),
            qPrintable(QStringLiteral("%1 threads, %2 before").arg(threads()).arg(threadsBefore)));
        QVERIFY(topLevel<ScreenFloating>() == nullptr);
        QCOMPARE(TestSupport::encoderChildren(), QStringList());
    }

    // Microphone only (the first choice) on a sound server without one: the
    // start asks with the desktop's screen already given. Going back keeps
    // that screen for the next start, which records without the microphone:
    // a file with a picture and no sound.
    void missingMicrophoneIsAskedAbout() {
        ModalDriver driver{{QStringLiteral("btnCancel"), QStringLiteral("btnOk")}};
        MainWindow window;
        QTest::qWait(300);
        PrivatePulse pulse;
        QVERIFY(pulse.start());
        const QByteArray server = qgetenv("PULSE_SERVER");
        const QByteArray clientConfig = qgetenv("PULSE_CLIENTCONFIG");
        auto restore = qScopeGuard([&] {
            qputenv("PULSE_SERVER", server);
            qputenv("PULSE_CLIENTCONFIG", clientConfig);
        });
        pulse.useForThisProcess();
        const QString outputDir =
            window.findChild<QLineEdit *>(QStringLiteral("edit_outputDir"))->text();
        const QStringList before =
            QDir(outputDir).entryList({QStringLiteral("*.mp4")}, QDir::Files);

        window.findChild<QPushButton *>(QStringLiteral("btn_start"))->click();
        QVERIFY(waitFor([] { return OEScreenshot::isActive(); }, 10000));
        ScreenFloating *bar = chooseRegion(QRect(360, 200, 240, 160));
        QVERIFY(bar);
        auto *start = bar->findChild<QPushButton *>(QStringLiteral("btn_start"));
        start->click();
        QVERIFY(waitFor(
            [&] { return !driver.texts.isEmpty() && !QApplication::activeModalWidget(); }, 15000));
        QCOMPARE(driver.texts, QStringList{QStringLiteral("未找到麦克风，无法录制麦克风声音。\n"
                                                          "是否仍然录制（不录麦克风声音）？")});
        QTest::qWait(500);
        QCOMPARE(bar->recordState(), int(StateIdle));
        QVERIFY(start->isVisible() && start->isEnabled());
        QCOMPARE(TestSupport::encoderChildren(), QStringList());

        start->click();
        QVERIFY(waitFor([&] { return bar->recordState() == StateRecording; }, 15000));
        QCOMPARE(driver.texts.size(), 2);
        QTest::qWait(2000);
        auto *stop = bar->findChild<QPushButton *>(QStringLiteral("btn_stop"));
        QVERIFY(waitFor([&] { return stop->isEnabled(); }, 10000));
        stop->click();
        QStringList saved;
        QVERIFY2(waitFor(
                     [&] {
                         saved = QDir(outputDir).entryList({QStringLiteral("*.mp4")}, QDir::Files);
                         return saved.size() > before.size();
                     },
                     20000),
                 qPrintable(driver.texts.join(QLatin1Char('\n'))));
        for (const QString &name : before)
            saved.removeAll(name);
        const QString file = QDir(outputDir).filePath(saved.first());
        QTest::qWait(500);
        const QString streams =
            Command::output("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of",
                                        "csv=p=0", file});
        QCOMPARE(streams.trimmed(), QStringLiteral("video"));
        QCOMPARE(driver.texts.size(), 2);
        QCOMPARE(TestSupport::encoderChildren(), QStringList());
    }

    // The desktop binds F6/F7/F8: its key presses (Activated) start, pause,
    // continue and stop a recording through the window, which says in its
    // hotkey row that the keys work everywhere.
    void portalKeysDriveTheRecording() {
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal keys(bus.address);
        QVERIFY(keys.isServing());
        MainWindow::setShortcutsPortalBus(bus.address);
        ModalDriver driver;
        MainWindow window;
        QVERIFY(waitFor([&] { return hotkeysSettled(window); }, 10000));
        QCOMPARE(keys.bindings.size(), 1);
        for (const auto &[id, key] : {std::pair{"start", "F6"}, {"stop", "F7"}, {"pause", "F8"}}) {
            const QVariantMap asked = keys.bindings.first().value(QLatin1String(id)).toMap();
            QCOMPARE(asked.value(QStringLiteral("preferred_trigger")).toString(),
                     QLatin1String(key));
            QVERIFY(!asked.value(QStringLiteral("description")).toString().isEmpty());
        }
        QCOMPARE(hotkeyTip(window),
                 QStringLiteral("Wayland桌面下，快捷键由桌面分配，在任何窗口中均有效：开始 F6，"
                                "停止 F7，暂停 F8"));

        // Start without a bar: the region selection.
        keys.activate(QStringLiteral("start"));
        QVERIFY2(waitFor([] { return OEScreenshot::isActive(); }, 10000),
                 qPrintable(driver.texts.join(QLatin1Char('\n'))));
        ScreenFloating *bar = chooseRegion(QRect(360, 200, 240, 160));
        QVERIFY(bar);
        const QString outputDir =
            window.findChild<QLineEdit *>(QStringLiteral("edit_outputDir"))->text();

        keys.activate(QStringLiteral("start"));
        QVERIFY(waitFor([&] { return bar->recordState() == StateRecording; }, 10000));
        QTest::qWait(1200);
        keys.activate(QStringLiteral("pause"));
        QVERIFY(waitFor([&] { return bar->recordState() == StatePaused; }, 10000));
        keys.activate(QStringLiteral("pause"));
        QVERIFY(waitFor([&] { return bar->recordState() == StateRecording; }, 10000));
        QTest::qWait(1200);
        keys.activate(QStringLiteral("stop"));
        QStringList saved;
        QVERIFY2(waitFor(
                     [&] {
                         saved = QDir(outputDir).entryList({QStringLiteral("*.mp4")}, QDir::Files);
                         return !saved.isEmpty() && !topLevel<ScreenFloating>();
                     },
                     30000),
                 qPrintable(driver.texts.join(QLatin1Char('\n'))));
        QCOMPARE(TestSupport::encoderChildren(), QStringList());
    }

    // The start key while the main window has the focus opens the
    // selection: this desktop's portal binds no keys, so they work in the
    // program's windows, as the hotkey row says. The stimulus goes here: the
    // tests after this one need the focus.
    void startKeyInTheWindow() {
        // The full-screen stimulus keeps the compositor's focus: it goes.
        stopStimulus();
        ModalDriver driver;
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(waitFor([&] { return window.isActiveWindow(); }, 5000));
        QVERIFY(waitFor([&] { return hotkeysSettled(window); }, 10000));
        QCOMPARE(hotkeyTip(window), InWindowTip);
        QVERIFY(pressKey(Qt::Key_F6, QStringLiteral("F6")));
        QVERIFY2(waitFor([] { return OEScreenshot::isActive(); }, 10000),
                 qPrintable(driver.texts.join(QLatin1Char('\n'))));
        OEScreenshot *overlay = OEScreenshot::instance();
        QVERIFY(waitFor([&] { return overlay->isVisible(); }, 5000));
        QTest::keyClick(overlay, Qt::Key_Escape);
        QVERIFY(waitFor([] { return !OEScreenshot::isActive(); }, 5000));
    }

    // On a still screen (the stimulus is gone) every start still opens the
    // selection: this desktop sends a new stream's first picture only after
    // something on the screen is drawn anew, and the program redraws its
    // window until the picture comes.
    void stillScreenGivesItsPictureEveryTime() {
        ModalDriver driver;
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *start = window.findChild<QPushButton *>(QStringLiteral("btn_start"));
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(1000); // nothing left to draw
            start->click();
            QVERIFY2(selectionOpened(driver), qPrintable(QStringLiteral("start %1").arg(i + 1)));
        }
    }

    // Where the desktop will not bind the keys, they stay in the window
    // exactly as without a portal: the focused window's F6 opens the
    // selection, and the row says the keys work only there.
    void keysStayInTheWindow_data() {
        QTest::addColumn<bool>("served");
        QTest::addColumn<int>("response");
        QTest::newRow("declined") << true << 1;
        QTest::newRow("no global-shortcuts interface") << false << 0;
    }

    void keysStayInTheWindow() {
        QFETCH(bool, served);
        QFETCH(int, response);
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal keys(bus.address);
        keys.setGlobalShortcuts(served);
        keys.setResponse(QStringLiteral("BindShortcuts"), response);
        MainWindow::setShortcutsPortalBus(bus.address);
        ModalDriver driver;
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(waitFor([&] { return window.isActiveWindow(); }, 5000));
        QVERIFY(waitFor([&] { return hotkeysSettled(window); }, 10000));
        QCOMPARE(keys.bindings.size(), served ? 1 : 0);
        QCOMPARE(hotkeyTip(window), InWindowTip);
        QVERIFY(pressKey(Qt::Key_F6, QStringLiteral("F6")));
        QVERIFY(selectionOpened(driver));
    }

    // While the desktop delivers the keys, the focused window's own F6 does
    // nothing (the desktop's press is the one that counts: a toggle such as
    // pause would otherwise undo itself). A key changed in its field asks
    // the desktop again, in a new session, for the new key.
    void boundKeysActOnceAndFollowTheFields() {
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal keys(bus.address);
        MainWindow::setShortcutsPortalBus(bus.address);
        ModalDriver driver;
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(waitFor([&] { return window.isActiveWindow(); }, 5000));
        QVERIFY(waitFor([&] { return hotkeysSettled(window); }, 10000));
        QVERIFY(hotkeyTip(window) != InWindowTip);

        QVERIFY(pressKey(Qt::Key_F6, QStringLiteral("F6")));
        QTest::qWait(500);
        QVERIFY(window.findChild<WaylandScreen *>() == nullptr);
        QVERIFY(!OEScreenshot::isActive());
        keys.activate(QStringLiteral("start"));
        QVERIFY(selectionOpened(driver));

        auto *field = window.findChild<QLineEdit *>(QStringLiteral("edit_start"));
        QTest::keyClick(field, Qt::Key_F9);
        QCOMPARE(field->text(), QStringLiteral("F9"));
        QVERIFY(
            waitFor([&] { return keys.bindings.size() == 2 && hotkeysSettled(window); }, 10000));
        QCOMPARE(keys.bindings.last()
                     .value(QStringLiteral("start"))
                     .toMap()
                     .value(QStringLiteral("preferred_trigger"))
                     .toString(),
                 QStringLiteral("F9"));
        QCOMPARE(keys.closedSessions.size(), 1);
        QVERIFY2(hotkeyTip(window).contains(QStringLiteral("开始 F9")),
                 qPrintable(hotkeyTip(window)));

        // The desktop ends the session: the keys are the window's again.
        keys.closeSession();
        QVERIFY(waitFor([&] { return hotkeyTip(window) == InWindowTip; }, 5000));
        QVERIFY(pressKey(Qt::Key_F9, QStringLiteral("F9")));
        QVERIFY(selectionOpened(driver));
    }
};

QTEST_MAIN(TestWaylandProgram)
#include "test_wayland_program.moc"
