/*
 * Places a bar window beside a region, all in screen coordinates from 0,0 to the screen's size.
 * belowRegion centres the bar under the region and pushes it back on screen; outsideRegion tries
 * below, above, right and left in turn, and says whether one of them leaves the region clear.
 */
#include "recorder/BarPlacement.h"

#include <algorithm>

namespace {
QPoint keptOnScreen(QPoint p, const QSize &bar, const QSize &screen) {
    p.setX(std::min(std::max(p.x(), 0), screen.width() - bar.width()));
    p.setY(std::min(std::max(p.y(), 0), screen.height() - bar.height()));
    return p;
}
} // namespace

QPoint BarPlacement::belowRegion(const QRect &region, const QSize &bar, const QSize &screen) {
    // Example: region 100,50 400x300 and bar 200x40 give x = 100 + (200 - 100) = 200 and y = 350.
    int x = region.x() + (region.width() / 2 - bar.width() / 2);
    int y = region.y() + region.height();
    x = std::max(x, 0);
    // The right edge is checked last, so a bar wider than the screen ends at a negative x.
    if (x + bar.width() > screen.width())
        x = screen.width() - bar.width();
    y = std::max(y, 0);
    if (y + bar.height() > screen.height())
        y = screen.height() - bar.height();
    return QPoint(x, y);
}

BarPlacement::Place BarPlacement::outsideRegion(const QRect &region, const QSize &bar,
                                                const QSize &screen) {
    const QPoint below = belowRegion(region, bar, screen);
    // A bar larger than the screen cannot be kept on it anywhere.
    if (bar.width() > screen.width() || bar.height() > screen.height())
        return {below, false};
    const int centreX = region.x() + (region.width() / 2 - bar.width() / 2);
    const int centreY = region.y() + (region.height() / 2 - bar.height() / 2);
    const QPoint tries[] = {
        below,
        keptOnScreen(QPoint(centreX, region.y() - bar.height()), bar, screen),
        keptOnScreen(QPoint(region.x() + region.width(), centreY), bar, screen),
        keptOnScreen(QPoint(region.x() - bar.width(), centreY), bar, screen),
    };
    // A region covering the whole screen overlaps every try, so the bar goes below with false.
    for (const QPoint &p : tries)
        if (!QRect(p, bar).intersects(region))
            return {p, true};
    return {below, false};
}
