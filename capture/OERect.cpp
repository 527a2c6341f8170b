#include "capture/OERect.h"

#include "capture/SelectionGeometry.h"
#include "capture/SelectionState.h"
#include "platform/DisplaySession.h"

#include <QPainter>
#include <QPixmap>

namespace {
const QColor kBackground(8, 8, 8, 160);
// Wayland tells no program where the other windows are: said on a second line.
QString windowPickNote() {
    return QStringLiteral("点选窗口仅在X11下可用");
}
QString sizeText(int w, int h) {
    return QStringLiteral("%1 x %2").arg(w).arg(h) + QStringLiteral("  双击完成");
}
QString tooSmallText(int w, int h) {
    return QStringLiteral("%1 x %2").arg(w).arg(h) +
           QStringLiteral("  区域太小，至少 %1 x %1").arg(SelectionGeometry::SmallestSide);
}
} // namespace

OERect::OERect(QWidget *parent) : QWidget(parent) {
    SelectionState::ensureScale();
    const float scale = SelectionState::heightScale;
    const int lines = DisplaySession::isWayland() ? 2 : 1;
    // The widest text the label can show: a selection of four-digit sides.
    QString widest = sizeText(9999, 9999);
    if (lines == 2)
        widest += QLatin1Char('\n') + windowPickNote();
    const QSize text = fontMetrics().size(0, widest);
    normalSize =
        SelectionGeometry::labelSize(QSize(SelectionGeometry::scaled(BaseWidth, scale),
                                           SelectionGeometry::scaled(BaseHeight * lines, scale)),
                                     text);
    setFixedSize(normalSize);
    backgroundPixmap = std::make_shared<QPixmap>(size());
    backgroundPixmap->fill(kBackground);
    hide();
}

void OERect::onPostionChange(int x, int y) {
    bool inside = false;
    const QPoint pos = SelectionGeometry::labelPos(QPoint(x, y), size(), &inside);
    // Without room above, the label goes over the selection's top edge.
    if (inside)
        raise();
    move(pos);
    show();
}

void OERect::onSizeChange(int w, int h) {
    setFixedSize(normalSize);
    info = sizeText(w, h);
    if (DisplaySession::isWayland())
        info += QLatin1Char('\n') + windowPickNote();
}

void OERect::onRefused(int w, int h) {
    info = tooSmallText(w, h);
    // Wider than the size alone: the label grows for as long as it says so.
    setFixedSize(SelectionGeometry::labelSize(normalSize, fontMetrics().size(0, info)));
    show();
    update();
}

void OERect::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.drawPixmap(rect(), *backgroundPixmap);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, info);
}
