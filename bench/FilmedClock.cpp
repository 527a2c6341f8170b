/*
 * Turns a recording back into the stimulus window's readings. grabTimes reads each frame's clock
 * cells through RecordingAnalysis and unwraps the codes into monotonic seconds. distinctFrames and
 * largestGrabGap walk that list, counting only times later than every earlier one. avOffsets pairs
 * the flashes seen in the square with the beeps heard.
 */
#include "FilmedClock.h"

#include <algorithm>
#include <cmath>

#include "BenchSupport.h"
#include "RecordingAnalysis.h"
#include "StimulusLayout.h"

namespace FilmedClock {

QVector<double> grabTimes(const QString &path, const QPoint &stimulusInPicture) {
    const QVector<qint64> codes = RecordingAnalysis::cellCodes(
        path, StimulusLayout::cellStrip().translated(stimulusInPicture), StimulusLayout::Cells);
    const double around = Bench::now();
    QVector<double> out;
    out.reserve(codes.size());
    // A negative code marks unreadable cells and becomes NaN, which both counters skip.
    for (qint64 code : codes)
        out.append(code < 0 ? std::nan("") : StimulusLayout::unwrapCode(code, around));
    return out;
}

int distinctFrames(const QVector<double> &grabTimes) {
    int n = 0;
    double latest = -1;
    for (double t : grabTimes)
        if (!std::isnan(t) && t > latest) {
            ++n;
            latest = t;
        }
    return n;
}

double largestGrabGap(const QVector<double> &grabTimes) {
    double gap = 0;
    double latest = std::nan("");
    for (double t : grabTimes) {
        // Times 1.000, 1.000, 1.100 give a gap of 0.100: the repeat is skipped, not measured.
        if (std::isnan(t) || (!std::isnan(latest) && t <= latest))
            continue;
        if (!std::isnan(latest))
            gap = std::max(gap, t - latest);
        latest = t;
    }
    return gap;
}

QVector<double> avOffsets(const QString &path, const QPoint &stimulusInPicture) {
    // The inner part of the square: edges blur in the encoded picture.
    const QRect square = StimulusLayout::flashSquare().adjusted(8, 8, -8, -8);
    return RecordingAnalysis::flashToBeep(
        RecordingAnalysis::flashTimes(path, square.translated(stimulusInPicture)),
        RecordingAnalysis::beepTimes(path, StimulusLayout::BeepHz * 2 / 3));
}
} // namespace FilmedClock
