// How quickly the selection overlay opens and what one mouse move over it
// costs, against the bare operations it is built from:
//   open:  new ScreenCapture -> overlay exposed, vs grabbing the desktop and
//          exposing a plain full-screen window showing it;
//   move:  pointer moved between two windows -> event handled and the
//          highlight repainted, vs the same pointer move over a plain
//          full-screen window that paints nothing, and one that repaints
//          its whole surface on every move.
// Run inside the test desktop: bench/run_capture_bench.sh.
#include "capture/OEScreenshot.h"
#include "capture/ScreenCapture.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace {
void waitExposed(QWidget *w) {
    QElapsedTimer t;
    t.start();
    while ((!w->windowHandle() || !w->windowHandle()->isExposed()) && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Plain full-screen window showing a pixmap; counts the moves it sees.
class PlainWindow : public QWidget {
public:
    QPixmap picture;
    int moves = 0;
    bool repaintOnMove = false;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.drawPixmap(0, 0, picture);
    }
    void mouseMoveEvent(QMouseEvent *) override {
        ++moves;
        if (repaintOnMove)
            update();
    }
};

// Moves the real pointer and waits until `seen` has grown, then lets the
// resulting repaint happen. Returns milliseconds per move.
template <typename Counter> double timeMoves(int count, QPoint a, QPoint b, Counter seen) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        const int before = seen();
        QCursor::setPos(i % 2 ? a : b);
        QElapsedTimer guard;
        guard.start();
        while (seen() == before && guard.elapsed() < 2000)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    return t.nsecsElapsed() / 1e6 / count;
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int opens = argc > 1 ? atoi(argv[1]) : 5;
    const int moves = argc > 2 ? atoi(argv[2]) : 200;
    const QSize screen = QGuiApplication::primaryScreen()->size();

    // Two ordinary windows for the highlight to jump between.
    QWidget left, right;
    left.setGeometry(screen.width() / 10, screen.height() / 5, screen.width() / 3,
                     screen.height() / 3);
    right.setGeometry(screen.width() / 2, screen.height() / 2, screen.width() / 3,
                      screen.height() / 3);
    left.show();
    right.show();
    waitExposed(&left);
    waitExposed(&right);
    settle(300);
    const QPoint a = left.frameGeometry().center(), b = right.frameGeometry().center();

    // --- open
    double bareOpen = 0, overlayOpen = 0;
    for (int i = 0; i < opens; ++i) {
        QElapsedTimer t;
        t.start();
        auto *plain = new PlainWindow;
        plain->picture = QGuiApplication::primaryScreen()->grabWindow(0);
        plain->showFullScreen();
        waitExposed(plain);
        bareOpen += t.nsecsElapsed() / 1e6;
        delete plain;
        settle(100);

        t.restart();
        auto *cap = new ScreenCapture;
        waitExposed(OEScreenshot::instance());
        overlayOpen += t.nsecsElapsed() / 1e6;
        OEScreenshot::instance()->close();
        delete cap;
        OEScreenshot::destroyInstance();
        settle(100);
    }
    bareOpen /= opens;
    overlayOpen /= opens;

    // --- move over a plain window, and one full-screen repaint
    auto *plain = new PlainWindow;
    plain->picture = QGuiApplication::primaryScreen()->grabWindow(0);
    plain->setMouseTracking(true);
    plain->showFullScreen();
    waitExposed(plain);
    settle(200);
    const double bareMove = timeMoves(moves, a, b, [&] { return plain->moves; });
    plain->repaintOnMove = true;
    const double fullRepaint = timeMoves(moves, a, b, [&] { return plain->moves; });
    delete plain;
    settle(100);

    // --- move over the overlay: the highlight jumps between the windows
    auto *cap = new ScreenCapture;
    OEScreenshot *overlay = OEScreenshot::instance();
    waitExposed(overlay);
    settle(200);
    int seen = 0;
    QObject::connect(overlay, &OEScreenshot::cursorPosChange, [&] { ++seen; });
    const double overlayMove = timeMoves(moves, a, b, [&] { return seen; });
    const bool highlighted = !overlay->highlightedWindow().isEmpty();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < moves / 4; ++i)
        overlay->repaint();
    const double overlayFull = t.nsecsElapsed() / 1e6 / (moves / 4);
    overlay->close();
    delete cap;
    OEScreenshot::destroyInstance();
    settle(100);

    std::printf("screen %dx%d, %d opens, %d moves\n", screen.width(), screen.height(), opens,
                moves);
    std::printf("open:  overlay %.1f ms, bare grab+show %.1f ms, ratio %.2f\n", overlayOpen,
                bareOpen, overlayOpen / bareOpen);
    std::printf("move:  overlay %.2f ms, bare move %.2f ms, ratio %.2f (highlight %s)\n",
                overlayMove, bareMove, overlayMove / bareMove, highlighted ? "yes" : "NO");
    std::printf("move vs a move that repaints a plain full-screen window: %.2f ms, ratio %.2f\n",
                fullRepaint, overlayMove / fullRepaint);
    std::printf("full overlay repaint (client side): %.2f ms\n", overlayFull);
    return highlighted ? 0 : 1;
}
