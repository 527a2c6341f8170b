#include "widgets/WindowDrag.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {
// A Wayland desktop does not let a program place its windows (move() does
// nothing there) nor tell it where they are: the desktop moves the window
// itself, following the pointer until the button is released.
bool letDesktopMove(QWidget *window) {
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return false;
    QWindow *handle = window->windowHandle();
    return handle && handle->startSystemMove();
}
} // namespace

WindowDrag *WindowDrag::install(QWidget *window) {
    auto *drag = new WindowDrag(window);
    window->installEventFilter(drag);
    return drag;
}

WindowDrag::WindowDrag(QWidget *window) : QObject(window), window(window) {}

bool WindowDrag::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (watched != window || (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
                              type != QEvent::MouseButtonRelease))
        return QObject::eventFilter(watched, event);

    // The window's own handler first; the event is then done with.
    watched->event(event);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    switch (type) {
    case QEvent::MouseButtonPress:
        dragOffset = mouse->pos();
        dragging = !letDesktopMove(window);
        break;
    case QEvent::MouseMove:
        if (dragging) {
            const QPoint topLeft = mouse->globalPos() - dragOffset;
            window->move(topLeft);
            emit moved(topLeft);
        }
        break;
    default:
        dragging = false;
        break;
    }
    return true;
}
