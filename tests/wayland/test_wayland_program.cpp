// The program itself on the headless Wayland desktop (tests/env/waylandenv.sh,
// inside tests/env/testenv.sh for its sound server): the start click asks
// the desktop for its screen, the overlay freezes the stream's picture, a
// region dragged on it is recorded from the same stream without a green
// frame, and the recording lands in the output folder.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "Command.h"
#include "ModalDriver.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "WaylandScene.h"
#include "app/MainWindow.h"
#include "capture/CDlgButtonOk.h"
#include "capture/OERect.h"
#include "capture/OEScreenshot.h"
#include "capture/ScreenCapture.h"
#include "recorder/ScreenFloating.h"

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

// Where a picture of the overlay is kept to look at (VRN_SCREENSHOT_DIR);
// none when unset.
QString screenshotFolder() {
    return qEnvironmentVariable("VRN_SCREENSHOT_DIR");
}
} // namespace

class TestWaylandProgram : public QObject {
    Q_OBJECT

    QProcess stimulus;

    void stopStimulus() {
        if (stimulus.state() != QProcess::NotRunning) {
            stimulus.terminate();
            if (!stimulus.waitForFinished(5000)) {
                stimulus.kill();
                stimulus.waitForFinished();
            }
        }
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                 "run inside tests/env/waylandenv.sh");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        stimulus.setProcessChannelMode(QProcess::ForwardedChannels);
        stimulus.start(qEnvironmentVariable("VRN_WAYLAND_STIMULUS"), QStringList());
        QVERIFY2(stimulus.waitForStarted(), "VRN_WAYLAND_STIMULUS names the stimulus program");
        QTest::qWait(500);
    }

    void cleanupTestCase() { stopStimulus(); }

    // What a test leaves on screen (the finished notice) goes with it.
    void cleanup() {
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
        // Its frozen picture is the screen as the stream showed it.
        const QImage picture = overlay->desktopImage()->toImage();
        QCOMPARE(picture.size(), QSize(ScreenWidth, ScreenHeight));
        QCOMPARE(picture.pixel(redBox().center()) & 0xffffff, Red);
        QCOMPARE(picture.pixel(blueBox().center()) & 0xffffff, Blue);

        // A region dragged around the red box.
        const QRect region(360, 200, 240, 160);
        QTest::mousePress(overlay, Qt::LeftButton, Qt::NoModifier, region.topLeft());
        // QTest moves the pointer for a move, which Wayland does not allow.
        const QPoint end = region.topLeft() + QPoint(region.width(), region.height());
        for (const QPoint &p : {region.center(), end}) {
            QMouseEvent move(QEvent::MouseMove, p, overlay->mapToGlobal(p), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(overlay, &move);
        }
        QTest::mouseRelease(overlay, Qt::LeftButton, Qt::NoModifier, end);
        QTRY_VERIFY(overlay->sizeLabel()->text().contains(QStringLiteral("X11")));
        QTest::qWait(200);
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
        QCOMPARE(size.trimmed(), QStringLiteral("240x160"));
        QCOMPARE(TestSupport::encoderChildren(), QStringList());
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

    // The start key while the main window has the focus opens the
    // selection: no system-wide keys here, keys in the program's windows.
    // Last: the stimulus goes.
    void startKeyInTheWindow() {
        // The full-screen stimulus keeps the compositor's focus: it goes.
        stopStimulus();
        ModalDriver driver;
        MainWindow window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(waitFor([&] { return window.isActiveWindow(); }, 5000));
        QVERIFY(!window.findChild<QWidget *>(QStringLiteral("label_4"))->toolTip().isEmpty());
        // The event loop runs meanwhile: the key arrives while wtype's
        // keyboard still exists, or not at all.
        QProcess wtype;
        wtype.start(QStringLiteral("wtype"),
                    {QStringLiteral("-s"), QStringLiteral("100"), QStringLiteral("-d"),
                     QStringLiteral("20"), QStringLiteral("-k"), QStringLiteral("F6")});
        QVERIFY(waitFor([&] { return wtype.state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(wtype.exitCode(), 0);
        QVERIFY(waitFor([] { return OEScreenshot::isActive(); }, 10000));
        OEScreenshot *overlay = OEScreenshot::instance();
        QVERIFY(waitFor([&] { return overlay->isVisible(); }, 5000));
        QTest::keyClick(overlay, Qt::Key_Escape);
        QVERIFY(waitFor([] { return !OEScreenshot::isActive(); }, 5000));
    }
};

QTEST_MAIN(TestWaylandProgram)
#include "test_wayland_program.moc"
