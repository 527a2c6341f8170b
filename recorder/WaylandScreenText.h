#pragma once

#include <QString>

#include "platform/PipeWireFrames.h"
#include "platform/ScreenCastPortal.h"

// What the user is told when the Wayland screen cannot be had or goes away,
// one text per outcome.
class WaylandScreenText {
public:
    // Why a recording did not start: the portal's answer. Empty for Ok and
    // Cancelled (the program itself closed it: nothing to tell).
    static QString forPortal(ScreenCastStatus status);
    // The portal gave a stream but PipeWire would not connect to it.
    static QString noStream();
    // The stream was connected but no picture came.
    static QString noPicture();
    // The FIFO the encoder reads the picture from could not be made.
    static QString noPipe(const QString &path);
    // The stream ended while recording: the recording stopped.
    static QString streamEnded(PipeWireFrames::End end);
    // The screen became smaller than the region while recording: the
    // recording stopped rather than go on with parts of its picture black.
    static QString screenShrank();
    // A continue found the region no longer on the (smaller) screen.
    static QString regionOffScreen();
};
