#include "recorder/LevelLines.h"

#include <QPainter>
#include <cmath>

LevelLines::LevelLines(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(StripHeight);
}

namespace {
int pixels(double fraction, int width) {
    return int(std::lround(fraction * width));
}
} // namespace

void LevelLines::setLines(const QVector<Line> &lines) {
    if (lines.isEmpty()) {
        shown.clear();
        hide();
        return;
    }
    const QVector<Line> before = shown;
    shown = lines.mid(0, 2);
    show();
    if (before.size() != shown.size()) {
        update();
        return;
    }
    // Only a line whose pixels change is drawn again.
    for (int i = 0; i < shown.size(); ++i)
        if (pixels(before[i].fraction, width()) != pixels(shown[i].fraction, width()) ||
            before[i].silent != shown[i].silent)
            update(lineRect(i));
}

QRect LevelLines::lineRect(int index) const {
    // One line in the middle of the strip; two at its top and bottom.
    const int top = shown.size() == 1 ? (StripHeight - LineHeight) / 2 : index * (LineHeight + Gap);
    return QRect(0, top, width(), LineHeight);
}

int LevelLines::litPixels(int index) const {
    return index < shown.size() ? pixels(shown[index].fraction, width()) : 0;
}

void LevelLines::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The window is see-through: every pixel is set, not blended onto what
    // the strip showed before.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), ground);
    for (int i = 0; i < shown.size(); ++i) {
        const QRect line = lineRect(i);
        p.fillRect(line, shown[i].silent ? silentColour : track);
        p.fillRect(QRect(line.topLeft(), QSize(litPixels(i), LineHeight)), litColour);
    }
}
