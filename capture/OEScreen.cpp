#include "capture/OEScreen.h"

#include "capture/SelectionState.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace {
const QColor kBorderColor(0, 174, 255, 255);
constexpr int kBorderWidth = 2;
constexpr int kMarkerWidth = 4;
} // namespace

OEScreen::OEScreen(std::shared_ptr<QPixmap> origin, QPoint anchor, QWidget *parent)
    : QWidget(parent), originPoint(anchor), originPainting(std::move(origin)) {
    connect(this, &OEScreen::doubleClick, this, &OEScreen::onSaveScreen);
    setMouseTracking(true);
    hide();
}

OEScreen::~OEScreen() {
    // An old overlay deleted late must not hide the state of a newer one.
    if (shown)
        SelectionState::selectionVisible = false;
}

void OEScreen::setSelection(const QRect &rect) {
    currentRect = rect;
    setGeometry(rect);
}

SelectionGeometry::Direction OEScreen::getRegion(const QPoint &point) {
    if (!SelectionState::selectionVisible)
        return SelectionGeometry::Inside;
    const Direction zone = SelectionGeometry::hitZone(geometry(), point, edgeMargin);
    setCursor(SelectionGeometry::cursorFor(zone));
    return zone;
}

void OEScreen::onMouseChange(int x, int y) {
    show();
    if (x < 0 || y < 0)
        return;
    currentRect = SelectionGeometry::span(originPoint, QPoint(x, y));
    setGeometry(currentRect);
    if (parentWidget())
        parentWidget()->update();
}

void OEScreen::onSaveScreen() {
    // A selection pushed partly off the desktop records only what is on it;
    // one with nothing left to record is not confirmed at all.
    const QRect onDesktop =
        parentWidget() ? currentRect.intersected(parentWidget()->rect()) : currentRect;
    if (onDesktop.isEmpty())
        return;
    // Smaller than the encoder takes, the grab would lose its size and
    // record the whole screen instead: the user chooses again.
    if (!SelectionGeometry::recordable(onDesktop.size())) {
        emit refused(onDesktop.width(), onDesktop.height());
        return;
    }
    SelectionState::selectionConfirmed = true;
    SelectionState::lastSelectionRect = onDesktop;
    currentRect = QRect();
    close();
    if (parentWidget())
        parentWidget()->close();
}

void OEScreen::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    isPressed = true;
    movePos = event->globalPos() - pos();
}

void OEScreen::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    isPressed = false;
    if (direction != SelectionGeometry::Inside)
        setCursor(Qt::SizeAllCursor);
}

void OEScreen::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    emit doubleClick();
    event->accept();
}

void OEScreen::mouseMoveEvent(QMouseEvent *event) {
    const QPoint g = mapToParent(event->pos());
    const QRect geo = geometry();
    if (!isPressed) {
        direction = getRegion(g);
        originPoint = SelectionGeometry::anchorFor(direction, geo);
        currentRect = geo;
        return;
    }
    if (direction != SelectionGeometry::Inside) {
        const QPoint p = SelectionGeometry::dragPoint(direction, geo, g);
        onMouseChange(p.x(), p.y());
        return;
    }
    // Moving is not held inside the overlay: the user may push it off screen.
    move(event->globalPos() - movePos);
    movePos = event->globalPos() - pos();
    currentRect = geometry();
}

void OEScreen::enterEvent(QEvent *) {
    setCursor(Qt::SizeAllCursor);
}

void OEScreen::leaveEvent(QEvent *) {
    setCursor(Qt::ArrowCursor);
}

void OEScreen::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // The desktop picture may hold device pixels: take the part under the
    // selection in its own pixels, draw it in logical ones.
    if (originPainting)
        painter.drawPixmap(
            QRectF(QPointF(0, 0), QSizeF(currentRect.size())), *originPainting,
            SelectionGeometry::pictureArea(currentRect, originPainting->devicePixelRatioF()));
    QPen pen(QBrush(kBorderColor), kBorderWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.drawRect(rect());
    pen.setWidth(kMarkerWidth);
    pen.setColor(Qt::red);
    painter.setPen(pen);
    painter.drawPoints(listMarker);
}

void OEScreen::moveEvent(QMoveEvent *) {
    SelectionState::lastSelectionRect = geometry();
    emit postionChange(x(), y());
}

void OEScreen::resizeEvent(QResizeEvent *) {
    listMarker = SelectionGeometry::handlePoints(width(), height());
    SelectionState::lastSelectionRect = geometry();
    emit sizeChange(width(), height());
}

void OEScreen::closeEvent(QCloseEvent *event) {
    SelectionState::selectionVisible = false;
    QWidget::closeEvent(event);
}

void OEScreen::contextMenuEvent(QContextMenuEvent *event) {
    event->accept();
}

void OEScreen::showEvent(QShowEvent *event) {
    shown = true;
    SelectionState::selectionVisible = true;
    QWidget::showEvent(event);
}

void OEScreen::hideEvent(QHideEvent *event) {
    currentRect = QRect();
    originPoint = QPoint();
    movePos = QPoint();
    shown = false;
    SelectionState::selectionVisible = false;
    QWidget::hideEvent(event);
}
