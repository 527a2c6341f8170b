/*
 * Turns rectangles, points and sizes into placement decisions while a region is chosen, and maps
 * between logical and device pixels. A zone from hitZone picks the anchor and drag point that span
 * joins into the new rectangle; no call keeps state.
 */
#include "capture/SelectionGeometry.h"

#include <QtGlobal>

SelectionGeometry::Direction SelectionGeometry::hitZone(const QRect &sel, const QPoint &p, int m) {
    const int l = sel.left(), t = sel.top();
    // Last included pixels: x 10 with width 100 gives r 109.
    const int r = sel.x() + sel.width() - 1, b = sel.y() + sel.height() - 1;
    const bool nearLeft = l <= p.x() && p.x() <= l + m;
    const bool nearRight = r - m <= p.x() && p.x() <= r;
    const bool nearTop = t <= p.y() && p.y() <= t + m;
    const bool nearBottom = b - m <= p.y() && p.y() <= b;
    // Order breaks ties when a small selection puts a point in opposite bands at once: a point in
    // all four bands gives LeftUpper.
    if (nearLeft && nearTop)
        return LeftUpper;
    if (nearRight && nearBottom)
        return RightLower;
    if (nearLeft && nearBottom)
        return LeftLower;
    if (nearRight && nearTop)
        return RightUpper;
    if (nearLeft)
        return Left;
    if (nearRight)
        return Right;
    if (nearTop)
        return Upper;
    if (nearBottom)
        return Lower;
    return Inside;
}

Qt::CursorShape SelectionGeometry::cursorFor(Direction zone) {
    switch (zone) {
    case LeftUpper:
    case RightLower:
        return Qt::SizeFDiagCursor;
    case LeftLower:
    case RightUpper:
        return Qt::SizeBDiagCursor;
    case Left:
    case Right:
        return Qt::SizeHorCursor;
    case Upper:
    case Lower:
        return Qt::SizeVerCursor;
    case Inside:
        break;
    }
    return Qt::SizeAllCursor;
}

QPoint SelectionGeometry::anchorFor(Direction zone, const QRect &s) {
    const int x = s.x(), y = s.y(), w = s.width(), h = s.height();
    // Upper, the left zones and RightUpper fix a far corner: for (10, 20, 100 x 50), Upper fixes
    // (109, 69); Lower, Right, RightLower and Inside fix (10, 20).
    switch (zone) {
    case Upper:
        return {x + w - 1, y + h - 1};
    case Left:
        return {x + w - 1, y};
    case LeftUpper:
        return {x + w - 1, y + h - 1};
    case LeftLower:
        return {x + w - 1, y};
    case RightUpper:
        return {x, y + h - 1};
    case Lower:
    case Right:
    case RightLower:
    case Inside:
        break;
    }
    return {x, y};
}

QPoint SelectionGeometry::dragPoint(Direction zone, const QRect &s, const QPoint &g) {
    // Edges keep the other axis at the selection's far column or row: Upper with the cursor at y 5
    // gives (10, 5), which spans to (10, 5, 100 x 65).
    switch (zone) {
    case Upper:
        return {s.x(), g.y()};
    case Lower:
        return {s.x() + s.width() - 1, g.y()};
    case Left:
    case Right:
        return {g.x(), s.y() + s.height() - 1};
    default:
        return g;
    }
}

// Min and max order the corners, so dragging past the anchor flips the selection: anchor (109, 69)
// and point (150, 5) give (109, 5, 42 x 65).
QRect SelectionGeometry::span(const QPoint &anchor, const QPoint &p) {
    if (p.x() < 0 || p.y() < 0)
        return QRect();
    // Both pixels belong to the selection: the cursor can reach the screen's
    // last pixel but never one past it, so the whole screen must be spanned
    // from its first pixel to its last.
    return QRect(QPoint(qMin(p.x(), anchor.x()), qMin(p.y(), anchor.y())),
                 QPoint(qMax(p.x(), anchor.x()), qMax(p.y(), anchor.y())));
}

QPolygon SelectionGeometry::handlePoints(int w, int h) {
    QPolygon points;
    points << QPoint(0, 0) << QPoint(w, 0) << QPoint(0, h) << QPoint(w, h) << QPoint(w / 2, 0)
           << QPoint(w / 2, h) << QPoint(0, h / 2) << QPoint(w, h / 2);
    return points;
}

QPoint SelectionGeometry::labelPos(const QPoint &selTopLeft, const QSize &label, bool *inside) {
    const int x = qMax(selTopLeft.x(), 0);
    const int y = qMax(selTopLeft.y(), 0);
    // A top at y 10 with a 20-high label gives above -11, so the label sits inside at y 10.
    const int above = y - label.height() - 1;
    if (inside)
        *inside = above < 0;
    return {x, above >= 0 ? above : y};
}

QPoint SelectionGeometry::barPos(const QRect &r, const QSize &bar, const QRect &desktop) {
    const int left = r.right() - bar.width() + 1;
    int top = r.bottom() + 1;
    // Bottom 1050 and a 40-high bar against 1080 rows give top 1011.
    if (r.bottom() + bar.height() >= desktop.height())
        top = r.bottom() - bar.height() + 1;
    return {left, top};
}

QPoint SelectionGeometry::amplifierPos(const QPoint &c, const QSize &own, const QSize &parent) {
    int left = c.x() + AmplifierGapX;
    int top = c.y() + AmplifierGapY;
    // Axes flip separately: cursor (1900, 500), a 120 x 120 square and a 1920 x 1080 parent give
    // (1776, 526).
    if (c.y() + AmplifierGapY + own.height() > parent.height())
        top = c.y() - own.height() - AmplifierGapY;
    if (c.x() + AmplifierGapX + own.width() > parent.width())
        left = c.x() - own.width() - AmplifierGapX;
    return {left, top};
}

QRect SelectionGeometry::frameAround(const QRect &region) {
    return region.adjusted(-FrameWidth, -FrameWidth, FrameWidth, FrameWidth);
}

QRectF SelectionGeometry::pictureArea(const QRect &logical, qreal devicePixelRatio) {
    // Ratio 1.5 maps (10, 10, 100 x 50) to (15, 15, 150 x 75).
    return QRectF(logical.x() * devicePixelRatio, logical.y() * devicePixelRatio,
                  logical.width() * devicePixelRatio, logical.height() * devicePixelRatio);
}

QRect SelectionGeometry::logicalArea(const QRect &device, qreal devicePixelRatio) {
    // A ratio of zero or below counts as 1 rather than being divided by.
    if (devicePixelRatio <= 0)
        devicePixelRatio = 1;
    const QRectF r(device.x() / devicePixelRatio, device.y() / devicePixelRatio,
                   device.width() / devicePixelRatio, device.height() / devicePixelRatio);
    // Rounds outward so every device pixel stays covered: (15, 15, 151 x 75) at 1.5 gives (10, 10,
    // 101 x 50).
    return r.toAlignedRect();
}

QSize SelectionGeometry::labelSize(const QSize &designed, const QSize &text) {
    // Room beside the words; above and below, the line's own spacing will do.
    constexpr int SideMargin = 4;
    constexpr int EndMargin = 1;
    // Each side takes the larger: 100 x 12 designed and 80 x 14 text give 100 x 16.
    return designed.expandedTo(text + QSize(2 * SideMargin, 2 * EndMargin));
}
