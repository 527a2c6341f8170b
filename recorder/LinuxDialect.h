#pragma once

#include "recorder/EncoderDialect.h"

// The recording command for X11 and PulseAudio: x11grab for the screen (or,
// on Wayland, the raw frames the program passes on), the pulse input for
// sound, and an output that survives a killed encoder.
class LinuxDialect : public EncoderDialect {
public:
    QString program() const override;
    QString recordCommand(const RecordingOptions &options,
                          const QString &quotedOutputPath) const override;
    QString watermarkFilter(const WatermarkSettings *watermark) const override;
    QString listDevicesCommand() const override;
    // Reads "ffmpeg -sources pulse": the default source unless it is a
    // monitor or the loopback device, else the first source that is neither;
    // also whether the loopback device is listed and a sound server answered.
    MicrophoneSearch parseMicrophone(const QString &listing) const override;

    // The grab rectangle in device pixels, even-sized; empty: nothing to grab.
    static QRect deviceRegion(const QRect &logical, double devicePixelRatio);
    // libx264 codes yuv420p, one colour sample for each 2 x 2 pixels: it
    // takes even sides of at least this many device pixels.
    static constexpr int SmallestSide = 2;
    static bool encodable(const QSize &device) {
        return device.width() >= SmallestSide && device.height() >= SmallestSide;
    }
    // The encoder every command starts; tests point it at a stand-in.
    // An empty path restores the lookup (program folder, then PATH).
    static void setProgramOverride(const QString &path);
    static QString programPath();

private:
    // The picture input: the X display grabbed, or the frames the program writes.
    static QString x11Grab(const RecordingOptions &options, const QualityPreset &preset);
    static QString rawVideoInput(const RawVideoInput &input);
    // The picture's filters: the watermark, then the output's frame rate.
    // frame: the recorded picture's size, which a long text is fitted into.
    static QString pictureFilter(const WatermarkSettings *watermark, const QualityPreset &preset,
                                 const QSize &frame);
};
