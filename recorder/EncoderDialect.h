#pragma once

#include <QString>

#include "recorder/MicrophoneSearch.h"
#include "recorder/RecordingOptions.h"

struct QualityPreset;

// The encoder's command-line language on one platform. The Windows dialect
// emits the gdigrab/dshow text of the original product; the Linux dialect the
// x11grab/pulse equivalent. Everything here is pure text work: no process runs.
class EncoderDialect {
public:
    virtual ~EncoderDialect() = default;

    // Program part of every command, already quoted for the command splitting.
    virtual QString program() const = 0;
    // Wraps one argument so the command splitting keeps it whole.
    virtual QString quote(const QString &argument) const;
    // Whole command of one segment; quotedOutputPath is already quote()d.
    virtual QString recordCommand(const RecordingOptions &options,
                                  const QString &quotedOutputPath) const = 0;
    // The " -vf ..." fragment of the watermark, possibly empty.
    virtual QString watermarkFilter(const WatermarkSettings *watermark) const = 0;
    // Stream-copy join of the segments named in listFile into outputFile.
    virtual QString concatCommand(const QString &listFile, const QString &outputFile) const;
    // Short command that prints the audio capture devices.
    virtual QString listDevicesCommand() const = 0;
    // Reads a device listing for the microphone.
    virtual MicrophoneSearch parseMicrophone(const QString &listing) const = 0;

    // The dialect of the platform this program was built for.
    static const EncoderDialect &native();

    // Wraps an argument in double quotes for QProcess's command splitting; a
    // literal double quote becomes three.
    static QString commandQuote(const QString &argument);
    // A filter option value (drawtext's text, a font file) written so that the
    // command splitting, the filter graph parser, the option parser and, for
    // text, drawtext's own %{...} expansion all give back exactly `value`.
    // Values without special characters keep the plain form 'value'. The
    // result is meant for the inside of a double-quoted -vf argument.
    static QString filterValue(const QString &value, bool drawtextText);

protected:
    // The loopback device system sound is recorded from.
    static const QString &loopbackDevice();
    // The font file the text watermark is drawn with.
    static const QString &fontFileName();
    // The sound inputs of the audio mode, each written through inputTemplate
    // (%1 = device); audio tells whether the command records any sound.
    static QString audioInputs(const RecordingOptions &options, const QString &inputTemplate,
                               bool &audio);
    // Bit rate, codecs and, with sound, its rate options, after the grab input.
    static QString encodeOptions(const QualityPreset &preset, bool audio);
    // The " -vf ..." fragment shared by the dialects; fontFile is the font as
    // the encoder should open it, pictureValue the picture as written after
    // "movie=" (already in the filter syntax); lastFilter, when given, is
    // applied to the watermarked picture last. Empty without a watermark.
    static QString watermarkFragment(const WatermarkSettings *watermark, const QString &fontFile,
                                     const QString &pictureValue,
                                     const QString &lastFilter = QString());
};
