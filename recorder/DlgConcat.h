#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>

#include "FFmpegProcess.h"

namespace Ui {
class DlgConcat;
}

// Joins the segments of a paused recording into the output file under a
// small progress dialog. The join starts in the constructor; the owner runs
// the dialog with exec(), which returns when the join has ended, and then
// asks succeeded(). The segments are deleted only after a proven join.
class DlgConcat : public QDialog {
    Q_OBJECT
public:
    static constexpr int DialogWidth = 250;
    static constexpr int DialogHeight = 100;

    DlgConcat(const QString &outputPath, const QStringList &segmentList, QWidget *parent = nullptr);
    ~DlgConcat() override;

    // True when the joined file holds the whole recording (segments removed).
    bool succeeded() const { return joinSucceeded; }
    // True when the segments differed and had to be re-encoded.
    bool reencoded() const { return !streamCopy; }
    QString listFile() const;
    // The second list, of the sound (see JoinPlan); empty when silent.
    QString soundListFile() const;

    int exec() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void on_FinishFFmpeg();
    void on_ReadyRead(QString text);

private:
    bool startJoin();
    void endEarly(const QString &why);
    void end(bool success);

    Ui::DlgConcat *ui;
    bool dragging = false;
    QPoint dragOffset;
    FFmpegProcess ffmpeg;
    QString outputFile;
    QStringList fileList;
    qint64 totalSize = 0;

    bool streamCopy = true;
    bool withSound = false;
    double expectedSeconds = 0;
    bool ended = false;
    bool joinSucceeded = false;
};
