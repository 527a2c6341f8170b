#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <initializer_list>
#include <memory>

#include "recorder/RecordState.h"
#include "recorder/RecordingOptions.h"
#include "recorder/RecordingSession.h"
#include "recorder/SoundCheck.h"

class QPushButton;
struct WatermarkSettings;
namespace Ui {
class ScreenFloating;
}

// The floating control bar under the recorded region: it shows the state and
// the elapsed time of its recording and its buttons drive it. The recording
// itself (segments, encoder, faults) is the session's.
class ScreenFloating : public QWidget {
    Q_OBJECT
public:
    static constexpr int BarWidth = 216; // the time label and the two visible buttons
    static constexpr int BarHeight = 48;

    explicit ScreenFloating(QWidget *parent = nullptr);
    ~ScreenFloating() override;

    // The recording this bar shows; hotkeys drive it directly.
    RecordingSession &session() { return recording; }

    // Recording options, read afresh at every segment start. The indexes are
    // those of the main window's boxes.
    void setRecordRegion(const QRect &region);
    void setTempDir(const QString &baseDir);
    void setOutputFormat(int formatIndex);
    void setAudioMode(int index);
    void setQuality(int index);
    void setWatermark(const WatermarkSettings *settings);
    // On Wayland, the screen already opened for the region's choice.
    void setWaylandScreen(WaylandScreen *opened) { recording.adoptScreen(opened); }

    // Puts the bar where it is not recorded: outside the region. False when
    // the region leaves no room for it; the bar then leaves the screen
    // whenever the encoder runs and the hotkeys drive the recording.
    bool moveOutsideRegion(const QRect &region);
    bool hiddenWhileRecording() const { return offScreenWhileRecording; }
    void setVisible(bool visible) override;
    int recordState() const;
    void stopRecord();

    // The bar's builders as its callers know them; the session builds.
    QString buildCommand(const QString &quotedOutputPath) const;
    QString buildWatermarkFilter() const;

    // Read-only views for the owner and for checks.
    RecordingOptions recordingOptions() const;
    QString segmentFolder() const { return recording.segmentFolder(); }
    QString segmentSuffix() const { return recording.segmentSuffix(); }
    QStringList segmentList() const { return recording.segments(); }

signals:
    void sig_screenClose();
    void sig_recordStart();
    void sig_recordDone(QStringList segmentFiles);
    void sig_recordError(QString message);
    // The chosen sound cannot be recorded; nothing started, the bar is ready.
    void sig_soundMissing(SoundCheck::Missing missing);

public slots:
    // The encoder's ends and output as the bar's interface has them; the
    // session connects its encoder itself, so nothing here calls them.
    void on_Finished();
    void on_FinishFFmpeg();
    void on_ReadyRead(QString text);
    void on_btn_close_clicked();
    void on_btn_start_clicked();
    void on_btn_stop_clicked();
    void on_btn_pause_clicked();
    void on_btn_continue_clicked();

private:
    void showState(RecordingSession::State state);
    void setButtons(std::initializer_list<QPushButton *> visible,
                    std::initializer_list<QPushButton *> enabled);
    void disableAllButtons();
    // The recorded sources' levels and the microphone's silence, as the
    // recording reads them.
    void showLevels();

    std::unique_ptr<Ui::ScreenFloating> ui;
    RecordingSession recording;
    bool keptOffScreen() const;
    bool offScreenWhileRecording = false;
    bool awayForRecording = false; // hidden only because the encoder runs
};
