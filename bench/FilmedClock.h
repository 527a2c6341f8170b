#pragma once

// Reading the stimulus window back from a recording: when each frame was
// grabbed (the clock cells) and how far the beep lands from the flash.
#include <QPoint>
#include <QString>
#include <QVector>

namespace FilmedClock {
// Grab moment of every frame (monotonic seconds, presentation order); NaN
// where the cells cannot be read. `stimulusInPicture`: the stimulus window's
// top-left corner in the recorded picture.
QVector<double> grabTimes(const QString &path, const QPoint &stimulusInPicture);
// Frames that show a clock no earlier frame showed: frames really grabbed,
// not repeated by the encoder.
int distinctFrames(const QVector<double> &grabTimes);
// Longest time between consecutive distinct grabs.
double largestGrabGap(const QVector<double> &grabTimes);
// Beep minus flash for every flash in the file (seconds, positive: the
// sound is late).
QVector<double> avOffsets(const QString &path, const QPoint &stimulusInPicture);
} // namespace FilmedClock
