/*
 * Defines the shared selection state, all cleared at start, and fills the desktop scales on first
 * request.
 */
#include "capture/SelectionState.h"

#include "capture/SelectionGeometry.h"

#include <QApplication>
#include <QDesktopWidget>

bool SelectionState::selectionConfirmed = false;
QRect SelectionState::lastSelectionRect;
bool SelectionState::selectionVisible = false;
float SelectionState::widthScale = 0;
float SelectionState::heightScale = 0;

void SelectionState::ensureScale() {
    // A height scale of zero means not yet computed; a zero-high desktop keeps it zero, so every
    // call recomputes.
    if (heightScale != 0)
        return;
    const QSize desktop = QApplication::desktop()->size();
    widthScale = SelectionGeometry::widthScaleFor(desktop);
    heightScale = SelectionGeometry::heightScaleFor(desktop);
}
