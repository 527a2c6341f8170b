#include "widgets/Centring.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QPoint Centring::centredOn(const QSize &desktop, const QSize &window) {
    return QPoint((desktop.width() - window.width()) / 2, (desktop.height() - window.height()) / 2);
}

void Centring::centreOnDesktop(QWidget *window) {
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(centredOn(screen->virtualSize(), window->size()));
}
