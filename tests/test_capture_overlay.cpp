// The selection overlay and the recording frame driven by real input
// (xdotool through the X server) on the test desktop.
#include "TestSupport.h"
#include "capture/CDlgButtonOk.h"
#include "capture/OEAmplifier.h"
#include "capture/OERect.h"
#include "capture/OEScreen.h"
#include "capture/OEScreenshot.h"
#include "capture/ScreenCapture.h"
#include "capture/SelectionState.h"

#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QColor kRoot(48, 80, 112);
const QColor kRootAfter(112, 48, 80);
const QColor kFrameGreen(58, 187, 138);

bool run(const QString &program, const QStringList &args, QString *out = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One step of real input, then let the overlay handle it.
void xdo(const QStringList &args, int settleMs = 60) {
    QVERIFY2(run(QStringLiteral("xdotool"), args), qPrintable(args.join(' ')));
    QTest::qWait(settleMs);
}

void moveTo(int x, int y) {
    xdo({"mousemove", QString::number(x), QString::number(y)});
}

void drag(QPoint from, QPoint to) {
    moveTo(from.x(), from.y());
    xdo({"mousedown", "1"});
    const QPoint mid = (from + to) / 2;
    moveTo(mid.x(), mid.y());
    moveTo(to.x(), to.y());
    xdo({"mouseup", "1"});
}

void setRoot(const QColor &c) {
    QVERIFY(run("xsetroot", {"-solid", c.name()}));
}

QImage screenImage() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

void saveShot(const QString &name) {
    const QString dir = qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) + "/screenshots";
    QDir().mkpath(dir);
    screenImage().save(dir + "/" + name + ".png");
}
} // namespace

class TestCaptureOverlay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void dragShowsLabelAndBarThenDoubleClickConfirms();
    void resizeTurnsOverAndMoveKeepsSize();
    void cancelEmitsNothing_data();
    void cancelEmitsNothing();
    void rightClickRemovesSelectionThenCloses();
    void clickOnWindowSelectsItsFrame();
    void instanceIsSharedWhileOpenAndFreshAfterClose();
    void emptySelectionsAreNotOffered();
    void selectionPushedOffScreenReportsVisiblePart();
    void sizeLabelKeepsItsTextOnASmallScreen();

private:
    void open();
    void startTargetWindow();
    QRect targetFrame();

    ScreenCapture *cap = nullptr;
    QPointer<OEScreenshot> overlay;
    QProcess target;
};

void TestCaptureOverlay::initTestCase() {
    if (!TestSupport::haveDesktop())
        QSKIP("needs the test desktop (tests/env/testenv.sh)");
    QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1920, 1080));
    setRoot(kRoot);
}

void TestCaptureOverlay::cleanup() {
    if (overlay && overlay->isVisible())
        overlay->close();
    delete cap;
    cap = nullptr;
    OEScreenshot::destroyInstance();
    if (target.state() != QProcess::NotRunning) {
        target.kill();
        target.waitForFinished();
    }
    setRoot(kRoot);
    QTest::qWait(50);
}

void TestCaptureOverlay::cleanupTestCase() {
    cleanup();
    // Later tests on the same desktop expect the X server's plain black root.
    setRoot(Qt::black);
}

void TestCaptureOverlay::open() {
    cap = new ScreenCapture;
    overlay = OEScreenshot::instance();
    QVERIFY(overlay);
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QCOMPARE(overlay->geometry(), QRect(0, 0, 1920, 1080));
    QTest::qWait(50);
}

void TestCaptureOverlay::startTargetWindow() {
    target.start("xmessage", {"-title", "vrn-target", "-geometry", "300x200+500+300", "target"});
    QVERIFY(target.waitForStarted());
    QString id;
    QVERIFY(run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "vrn-target"}, &id));
    QTest::qWait(200);
}

// Outer rectangle of the target window with openbox's decoration, read
// through xwininfo and the window manager's frame extents.
QRect TestCaptureOverlay::targetFrame() {
    QString id, info, extents;
    if (!run("xdotool", {"search", "--name", "vrn-target"}, &id))
        return QRect();
    id = id.split('\n').first().trimmed();
    run("xwininfo", {"-id", id}, &info);
    run("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}, &extents);
    auto field = [&](const QString &key) {
        QRegularExpression re(key + ":\\s+(-?\\d+)");
        return re.match(info).captured(1).toInt();
    };
    const QStringList e = extents.section('=', 1).split(',');
    if (e.size() != 4)
        return QRect();
    const int l = e[0].trimmed().toInt(), r = e[1].trimmed().toInt();
    const int t = e[2].trimmed().toInt(), b = e[3].trimmed().toInt();
    return QRect(field("Absolute upper-left X") - l, field("Absolute upper-left Y") - t,
                 field("Width") + l + r, field("Height") + t + b);
}

void TestCaptureOverlay::dragShowsLabelAndBarThenDoubleClickConfirms() {
    open();
    QSignalSpy selected(cap, &ScreenCapture::screenSelect);
    drag(QPoint(100, 200), QPoint(739, 679)); // both pixels are in the selection

    OEScreen *sel = overlay->selectionWidget();
    QVERIFY(sel && sel->isVisible());
    QCOMPARE(sel->geometry(), QRect(100, 200, 640, 480));
    QVERIFY(overlay->sizeLabel()->isVisible());
    QCOMPARE(overlay->sizeLabel()->text(), QStringLiteral("640 x 480  双击完成"));
    QCOMPARE(overlay->sizeLabel()->geometry(), QRect(100, 175, 200, 24));
    QVERIFY(overlay->confirmBar()->isVisible());
    QCOMPARE(overlay->confirmBar()->geometry(), QRect(590, 680, 150, 36));
    QVERIFY(!overlay->amplifier()->isVisible());
    QCOMPARE(overlay->amplifier()->size(), QSize(122, 122));
    QCOMPARE(selected.count(), 0);
    // Whoever hears of the region may start recording at once: by then the
    // overlay must be off the screen.
    bool overlayShownAtReport = true;
    connect(cap, &ScreenCapture::screenSelect, this,
            [&] { overlayShownAtReport = overlay && overlay->isVisible(); });

    // The selection shows the desktop undarkened, the rest is darkened.
    const QImage shown = screenImage();
    QCOMPARE(shown.pixelColor(400, 400), kRoot);
    QVERIFY(shown.pixelColor(1500, 100).blue() < kRoot.blue() / 2);
    saveShot("capture_selection");

    moveTo(400, 400);
    xdo({"click", "--repeat", "2", "--delay", "80", "1"}, 200);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toRect(), QRect(100, 200, 640, 480));
    QVERIFY(!overlayShownAtReport);
    QVERIFY(SelectionState::lastSelectionRect.isNull());
    QVERIFY(!overlay || !overlay->isVisible());
    QTRY_VERIFY(!overlay); // deleted once the event loop ran

    QVERIFY(cap->isVisible());
    QCOMPARE(cap->geometry(), QRect(97, 197, 646, 486));
    // On the real screen: green bars just outside the region, nothing of the
    // frame or the overlay inside it or beyond.
    QTest::qWait(150);
    const QImage after = screenImage();
    for (const QPoint &p : {QPoint(97, 400), QPoint(99, 400), QPoint(740, 400), QPoint(742, 400),
                            QPoint(400, 197), QPoint(400, 199), QPoint(400, 682)})
        QCOMPARE(after.pixelColor(p), kFrameGreen);
    for (const QPoint &p : {QPoint(100, 400), QPoint(739, 400), QPoint(400, 200), QPoint(400, 679),
                            QPoint(96, 400), QPoint(400, 683), QPoint(20, 20)})
        QCOMPARE(after.pixelColor(p), kRoot);
}

void TestCaptureOverlay::resizeTurnsOverAndMoveKeepsSize() {
    open();
    drag(QPoint(100, 200), QPoint(739, 679));
    OEScreen *sel = overlay->selectionWidget();
    QVERIFY(sel);

    // Top edge dragged below the bottom edge: turned over, bottom kept.
    moveTo(400, 202);
    QCOMPARE(sel->cursor().shape(), Qt::SizeVerCursor);
    xdo({"mousedown", "1"});
    moveTo(400, 500);
    moveTo(400, 800);
    xdo({"mouseup", "1"});
    QCOMPARE(sel->geometry(), QRect(100, 679, 640, 122));
    QCOMPARE(overlay->sizeLabel()->text(), QStringLiteral("640 x 122  双击完成"));
    QCOMPARE(overlay->sizeLabel()->pos(), QPoint(100, 654));
    QCOMPARE(overlay->confirmBar()->pos(), QPoint(590, 801));

    // Moving from the inside keeps the size; label and bar follow.
    moveTo(400, 740);
    QCOMPARE(sel->cursor().shape(), Qt::SizeAllCursor);
    xdo({"mousedown", "1"});
    moveTo(420, 750);
    moveTo(450, 770);
    xdo({"mouseup", "1"});
    QCOMPARE(sel->geometry(), QRect(150, 709, 640, 122));
    QCOMPARE(overlay->sizeLabel()->pos(), QPoint(150, 684));
    QCOMPARE(overlay->confirmBar()->pos(), QPoint(640, 831));

    // The bar's own button confirms what is shown now.
    QSignalSpy selected(cap, &ScreenCapture::screenSelect);
    const QPoint ok = overlay->confirmBar()->okButton()->mapToGlobal(QPoint(30, 14));
    moveTo(ok.x(), ok.y());
    xdo({"click", "1"}, 150);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toRect(), QRect(150, 709, 640, 122));
}

void TestCaptureOverlay::cancelEmitsNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("escape") << "escape";
    QTest::newRow("escape with a selection") << "escape-selected";
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("right click without selection") << "right";
}

void TestCaptureOverlay::cancelEmitsNothing() {
    QFETCH(QString, how);
    open();
    QSignalSpy selected(cap, &ScreenCapture::screenSelect);
    if (how != "escape" && how != "right")
        drag(QPoint(300, 300), QPoint(700, 600));
    if (how.startsWith("escape")) {
        QVERIFY(QTest::qWaitForWindowActive(overlay)); // takes the keyboard itself
        xdo({"key", "Escape"});
    } else if (how == "cancel") {
        const QPoint c = overlay->confirmBar()->cancelButton()->mapToGlobal(QPoint(30, 14));
        moveTo(c.x(), c.y());
        xdo({"click", "1"});
    } else {
        moveTo(50, 50);
        xdo({"click", "3"});
    }
    QTRY_VERIFY(!overlay || !overlay->isVisible());
    QVERIFY(!OEScreenshot::isActive());
    QTest::qWait(100);
    QCOMPARE(selected.count(), 0);
    QVERIFY(!cap->isVisible());
    QVERIFY(!SelectionState::selectionConfirmed);
}

void TestCaptureOverlay::sizeLabelKeepsItsTextOnASmallScreen() {
    // Sizes scale with the desktop's height: a 640x480 desktop would make
    // the label 88x10, too small for its words.
    const float scale = SelectionState::heightScale;
    SelectionState::heightScale = 480 / 1080.0f;
    OERect label;
    SelectionState::heightScale = scale;
    label.onSizeChange(1920, 1080);
    const QSize text = label.fontMetrics().size(0, label.text());
    QVERIFY2(label.width() >= text.width() && label.height() >= text.height(),
             qPrintable(QStringLiteral("label %1x%2, text %3x%4")
                            .arg(label.width())
                            .arg(label.height())
                            .arg(text.width())
                            .arg(text.height())));
}

void TestCaptureOverlay::rightClickRemovesSelectionThenCloses() {
    startTargetWindow();
    const QRect frame = targetFrame();
    QVERIFY(frame.isValid());
    open();
    QSignalSpy selected(cap, &ScreenCapture::screenSelect);
    drag(QPoint(100, 600), QPoint(400, 800));
    QVERIFY(overlay->selectionWidget());

    // On the selection itself a right click does nothing.
    moveTo(250, 700);
    xdo({"click", "3"});
    QVERIFY(overlay->selectionWidget() && overlay->selectionWidget()->isVisible());
    QVERIFY(overlay->confirmBar()->isVisible());

    // Outside it, over the target window: the selection goes and the
    // window is highlighted at once, without another move.
    moveTo(frame.center().x(), frame.center().y());
    xdo({"click", "3"});
    QVERIFY(overlay && overlay->isVisible());
    QVERIFY(!overlay->selectionWidget());
    QVERIFY(!overlay->sizeLabel()->isVisible());
    QVERIFY(!overlay->confirmBar()->isVisible());
    QVERIFY(overlay->amplifier()->isVisible());
    QCOMPARE(overlay->amplifier()->pos(), frame.center() + QPoint(4, 26));
    QCOMPARE(overlay->highlightedWindow(), frame);

    xdo({"click", "3"});
    QTRY_VERIFY(!overlay || !overlay->isVisible());
    QTest::qWait(100);
    QCOMPARE(selected.count(), 0);
}

void TestCaptureOverlay::clickOnWindowSelectsItsFrame() {
    startTargetWindow();
    const QRect frame = targetFrame();
    QVERIFY(frame.isValid());
    QVERIFY(frame.height() > 200); // the title bar belongs to the frame
    open();
    QSignalSpy selected(cap, &ScreenCapture::screenSelect);

    // Highlight follows the cursor; over bare desktop there is none, so a
    // click there cannot take a window the cursor has left.
    moveTo(frame.center().x(), frame.center().y());
    QCOMPARE(overlay->highlightedWindow(), frame);
    const QImage lit = screenImage();
    // Inside the highlight the window shows in its true brightness.
    QCOMPARE(lit.pixelColor(frame.center()),
             overlay->desktopImage()->toImage().pixelColor(frame.center()));
    QCOMPARE(lit.pixelColor(frame.center()), QColor(Qt::white)); // xmessage's text area
    QCOMPARE(lit.pixelColor(frame.left() - 2, frame.center().y()), QColor(0, 175, 255));
    saveShot("capture_highlight");
    moveTo(1800, 1000);
    QVERIFY(overlay->highlightedWindow().isEmpty());

    // A single click takes exactly the window's outer rectangle.
    moveTo(frame.center().x(), frame.center().y());
    xdo({"click", "1"});
    OEScreen *sel = overlay->selectionWidget();
    QVERIFY(sel && sel->isVisible());
    QCOMPARE(sel->geometry(), frame);
    QVERIFY(overlay->highlightedWindow().isEmpty());
    QVERIFY(overlay->confirmBar()->isVisible());
    QCOMPARE(overlay->sizeLabel()->text(),
             QStringLiteral("%1 x %2  双击完成").arg(frame.width()).arg(frame.height()));
    xdo({"key", "Escape"});
    QTRY_VERIFY(!overlay || !overlay->isVisible());
    QCOMPARE(selected.count(), 0);
    delete cap;
    cap = nullptr;

    // A double click there selects and confirms in one go. The single click
    // above may be less than a double-click interval ago and at the same
    // spot: Qt would pair the next press with it and leave the real second
    // click single. Leave the spot first, as a hand on a mouse does.
    open();
    QSignalSpy again(cap, &ScreenCapture::screenSelect);
    moveTo(1800, 1000);
    moveTo(frame.center().x() + 1, frame.center().y());
    QCOMPARE(overlay->highlightedWindow(), frame);
    xdo({"click", "--repeat", "2", "--delay", "80", "1"}, 200);
    QCOMPARE(again.count(), 1);
    QCOMPARE(again.at(0).at(0).toRect(), frame);
    QCOMPARE(cap->geometry(), frame.adjusted(-3, -3, 3, 3));
}

void TestCaptureOverlay::instanceIsSharedWhileOpenAndFreshAfterClose() {
    open();
    QCOMPARE(OEScreenshot::instance(), overlay.data());
    QCOMPARE(overlay->desktopImage()->toImage().pixelColor(20, 20), kRoot);
    QPointer<OEScreenshot> first = overlay;
    xdo({"key", "Escape"});
    QTRY_VERIFY(!first->isVisible());

    setRoot(kRootAfter);
    OEScreenshot *second = OEScreenshot::instance();
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QTRY_VERIFY(!first); // the closed one is gone
    QCOMPARE(second->desktopImage()->toImage().pixelColor(20, 20), kRootAfter);
    QVERIFY(OEScreenshot::isActive());
    overlay = second;
}

void TestCaptureOverlay::emptySelectionsAreNotOffered() {
    open();
    QSignalSpy selected(cap, &ScreenCapture::screenSelect);
    // Bare desktop: no window to take, so a click selects nothing.
    moveTo(1500, 900);
    QVERIFY(overlay->highlightedWindow().isEmpty());
    xdo({"click", "1"});
    QVERIFY(!overlay->selectionWidget());
    QVERIFY(!overlay->confirmBar()->isVisible());
    QVERIFY(overlay->amplifier()->isVisible());

    // The overlay is still ready for a real selection.
    drag(QPoint(100, 500), QPoint(599, 699));
    QVERIFY(overlay->selectionWidget());
    QCOMPARE(overlay->selectionWidget()->geometry(), QRect(100, 500, 500, 200));
    QCOMPARE(selected.count(), 0);
}

void TestCaptureOverlay::selectionPushedOffScreenReportsVisiblePart() {
    open();
    QSignalSpy selected(cap, &ScreenCapture::screenSelect);
    drag(QPoint(100, 100), QPoint(399, 299));
    moveTo(200, 200);
    xdo({"mousedown", "1"});
    moveTo(120, 180);
    moveTo(50, 150);
    xdo({"mouseup", "1"});
    QCOMPARE(overlay->selectionWidget()->geometry(), QRect(-50, 50, 300, 200));
    QCOMPARE(overlay->sizeLabel()->pos(), QPoint(0, 25));
    moveTo(100, 150);
    xdo({"click", "--repeat", "2", "--delay", "80", "1"}, 200);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).toRect(), QRect(0, 50, 250, 200));
}

QTEST_MAIN(TestCaptureOverlay)
#include "test_capture_overlay.moc"
