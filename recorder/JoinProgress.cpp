/*
 * Converts the media time in one encoder output chunk into percent of a join.
 */
#include "recorder/JoinProgress.h"

#include "recorder/ElapsedTime.h"

namespace {
int inRange(qint64 percent) {
    return (percent >= 0 && percent <= 100) ? int(percent) : -1;
}
} // namespace

int JoinProgress::fromTime(const QString &chunk, double totalSeconds) {
    const ElapsedTime::Reading r = ElapsedTime::read(chunk, 0);
    if (!r.valid || totalSeconds <= 0)
        return -1;
    // Milliseconds / 10 / seconds is a percent: 45000 ms of 90 s gives 50, and above 100 gives -1.
    return inRange(qint64(static_cast<double>(r.segmentMs) / 10.0 / totalSeconds));
}
