#pragma once

#include <QRect>
#include <QString>
#include <QVector>

// How faithfully a media file holds what was on screen and in the speakers,
// read with ffprobe and ffmpeg (child processes). All times are in seconds on
// the file's own timeline (presentation stamps as ffprobe prints them).

// A stretch of time: frozen picture, silent or missing sound.
struct TimeStretch {
    double start = 0;
    double seconds = 0;
};

// The gap between one video frame and the next.
struct FrameStep {
    double at = 0;      // stamp of the frame before the step
    double seconds = 0; // stamp difference to the next frame
};

struct RecordingFacts {
    bool readable = false;     // ffprobe found a video or an audio stream
    int videoFrames = 0;       // video packets, discarded ones left out
    QVector<double> videoPts;  // their stamps, ascending
    double frameInterval = 0;  // nominal, from the stream's frame rate; 0 unknown
    double pictureSeconds = 0; // last stamp + one frame interval - first stamp
    double soundSeconds = 0;   // end of the last audio packet - first stamp; 0 no sound
    int audioPackets = 0;
    FrameStep largestStep;          // longest step between consecutive frames
    QVector<TimeStretch> frozen;    // held picture, freezedetect, >= the minimum asked
    QVector<TimeStretch> soundGaps; // audio packets that do not meet the next one
    QVector<TimeStretch> silences;  // silencedetect stretches (holes filled with zeros)
    double videoStart = 0;          // the streams' start_time; NaN when absent
    double audioStart = 0;
    QString decodeErrors; // what a full decode at -v error prints; empty = clean

    bool hasSound() const { return audioPackets > 0; }
    double pictureMinusSound() const { return pictureSeconds - soundSeconds; }
    // Steps longer than `intervals` nominal frame intervals, in file order.
    QVector<FrameStep> stepsLongerThan(double intervals) const;
};

class RecordingAnalysis {
public:
    struct Limits {
        double frozenSeconds = 0.25;  // shortest held picture that counts
        double gapSeconds = 0.005;    // audio packets further apart than this leave a gap
        double silenceSeconds = 0.01; // shortest run of near-zero samples that counts
        bool decode = true;           // also run the full decode (slow on long files)
    };

    // Everything above for one file.
    static RecordingFacts analyse(const QString &path, const Limits &limits);
    static RecordingFacts analyse(const QString &path) { return analyse(path, Limits()); }

    // Only the packet stamps: frame count, lengths, steps, audio gaps and
    // start times (one ffprobe run per stream, no decoding).
    static RecordingFacts packets(const QString &path, double gapSeconds = 0.005);

    // Held picture of at least minSeconds (ffmpeg freezedetect at -50 dB);
    // stretches that touch are merged, since an encoder refining a still
    // picture splits one freeze into several.
    static QVector<TimeStretch> frozenStretches(const QString &path, double minSeconds);
    // Runs of samples below -50 dBFS of at least minSeconds (silencedetect),
    // meant for a track that carries a steady tone.
    static QVector<TimeStretch> silentStretches(const QString &path, double minSeconds);
    // What "ffmpeg -v error -i F -f null -" prints; empty when it decodes cleanly.
    static QString decodeErrors(const QString &path);

    // Stamps of the frames at which the mean brightness of `area` (picture
    // pixels; empty = whole picture) jumps up by more than `jump` (of 255)
    // from the frame before: the moments a flash appears. Flashes are taken
    // to be at least 0.3 s apart.
    static QVector<double> flashTimes(const QString &path, const QRect &area = QRect(),
                                      double jump = 60);
    // Onsets of a tone above `aboveHz` (the beep) in the first audio track:
    // its level, after two high-pass filters that remove the steady low
    // tones, crosses `thresholdDb` after at least 0.3 s below it. Resolution
    // one window of 64 samples.
    static QVector<double> beepTimes(const QString &path, double aboveHz = 2000,
                                     double thresholdDb = -25);
    // For each beep, the nearest flash within `window` seconds: beep - flash
    // (positive: the sound comes late). Beeps without a flash are skipped.
    static QVector<double> flashToBeep(const QVector<double> &flashes, const QVector<double> &beeps,
                                       double window = 0.4);

    // A row of `cells` equal black/white cells in `strip` (picture pixels),
    // read per frame as a binary number, the first cell the highest bit.
    // One entry per frame in presentation order; -1 where a cell is neither
    // clearly dark nor clearly bright.
    static QVector<qint64> cellCodes(const QString &path, const QRect &strip, int cells);
};
