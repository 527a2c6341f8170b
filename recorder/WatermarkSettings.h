#pragma once

#include <QString>

// The watermark choice: held by value in the main window, edited in place by
// the watermark dialog and read at every segment start. Not saved.
// The fields stay plain numbers: a value outside the named ones is kept as it
// is and means no watermark, no position or no colour.
struct WatermarkSettings {
    enum Mode { NoWatermark = 0, PictureWatermark = 1, TextWatermark = 2 };
    enum FontColour { Black = 0, White = 1, Red = 2, Yellow = 3, Green = 4 };
    // Both the text's and the picture's corner; the order is the dialog's list.
    enum Corner { TopRight = 0, TopLeft = 1, BottomRight = 2, BottomLeft = 3 };

    int mode = NoWatermark;
    QString pic; // file name of the imported picture, for display only
    int fontSize = 36;
    int fontColor = White;  // a FontColour
    int posText = TopRight; // a Corner
    QString text;
    int posPic = TopRight; // a Corner
};
