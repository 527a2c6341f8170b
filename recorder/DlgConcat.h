#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>

#include "recorder/FFmpegProcess.h"
#include "recorder/SegmentInfo.h"
#include "recorder/SegmentJoiner.h"

class QThread;
namespace Ui {
class DlgConcat;
}

// Finishes a recording under a small progress dialog: joins its segments
// (or brings a single one into its final form) into the output file. The
// work starts in the constructor on a worker thread, so the dialog shows at
// once; the owner runs it with exec(), which returns when the work has
// ended, and then asks succeeded(). The segments are deleted only after a
// proven result; a failed result leaves no output file behind.
class DlgConcat : public QDialog {
    Q_OBJECT
public:
    static constexpr int DialogWidth = 250;
    static constexpr int DialogHeight = 100;

    DlgConcat(const QString &outputPath, const QStringList &segmentList, QWidget *parent = nullptr);
    ~DlgConcat() override;

    // True when the output holds the whole recording (segments removed).
    bool succeeded() const { return joinSucceeded; }
    // True when the segments differed and had to be re-encoded.
    bool reencoded() const { return !streamCopy; }
    // What the copy wrote (frames, length); empty after a re-encode.
    SegmentJoiner::Result copyResult() const { return copied; }

    int exec() override;
    // Escape does not close it while the work runs ("请勿关闭"): a recording
    // is never left half finished.
    void reject() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void on_FinishFFmpeg();
    void on_ReadyRead(QString text);

private:
    void startWorker();
    void onProbed(bool readable, const QVector<SegmentInfo> &segments, const QString &failedPath);
    void onCopied(const SegmentJoiner::Result &result);
    void startReencode(const QVector<SegmentInfo> &segments);
    void endEarly(const QString &why);
    void end(bool success, QString why = QString());
    // Where the work is written until it is whole and checked.
    QString workFile() const;
    static QString containerOf(const QString &path);

    Ui::DlgConcat *ui;
    bool dragging = false;
    QPoint dragOffset;
    FFmpegProcess ffmpeg;
    QString outputFile;
    QStringList fileList;
    qint64 totalSize = 0;

    QThread *worker = nullptr;
    std::atomic<bool> cancel{false};
    bool streamCopy = true;
    double expectedSeconds = 0;
    SegmentJoiner::Result copied;
    bool ended = false;
    bool joinSucceeded = false;
};
