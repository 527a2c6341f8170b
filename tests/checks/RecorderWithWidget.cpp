// Not part of the build: a recording-engine source that reaches for a
// widget. Building it against the engine's library must fail, because the
// engine does not link Qt Widgets.
#include "recorder/FFmpegProcess.h"

#include <QWidget>

void showSomething() {
    QWidget window;
    window.show();
}
