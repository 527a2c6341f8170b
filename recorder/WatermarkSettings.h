#pragma once

#include <QString>

// The watermark choice: held by value in the main window, edited in place by
// the watermark dialog and read at every segment start. Not saved.
struct WatermarkSettings {
    int mode = 0; // 0 none, 1 picture, 2 text
    QString pic;  // file name of the imported picture, for display only
    int fontSize = 36;
    int fontColor = 1; // 0 black, 1 white, 2 red, 3 yellow, 4 green
    int posText = 0;   // 0 top right, 1 top left, 2 bottom right, 3 bottom left
    QString text;
    int posPic = 0; // same four corners as posText
};
