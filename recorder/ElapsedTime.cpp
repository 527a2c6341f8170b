#include "recorder/ElapsedTime.h"

namespace {
const QString TimeMarker = QStringLiteral(" time=");

// Reads the digits at text[at...] into value; false when there are none.
bool readNumber(const QString &text, int &at, qint64 &value, int maxDigits) {
    const int begin = at;
    value = 0;
    while (at < text.size() && at - begin < maxDigits && text.at(at).isDigit())
        value = value * 10 + text.at(at++).digitValue();
    return at > begin;
}
} // namespace

qint64 ElapsedTime::parseClock(const QString &clock) {
    int at = 0;
    qint64 hours = 0, minutes = 0, seconds = 0;
    // ffmpeg widens the hours past 99 rather than wrapping them.
    if (!readNumber(clock, at, hours, 9) || at >= clock.size() ||
        clock.at(at++) != QLatin1Char(':'))
        return -1;
    const int minutesAt = at;
    if (!readNumber(clock, at, minutes, 2) || at - minutesAt != 2 || minutes > 59 ||
        at >= clock.size() || clock.at(at++) != QLatin1Char(':'))
        return -1;
    const int secondsAt = at;
    if (!readNumber(clock, at, seconds, 2) || at - secondsAt != 2 || seconds > 59)
        return -1;
    qint64 ms = ((hours * 60 + minutes) * 60 + seconds) * 1000;
    if (at < clock.size()) {
        if (clock.at(at++) != QLatin1Char('.'))
            return -1;
        // Hundredths as ffmpeg prints them; more digits are cut to milliseconds.
        qint64 scale = 100;
        const int fractionAt = at;
        for (; at < clock.size() && clock.at(at).isDigit(); ++at, scale /= 10)
            ms += clock.at(at).digitValue() * scale;
        if (at == fractionAt || at != clock.size())
            return -1;
    }
    return ms;
}

ElapsedTime::Reading ElapsedTime::read(const QString &chunk, qint64 pastMs) {
    Reading r;
    // Several progress lines can arrive in one chunk: the last is the latest.
    const int p = chunk.lastIndexOf(TimeMarker);
    if (p < 0)
        return r;
    r.found = true;
    const int begin = p + TimeMarker.size();
    int end = begin;
    while (end < chunk.size() && !chunk.at(end).isSpace())
        ++end;
    // Before the first packet is written ffmpeg prints "time=N/A" or a
    // negative clock; showing that would be nonsense, so it only counts as a
    // sign of life.
    const qint64 ms = parseClock(chunk.mid(begin, end - begin));
    if (ms < 0)
        return r;
    r.valid = true;
    r.segmentMs = ms;
    r.display = formatMs(pastMs + ms);
    return r;
}

QString ElapsedTime::format(int totalSeconds) {
    const QLatin1Char zero('0');
    return QStringLiteral("%1:%2:%3")
        .arg(totalSeconds / 3600, 2, 10, zero)
        .arg((totalSeconds % 3600) / 60, 2, 10, zero)
        .arg(totalSeconds % 60, 2, 10, zero);
}

QString ElapsedTime::formatMs(qint64 totalMs) {
    return format(int(qMax<qint64>(totalMs, 0) / 1000));
}
