// Draws the desktop icon: a green tile with a screen and a red record dot.
//   cmake --build <build> --target vrn_drawicon && <build>/vrn_drawicon
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    const int size = 256;
    const QColor accent(58, 187, 138);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    p.fillPath(tile, accent);

    // The screen: white frame on the tile, with a small stand below it.
    p.setPen(QPen(Qt::white, 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(44, 58, 168, 116), 14, 14);
    p.drawLine(QPointF(128, 174), QPointF(128, 200));
    p.drawLine(QPointF(92, 204), QPointF(164, 204));

    // The record dot in the middle of the screen.
    p.setPen(QPen(Qt::white, 8));
    p.setBrush(QColor(232, 62, 62));
    p.drawEllipse(QPointF(128, 116), 30, 30);
    p.end();

    return image.save(QStringLiteral(VRN_ICON_PATH)) ? 0 : 1;
}
