#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <initializer_list>
#include <memory>

#include "recorder/RecordState.h"
#include "recorder/RecordingOptions.h"
#include "recorder/RecordingWatch.h"

class FFmpegProcess;
class RecordingLock;
class QPushButton;
struct WatermarkSettings;
namespace Ui {
class ScreenFloating;
}

// The floating control bar under the recorded region, and the controller of
// the recording: one encoder run per segment, pause ends it, continue starts
// the next segment, stop hands the list of segment files to the owner.
class ScreenFloating : public QWidget {
    Q_OBJECT
public:
    static constexpr int BarWidth = 216; // the time label and the two visible buttons
    static constexpr int BarHeight = 48;

    explicit ScreenFloating(QWidget *parent = nullptr);
    ~ScreenFloating() override;

    // Recording options, read afresh at every segment start.
    void setRecordRegion(const QRect &region);
    void setTempDir(const QString &baseDir);
    void setOutputFormat(int formatIndex);
    void setAudioMode(int index);
    void setQuality(int index);
    void setWatermark(const WatermarkSettings *settings);

    void moveBelowRegion(const QRect &region);
    int recordState() const;
    void stopRecord();

    QString buildCommand(const QString &quotedOutputPath) const;
    QString buildWatermarkFilter() const;
    // Looks for the microphone: 0, or -11 when the device listing is empty.
    int findMicrophone();

    // Read-only views for the owner and for checks.
    RecordingOptions recordingOptions() const;
    QString segmentFolder() const { return tempDir; }
    QString segmentSuffix() const { return fileSuffix; }
    QStringList segmentList() const { return segmentFiles; }

signals:
    void sig_screenClose();
    void sig_recordStart();
    void sig_recordDone(QStringList segmentFiles);
    void sig_recordError(QString message);

public slots:
    void on_Finished();
    void on_FinishFFmpeg();
    void on_ReadyRead(QString text);
    void on_btn_close_clicked();
    void on_btn_start_clicked();
    void on_btn_stop_clicked();
    void on_btn_pause_clicked();
    void on_btn_continue_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    int startSegment();
    void beginRecordingSegment(bool discoverMicrophone);
    void requestEnd(bool finish, const QString &statusText);
    // Ends the recording because of a fault seen while it ran; what was
    // recorded is reported with the fault once the encoder has ended.
    void stopForFault(const QString &message);
    QString withFault(const QString &message) const;
    void setButtons(std::initializer_list<QPushButton *> visible,
                    std::initializer_list<QPushButton *> enabled);
    void disableAllButtons();

    // Options
    QRect recordRegion;
    QString tempDir;
    QString fileSuffix;
    int audioMode = 2;
    int quality = 1;
    const WatermarkSettings *watermark = nullptr;
    QString microphoneDevice;

    Ui::ScreenFloating *ui;
    bool dragging = false;
    QPoint dragOffset;
    int segmentSeconds = 0;
    int pastSeconds = 0;
    RecordState state = StateIdle;
    bool endRequested = false;
    bool finishRequested = false;
    FFmpegProcess *encoder = nullptr;
    QString baseName;
    QStringList segmentFiles;
    RecordingWatch watch;
    QElapsedTimer wallClock;
    QString faultMessage; // set when the program itself ended the recording
    // Held while this bar owns the segments: a later start of the program
    // leaves them alone.
    std::unique_ptr<RecordingLock> segmentLock;
};
