/*
 * Builds the Windows command lines for the encoder. recordCommand puts the sound inputs first,
 * then a gdigrab desktop grab cropped to the region, the preset's frame rate, the encoding
 * options, the watermark filter and the quoted output path. parseMicrophone reads the text that
 * listDevicesCommand produces and picks at most one microphone from it.
 */
#include "recorder/WindowsDialect.h"

#include "recorder/QualityPreset.h"

namespace {
// How many characters after a device's closing quote its "Alternative name" line may start and
// still count as that device's.
constexpr int AlternativeNameReach = 128;
} // namespace

QString WindowsDialect::program() const {
    return QStringLiteral("ffmpeg.exe");
}

QString WindowsDialect::recordCommand(const RecordingOptions &options,
                                      const QString &quotedOutputPath) const {
    const QualityPreset preset = QualityPreset::forIndex(options.quality);
    bool audio = false;
    QString cmd = program() + QStringLiteral(" -y") +
                  audioInputs(options, QStringLiteral(" -f dshow -i audio=%1"), audio);

    cmd += QStringLiteral(" -f gdigrab");
    const QRect &r = options.region;
    // An empty region leaves out offset and size, so gdigrab takes the whole desktop.
    if (!r.isEmpty()) {
        cmd += QStringLiteral(" -offset_x %1 -offset_y %2 -video_size %3x%4")
                   .arg(r.x())
                   .arg(r.y())
                   .arg(r.width())
                   .arg(r.height());
    }
    cmd += QStringLiteral(" -draw_mouse 1 -i desktop");
    cmd += QStringLiteral(" -framerate %1 -r %1").arg(preset.frameRateText());
    cmd += encodeOptions(preset, audio);
    cmd += watermarkFilter(options.watermark);
    cmd += QLatin1Char(' ') + quotedOutputPath;
    return cmd;
}

QString WindowsDialect::watermarkFilter(const WatermarkSettings *watermark) const {
    return watermarkFragment(watermark, fontFileName(), QStringLiteral("water.png"));
}

QString WindowsDialect::listDevicesCommand() const {
    return program() + QStringLiteral(" -list_devices true -f dshow -i dummy");
}

MicrophoneSearch WindowsDialect::parseMicrophone(const QString &listing) const {
    MicrophoneSearch search;
    // An empty listing leaves listed false: nothing was listed at all.
    if (listing.isEmpty())
        return search;
    search.listed = true;
    // The loopback device counts only when its name appears in quotes as a whole name.
    search.systemSoundSource =
        listing.contains(QLatin1Char('"') + loopbackDevice() + QLatin1Char('"'));
    const int heading = listing.indexOf(QLatin1String("DirectShow audio devices"));
    if (heading < 0)
        return search;
    const int q1 = listing.indexOf(QLatin1Char('"'), heading);
    if (q1 < 0)
        return search;
    const int q2 = listing.indexOf(QLatin1Char('"'), q1 + 1);
    if (q2 < 0)
        return search;
    // name keeps both quotes. For example, q1 = 10 and q2 = 18 give mid(10, 9), nine characters;
    // the check below drops the quotes to compare the name with the loopback device.
    const QString name = listing.mid(q1, q2 - q1 + 1);
    const int alternative = listing.indexOf(QLatin1String("Alternative name"), q2);
    // Only the first quoted name after the heading is tried. If no "Alternative name" follows
    // within the reach, or that name is the loopback device, device stays unset.
    if (alternative > 0 && alternative - q2 < AlternativeNameReach &&
        name.mid(1, name.size() - 2) != loopbackDevice())
        search.device = name;
    return search;
}
