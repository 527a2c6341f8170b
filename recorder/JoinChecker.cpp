#include "recorder/JoinChecker.h"

#include <algorithm>
#include <cmath>

namespace {
JoinChecker::Verdict notProven(const QString &problem) {
    return JoinChecker::Verdict{false, problem};
}
} // namespace

JoinChecker::Verdict JoinChecker::check(const Outcome &o) {
    if (!o.normalExit)
        return notProven(QStringLiteral("encoder crashed or was killed"));
    if (o.exitCode != 0)
        return notProven(QStringLiteral("encoder exit code %1").arg(o.exitCode));
    // A copy carries the segments' own bytes, so it cannot be much smaller
    // than them; a re-encoded file's size says nothing, its length does.
    if (o.streamCopy && o.outputBytes * 2 < o.segmentBytes)
        return notProven(QStringLiteral("joined file has %1 of %2 bytes")
                             .arg(o.outputBytes)
                             .arg(o.segmentBytes));
    if (o.joinedSeconds < 0)
        return notProven(QStringLiteral("joined file unreadable"));
    const double tolerance = ToleranceSecondsPerSegment * std::max(1, o.segmentCount);
    if (std::fabs(o.joinedSeconds - o.expectedSeconds) > tolerance)
        return notProven(QStringLiteral("joined file lasts %1 s instead of %2 s")
                             .arg(o.joinedSeconds)
                             .arg(o.expectedSeconds));
    return Verdict{true, QString()};
}
