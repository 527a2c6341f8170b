#include "JoinProgress.h"

#include "ElapsedTime.h"

namespace {
constexpr int SizeFieldChars = 8; // ffmpeg prints the kB right-aligned in 8 columns

int inRange(qint64 percent) {
    return (percent >= 0 && percent <= 100) ? int(percent) : -1;
}
} // namespace

int JoinProgress::fromSize(const QString &chunk, qint64 totalBytes) {
    const QString marker = QStringLiteral("size=");
    const int p = chunk.indexOf(marker);
    if (p < 0 || totalBytes < 1024)
        return -1;
    QString field = chunk.mid(p + marker.size(), SizeFieldChars);
    field.remove(QLatin1Char(' '));
    const qint64 kB = field.toLongLong(); // 0 when no number
    return inRange(kB * 100 / (totalBytes / 1024));
}

int JoinProgress::fromTime(const QString &chunk, double totalSeconds) {
    const ElapsedTime::Reading r = ElapsedTime::read(chunk, 0);
    if (!r.valid || totalSeconds <= 0)
        return -1;
    return inRange(qint64(r.segmentSeconds * 100 / totalSeconds));
}
