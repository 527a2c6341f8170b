#include "SegmentProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>

namespace {
constexpr int ProbeTimeoutMs = 30000;
// Only the tail of a segment is read for the stream ends; a few seconds hold
// the last packets of every stream even after a keyframe seek.
constexpr double TailSeconds = 5.0;

#ifdef Q_OS_WIN
const QString ProbeName = QStringLiteral("ffprobe.exe");
#else
const QString ProbeName = QStringLiteral("ffprobe");
#endif
QString probeOverride;

// An ffprobe shipped beside the program wins over the one on the PATH, as
// for the encoder itself.
QString probeProgram() {
    if (!probeOverride.isEmpty())
        return probeOverride;
    if (QCoreApplication::instance()) {
        const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(ProbeName));
        if (beside.isFile() && beside.isExecutable())
            return beside.absoluteFilePath();
    }
    return ProbeName;
}

// Runs one ffprobe per argument list, all at once; an entry of the result
// is null when its run failed.
QVector<QByteArray> runProbes(const QVector<QStringList> &argumentLists) {
    QVector<QProcess *> processes;
    for (const QStringList &arguments : argumentLists) {
        auto *process = new QProcess;
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(probeProgram(), arguments, QIODevice::ReadOnly);
        processes.append(process);
    }
    QVector<QByteArray> results;
    for (QProcess *process : processes) {
        QByteArray out;
        const bool finished =
            process->waitForStarted(ProbeTimeoutMs) && process->waitForFinished(ProbeTimeoutMs);
        if (!finished && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(ProbeTimeoutMs);
        }
        if (finished && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0) {
            out = process->readAllStandardOutput();
            if (out.isNull())
                out = QByteArray("");
        }
        results.append(out);
        delete process;
    }
    return results;
}

QStringList streamArguments(const QString &path) {
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-show_format"),
            QStringLiteral("-show_streams"),
            QStringLiteral("-of"),
            QStringLiteral("json"),
            path};
}

QStringList packetArguments(const SegmentInfo &info) {
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error")};
    if (info.duration > TailSeconds)
        arguments << QStringLiteral("-read_intervals")
                  << QStringLiteral("%1%").arg(info.duration - TailSeconds, 0, 'f', 3);
    arguments << QStringLiteral("-show_entries")
              << QStringLiteral("packet=stream_index,pts_time,duration_time")
              << QStringLiteral("-of") << QStringLiteral("csv=p=0") << info.path;
    return arguments;
}
} // namespace

QString SegmentProbe::program() {
    return probeProgram();
}

void SegmentProbe::setProgram(const QString &program) {
    probeOverride = program;
}

bool SegmentProbe::parseStreams(const QByteArray &streamsJson, SegmentInfo &info) {
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(streamsJson, &error).object();
    if (error.error != QJsonParseError::NoError)
        return false;
    const QJsonObject format = root.value(QLatin1String("format")).toObject();
    info.formatName = format.value(QLatin1String("format_name")).toString();
    info.duration = format.value(QLatin1String("duration")).toString().toDouble();
    for (const QJsonValue &value : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject s = value.toObject();
        const QString type = s.value(QLatin1String("codec_type")).toString();
        const int index = s.value(QLatin1String("index")).toInt(-1);
        if (type == QLatin1String("video") && !info.hasVideo) {
            info.hasVideo = true;
            info.videoStream = index;
            info.videoCodec = s.value(QLatin1String("codec_name")).toString();
            info.width = s.value(QLatin1String("width")).toInt();
            info.height = s.value(QLatin1String("height")).toInt();
            info.pixelFormat = s.value(QLatin1String("pix_fmt")).toString();
            info.frameRate = s.value(QLatin1String("r_frame_rate")).toString();
        } else if (type == QLatin1String("audio") && !info.hasAudio) {
            info.hasAudio = true;
            info.audioStream = index;
            info.audioCodec = s.value(QLatin1String("codec_name")).toString();
            info.sampleRate = s.value(QLatin1String("sample_rate")).toString().toInt();
            info.channels = s.value(QLatin1String("channels")).toInt();
        }
    }
    return info.hasVideo && info.width > 0 && info.height > 0;
}

void SegmentProbe::parsePacketEnds(const QByteArray &packetsCsv, SegmentInfo &info) {
    for (const QByteArray &rawLine : packetsCsv.split('\n')) {
        const QList<QByteArray> fields = rawLine.trimmed().split(',');
        if (fields.size() < 3)
            continue;
        bool okIndex = false, okPts = false, okDuration = false;
        const int index = fields.at(0).toInt(&okIndex);
        const double pts = fields.at(1).toDouble(&okPts);
        double duration = fields.at(2).toDouble(&okDuration);
        if (!okIndex || !okPts)
            continue;
        if (!okDuration)
            duration = 0;
        const double end = pts + duration;
        if (index == info.videoStream)
            info.videoEnd = std::max(info.videoEnd, end);
        else if (index == info.audioStream)
            info.audioEnd = std::max(info.audioEnd, end);
    }
}

bool SegmentProbe::probe(const QString &path, SegmentInfo &info) {
    QVector<SegmentInfo> infos;
    if (!probeAll({path}, infos))
        return false;
    info = infos.first();
    return true;
}

bool SegmentProbe::probeAll(const QStringList &paths, QVector<SegmentInfo> &infos,
                            QString *failedPath) {
    infos = QVector<SegmentInfo>(paths.size());
    auto fail = [&](int i) {
        if (failedPath)
            *failedPath = paths.at(i);
        return false;
    };
    QVector<QStringList> streamRuns;
    for (const QString &path : paths)
        streamRuns.append(streamArguments(path));
    const QVector<QByteArray> streams = runProbes(streamRuns);
    QVector<QStringList> packetRuns;
    for (int i = 0; i < paths.size(); ++i) {
        infos[i].path = paths.at(i);
        if (streams.at(i).isNull() || !parseStreams(streams.at(i), infos[i]))
            return fail(i);
        packetRuns.append(packetArguments(infos.at(i)));
    }
    const QVector<QByteArray> packets = runProbes(packetRuns);
    for (int i = 0; i < paths.size(); ++i) {
        if (packets.at(i).isNull())
            return fail(i);
        parsePacketEnds(packets.at(i), infos[i]);
        if (infos.at(i).videoEnd <= 0)
            return fail(i);
    }
    return true;
}

double SegmentProbe::formatDuration(const QString &path) {
    const QByteArray out =
        runProbes({{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                    QStringLiteral("format=duration"), QStringLiteral("-of"),
                    QStringLiteral("csv=p=0"), path}})
            .first();
    bool ok = false;
    const double seconds = out.trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}
