#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

// Windows that open or come back in the middle of the whole desktop.
namespace Centring {
// Top-left corner that centres a window of this size on a desktop of that
// size; each half is truncated toward zero.
QPoint centredOn(const QSize &desktop, const QSize &window);
// Moves the window to the centre of the whole desktop (all screens as one);
// without a screen it stays where it is.
void centreOnDesktop(QWidget *window);
} // namespace Centring
