#pragma once

#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <Qt>

// The rules that decide where things go while a region is chosen: which border
// zone is under the cursor, which point stays fixed while a zone is dragged,
// and where the size label, the confirm bar and the amplifier square sit.
// Plain functions, so they can be checked without a window.
class SelectionGeometry {
public:
    enum Direction {
        Upper = 0,
        Lower = 1,
        Left = 2,
        Right = 3,
        LeftUpper = 4,
        LeftLower = 5,
        RightLower = 6,
        RightUpper = 7,
        Inside = 8
    };

    // Width of the resize bands along the selection's border.
    static constexpr int EdgeMargin = 6;
    // Gaps between the cursor and the amplifier square.
    static constexpr int AmplifierGapX = 4;
    static constexpr int AmplifierGapY = 26;
    // The recording frame's bars lie this far outside the region.
    static constexpr int FrameWidth = 3;

    // Zone of `point` for a selection `sel` (both in overlay coordinates).
    // Corners win over edges; every band is `margin` + 1 pixels wide
    // (bounds inclusive). Points outside every band count as Inside.
    static Direction hitZone(const QRect &sel, const QPoint &point, int margin = EdgeMargin);
    static Qt::CursorShape cursorFor(Direction zone);

    // The encoder codes its picture as yuv420p, one colour sample for each
    // 2 x 2 pixels: it takes nothing narrower or lower than this (libx264
    // takes 2 x 2), and an odd side loses its last pixel. Two logical pixels
    // are at least two device pixels on every screen.
    static constexpr int SmallestSide = 2;
    static bool recordable(const QSize &sel) {
        return sel.width() >= SmallestSide && sel.height() >= SmallestSide;
    }

    // The fixed pixel while `zone` of `sel` is dragged.
    static QPoint anchorFor(Direction zone, const QRect &sel);
    // The point to span from the anchor to when the cursor is at `cursor`:
    // an edge drag only takes the coordinate across its edge.
    static QPoint dragPoint(Direction zone, const QRect &sel, const QPoint &cursor);
    // Rectangle spanned between the pixels `anchor` and `point`, both
    // included; invalid when the point lies left of or above the overlay's
    // origin (the rectangle then stays).
    static QRect span(const QPoint &anchor, const QPoint &point);

    // Handle points of a w x h selection, in widget coordinates.
    static QPolygon handlePoints(int w, int h);

    // Size label above a selection whose top-left is `selTopLeft`; sets
    // `inside` when there is no room above and the label goes inside the top.
    static QPoint labelPos(const QPoint &selTopLeft, const QSize &label, bool *inside = nullptr);
    // Confirm bar under the selection's bottom-right, or inside that corner
    // when the desktop ends too soon below it.
    static QPoint barPos(const QRect &sel, const QSize &bar, const QRect &desktop);
    // Amplifier square beside the cursor; jumps to the left of or above the
    // cursor near the right or bottom edge of the parent.
    static QPoint amplifierPos(const QPoint &cursor, const QSize &own, const QSize &parent);

    // Desktop size relative to 1920 x 1080, and a size scaled by it (truncated).
    static float heightScaleFor(const QSize &desktop) {
        return static_cast<float>(desktop.height()) / 1080.0f;
    }
    static float widthScaleFor(const QSize &desktop) {
        return static_cast<float>(desktop.width()) / 1920.0f;
    }
    static int scaled(int base, float scale) {
        return static_cast<int>(static_cast<float>(base) * scale);
    }

    // The size label: its designed size scaled to the desktop, but never
    // smaller than its text (`text`, the widest it can get) with a margin,
    // which a small screen would otherwise cut off.
    static QSize labelSize(const QSize &designed, const QSize &text);

    // Window of the recording frame around `region`: its bars lie outside.
    static QRect frameAround(const QRect &region);

    // The frozen desktop is a picture in device pixels, the overlay works in
    // logical ones: the part of the picture under a logical rectangle, and
    // the logical rectangle that covers a rectangle in device pixels.
    static QRectF pictureArea(const QRect &logical, qreal devicePixelRatio);
    static QRect logicalArea(const QRect &device, qreal devicePixelRatio);
};
