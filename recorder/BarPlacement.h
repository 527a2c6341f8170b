#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the floating bar goes for a chosen region. The bar is a window on the
// screen like any other: wherever it overlaps the region, it is recorded.
class BarPlacement {
public:
    struct Place {
        QPoint pos;
        // False: the region leaves no room for the bar anywhere on the
        // screen; `pos` is then below the region, kept inside the screen,
        // and the bar must be off the screen while the region is recorded.
        bool outside = true;
    };

    // Centred just below the region, kept inside the screen.
    static QPoint belowRegion(const QRect &region, const QSize &bar, const QSize &screen);
    // Below the region, else above it, else right of it, else left of it:
    // the first of these that keeps the whole bar on the screen and off the
    // region.
    static Place outsideRegion(const QRect &region, const QSize &bar, const QSize &screen);
};
