#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>

#include "recorder/FFmpegProcess.h"
#include "recorder/SegmentCopy.h"
#include "recorder/SegmentInfo.h"

class QThread;

// Finishes a recording: joins its segments (or brings a single one into its
// final form) into the output file. The segments are read and, when they
// match, copied on a worker thread; segments recorded with other options are
// re-encoded by the encoder. The result is written to a hidden work file and
// takes the output's name only when whole and checked; the segments are
// deleted only then. A failed result leaves no output file behind.
class SegmentJoiner : public QObject {
    Q_OBJECT
public:
    SegmentJoiner(const QString &outputPath, const QStringList &segments,
                  QObject *parent = nullptr);
    // Destroyed before the end: the work stops and its file is removed; the
    // segments stay.
    ~SegmentJoiner() override;

    // Begins the work; finished() follows from the event loop. False (and no
    // signal) when there is nothing to do or the output name is taken.
    bool start();

    bool succeeded() const { return joinSucceeded; }
    // Why it failed (for the log); empty after a success.
    QString errorText() const { return why; }
    // True when the segments differed and had to be re-encoded.
    bool reencoded() const { return !streamCopy; }
    // What the copy wrote (frames, length); empty after a re-encode.
    SegmentCopy::Result copyResult() const { return copied; }
    // Where the work is written until it is whole and checked.
    QString workFile() const;

signals:
    void progress(int percent);
    // Each chunk of the re-encoding encoder's console text, as it comes.
    void encoderOutput(const QString &text);
    void finished(bool success, const QString &errorText);

private:
    void onProbed(bool readable, const QVector<SegmentInfo> &segments, const QString &failedPath);
    void onCopied(const SegmentCopy::Result &result);
    void startReencode(const QVector<SegmentInfo> &segments);
    void onEncoderOutput(const QString &text);
    void onEncoderFinished();
    // Checks what the copy or the encoder wrote and ends with the verdict.
    void checkAndEnd(bool normalExit, int exitCode, bool copy);
    void end(bool success, QString problem);

    QString outputFile;
    QStringList fileList;
    qint64 totalSize = 0;
    FFmpegProcess ffmpeg;
    QThread *worker = nullptr;
    std::atomic<bool> cancel{false};
    bool streamCopy = true;
    double expectedSeconds = 0;
    SegmentCopy::Result copied;
    bool started = false;
    bool ended = false;
    bool joinSucceeded = false;
    QString why;
};
