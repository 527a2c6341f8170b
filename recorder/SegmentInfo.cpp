/*
 * Derives values for the join from one segment's probed fields: a signature that must match across
 * segments for a stream copy, the seconds worth keeping, and the frame rate as a number.
 */
#include "recorder/SegmentInfo.h"

#include <QStringList>
#include <algorithm>

QString SegmentInfo::streamSignature() const {
    QStringList parts{formatName};
    if (hasVideo)
        parts << QStringLiteral("v:%1:%2x%3:%4:%5")
                     .arg(videoCodec, QString::number(width), QString::number(height), pixelFormat,
                          frameRate);
    if (hasAudio)
        parts << QStringLiteral("a:%1:%2:%3")
                     .arg(audioCodec, QString::number(sampleRate), QString::number(channels));
    return parts.join(QLatin1Char('|'));
}

double SegmentInfo::keptDuration() const {
    if (hasVideo && hasAudio && videoEnd > 0 && audioEnd > 0)
        return wholeFramesEnd > 0 ? wholeFramesEnd : std::min(videoEnd, audioEnd);
    if (hasVideo && videoEnd > 0)
        return videoEnd;
    if (hasAudio && audioEnd > 0)
        return audioEnd;
    return duration;
}

double SegmentInfo::frameRateValue() const {
    const int slash = frameRate.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return frameRate.toDouble();
    // For "30000/1001", 30000 divided by 1001 gives about 29.97; a zero or unreadable denominator
    // yields 0, not a division by zero.
    const double den = frameRate.mid(slash + 1).toDouble();
    return den > 0 ? frameRate.left(slash).toDouble() / den : 0;
}
