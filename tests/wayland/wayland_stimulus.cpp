// The stimulus of the Wayland capture tests (layout in WaylandScene.h): a
// full-screen window, repainted at every frame the compositor asks for, so
// the screen changes all the time.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

#include "WaylandScene.h"

using namespace WaylandScene;

class Stimulus : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), height()), Qt::black);
        p.fillRect(redBox(), QColor(QRgb(Red)));
        p.fillRect(blueBox(), QColor(QRgb(Blue)));
        const qint64 ms = monotonicMs() & ((qint64(1) << Cells) - 1);
        const QRect strip = clockStrip();
        for (int c = 0; c < Cells; ++c) {
            const bool one = (ms >> (Cells - 1 - c)) & 1;
            p.fillRect(QRect(strip.x() + c * CellWidth, strip.y(), CellWidth, CellHeight),
                       one ? Qt::white : Qt::black);
        }
        // Paced by the compositor: the next paint comes with its next frame.
        update();
    }
};

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    Stimulus window;
    window.showFullScreen();
    return app.exec();
}
