#pragma once

#include <QRect>
#include <QString>

struct WatermarkSettings;

// Everything one segment's command line depends on, as the floating bar holds it.
struct RecordingOptions {
    QRect region;      // logical pixels, width and height already even; empty = whole screen
    int audioMode = 2; // 0 system sound, 1 microphone, 2 both, other: silent
    int quality = 1;   // 0 low, 1 recommended, 2 high, other: recommended
    const WatermarkSettings *watermark = nullptr;
    QString microphoneDevice; // as the dialect's discovery stored it
    // Device pixels per logical pixel for the grab, from the screen under the
    // region (the bar knows it); 0 counts as 1.
    double devicePixelRatio = 0;
};
