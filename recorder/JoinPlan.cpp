/*
 * Decides how probed segments are joined and builds the one re-encoding command for segments that
 * differ. reencodeCommand adds every segment as an input in list order, so input i is the segment
 * that reencodeFilter labels [i:v:0] and [i:a:0]. The filter trims, scales and retimes each
 * segment and concatenates them into the pads [v] and [a]. The audio pads exist only when anyAudio
 * is true, and the command maps [a] under the same test. reencodeFilter and reencodeCommand read
 * segments.first(), so they need at least one segment.
 */
#include "recorder/JoinPlan.h"

#include <QStringList>
#include <algorithm>

#include "recorder/EncoderDialect.h"

namespace {
QString seconds(double s) {
    // Fixed notation with six decimals, so a length never turns into exponent form inside the
    // filter text: 2.5 becomes "2.500000".
    return QString::number(s, 'f', 6);
}

// Strictly greater keeps the earliest of equal rates; the list must not be empty.
const SegmentInfo *fastestVideo(const QVector<SegmentInfo> &segments) {
    const SegmentInfo *best = &segments.first();
    for (const SegmentInfo &s : segments)
        if (s.frameRateValue() > best->frameRateValue())
            best = &s;
    return best;
}

} // namespace

bool JoinPlan::anyAudio(const QVector<SegmentInfo> &segments) {
    for (const SegmentInfo &s : segments)
        if (s.hasAudio)
            return true;
    return false;
}

bool JoinPlan::segmentsDiffer(const QVector<SegmentInfo> &segments) {
    for (const SegmentInfo &s : segments)
        if (s.streamSignature() != segments.first().streamSignature())
            return true;
    return false;
}

double JoinPlan::expectedSeconds(const QVector<SegmentInfo> &segments) {
    double total = 0;
    for (const SegmentInfo &s : segments)
        total += s.keptDuration();
    return total;
}

QString JoinPlan::reencodeFilter(const QVector<SegmentInfo> &segments) {
    const SegmentInfo &first = segments.first();
    // Every segment is converted to this one rate.
    const QString frameRate = fastestVideo(segments)->frameRate;
    const bool audio = anyAudio(segments);
    int sampleRate = 0, channels = 0;
    for (const SegmentInfo &s : segments) {
        sampleRate = std::max(sampleRate, s.sampleRate);
        channels = std::max(channels, s.channels);
    }
    // This is the largest channel count of all segments: counts of 1 and 6 give stereo, and only
    // 1s give mono.
    const QString layout = channels >= 2 ? QStringLiteral("stereo") : QStringLiteral("mono");

    QStringList chains;
    QString concatInputs;
    for (int i = 0; i < segments.size(); ++i) {
        const SegmentInfo &s = segments.at(i);
        // Video and audio of a segment are both cut at its kept length, so they end together.
        const QString end = seconds(s.keptDuration());
        chains << QStringLiteral("[%1:v:0]trim=end=%2,setpts=PTS-STARTPTS,scale=%3:%4,setsar=1,"
                                 "fps=%5,format=yuv420p[v%1]")
                      .arg(i)
                      .arg(end)
                      .arg(first.width)
                      .arg(first.height)
                      .arg(frameRate);
        // Concat takes each segment's pads together, video then audio: [v0][a0][v1][a1].
        concatInputs += QStringLiteral("[v%1]").arg(i);
        if (!audio)
            continue;
        // A silent segment gets silence of its own length, so the sound of
        // the others stays in step with the picture.
        if (s.hasAudio)
            chains << QStringLiteral("[%1:a:0]atrim=end=%2,asetpts=PTS-STARTPTS,aresample=%3,"
                                     "aformat=sample_fmts=fltp:channel_layouts=%4[a%1]")
                          .arg(i)
                          .arg(end)
                          .arg(sampleRate)
                          .arg(layout);
        else
            chains << QStringLiteral(
                          "anullsrc=r=%2:cl=%3,atrim=end=%4,aformat=sample_fmts=fltp[a%1]")
                          .arg(i)
                          .arg(sampleRate)
                          .arg(layout, end);
        concatInputs += QStringLiteral("[a%1]").arg(i);
    }
    // For two segments with sound this gives "[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]".
    chains << QStringLiteral("%1concat=n=%2:v=1:a=%3[v]%4")
                  .arg(concatInputs)
                  .arg(segments.size())
                  .arg(audio ? 1 : 0)
                  .arg(audio ? QStringLiteral("[a]") : QString());
    return chains.join(QLatin1Char(';'));
}

QString JoinPlan::reencodeCommand(const QVector<SegmentInfo> &segments, const QString &outputFile,
                                  const EncoderDialect &dialect,
                                  std::optional<Container> container) {
    QString command = dialect.program() + QStringLiteral(" -y");
    for (const SegmentInfo &s : segments)
        command += QStringLiteral(" -i ") + dialect.quote(s.path);
    command += QStringLiteral(" -filter_complex ") + dialect.quote(reencodeFilter(segments));
    command += QStringLiteral(" -map ") + dialect.quote(QStringLiteral("[v]"));
    // Same test as in reencodeFilter, so [a] is mapped exactly when the graph makes it.
    if (anyAudio(segments))
        command += QStringLiteral(" -map ") + dialect.quote(QStringLiteral("[a]"));
    command += QStringLiteral(" -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    if (anyAudio(segments))
        command += QStringLiteral(" -c:a aac");
    if (container)
        command += QStringLiteral(" -f ") + containerName(*container);
    command += QLatin1Char(' ') + dialect.quote(outputFile);
    return command;
}
