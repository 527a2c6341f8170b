#pragma once

#include <QPoint>
#include <QStringList>

// Input from another X client (xdotool), as a user's would arrive, and a
// look at who holds a global key.
class XInput {
public:
    // Runs xdotool with args; false (and a warning) when it fails.
    static bool xdotool(const QStringList &args);
    // Moves the pointer to p (screen pixels) and clicks the left button.
    static void click(QPoint p);
    // Presses and releases one key ("F6", "ctrl+s").
    static void key(const QString &name);
    // On the capture overlay: drags out the region (300, 250, 640, 480) from
    // its first pixel to its last in steps, as a hand would, and
    // double-clicks inside it to take it.
    static void chooseRegion();
    // Whether another client could grab the key: then nobody holds it.
    static bool keyIsFree(unsigned long keysym);
};
