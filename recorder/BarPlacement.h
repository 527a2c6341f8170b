#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the floating bar goes for a chosen region: centred just below it,
// kept inside the screen.
class BarPlacement {
public:
    static QPoint belowRegion(const QRect &region, const QSize &bar, const QSize &screen);
};
