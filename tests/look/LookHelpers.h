#pragma once

// Small helpers shared by the tests of the dialogs and the windows' look.

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace LookHelpers {

// Runs action once on the first visible top-level widget of type T that
// appears while a modal loop (exec, file chooser, message) is running.
// Gives up after timeoutMs; check fired() afterwards.
template <typename T> class WhenShown {
public:
    explicit WhenShown(std::function<void(T *)> action, int timeoutMs = 10000)
        : action(std::move(action)) {
        clock.start();
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, timeoutMs] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                T *hit = qobject_cast<T *>(w);
                if (hit && hit->isVisible()) {
                    timer.stop();
                    done = true;
                    this->action(hit);
                    return;
                }
            }
            if (clock.elapsed() > timeoutMs)
                timer.stop();
        });
        timer.start();
    }
    bool fired() const { return done; }

private:
    std::function<void(T *)> action;
    QTimer timer;
    QElapsedTimer clock;
    bool done = false;
};

// Pixels of rows [top, top + height) of an image.
inline QImage rows(const QImage &img, int top, int height) {
    return img.copy(0, top, img.width(), height).convertToFormat(QImage::Format_ARGB32);
}

// The widget as it is on screen right now (style sheet and state included).
inline QImage grabbed(QWidget *w) {
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Puts the real X pointer at a point of the widget (hover styles follow the
// real pointer only). Repeats until the widget agrees, since a freshly
// shown window may still be moving into place.
inline bool pointAt(QWidget *w, QPoint local, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    const bool inside = w->rect().contains(local);
    // A warp to where the pointer already is moves nothing and tells Qt
    // nothing: nudge by a pixel on every other try.
    for (int attempt = 0; clock.elapsed() < timeoutMs; ++attempt) {
        QCursor::setPos(w->mapToGlobal(local + QPoint(attempt % 2, 0)));
        QTest::qWait(30);
        if (w->underMouse() == inside)
            return true;
    }
    QWidget *under = QApplication::widgetAt(QCursor::pos());
    qWarning() << "pointer at" << QCursor::pos() << "is over"
               << (under ? under->objectName() : QStringLiteral("nothing")) << "not"
               << w->objectName() << "of a window believed at" << w->window()->geometry();
    return false;
}

} // namespace LookHelpers
