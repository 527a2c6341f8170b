// The region's size from the overlay to the file, through the real program on
// the test desktop: the whole screen chosen by dragging to its far corner, by
// a double click on bare desktop or by select-all gives a file of the
// screen's size, without the bar in its picture (there is no room for the bar
// outside such a region, so it goes while the encoder runs and the hotkeys
// drive the recording); a region too small for the encoder is refused on the
// overlay and nothing is recorded.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "Command.h"
#include "ModalDriver.h"
#include "PrivateHome.h"
#include "SavedSettings.h"
#include "TestSupport.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "capture/CDlgButtonOk.h"
#include "capture/OERect.h"
#include "capture/OEScreen.h"
#include "capture/OEScreenshot.h"
#include "dialogs/VideoMessage.h"
#include "recorder/RecordState.h"
#include "recorder/ScreenFloating.h"

namespace {
using TestSupport::encoderChildren;
using TestSupport::visibleTopLevels;

const QColor kRoot(48, 96, 144);

QString shotDir() {
    const QString dir =
        qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

void shot(const QString &name) {
    Command::output("import", {"-window", "root", shotDir() + "/region_" + name + ".png"});
}

// Xvfb starts with one mode: another is added, then chosen.
bool setScreen(const QSize &size) {
    const QString mode = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    QString output;
    for (const QString &line : Command::output("xrandr", {}).split('\n'))
        if (line.contains(" connected"))
            output = line.section(' ', 0, 0);
    if (output.isEmpty())
        return false;
    if (size != QSize(1920, 1080)) {
        // Any timing will do for a virtual screen; a second run finds it there.
        const int w = size.width(), h = size.height();
        QStringList args{"--newmode", mode, "74.48"};
        for (int v : {w, w + 56, w + 192, w + 384, h, h + 1, h + 4, h + 26})
            args << QString::number(v);
        Command::output("xrandr", args);
        Command::output("xrandr", {"--addmode", output, mode});
    }
    bool ok = false;
    Command::output("xrandr", {"--output", output, "--mode", mode}, &ok);
    return ok &&
           QTest::qWaitFor(
               [&] { return QGuiApplication::primaryScreen()->geometry().size() == size; }, 5000);
}

QSize videoSize(const QString &file) {
    const QStringList wh =
        Command::output("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=width,height", "-of", "csv=p=0", file})
            .trimmed()
            .split(',');
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

QImage frameAt(const QString &file, double seconds, const QString &keep) {
    const QString png = shotDir() + "/region_" + keep + ".png";
    Command::output("ffmpeg", {"-v", "error", "-y", "-ss", QString::number(seconds), "-i", file,
                               "-frames:v", "1", png});
    return QImage(png);
}

// Pixels of `area` in `picture` that are not the desktop's colour (the
// encoder's colour coding moves it a little).
int notDesktop(const QImage &picture, const QRect &area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (qAbs(c.red() - kRoot.red()) > 16 || qAbs(c.green() - kRoot.green()) > 16 ||
                qAbs(c.blue() - kRoot.blue()) > 16)
                ++count;
        }
    return count;
}
} // namespace

class TestRegionRecording : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QString outDir;
    std::unique_ptr<MainWindow> window;
    bool screenChanged = false;

    QStringList outputs() const { return QDir(outDir).entryList(QDir::Files); }

    // The start button, then the overlay, ready for input.
    OEScreenshot *openOverlay() {
        window->showNormal();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        window->findChild<QPushButton *>("btn_start")->click();
        OEScreenshot *overlay = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                overlay = visibleTopLevels<OEScreenshot>().value(0);
                return overlay != nullptr;
            },
            10000);
        QTest::qWait(300);
        return shown ? overlay : nullptr;
    }

    // One step of input at a time, each handled before the next as a
    // hand's would be: Qt drops a move back to where it last saw the
    // pointer if it never saw it leave.
    static void steps(const QList<QStringList> &list) {
        for (const QStringList &step : list) {
            XInput::xdotool(step);
            QTest::qWait(100);
        }
    }
    static QStringList moveTo(int x, int y) {
        return {"mousemove", QString::number(x), QString::number(y)};
    }
    static QStringList doubleClick() { return {"click", "--repeat", "2", "--delay", "80", "1"}; }

    // The gesture of a row on the overlay, as a hand would make it.
    static void choose(const QString &gesture, const QSize &screen) {
        const QPoint last(screen.width() - 1, screen.height() - 1);
        if (gesture == "far corner") {
            steps({moveTo(0, 0),
                   {"mousedown", "1"},
                   moveTo(600, 400),
                   moveTo(last.x(), last.y()),
                   {"mouseup", "1"},
                   moveTo(300, 300),
                   doubleClick()});
        } else if (gesture == "double click on bare desktop") {
            // Bottom left: away from the main window, which the overlay covers.
            steps({moveTo(30, last.y() - 30), doubleClick()});
        } else if (gesture == "select all, then done") {
            // The overlay takes the keyboard itself.
            QVERIFY(QTest::qWaitForWindowActive(visibleTopLevels<OEScreenshot>().value(0)));
            XInput::key("ctrl+a");
            QTest::qWait(300);
            shot("select_all");
            OEScreenshot *overlay = visibleTopLevels<OEScreenshot>().value(0);
            QVERIFY(overlay && overlay->selectionWidget());
            QCOMPARE(overlay->selectionWidget()->geometry(), QRect(QPoint(), screen));
            QPushButton *done = overlay->confirmBar()->okButton();
            QVERIFY(done && done->isVisible());
            XInput::click(done->mapToGlobal(done->rect().center()));
        } else {
            // "W x H": dragged out from (500, 300) to its last pixel; a single
            // pixel by going away and back.
            const int w = gesture.section(' ', 0, 0).toInt();
            const int h = gesture.section(' ', 2, 2).toInt();
            steps({moveTo(500, 300),
                   {"mousedown", "1"},
                   moveTo(520, 320),
                   moveTo(500 + w - 1, 300 + h - 1),
                   {"mouseup", "1"},
                   moveTo(900, 700),
                   doubleClick()});
        }
    }

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop() || !TestSupport::haveSound())
            QSKIP("needs the test desktop and sound server (tests/env/testenv.sh)");
        QVERIFY(home.isValid());
        PrivateHome::use(home.path());
        Command::output("xsetroot", {"-solid", kRoot.name()});
    }

    void cleanup() {
        window.reset();
        qDeleteAll(visibleTopLevels<ScreenFloating>());
        qDeleteAll(visibleTopLevels<VideoMessage>());
        OEScreenshot::destroyInstance();
        if (screenChanged)
            QVERIFY(setScreen(QSize(1920, 1080)));
        screenChanged = false;
        QVERIFY(encoderChildren().isEmpty());
    }

    void cleanupTestCase() { Command::output("xsetroot", {"-solid", "black"}); }

    void regions_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("refused"); // the overlay's words; empty: recorded
        const QSize fullHd(1920, 1080), hd(1280, 720);
        QTest::newRow("far corner, 1920 x 1080") << "far corner" << fullHd << "";
        QTest::newRow("far corner, 1280 x 720") << "far corner" << hd << "";
        QTest::newRow("double click on bare desktop, 1280 x 720")
            << "double click on bare desktop" << hd << "";
        QTest::newRow("select all, 1920 x 1080") << "select all, then done" << fullHd << "";
        QTest::newRow("1 x 300") << "1 x 300" << fullHd << "1 x 300  区域太小，至少 2 x 2";
        QTest::newRow("1 x 1") << "1 x 1" << fullHd << "1 x 1  区域太小，至少 2 x 2";
    }

    void regions() {
        QFETCH(QString, gesture);
        QFETCH(QSize, screen);
        QFETCH(QString, refused);
        const QString tag = QString::fromLatin1(QTest::currentDataTag())
                                .replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
        if (screen != QGuiApplication::primaryScreen()->geometry().size()) {
            screenChanged = true;
            QVERIFY(setScreen(screen));
        }
        static int round = 0;
        outDir = home.filePath(QStringLiteral("region %1").arg(++round));
        QVERIFY(QDir().mkpath(outDir));
        QVERIFY(TestSupport::saveVideosDir(outDir));
        ModalDriver dialogs;
        dialogs.screenshotPrefix = shotDir() + "/region_" + tag + "_told_";
        window = std::make_unique<MainWindow>();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(dialogs.texts, QStringList());

        QPointer<OEScreenshot> overlay = openOverlay();
        QVERIFY(overlay);
        QVERIFY(!window->frameGeometry().contains(QPoint(30, screen.height() - 31)));
        choose(gesture, screen);
        if (QTest::currentTestFailed())
            return;

        if (!refused.isEmpty()) {
            // Refused on the overlay, which stays for another choice.
            QTest::qWait(500);
            QVERIFY(overlay && overlay->isVisible());
            QCOMPARE(overlay->sizeLabel()->text(), refused);
            QVERIFY(overlay->sizeLabel()->isVisible());
            shot(tag);
            QVERIFY(visibleTopLevels<ScreenFloating>().isEmpty());
            XInput::key("Escape");
            QTRY_VERIFY(!overlay || !overlay->isVisible());
            QTest::qWait(500);
            QVERIFY(visibleTopLevels<ScreenFloating>().isEmpty());
            QCOMPARE(outputs(), QStringList());
            QVERIFY(!QDir(outDir + "/WLO_TEMP").exists() ||
                    QDir(outDir + "/WLO_TEMP").entryList(QDir::Files).isEmpty());
            QCOMPARE(dialogs.texts, QStringList());
            return;
        }

        // No room for the bar anywhere outside the region: said once.
        ScreenFloating *bar = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                bar = visibleTopLevels<ScreenFloating>().value(0);
                return bar != nullptr;
            },
            10000));
        QCOMPARE(bar->recordingOptions().region, QRect(QPoint(), screen));
        QVERIFY(bar->hiddenWhileRecording());
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.texts.size(), 1, 5000);
        QVERIFY2(dialogs.texts.first().contains("控制条将隐藏") &&
                     dialogs.texts.first().contains("F8") && dialogs.texts.first().contains("F7"),
                 qPrintable(dialogs.texts.first()));
        const QRect barPlace = bar->geometry();
        QVERIFY(bar->isVisible()); // idle: nothing is recorded yet

        // The hotkeys drive the recording; the bar is gone while the encoder
        // runs and back while paused. The pointer stays out of the way.
        const QPoint away(screen.width() / 2, screen.height() / 3);
        XInput::xdotool({"mousemove", QString::number(away.x()), QString::number(away.y())});
        XInput::key("F6");
        QTRY_VERIFY_WITH_TIMEOUT(bar->recordState() == StateRecording, 15000);
        QVERIFY(!bar->isVisible());
        QTest::qWait(2000);
        shot(tag + "_recording");
        XInput::key("F8");
        QTRY_VERIFY_WITH_TIMEOUT(bar->recordState() == StatePaused, 15000);
        QTRY_VERIFY(bar->isVisible());
        QTest::qWait(300);
        shot(tag + "_paused");
        XInput::key("F8");
        QTRY_VERIFY_WITH_TIMEOUT(bar->recordState() == StateRecording, 15000);
        QVERIFY(!bar->isVisible());
        // Brought forward by the owner (a second start of the program): not
        // while the encoder runs.
        bar->show();
        QVERIFY(!bar->isVisible());
        QTest::qWait(1500);
        XInput::key("F7");
        QTRY_COMPARE_WITH_TIMEOUT(outputs().size(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleTopLevels<VideoMessage>().size() == 1, 15000);
        const QString file = outDir + "/" + outputs().first();

        QCOMPARE(videoSize(file), screen);
        // Both segments' pictures: the desktop where the bar stood.
        for (double at : {1.0, 3.0}) {
            const QImage frame = frameAt(file, at, tag + QStringLiteral("_frame_%1").arg(at));
            QCOMPARE(frame.size(), screen);
            QCOMPARE(notDesktop(frame, barPlace), 0);
            // Nor the region's frame: it lies outside the screen.
            for (const QRect &edge :
                 {QRect(0, 0, screen.width(), 4), QRect(0, screen.height() - 4, screen.width(), 4),
                  QRect(0, 0, 4, screen.height()),
                  QRect(screen.width() - 4, 0, 4, screen.height())})
                QCOMPARE(notDesktop(frame, edge), 0);
        }
        QCOMPARE(dialogs.texts.size(), 1);
    }
};

QTEST_MAIN(TestRegionRecording)
#include "test_region_recording.moc"
