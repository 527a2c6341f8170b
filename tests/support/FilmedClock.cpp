#include "FilmedClock.h"

#include <algorithm>
#include <cmath>

#include "RecordingAnalysis.h"
#include "StimulusLayout.h"

namespace FilmedClock {
namespace {
double median(QVector<double> v) {
    std::sort(v.begin(), v.end());
    const int n = v.size();
    return n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2;
}
} // namespace

QVector<double> grabTimes(const QString &path, const QPoint &stimulusInPicture) {
    const QVector<qint64> codes = RecordingAnalysis::cellCodes(
        path, StimulusLayout::cellStrip().translated(stimulusInPicture), StimulusLayout::Cells);
    const double around = StimulusLayout::monotonicUs() / 1e6;
    QVector<double> out;
    out.reserve(codes.size());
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
double pictureLead(const QVector<double> &videoPts, const QVector<double> &grabTimes, double from,
                   double to) {
    QVector<double> lead;
    double latest = -1;
    const int frames = std::min(videoPts.size(), grabTimes.size());
    for (int i = 0; i < frames; ++i) {
        const double grab = grabTimes.at(i);
        // Only a clock's first frame: a repeat carries a later stamp.
        if (std::isnan(grab) || grab <= latest)
            continue;
        latest = grab;
        if (videoPts.at(i) >= from && videoPts.at(i) <= to)
            lead << videoPts.at(i) - grab;
    }
    return lead.size() < 3 ? std::nan("") : median(lead);
}

QVector<double> stampOffsets(const QString &path, const QVector<double> &videoPts,
                             const QVector<double> &grabTimes) {
    // Frames this close to a beep say where its second lies; a beep near a
    // pause in a joined file mixes two segments' clocks, which the median
    // outvotes unless the beep sits right at the join.
    constexpr double Around = 0.25;
    const double period = StimulusLayout::PeriodMs / 1000.0;
    QVector<double> out;
    for (double beep : RecordingAnalysis::beepTimes(path, StimulusLayout::BeepHz * 2 / 3)) {
        const double lead = pictureLead(videoPts, grabTimes, beep - Around, beep + Around);
        if (std::isnan(lead))
            continue;
        const double clockAtBeep = beep - lead;
        out << clockAtBeep - std::round(clockAtBeep / period) * period;
    }
    return out;
}
} // namespace FilmedClock
