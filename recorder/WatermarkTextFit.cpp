#include "recorder/WatermarkTextFit.h"

#include "recorder/WatermarkFiles.h"

#include <QStringList>

#include <cmath>

namespace {
// Measured widths are the font's advances; the drawn line can be a pixel or
// two wider (kerning, the last glyph's overhang).
const double kSlack = 0.97;
} // namespace

QStringList WatermarkTextFit::wrap(const QString &text, int fontSize, double room,
                                   const Width &width) {
    QStringList lines;
    QString rest = text;
    while (!rest.isEmpty()) {
        // The longest head that fits, at least one character.
        int fits = 1;
        int lo = 1, hi = rest.size();
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            if (width(rest.left(mid), fontSize) <= room) {
                fits = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        int cut = fits;
        // Words stay whole where a space allows it.
        if (cut < rest.size()) {
            const int space = rest.lastIndexOf(QLatin1Char(' '), cut);
            if (space > 0)
                cut = space;
        }
        lines << rest.left(cut).trimmed();
        rest = rest.mid(cut);
        if (rest.startsWith(QLatin1Char(' ')))
            rest = rest.mid(1);
    }
    return lines;
}

WatermarkTextFit::Fit WatermarkTextFit::fit(const QString &text, int fontSize, const QSize &frame,
                                            const Width &width, const LineHeight &lineHeight) {
    if (frame.isEmpty() || text.isEmpty() || fontSize <= 0)
        return {fontSize, text};
    // The text's corner is the margin away from two edges; it may reach the
    // other two.
    const QSize room = WatermarkFiles::room(frame);
    const double roomW = room.width() * kSlack;
    const double roomH = room.height() * kSlack;

    const double full = width(text, fontSize);
    if (full <= roomW && lineHeight(fontSize) <= roomH)
        return {fontSize, text};
    // One line, smaller: the widths grow with the size, so the size that fits
    // is found from the measured one and then checked.
    int size = full > 0 ? int(std::floor(fontSize * roomW / full)) : fontSize;
    size = qMin(size, fontSize);
    while (size > 0 && (width(text, size) > roomW || lineHeight(size) > roomH))
        --size;
    const int readable = qMin(fontSize, smallestOneLineSize());
    if (size >= readable)
        return {size, text};
    // Several lines at the readable size, smaller still when they are too
    // many for the frame's height.
    for (size = readable; size > 1; --size) {
        const QStringList lines = wrap(text, size, roomW, width);
        if (lines.size() * lineHeight(size) <= roomH)
            return {size, lines.join(QLatin1Char('\n'))};
    }
    // Not even at one pixel: what fits of it.
    QStringList lines = wrap(text, 1, roomW, width);
    const int keep = qMax(1, int(roomH / qMax(1.0, lineHeight(1))));
    return {1, lines.mid(0, keep).join(QLatin1Char('\n'))};
}
