#include "MediaProbe.h"

#include "Command.h"

namespace {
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
