// The selection overlay on a scaled desktop (QT_SCALE_FACTOR=2 on the test
// desktop): the frozen desktop is a picture in device pixels, the overlay
// works in logical ones. What the highlight and the selection show must be
// the part of the desktop that lies under them, compared on the real screen.
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include "TestSupport.h"
#include "capture/OEScreen.h"
#include "capture/OEScreenshot.h"
#include "capture/ScreenCapture.h"

namespace {
// Qt reads the scale factor when the application object is created.
struct ScaleBeforeStart {
    ScaleBeforeStart() { qputenv("QT_SCALE_FACTOR", "2"); }
} scaleBeforeStart;

constexpr int Cell = 40; // logical pixels

// A full-screen pattern of cells that all differ, so any shift shows.
class Pattern : public QWidget {
public:
    Pattern() {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }
    static QColor cellColour(int col, int row) { return QColor(col * 10, row * 16, 200 - col * 4); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        for (int row = 0; row * Cell < height(); ++row)
            for (int col = 0; col * Cell < width(); ++col)
                p.fillRect(col * Cell, row * Cell, Cell, Cell, cellColour(col, row));
    }
};

void xdo(const QStringList &args, int settleMs = 80) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    QVERIFY2(p.waitForFinished(10000) && p.exitCode() == 0, qPrintable(args.join(' ')));
    QTest::qWait(settleMs);
}

// The real screen in device pixels.
QImage screenImage() {
    QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    image.setDevicePixelRatio(1);
    return image;
}

void saveShot(const QImage &image, const QString &name) {
    const QString dir = qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) + "/screenshots";
    QDir().mkpath(dir);
    image.save(dir + "/" + name + ".png");
}

// Device pixels of `area` where the two screens differ.
int differing(const QImage &a, const QImage &b, const QRect &area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 3)
        for (int x = area.left(); x <= area.right(); x += 3)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}
} // namespace

class TestCaptureHiDpi : public QObject {
    Q_OBJECT

    Pattern *pattern = nullptr;
    ScreenCapture *cap = nullptr;
    QPointer<OEScreenshot> overlay;
    QImage desktop; // the pattern on screen, before the overlay

private slots:
    void initTestCase() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 960, 540));
        pattern = new Pattern;
        pattern->show();
        QVERIFY(QTest::qWaitForWindowExposed(pattern));
        QTest::qWait(300);
        desktop = screenImage();
        QCOMPARE(desktop.size(), QSize(1920, 1080));
        QCOMPARE(desktop.pixelColor(20 * 2 * Cell + 5, 11 * 2 * Cell + 5),
                 Pattern::cellColour(20, 11));
    }
    void cleanupTestCase() {
        if (overlay)
            overlay->close();
        delete cap;
        OEScreenshot::destroyInstance();
        delete pattern;
    }

    // The highlighted window shows in its true brightness and place: here
    // the pattern window, which covers the whole desktop.
    void highlightShowsTheWindowUnderTheCursor() {
        xdo({"mousemove", "1000", "600"});
        cap = new ScreenCapture;
        overlay = OEScreenshot::instance();
        QVERIFY(QTest::qWaitForWindowExposed(overlay));
        xdo({"mousemove", "1010", "610"}, 300);
        const QImage shown = screenImage();
        saveShot(shown, "capture_hidpi_highlight");
        QCOMPARE(overlay->highlightedWindow(), QRect(0, 0, 960, 540));
        // Inside the highlight frame (8 logical pixels at the edges) nothing
        // differs from the desktop; the cursor's corner is left out.
        QCOMPARE(differing(shown, desktop, QRect(40, 40, 1840, 500)), 0);
        QCOMPARE(differing(shown, desktop, QRect(40, 700, 900, 340)), 0);
    }

    // A dragged selection shows exactly the desktop under it; the rest is darkened.
    void selectionShowsTheDesktopUnderIt() {
        QVERIFY(overlay);
        xdo({"mousemove", "600", "300"});
        xdo({"mousedown", "1"});
        xdo({"mousemove", "900", "500"});
        xdo({"mousemove", "1398", "898"}); // the last logical pixel, (699, 449)
        xdo({"mouseup", "1"});
        xdo({"mousemove", "1700", "1000"}, 300);
        OEScreen *sel = overlay->selectionWidget();
        QVERIFY(sel && sel->isVisible());
        QCOMPARE(sel->geometry(), QRect(300, 150, 400, 300));
        const QImage shown = screenImage();
        saveShot(shown, "capture_hidpi_selection");
        // The selection's border and handles take a few pixels at its edges.
        QCOMPARE(differing(shown, desktop, QRect(620, 320, 760, 560)), 0);
        const QColor outside = shown.pixelColor(200, 200);
        const QColor under = desktop.pixelColor(200, 200);
        QVERIFY2(outside.value() < under.value() / 2 + 2,
                 qPrintable(outside.name() + " over " + under.name()));
        overlay->close();
    }
};

QTEST_MAIN(TestCaptureHiDpi)
#include "test_capture_hidpi.moc"
