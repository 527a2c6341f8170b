/*
 * Provides the shared text work of the encoder dialects: picking the platform's dialect, quoting
 * command arguments and filter values, and building the audio-input, encode-option and watermark
 * fragments that the platform dialects splice into one command line. No process runs here. A
 * watermark value crosses several parsers (command splitting, filter graph, option parser and, for
 * text, drawtext itself). filterValue() adds one escaping level per parser, innermost first, so
 * each parser undoes exactly its own level.
 */
#include "recorder/EncoderDialect.h"

#include "platform/AudioLoopback.h"

#include "recorder/LinuxDialect.h"
#include "recorder/QualityPreset.h"
#include "recorder/WatermarkSettings.h"
#include "recorder/WindowsDialect.h"

namespace {
// Characters that mean something to one of the parsing levels the watermark
// text goes through on its way into drawtext.
bool needsEscaping(const QString &value) {
    // Any of these characters, or a space at either end, sends a value to the escaped form; all
    // other values keep the plain 'value' form.
    static const QString special = QStringLiteral("'\\%:,;[]\"");
    for (QChar c : value)
        if (special.contains(c))
            return true;
    return !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
}

// One level of ffmpeg's quoting: inside '...' everything is literal, and a
// quote is written by closing, escaping and reopening it.
QString singleQuoted(QString value) {
    // Example: it's becomes 'it'\''s'.
    value.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

QString picturePosition(int pos) {
    // Fixed offsets of 128 pixels from the side and 72 from the top or bottom; an unknown position
    // gives an empty string.
    switch (pos) {
    case WatermarkSettings::TopRight:
        return QStringLiteral("main_w-overlay_w-128:72");
    case WatermarkSettings::TopLeft:
        return QStringLiteral("128:72");
    case WatermarkSettings::BottomRight:
        return QStringLiteral("main_w-overlay_w-128:main_h-overlay_h-72");
    case WatermarkSettings::BottomLeft:
        return QStringLiteral("128:main_h-overlay_h-72");
    default:
        return QString();
    }
}

QString textPosition(int pos) {
    switch (pos) {
    case WatermarkSettings::TopRight:
        return QStringLiteral("x=(w-text_w)-128:y=72");
    case WatermarkSettings::TopLeft:
        return QStringLiteral("x=128:y=72");
    case WatermarkSettings::BottomRight:
        return QStringLiteral("x=(w-text_w)-128:y=(h-text_h)-72");
    case WatermarkSettings::BottomLeft:
        return QStringLiteral("x=128:y=(h-text_h)-72");
    default:
        return QString();
    }
}

QString textColour(int colour) {
    const char *name = nullptr;
    switch (colour) {
    case WatermarkSettings::Black:
        name = "black";
        break;
    case WatermarkSettings::White:
        name = "white";
        break;
    case WatermarkSettings::Red:
        name = "red";
        break;
    case WatermarkSettings::Yellow:
        name = "yellow";
        break;
    case WatermarkSettings::Green:
        name = "green";
        break;
    default:
        return QString();
    }
    // The @0.5 suffix draws the text at half opacity; an unknown colour returns an empty string
    // above.
    return QStringLiteral("fontcolor=%1@0.5").arg(QLatin1String(name));
}
} // namespace

// A function-local static, built on the first call and shared for the life of the process; which
// class it is gets fixed at compile time.
const EncoderDialect &EncoderDialect::native() {
#ifdef Q_OS_WIN
    static const WindowsDialect dialect;
#else
    static const LinuxDialect dialect;
#endif
    return dialect;
}

QString EncoderDialect::commandQuote(const QString &argument) {
    QString inner = argument;
    // Example: a"b becomes "a"""b".
    inner.replace(QLatin1Char('"'), QLatin1String("\"\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString EncoderDialect::filterValue(const QString &value, bool drawtextText) {
    // Example: logo becomes 'logo'.
    if (!needsEscaping(value))
        return QLatin1Char('\'') + value + QLatin1Char('\'');
    QString text = value;
    if (drawtextText) {
        // drawtext itself: a backslash takes the next character literally,
        // a bare % would start an expansion and fail.
        text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        // Example: 50% reaches drawtext as 50\%, so it is not read as the start of an expansion.
        text.replace(QLatin1Char('%'), QLatin1String("\\%"));
    }
    // The option parser (key=value:key=value), then the filter graph parser
    // which strips one level of quotes before the options are read.
    QString quoted = singleQuoted(singleQuoted(text));
    // Finally the command splitting: this sits inside a "..." argument.
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\"\""));
    return quoted;
}

QString EncoderDialect::quote(const QString &argument) const {
    return commandQuote(argument);
}

QString EncoderDialect::concatCommand(const QString &listFile, const QString &outputFile) const {
    // -safe 0 lets the list name files by any path, and -c copy joins the streams without
    // re-encoding them.
    return program() + QStringLiteral(" -y -f concat -safe 0 -i ") + quote(listFile) +
           QStringLiteral(" -c copy ") + quote(outputFile);
}

const QString &EncoderDialect::loopbackDevice() {
    // Asked of AudioLoopback only on the first call and kept from then on.
    static const QString device = AudioLoopback::deviceName();
    return device;
}

const QString &EncoderDialect::fontFileName() {
    static const QString font = QStringLiteral("font.otf");
    return font;
}

QString EncoderDialect::audioInputs(const RecordingOptions &options, const QString &inputTemplate,
                                    bool &audio) {
    static const QString amixFilter =
        QStringLiteral(" -filter_complex amix=inputs=2:duration=first:dropout_transition=2");
    // A device name of one character or none counts as no microphone.
    const bool haveMicrophone = options.microphoneDevice.size() > 1;
    QString inputs;
    audio = false;
    switch (options.audioMode) {
    case AudioMode::System:
        inputs += inputTemplate.arg(loopbackDevice());
        audio = true;
        break;
    case AudioMode::Microphone:
        if (haveMicrophone) {
            inputs += inputTemplate.arg(options.microphoneDevice);
            audio = true;
        }
        break;
    // System sound is always an input here. The microphone is added only when it exists, and then
    // amix merges the two inputs into one track whose length follows the first input, the
    // loopback.
    case AudioMode::Both:
        inputs += inputTemplate.arg(loopbackDevice());
        audio = true;
        if (haveMicrophone)
            inputs += inputTemplate.arg(options.microphoneDevice) + amixFilter;
        break;
    case AudioMode::None:
        break;
    }
    return inputs;
}

QString EncoderDialect::encodeOptions(const QualityPreset &preset, bool audio) {
    // The video bit rate comes from the preset; x264 runs at its fastest preset, with yuv420p
    // pixels.
    QString options = QStringLiteral(" -b:v ") + preset.videoBitRateText();
    options += QStringLiteral(" -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    // The sound options are added only when audioInputs() found an input, which the caller passes
    // on as audio.
    if (audio) {
        options += QStringLiteral(" -ar ") + preset.sampleRateText() + QStringLiteral(" -ab ") +
                   preset.audioBitRateText() + QStringLiteral(" -c:a aac");
    }
    return options;
}

QString EncoderDialect::watermarkFragment(const WatermarkSettings *watermark,
                                          const QString &fontFile, const QString &pictureValue,
                                          const QString &lastFilter) {
    if (!watermark)
        return QString();
    // movie= loads the picture as a second source labelled [watermark], and overlay places it over
    // the [in] frames; lastFilter follows the overlay in the same chain.
    if (watermark->mode == WatermarkSettings::PictureWatermark) {
        QString overlay = QStringLiteral("overlay=") + picturePosition(watermark->posPic);
        if (!lastFilter.isEmpty())
            overlay += QStringLiteral(", ") + lastFilter;
        // Example: a picture at TopLeft with no lastFilter gives -vf "movie=<picture> [watermark];
        // [in][watermark] overlay=128:72 [out]".
        return QStringLiteral(" -vf \"%1 [watermark]; [in][watermark] %2 [out]\"")
            .arg(QStringLiteral("movie=") + pictureValue, overlay);
    }
    if (watermark->mode == WatermarkSettings::TextWatermark) {
        // The font file passes only the filter-graph and option levels, while the text also gets
        // drawtext's own escaping.
        const QString filter =
            QStringLiteral("drawtext=fontfile=%1:text=%2:%3:fontsize=%4:%5")
                .arg(filterValue(fontFile, false), filterValue(watermark->text, true),
                     textPosition(watermark->posText), QString::number(watermark->fontSize),
                     textColour(watermark->fontColor));
        if (!lastFilter.isEmpty())
            return QStringLiteral(" -vf \"") + filter + QStringLiteral(", ") + lastFilter +
                   QLatin1Char('"');
        return QStringLiteral(" -vf \"") + filter + QStringLiteral(" \"");
    }
    // Any other mode adds no filter.
    return QString();
}
