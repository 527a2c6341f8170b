#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

// Lets a frameless window be dragged by pressing anywhere on its own surface:
// a press (any button) remembers where inside the window it happened, each
// move while dragging puts the window's top-left corner at the global cursor
// position minus that offset, a release ends the drag. The window's own mouse
// handlers run first. Presses that a child control takes for itself (buttons,
// fields, combo boxes) never reach the window, so they start no drag. On
// Wayland the desktop does the moving: a press hands the drag to it.
class WindowDrag : public QObject {
    Q_OBJECT

public:
    // Installs a drag on the window; the window owns it.
    static WindowDrag *install(QWidget *window);

    bool isDragging() const { return dragging; }
    QPoint offset() const { return dragOffset; }

signals:
    // The window has been moved to topLeft by a drag.
    void moved(const QPoint &topLeft);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowDrag(QWidget *window);

    QWidget *window;
    bool dragging = false;
    QPoint dragOffset;
};
