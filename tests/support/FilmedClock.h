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
// The sound's stamp minus the picture's for every beep (seconds, positive:
// the sound is late). avOffsets sees a flash only at the next grab, up to a
// frame after it was shown, so it reads a perfect recording as about half a
// frame early; here the frames around each beep place the whole second it
// sounded at on the picture's clock (their stamp minus the clock they
// show). `videoPts` and `grabTimes` frame by frame, presentation order.
// The picture's stamp minus the clock it shows, median over the frames
// really grabbed: where a file's time lies on the clock.
double pictureLead(const QVector<double> &videoPts, const QVector<double> &grabTimes,
                   double from = -1e9, double to = 1e9);
QVector<double> stampOffsets(const QString &path, const QVector<double> &videoPts,
                             const QVector<double> &grabTimes);
} // namespace FilmedClock
