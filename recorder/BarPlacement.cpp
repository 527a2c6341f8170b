#include "recorder/BarPlacement.h"

#include <algorithm>

QPoint BarPlacement::belowRegion(const QRect &region, const QSize &bar, const QSize &screen) {
    int x = region.x() + (region.width() / 2 - bar.width() / 2);
    int y = region.y() + region.height();
    x = std::max(x, 0);
    if (x + bar.width() > screen.width())
        x = screen.width() - bar.width();
    y = std::max(y, 0);
    if (y + bar.height() > screen.height())
        y = screen.height() - bar.height();
    return QPoint(x, y);
}
