/*
 * Asks ffprobe, through Command, for chosen entries of a media file, printed as bare
 * comma-separated values, and turns that text into a duration or stream kinds. Every query makes
 * ffprobe print errors only.
 */
#include "MediaProbe.h"

#include "Command.h"

namespace {
// csv=p=0 drops the section name, so each stream comes out as one line holding only the asked
// fields, such as "video,12.48".
QString probeEntries(const QString &entries, const QString &path, bool *ok = nullptr) {
    return Command::output(QStringLiteral("ffprobe"),
                           {QStringLiteral("-v"), QStringLiteral("error"),
                            QStringLiteral("-show_entries"), entries, QStringLiteral("-of"),
                            QStringLiteral("csv=p=0"), path},
                           ok);
}
} // namespace

double MediaProbe::duration(const QString &path) {
    bool ran = false;
    const QString out = probeEntries(QStringLiteral("format=duration"), path, &ran);
    bool parsed = false;
    const double seconds = out.trimmed().toDouble(&parsed);
    return ran && parsed ? seconds : -1;
}

QStringList MediaProbe::streamKinds(const QString &path) {
    return probeEntries(QStringLiteral("stream=codec_type"), path)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

MediaProbe::Streams MediaProbe::streamDurations(const QString &path) {
    Streams s;
    const QString out = probeEntries(QStringLiteral("stream=codec_type,duration"), path);
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The second field is the duration. A stream whose duration does not parse gets 0, not -1.
        // A later stream of the same kind overwrites an earlier one.
        const double d = line.section(QLatin1Char(','), 1, 1).toDouble();
        if (line.startsWith(QLatin1String("video")))
            s.video = d;
        else if (line.startsWith(QLatin1String("audio")))
            s.audio = d;
    }
    return s;
}
