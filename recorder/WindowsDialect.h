#pragma once

#include "recorder/EncoderDialect.h"

// The original product's command language: ffmpeg.exe with gdigrab for the
// screen and dshow for sound, found through the Windows launcher's search.
class WindowsDialect : public EncoderDialect {
public:
    QString program() const override;
    QString recordCommand(const RecordingOptions &options,
                          const QString &quotedOutputPath) const override;
    QString watermarkFilter(const WatermarkSettings *watermark) const override;
    QString listDevicesCommand() const override;
    // Takes the first DirectShow audio device as the microphone when its
    // "Alternative name" line follows it and it is not the loopback device.
    MicrophoneSearch parseMicrophone(const QString &listing) const override;
};
