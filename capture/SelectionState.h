#pragma once

#include <QRect>

// Process-wide state shared by the overlay, the selection and its helpers
// (GUI thread only).
struct SelectionState {
    // Set when the selection is confirmed; tells the overlay to report.
    static bool selectionConfirmed;
    // The selection's geometry after each move or resize; at confirmation
    // the confirmed rectangle.
    static QRect lastSelectionRect;
    // The selection is shown.
    static bool selectionVisible;
    // Desktop size relative to 1920 x 1080, computed on first need.
    static float widthScale;
    static float heightScale;

    // Computes the scales from the desktop once.
    static void ensureScale();
};
