#include "recorder/ElapsedTime.h"

namespace {
const QString TimeMarker = QStringLiteral(" time=");
constexpr int ClockChars = 8; // "hh:mm:ss"

bool isClock(const QString &text) {
    if (text.size() != ClockChars)
        return false;
    for (int i = 0; i < ClockChars; ++i) {
        const bool colon = (i == 2 || i == 5);
        if (colon ? text.at(i) != QLatin1Char(':') : !text.at(i).isDigit())
            return false;
    }
    return true;
}
} // namespace

ElapsedTime::Reading ElapsedTime::read(const QString &chunk, int pastSeconds) {
    Reading r;
    const int p = chunk.indexOf(TimeMarker);
    if (p < 0)
        return r;
    r.found = true;
    // Before the first packet is written ffmpeg prints "time=N/A" or a
    // negative clock; showing that text would be nonsense, so it only counts
    // as a sign of life.
    const QString clock = chunk.mid(p + TimeMarker.size(), ClockChars);
    if (!isClock(clock))
        return r;
    r.valid = true;
    const int hours = clock.mid(0, 2).toInt();
    const int minutes = clock.mid(3, 2).toInt();
    const int seconds = clock.mid(6, 2).toInt();
    r.segmentSeconds = hours * 3600 + minutes * 60 + seconds;
    // The first segment shows the encoder's own text; later ones add up.
    r.display = pastSeconds == 0 ? clock : format(pastSeconds + r.segmentSeconds);
    return r;
}

QString ElapsedTime::format(int totalSeconds) {
    const QLatin1Char zero('0');
    return QStringLiteral("%1:%2:%3")
        .arg(totalSeconds / 3600, 2, 10, zero)
        .arg((totalSeconds % 3600) / 60, 2, 10, zero)
        .arg(totalSeconds % 60, 2, 10, zero);
}
