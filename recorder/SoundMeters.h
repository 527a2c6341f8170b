#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>
#include <memory>
#include <vector>

#include "recorder/LevelWatch.h"
#include "recorder/RecordingOptions.h"

class SoundLevel;

// A source a recording takes its sound from.
enum class SoundSource { System, Microphone };

// What the bar shows of one source.
struct SoundMeterReading {
    SoundSource source = SoundSource::System;
    double fraction = 0; // of the level line that is lit
    bool silent = false; // the microphone has said nothing for too long
};

// The live levels of the sources a recording records, read from the sound
// server beside the encoder (whose command stays as it is). The microphone's
// silence while recording is noticed; the system sound is often silent on
// purpose and only shows its level.
class SoundMeters : public QObject {
    Q_OBJECT
public:
    explicit SoundMeters(QObject *parent = nullptr);
    ~SoundMeters() override;

    // The source's server name from the microphone as the recording command
    // names it (quoted when it holds blanks or quotes).
    static QString bareSourceName(const QString &commandDevice);

    // Starts reading the sources the mode records: the loopback source for
    // system sound, the microphone (as the command names it; one character
    // or none is no microphone).
    void open(AudioMode mode, const QString &microphoneCommandDevice);
    void close();
    bool isOpen() const { return !meters.empty(); }
    // Silence counts only while the encoder records; each recording stretch
    // counts afresh.
    void setRecording(bool recording);
    void setSilenceThreshold(int milliseconds);

    // One per source read, system sound first.
    QVector<SoundMeterReading> readings() const;

signals:
    // A level line or the silence notice shows something else now.
    void changed();

private:
    struct Meter;
    void onLost(Meter &meter);
    // Takes the peaks that came since the last time, and tells the bar when
    // a line or the notice changed.
    void takePeaks();
    void openMeter(SoundSource source, const QString &name);
    qint64 now() const { return clock.elapsed(); }

    std::vector<std::unique_ptr<Meter>> meters;
    bool recording = false;
    int silenceMs = LevelWatch::DefaultSilenceMs;
    QTimer refresh; // while sources are read
    QElapsedTimer clock;
};
