/*
 * Measures recorded files by running ffprobe and ffmpeg as child processes and parsing what they
 * print. packets() reads the first video and audio stream's start and frame rate, then each
 * stream's packet stamps, and derives frame steps, sound gaps and lengths from them. analyse()
 * builds on that with frozen and silent stretches taken from ffmpeg's detector logs, plus, on
 * request, decode errors. flashTimes and beepTimes find onsets in per-frame brightness and
 * per-window loudness, flashToBeep pairs them into offsets, and cellCodes reads a strip of light
 * and dark cells in each frame as a binary number.
 */
#include "RecordingAnalysis.h"

#include "Command.h"

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Analyses decode whole files: give long recordings on a busy machine time.
constexpr int DecodeTimeoutMs = 600000;
// Pieces of a freeze shorter than this are not reported by freezedetect, so
// they cannot be merged; two frames at 30 fps already pass it.
constexpr double FreezePieceSeconds = 0.05;
// How long the beep's band must have been quiet before a rise counts, and
// the least time between two flashes: a hole inside a beep or a held frame
// inside a flash is no new onset.
constexpr double QuietBeforeOnset = 0.3;

// Marks a value not known; it is tested with std::isnan, because NaN compares unequal even to
// itself.
const double NoValue = std::numeric_limits<double>::quiet_NaN();

// One ffprobe line of "-of compact=p=0": key=value|key=value|...
QMap<QString, QString> fields(const QString &line) {
    // Splits at the first '=' only, so a value keeps any later '=' signs: "pts_time=1.5|flags=K_"
    // gives {pts_time: "1.5", flags: "K_"}. A repeated key keeps its last value.
    QMap<QString, QString> f;
    for (const QString &part : line.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        f.insert(part.section(QLatin1Char('='), 0, 0), part.section(QLatin1Char('='), 1));
    return f;
}

// Only lines holding '=' become rows, so stray lines and an empty output yield no rows rather than
// empty maps.
QVector<QMap<QString, QString>> probe(const QString &path, const QStringList &selection) {
    const Command::Result r =
        Command::run(QStringLiteral("ffprobe"),
                     QStringList{QStringLiteral("-v"), QStringLiteral("error")} + selection +
                         QStringList{QStringLiteral("-of"), QStringLiteral("compact=p=0"), path},
                     DecodeTimeoutMs);
    QVector<QMap<QString, QString>> rows;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.contains(QLatin1Char('=')))
            rows.append(fields(line));
    return rows;
}

// Text that is not a number, such as an empty field or "N/A", gives NaN.
double number(const QString &text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : NoValue;
}

// "30000/1001" -> seconds per frame; 0 when unknown.
double intervalOf(const QString &rate) {
    // "30000/1001" gives 1001/30000 ≈ 0.0334 s; "0/0" or a rate without '/' has a part that is not
    // positive or is NaN, so the result is 0.
    const double num = number(rate.section(QLatin1Char('/'), 0, 0));
    const double den = number(rate.section(QLatin1Char('/'), 1, 1));
    return num > 0 && den > 0 ? den / num : 0;
}

struct Packet {
    double pts;
    double duration; // NaN where the container keeps none (FLV)
};

// Packets of one stream ("v:0", "a:0") that a player shows, by stamp.
QVector<Packet> packetsOf(const QString &path, const QString &stream) {
    QVector<Packet> out;
    for (const auto &row :
         probe(path, {QStringLiteral("-select_streams"), stream, QStringLiteral("-show_entries"),
                      QStringLiteral("packet=pts_time,duration_time,flags")})) {
        // 'D': decoded for priming only (AAC's first packet), never shown.
        if (row.value(QStringLiteral("flags")).contains(QLatin1Char('D')))
            continue;
        // A packet with no readable stamp is dropped; a missing duration stays NaN for
        // fillDurations.
        const double pts = number(row.value(QStringLiteral("pts_time")));
        if (!std::isnan(pts))
            out.append({pts, number(row.value(QStringLiteral("duration_time")))});
    }
    // Packets come in file order, which for reordered frames is not stamp order; later steps and
    // gaps assume ascending stamps.
    std::sort(out.begin(), out.end(),
              [](const Packet &a, const Packet &b) { return a.pts < b.pts; });
    return out;
}

// Takes the upper middle for even sizes: {1,2,3,4} gives 3. Empty gives 0.
double median(QVector<double> v) {
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

// Durations missing from the container: the usual spacing of the packets.
void fillDurations(QVector<Packet> &packets) {
    // With one packet there is no spacing, so a missing duration becomes 0.
    QVector<double> spacing;
    for (int i = 1; i < packets.size(); ++i)
        spacing.append(packets.at(i).pts - packets.at(i - 1).pts);
    const double usual = median(spacing);
    for (Packet &p : packets)
        if (std::isnan(p.duration) || p.duration <= 0)
            p.duration = usual;
}

// Runs ffmpeg over one stream with a filter and returns what it logged or
// printed. -copyts keeps the file's own stamps, as ffprobe shows them.
Command::Result filterRun(const QString &path, const QString &stream, const QString &filterOption,
                          const QString &filter, const QString &level) {
    // The stream is mapped as "0:v:0" or "0:a:0", and the null muxer discards the output, so only
    // the log or the printed text counts.
    return Command::run(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                         QStringLiteral("-nostats"), QStringLiteral("-v"), level,
                         QStringLiteral("-copyts"), QStringLiteral("-i"), path,
                         QStringLiteral("-map"), QStringLiteral("0:") + stream, filterOption,
                         filter, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                        DecodeTimeoutMs);
}

// Start/end pairs logged by freezedetect or silencedetect; an open start runs
// to streamEnd.
QVector<TimeStretch> stretchesFromLog(const QString &log, const QString &startKey,
                                      const QString &endKey, double streamEnd) {
    QVector<TimeStretch> out;
    // Matches lines such as "freeze_start: 12.3"; capture 1 is the key, capture 2 the number.
    const QRegularExpression re(QStringLiteral("(%1|%2): *(-?[0-9.]+)").arg(startKey, endKey));
    double openStart = NoValue;
    for (auto it = re.globalMatch(log); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const double t = m.captured(2).toDouble();
        // A second start before an end replaces the first, and an end with no open start is
        // ignored.
        if (m.captured(1) == startKey) {
            openStart = t;
        } else if (!std::isnan(openStart)) {
            out.append({openStart, t - openStart});
            openStart = NoValue;
        }
    }
    // A stretch still open when the log ends runs to streamEnd, unless that end is not later than
    // its start.
    if (!std::isnan(openStart) && streamEnd > openStart)
        out.append({openStart, streamEnd - openStart});
    return out;
}

// Input must be in start order. Stretches that begin within 1 ms of the previous one's end, or
// before it, join: {1.0, 0.5} and {1.5, 0.2} become {1.0, 0.7}.
QVector<TimeStretch> mergeTouching(const QVector<TimeStretch> &in, double minSeconds) {
    QVector<TimeStretch> merged;
    for (const TimeStretch &s : in) {
        if (!merged.isEmpty() && s.start - (merged.last().start + merged.last().seconds) < 1e-3)
            merged.last().seconds = s.start + s.seconds - merged.last().start;
        else
            merged.append(s);
    }
    QVector<TimeStretch> out;
    // The 1e-6 tolerance keeps a stretch whose summed length falls a rounding error short of
    // minSeconds.
    for (const TimeStretch &s : merged)
        if (s.seconds >= minSeconds - 1e-6)
            out.append(s);
    return out;
}

// "frame:N pts:P pts_time:T" followed by "key=value", from the metadata
// filters' print mode: (T, value) pairs.
QVector<QPair<double, double>> printedValues(const QString &text, const QString &key) {
    // t holds the last stamp seen, and each key line pairs with it. A key line before any stamp is
    // skipped.
    QVector<QPair<double, double>> out;
    double t = NoValue;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int p = line.indexOf(QLatin1String("pts_time:"));
        if (p >= 0) {
            // 9 is the length of "pts_time:"; the stamp ends at the next space.
            t = number(line.mid(p + 9).section(QLatin1Char(' '), 0, 0));
        } else if (line.startsWith(key + QLatin1Char('=')) && !std::isnan(t)) {
            const QString v = line.mid(key.size() + 1).trimmed();
            // astats prints "-inf" for pure silence; -1000 keeps it below any dB threshold.
            out.append({t, v == QLatin1String("-inf") ? -1000.0 : number(v)});
        }
    }
    return out;
}

// An empty area means no crop. The trailing comma chains the crop onto the filter that follows.
QString cropFilter(const QRect &area) {
    if (area.isEmpty())
        return QString();
    return QStringLiteral("crop=%1:%2:%3:%4,")
        .arg(area.width())
        .arg(area.height())
        .arg(area.x())
        .arg(area.y());
}
} // namespace

// Yields the frame before each too-long step and that step's length. At 30 fps with intervals =
// 1.5, any step over 0.05 s counts. An unknown frame rate (interval 0) reports nothing.
QVector<FrameStep> RecordingFacts::stepsLongerThan(double intervals) const {
    QVector<FrameStep> out;
    for (int i = 1; i < videoPts.size(); ++i) {
        const double step = videoPts.at(i) - videoPts.at(i - 1);
        if (frameInterval > 0 && step > intervals * frameInterval + 1e-6)
            out.append({videoPts.at(i - 1), step});
    }
    return out;
}

RecordingFacts RecordingAnalysis::packets(const QString &path, double gapSeconds) {
    RecordingFacts f;
    // Starts stay NaN for a stream the file lacks.
    f.videoStart = f.audioStart = NoValue;
    bool haveVideo = false;
    bool haveAudio = false;
    for (const auto &row :
         probe(path, {QStringLiteral("-show_entries"),
                      QStringLiteral("stream=codec_type,start_time,r_frame_rate")})) {
        const QString kind = row.value(QStringLiteral("codec_type"));
        // Only the first stream of each kind is read, matching the "v:0" and "a:0" used below.
        if (kind == QLatin1String("video") && !haveVideo) {
            haveVideo = true;
            f.videoStart = number(row.value(QStringLiteral("start_time")));
            f.frameInterval = intervalOf(row.value(QStringLiteral("r_frame_rate")));
        } else if (kind == QLatin1String("audio") && !haveAudio) {
            haveAudio = true;
            f.audioStart = number(row.value(QStringLiteral("start_time")));
        }
    }
    f.readable = haveVideo || haveAudio;

    if (haveVideo) {
        for (const Packet &p : packetsOf(path, QStringLiteral("v:0")))
            f.videoPts.append(p.pts);
        f.videoFrames = f.videoPts.size();
        // The comparison is strict, so among equal largest steps the first one is kept.
        for (int i = 1; i < f.videoPts.size(); ++i) {
            const double step = f.videoPts.at(i) - f.videoPts.at(i - 1);
            if (step > f.largestStep.seconds)
                f.largestStep = {f.videoPts.at(i - 1), step};
        }
        // One frame interval is added for the last frame's showing time: 30 frames from 0 at 1/30
        // s give 0.9667 + 0.0333 − 0 = 1.0 s.
        if (!f.videoPts.isEmpty())
            f.pictureSeconds = f.videoPts.last() + f.frameInterval - f.videoPts.first();
    }

    if (haveAudio) {
        QVector<Packet> audio = packetsOf(path, QStringLiteral("a:0"));
        fillDurations(audio);
        f.audioPackets = audio.size();
        // The end is the latest packet end, not the last packet's end, in case an earlier packet
        // lasts longer.
        double end = -std::numeric_limits<double>::infinity();
        for (int i = 0; i < audio.size(); ++i) {
            const double packetEnd = audio.at(i).pts + audio.at(i).duration;
            // A packet at 1.0 lasting 0.0213 s ends at 1.0213; a next packet at 1.2 leaves a gap
            // of 0.1787 s, recorded only if longer than gapSeconds.
            if (i + 1 < audio.size() && audio.at(i + 1).pts - packetEnd > gapSeconds)
                f.soundGaps.append({packetEnd, audio.at(i + 1).pts - packetEnd});
            end = std::max(end, packetEnd);
        }
        // Runs from the first stamp to the latest end, so a leading offset is not counted.
        if (!audio.isEmpty())
            f.soundSeconds = end - audio.first().pts;
    }
    return f;
}

QVector<TimeStretch> RecordingAnalysis::frozenStretches(const QString &path, double minSeconds) {
    const RecordingFacts f = packets(path);
    // The picture ends one frame interval after the last stamp, so a freeze still open at the end
    // runs to there.
    const double end = f.videoPts.isEmpty() ? 0 : f.videoPts.last() + f.frameInterval;
    // The detector reports pieces as short as 0.05 s, and mergeTouching applies minSeconds
    // afterwards. Its reports are logged at info level, which ffmpeg writes to standard error.
    const Command::Result r =
        filterRun(path, QStringLiteral("v:0"), QStringLiteral("-vf"),
                  QStringLiteral("freezedetect=n=-50dB:d=%1").arg(FreezePieceSeconds),
                  QStringLiteral("info"));
    return mergeTouching(
        stretchesFromLog(r.err, QStringLiteral("freeze_start"), QStringLiteral("freeze_end"), end),
        minSeconds);
}

QVector<TimeStretch> RecordingAnalysis::silentStretches(const QString &path, double minSeconds) {
    const RecordingFacts f = packets(path);
    // Without sound there is nothing to scan, and end would be NaN.
    if (!f.hasSound())
        return {};
    const double end = f.audioStart + f.soundSeconds;
    // Here the detector's own duration is minSeconds, so its stretches need no merging.
    const Command::Result r = filterRun(
        path, QStringLiteral("a:0"), QStringLiteral("-af"),
        QStringLiteral("silencedetect=n=-50dB:d=%1").arg(minSeconds), QStringLiteral("info"));
    return stretchesFromLog(r.err, QStringLiteral("silence_start"), QStringLiteral("silence_end"),
                            end);
}

// Decodes the whole file and returns only the logged errors; the text is empty when there are
// none.
QString RecordingAnalysis::decodeErrors(const QString &path) {
    const Command::Result r =
        Command::run(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                      QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("null"),
                      QStringLiteral("-")},
                     DecodeTimeoutMs);
    return r.err.trimmed();
}

// Frozen stretches need video frames and silences need sound. The extra full decode runs only when
// limits.decode asks for it.
RecordingFacts RecordingAnalysis::analyse(const QString &path, const Limits &limits) {
    RecordingFacts f = packets(path, limits.gapSeconds);
    if (f.videoFrames > 0)
        f.frozen = frozenStretches(path, limits.frozenSeconds);
    if (f.hasSound())
        f.silences = silentStretches(path, limits.silenceSeconds);
    if (limits.decode)
        f.decodeErrors = decodeErrors(path);
    return f;
}

// signalstats gives each frame's average luma within the area. A flash is a rise of more than jump
// over the previous frame, at least 0.3 s after the last flash: YAVG 20, 20, 200 with jump 50
// marks the third frame, and a second rise 0.1 s later is dropped.
QVector<double> RecordingAnalysis::flashTimes(const QString &path, const QRect &area, double jump) {
    const QString key = QStringLiteral("lavfi.signalstats.YAVG");
    const Command::Result r = filterRun(
        path, QStringLiteral("v:0"), QStringLiteral("-vf"),
        cropFilter(area) + QStringLiteral("signalstats,metadata=mode=print:key=%1:file=-").arg(key),
        QStringLiteral("error"));
    QVector<double> out;
    const auto values = printedValues(r.out, key);
    for (int i = 1; i < values.size(); ++i)
        if (values.at(i).second - values.at(i - 1).second > jump &&
            (out.isEmpty() || values.at(i).first - out.last() >= QuietBeforeOnset))
            out.append(values.at(i).first);
    return out;
}

QVector<double> RecordingAnalysis::beepTimes(const QString &path, double aboveHz,
                                             double thresholdDb) {
    // Each 64-sample window has its RMS reset and printed. p=0 leaves the last short window
    // unpadded.
    const QString key = QStringLiteral("lavfi.astats.Overall.RMS_level");
    // Two second-order high-passes: 440 and 880 Hz tones fall below -45 dB.
    const QString filter =
        QStringLiteral("highpass=f=%1,highpass=f=%1,asetnsamples=n=64:p=0,"
                       "astats=metadata=1:reset=1,ametadata=mode=print:key=%2:file=-")
            .arg(aboveHz)
            .arg(key);
    const Command::Result r = filterRun(path, QStringLiteral("a:0"), QStringLiteral("-af"), filter,
                                        QStringLiteral("error"));
    QVector<double> out;
    double quietSince = NoValue;
    for (const auto &v : printedValues(r.out, key)) {
        // An onset needs at least 0.3 s below the threshold before it: quiet from 2.0 and loud at
        // 2.5 marks 2.5, while loud at 2.1 marks nothing. Sound loud from the start is never an
        // onset, because quietSince begins as NaN.
        if (v.second < thresholdDb) {
            if (std::isnan(quietSince))
                quietSince = v.first;
        } else {
            if (!std::isnan(quietSince) && v.first - quietSince >= QuietBeforeOnset)
                out.append(v.first);
            quietSince = NoValue;
        }
    }
    return out;
}

// For each beep, the offset to the nearest flash within the window, as beep minus flash, so a
// positive value means the sound comes later. With beep 5.10, flashes 5.0 and 5.25 and window 0.2,
// the result is 0.10. Beeps with no flash in reach are dropped, and on ties the first flash wins.
QVector<double> RecordingAnalysis::flashToBeep(const QVector<double> &flashes,
                                               const QVector<double> &beeps, double window) {
    QVector<double> out;
    for (double beep : beeps) {
        double best = NoValue;
        for (double flash : flashes)
            if (std::abs(beep - flash) <= window &&
                (std::isnan(best) || std::abs(beep - flash) < std::abs(best)))
                best = beep - flash;
        if (!std::isnan(best))
            out.append(best);
    }
    return out;
}

QVector<qint64> RecordingAnalysis::cellCodes(const QString &path, const QRect &strip, int cells) {
    QVector<qint64> out;
    // At most 62 cells, so every code stays positive in a qint64 and -1 can only mean an
    // unreadable frame.
    if (cells <= 0 || cells > 62 || strip.isEmpty())
        return out;
    // Each cell averaged into one grey pixel: one row of `cells` bytes a frame.
    QProcess p;
    // passthrough keeps one output row per decoded frame, with none duplicated or dropped. Area
    // scaling averages each cell into one 8-bit grey byte.
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
             QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v:0"),
             QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-vf"),
             cropFilter(strip) + QStringLiteral("scale=%1:1:flags=area,format=gray").arg(cells),
             QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
    // On timeout the process is killed and reaped, and no codes are returned.
    if (!p.waitForFinished(DecodeTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return out;
    }
    const QByteArray raw = p.readAllStandardOutput();
    // Trailing bytes short of a whole row are ignored.
    for (int frame = 0; frame + cells <= raw.size(); frame += cells) {
        qint64 code = 0;
        for (int c = 0; c < cells; ++c) {
            const int grey = quint8(raw.at(frame + c));
            // A grey between 80 and 170 can't be read as either light or dark, so the whole frame
            // becomes -1. The leftmost cell is the most significant bit: greys 200, 10, 255 give
            // 101, which is 5.
            if (grey > 80 && grey < 170) {
                code = -1;
                break;
            }
            code = code * 2 + (grey >= 170 ? 1 : 0);
        }
        out.append(code);
    }
    return out;
}
