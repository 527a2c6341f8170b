#include "recorder/LinuxDialect.h"

#include "platform/FontFile.h"
#include "recorder/QualityPreset.h"
#include "recorder/WatermarkFiles.h"
#include "recorder/WatermarkSettings.h"
#include "recorder/WatermarkTextFit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>

namespace {
// Live inputs need room: x11grab's default queue of 8 blocks and freezes
// the picture while the sound input starts.
const QString LiveQueue = QStringLiteral(" -thread_queue_size 1024");
// The sound inputs are placed on the picture's clock: both grabbers stamp
// with the wall clock, and -isync moves each sound input by the difference
// between its start and the picture's. The file's zero is then the first
// picture frame; -copyts instead would start the file at the earlier sound
// and hold the first frame over the gap, a frozen start in every segment.
const QString VideoInputMark = QStringLiteral("@VIDEO@");
// Sound from before the first frame (the sound server opens first) is cut
// off, and 1024 samples more: the AAC encoder's priming then ends exactly at
// the first frame, so both streams start at zero in the file. Holes in the
// sound (a stalled server) are filled with silence to stay in step.
const QString SoundTiming = QStringLiteral("aresample=async=1:first_pts=1024");
// Converting the screen's colours and coding the sound cost most of the
// encoder's time after the picture itself; these choices keep the format,
// rate and bit rate and save about a sixth of the CPU.
const QString LeanEncoding = QStringLiteral(" -sws_flags bilinear+full_chroma_inp -aac_coder fast");
// x264 shares each frame among its threads (slices) instead of coding
// several frames at once: frame threads hold two or three frames back, and
// ffmpeg then reads the sound that far behind the picture, so at every stop
// the last ~90 ms of sound were still queued and lost. Same CPU, same rate.
const QString PromptEncoding = QStringLiteral(" -x264-params sliced-threads=1");
// A killed encoder must leave a playable file: fragmented MP4 (about one
// fragment a second) and every packet written through at once.
const QString FragmentedMp4 =
    QStringLiteral(" -movflags +frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000");
const QString FlushPackets = QStringLiteral(" -flush_packets 1");

QString &programOverride() {
    static QString path;
    return path;
}

// Quotes only what the command splitting would otherwise break apart.
QString quoteIfNeeded(const QString &argument) {
    for (QChar c : argument)
        if (c.isSpace() || c == QLatin1Char('"'))
            return EncoderDialect::commandQuote(argument);
    return argument;
}

bool isFlv(const QString &quotedOutputPath) {
    QString path = quotedOutputPath;
    while (path.endsWith(QLatin1Char('"')))
        path.chop(1);
    return path.endsWith(QLatin1String(".flv"), Qt::CaseInsensitive);
}
} // namespace

void LinuxDialect::setProgramOverride(const QString &path) {
    programOverride() = path;
}

QString LinuxDialect::programPath() {
    if (!programOverride().isEmpty())
        return programOverride();
    if (QCoreApplication::instance()) {
        const QFileInfo beside(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ffmpeg")));
        if (beside.isFile() && beside.isExecutable())
            return beside.absoluteFilePath();
    }
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return onPath.isEmpty() ? QStringLiteral("ffmpeg") : onPath;
}

QString LinuxDialect::program() const {
    return quoteIfNeeded(programPath());
}

QRect LinuxDialect::deviceRegion(const QRect &logical, double devicePixelRatio) {
    if (logical.isEmpty())
        return QRect();
    if (devicePixelRatio <= 0)
        devicePixelRatio = 1.0;
    const int x = int(std::lround(logical.x() * devicePixelRatio));
    const int y = int(std::lround(logical.y() * devicePixelRatio));
    // Round sizes down so the grab never reaches past the screen edge.
    int w = int(std::floor(logical.width() * devicePixelRatio + 1e-9));
    int h = int(std::floor(logical.height() * devicePixelRatio + 1e-9));
    w -= w & 1;
    h -= h & 1;
    return QRect(x, y, w, h);
}

QString LinuxDialect::x11Grab(const RecordingOptions &options, const QualityPreset &preset) {
    const QRect grab = deviceRegion(options.region, options.devicePixelRatio);
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        display = QStringLiteral(":0");
    // -framerate is an input option: after -i x11grab ignores it.
    // A small probe: the grab's format is known up front, and probing the
    // default 5 MB of raw frames delays a small region's start by a second.
    QString cmd = LiveQueue + QStringLiteral(" -probesize 32 -f x11grab -framerate ") +
                  preset.frameRateText();
    cmd += QStringLiteral(" -video_size %1x%2").arg(grab.width()).arg(grab.height());
    cmd += QStringLiteral(" -draw_mouse 1 -i ");
    cmd += quoteIfNeeded(display + QStringLiteral("+%1,%2").arg(grab.x()).arg(grab.y()));
    return cmd;
}

QString LinuxDialect::rawVideoInput(const RawVideoInput &input) {
    // Stamped with the wall clock as each frame is read, like x11grab's
    // frames: the sound inputs are placed on the picture's clock by -isync,
    // which needs both on the same clock. The frames come at the written
    // rate, so their stamps follow it; the output's -r evens the rest.
    return LiveQueue + QStringLiteral(" -probesize 32 -use_wallclock_as_timestamps 1") +
           QStringLiteral(" -f rawvideo -pix_fmt yuv420p -video_size %1x%2 -framerate %3 -i ")
               .arg(input.size.width())
               .arg(input.size.height())
               .arg(QString::number(input.fps, 'g', 6)) +
           quoteIfNeeded(input.path);
}

QString LinuxDialect::recordCommand(const RecordingOptions &options,
                                    const QString &quotedOutputPath) const {
    // x11grab without a size grabs the whole screen, the bar and whatever
    // else is on it: a picture the encoder cannot take gives no command.
    const QSize picture = options.rawVideo.path.isEmpty()
                              ? deviceRegion(options.region, options.devicePixelRatio).size()
                              : options.rawVideo.size;
    if (!encodable(picture))
        return QString();
    const QualityPreset preset = QualityPreset::forIndex(options.quality);
    bool audio = false;
    // The server delivers the preset's rate itself, so the only resampling
    // is the timing one below. Sound comes in 10 ms pieces: a stop waits for
    // each sound input's next piece, and the default 50 ms doubled the time
    // from the stop click to a finished segment.
    const int fragmentBytes = preset.sampleRateText().toInt() * 4 / 100; // 16-bit stereo
    QString inputs = audioInputs(
        options,
        LiveQueue + QStringLiteral(" -isync ") + VideoInputMark +
            QStringLiteral(" -f pulse -sample_rate ") + preset.sampleRateText() +
            QStringLiteral(" -fragment_size %1").arg(fragmentBytes) + QStringLiteral(" -i %1"),
        audio);
    // The picture is the input after every sound input.
    inputs.replace(VideoInputMark, QString::number(inputs.count(QStringLiteral(" -f pulse "))));
    // The mixer adds its inputs sample by sample from wherever each one
    // starts and ignores their stamps: a microphone that opened 17 ms after
    // the system sound was heard 17 ms early, and a hole in one source
    // shifted it for the rest of the segment. Each source is first placed on
    // the picture's clock on its own.
    const bool mixed = inputs.contains(QStringLiteral(" -filter_complex "));
    inputs.replace(
        QStringLiteral(" -filter_complex amix="),
        QStringLiteral(" -filter_complex [0:a]%1[s0];[1:a]%1[s1];[s0][s1]amix=").arg(SoundTiming));
    QString cmd = program() + QStringLiteral(" -y") + inputs;

    if (!options.rawVideo.path.isEmpty())
        cmd += rawVideoInput(options.rawVideo);
    else
        cmd += x11Grab(options, preset);

    // Constant rate in every container: FLV would otherwise keep a late
    // frame's gap as a jump in the picture instead of repeating the frame.
    // The frames are already put on that rate by pictureFilter, so this
    // only fixes the stream's rate.
    cmd += QStringLiteral(" -r ") + preset.frameRateText() + QStringLiteral(" -fps_mode cfr");
    cmd += encodeOptions(preset, audio);
    cmd += LeanEncoding + PromptEncoding;
    if (audio && !mixed)
        cmd += QStringLiteral(" -af ") + SoundTiming;
    const QSize frame = options.rawVideo.path.isEmpty()
                            ? deviceRegion(options.region, options.devicePixelRatio).size()
                            : options.rawVideo.size;
    cmd += pictureFilter(options.watermark, preset, frame);
    if (!isFlv(quotedOutputPath))
        cmd += FragmentedMp4;
    cmd += FlushPackets;
    cmd += QLatin1Char(' ') + quotedOutputPath;
    return cmd;
}

QString LinuxDialect::watermarkFilter(const WatermarkSettings *watermark) const {
    // Both files by absolute path: the working directory is the launcher's
    // choice ($HOME from a menu), not the program's.
    return watermarkFragment(watermark, WatermarkFiles::fontPath(),
                             filterValue(WatermarkFiles::picturePath(), false));
}

QString LinuxDialect::pictureFilter(const WatermarkSettings *watermark, const QualityPreset &preset,
                                    const QSize &frame) {
    // A text wider than the frame ran off its edge: drawn smaller, or on
    // several lines, measured with the font drawtext uses.
    WatermarkSettings fitted;
    if (watermark && watermark->mode == WatermarkSettings::TextWatermark) {
        const FontFile font(WatermarkFiles::fontPath());
        if (font.isValid()) {
            const WatermarkTextFit::Fit fit = WatermarkTextFit::fit(
                watermark->text, watermark->fontSize, frame,
                [&font](const QString &line, int size) { return font.textWidth(line, size); },
                [&font](int size) { return font.lineHeight(size); });
            fitted = *watermark;
            fitted.text = fit.text;
            fitted.fontSize = fit.fontSize;
            watermark = &fitted;
        }
    }
    // Each frame goes to the slot its own stamp is nearest to. The encoder's
    // rate conversion alone repeats the first frame over the stall between it
    // and the next (the encoder starts up in between) and then, instead of
    // dropping the frames grabbed back to back to catch up, pushes them into
    // the following slots: on a busy machine the whole segment's picture then
    // ran one or two frames (33-67 ms) behind its sound.
    const QString toRate = QStringLiteral("fps=") + preset.frameRateText();
    // A picture imported for the whole desktop covered a smaller region: it
    // is scaled to the room the frame leaves beside its corner.
    QString picture = filterValue(WatermarkFiles::picturePath(), false);
    if (watermark && watermark->mode == WatermarkSettings::PictureWatermark) {
        const QSize stored = WatermarkFiles::pngSize(WatermarkFiles::picturePath());
        const QSize fittedPicture = WatermarkFiles::fittedPictureSize(stored, frame);
        if (fittedPicture != stored)
            picture += QStringLiteral(",scale=") + QString::number(fittedPicture.width()) +
                       QLatin1Char(':') + QString::number(fittedPicture.height());
    }
    const QString marked =
        watermarkFragment(watermark, WatermarkFiles::fontPath(), picture, toRate);
    return marked.isEmpty() ? QStringLiteral(" -vf ") + toRate : marked;
}

QString LinuxDialect::listDevicesCommand() const {
    return program() + QStringLiteral(" -hide_banner -sources pulse");
}

MicrophoneSearch LinuxDialect::parseMicrophone(const QString &listing) const {
    MicrophoneSearch search;
    if (listing.isEmpty())
        return search;
    search.listed = true;
    // Still a listing (the encoder ran) when the pulse input could not list
    // anything: "Cannot list sources: " and why. It cannot connect when no
    // server answers (its external library failed); a server without any
    // source has no default one either, which it reports as another error.
    search.soundServer = !listing.contains(
        QLatin1String("Cannot list sources: Generic error in an external library"));
    // "* name [description] (none)"; the star marks the default source.
    static const QRegularExpression line(QStringLiteral("^\\s*(\\*?)\\s*(\\S.*?) \\[(.*)\\]"));
    QString first;
    QString chosen;
    for (const QString &text : listing.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        const QString name = m.captured(2);
        const bool monitor = name.endsWith(QLatin1String(".monitor")) ||
                             m.captured(3).startsWith(QLatin1String("Monitor of"));
        if (name == loopbackDevice())
            search.systemSoundSource = true;
        if (monitor || name == loopbackDevice())
            continue;
        if (first.isEmpty())
            first = name;
        if (!m.captured(1).isEmpty())
            chosen = name;
    }
    if (chosen.isEmpty())
        chosen = first;
    if (!chosen.isEmpty())
        search.device = quoteIfNeeded(chosen);
    return search;
}
