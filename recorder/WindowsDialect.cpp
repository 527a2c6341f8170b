#include "WindowsDialect.h"

#include "QualityPreset.h"

namespace {
const QString LoopbackDevice = QStringLiteral("virtual-audio-capturer");
const QString AmixFilter =
    QStringLiteral(" -filter_complex amix=inputs=2:duration=first:dropout_transition=2");
constexpr int AlternativeNameReach = 128;
} // namespace

QString WindowsDialect::program() const {
    return QStringLiteral("ffmpeg.exe");
}

QString WindowsDialect::quote(const QString &argument) const {
    return commandQuote(argument);
}

QString WindowsDialect::recordCommand(const RecordingOptions &options,
                                      const QString &quotedOutputPath) const {
    const QualityPreset preset = QualityPreset::forIndex(options.quality);
    const QString dshowInput = QStringLiteral(" -f dshow -i audio=%1");
    const bool haveMicrophone = options.microphoneDevice.size() > 1;

    QString cmd = program() + QStringLiteral(" -y");
    bool audio = false;
    switch (options.audioMode) {
    case 0:
        cmd += dshowInput.arg(LoopbackDevice);
        audio = true;
        break;
    case 1:
        if (haveMicrophone) {
            cmd += dshowInput.arg(options.microphoneDevice);
            audio = true;
        }
        break;
    case 2:
        cmd += dshowInput.arg(LoopbackDevice);
        audio = true;
        if (haveMicrophone)
            cmd += dshowInput.arg(options.microphoneDevice) + AmixFilter;
        break;
    default:
        break;
    }

    cmd += QStringLiteral(" -f gdigrab");
    const QRect &r = options.region;
    if (!r.isEmpty()) {
        cmd += QStringLiteral(" -offset_x %1 -offset_y %2 -video_size %3x%4")
                   .arg(r.x())
                   .arg(r.y())
                   .arg(r.width())
                   .arg(r.height());
    }
    cmd += QStringLiteral(" -draw_mouse 1 -i desktop");
    cmd += QStringLiteral(" -framerate %1 -r %1").arg(preset.frameRateText());
    cmd += QStringLiteral(" -b:v ") + preset.videoBitRateText();
    cmd += QStringLiteral(" -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    if (audio) {
        cmd += QStringLiteral(" -ar ") + preset.sampleRateText() + QStringLiteral(" -ab ") +
               preset.audioBitRateText() + QStringLiteral(" -c:a aac");
    }
    cmd += watermarkFilter(options.watermark);
    cmd += QLatin1Char(' ') + quotedOutputPath;
    return cmd;
}

QString WindowsDialect::watermarkFilter(const WatermarkSettings *watermark) const {
    return watermarkFragment(watermark, QStringLiteral("font.otf"));
}

QString WindowsDialect::concatCommand(const QString &listFile, const QString &outputFile) const {
    return program() + QStringLiteral(" -y -f concat -safe 0 -i ") + quote(listFile) +
           QStringLiteral(" -c copy ") + quote(outputFile);
}

QString WindowsDialect::listDevicesCommand() const {
    return program() + QStringLiteral(" -list_devices true -f dshow -i dummy");
}

int WindowsDialect::parseMicrophone(const QString &listing, QString &microphoneDevice) const {
    if (listing.isEmpty())
        return -11;
    const int heading = listing.indexOf(QLatin1String("DirectShow audio devices"));
    if (heading < 0)
        return 0;
    const int q1 = listing.indexOf(QLatin1Char('"'), heading);
    if (q1 < 0)
        return 0;
    const int q2 = listing.indexOf(QLatin1Char('"'), q1 + 1);
    if (q2 < 0)
        return 0;
    const QString name = listing.mid(q1, q2 - q1 + 1);
    const int alternative = listing.indexOf(QLatin1String("Alternative name"), q2);
    if (alternative > 0 && alternative - q2 < AlternativeNameReach &&
        name.mid(1, name.size() - 2) != LoopbackDevice)
        microphoneDevice = name;
    return 0;
}
