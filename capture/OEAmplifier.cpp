#include "capture/OEAmplifier.h"

#include "capture/SelectionGeometry.h"
#include "capture/SelectionState.h"

OEAmplifier::OEAmplifier(std::shared_ptr<QPixmap> origin, QWidget *parent)
    : QWidget(parent), originPainting(std::move(origin)) {
    // Only hints: without a window type the widget stays a child.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setMouseTracking(true);
    SelectionState::ensureScale();
    sideWidth = SelectionGeometry::scaled(BaseSide, SelectionState::heightScale);
    imageHeight = SelectionGeometry::scaled(BaseImageHeight, SelectionState::heightScale);
    setFixedSize(sideWidth, sideWidth);
    hide();
}

void OEAmplifier::onSizeChange(int w, int h) {
    screenSize = QSize(w, h);
}

void OEAmplifier::onPostionChange(int x, int y) {
    cursorPoint = QPoint(x, y);
    raise();
    const QSize parentSize = parentWidget() ? parentWidget()->size() : QSize();
    move(SelectionGeometry::amplifierPos(cursorPoint, size(), parentSize));
}

// Draws nothing: the square only keeps its place beside the cursor.
void OEAmplifier::paintEvent(QPaintEvent *) {}
