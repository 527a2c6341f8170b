#pragma once

#include <QMainWindow>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

#include "app/ConfigFile.h"
#include "app/RemoteCommand.h"
#include "app/WaylandHotkeyPlan.h"
#include "recorder/SoundCheck.h"
#include "recorder/WatermarkSettings.h"

namespace Ui {
class MainWindowClass;
}
class GlobalShortcutsPortal;
class QLineEdit;
class MyGlobalShortCut;
class ScreenCapture;
class WaylandScreen;
class ScreenFloating;
class VideoMessage;

// The program's one permanent window: settings of the next recording, the
// floating bar of the current one, and the notice of the last one.
class MainWindow : public QMainWindow {
    Q_OBJECT
    friend class TestMainWindow;
    friend class TestStartup;

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The configuration file (output folder) of this window.
    ConfigFile::LoadResult loadVideosDir(QString &videosDir);
    ConfigFile::SaveResult saveVideosDir(const QString &videosDir);

    // Brings the window to the front; a later start of the program asks for it.
    void bringToFront();

    // A command of a later start ("VrnVCapture --stop"): whether it can act
    // now, and then the action of its hotkey, with nothing else shown.
    RemoteCommand::Verdict judgeCommand(RemoteCommand::Command command) const;
    void carryOutCommand(RemoteCommand::Command command);

    // Tests point the desktop's global-shortcuts portal of the windows made
    // after this at a bus of their own; empty: the session bus.
    static void setShortcutsPortalBus(const QString &busAddress);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_btn_hide_clicked();
    void on_btn_close_clicked();
    void on_btn_start_clicked();
    void on_btn_outputDir_clicked();
    void on_btn_settings_clicked();
    void on_btn_watermark_clicked();
    void on_btn_wlo_clicked();
    void on_btn_qq_clicked();
    void on_btn_openDir_clicked();
    void on_btn_openUrl_clicked();
    void on_screenSelected(QRect screenRect);
    void on_screenClose();
    void on_recordStart();
    void on_recordDone(QStringList listFile);
    void on_recordError(QString errMsg);
    void on_soundMissing(SoundCheck::Missing missing);
    void on_closeVMsg();

private:
    // Not slots: no signal of the form matches these names, so they are
    // connected by function pointer (or not at all) instead.
    void on_edit_start_changed(QString text);
    void on_edit_stop_changed(QString text);
    void on_edit_pause_changed(QString text);
    void on_cbox_audio_changed(int index);
    void on_cbox_quality_changed(int index);
    void on_cbox_format_changed(int index);
    void on_hotkey_start();
    void on_hotkey_stop();
    void on_hotkey_pause();

    // Start-up settings: output folder from the file, loopback source check,
    // first-start registration.
    void initSettings();
    // Takes a folder the user picked (empty or missing: nothing changes).
    void applyOutputDir(const QString &folder);
    // Opens the region selection overlay.
    void openSelection();
    // On Wayland: asks the desktop for its screen, then opens the overlay on
    // its picture; tells the user when the desktop will not give it.
    void askForWaylandScreen();
    // On Wayland: asks the desktop to deliver the current keys wherever the
    // focus is; until it has (or where it will not) they work in the
    // program's windows.
    void bindWaylandHotkeys();
    // The hotkey row's tooltip: where the keys work on Wayland.
    void explainWaylandHotkeys();
    // Runs the encoder's device listing; true when the loopback source is in it.
    static bool loopbackListed();
    // Registers the loopback source (restarting elevated where that is needed).
    void registerLoopback();

    // Hotkeys: the fields' key names and key filter, and one object per action.
    void initHotkeyFields();
    void createHotkeys();
    // Shows the key in its field, or that another program holds it; true then.
    bool showHotkeyState(QLineEdit *field, const QString &key, const MyGlobalShortCut *shortcut);
    MyGlobalShortCut *replaceHotkey(MyGlobalShortCut *old, const QString &keyName,
                                    void (MainWindow::*action)(), WaylandHotkeyPlan::Action which);

    // Recording flow.
    void centreOnDesktop();
    void dropRecordingWindows();
    // Segments of the bar's recording that hold something (after a failure).
    QStringList keptSegments() const;
    // Closing during a recording: stop it and save it before the window goes.
    void finishRecordingOnClose();
    // What became of a recording's segments.
    struct Saved {
        QString file;                 // the recording in the output folder; empty when none
        QString trouble;              // what could not be saved, and where it was kept
        QString lost;                 // what was recorded but is gone, with its seconds
        bool nothingRecorded = false; // only segments without a single frame
    };
    // Joins, moves or (when the sound stopped early) cuts the segments that
    // hold something into the output file; segments without a frame go.
    // lengthsMs: what each segment held by the recording's own count.
    Saved saveRecording(const QStringList &segments, const QVector<qint64> &lengthsMs = {});
    // Saves what a recording left and tells the user when it went wrong or
    // when part of it is lost.
    Saved saveAndTell(const QStringList &segments, const QVector<qint64> &lengthsMs = {});
    // partLost: the notice says that part of the recording is missing.
    void showNotice(const QString &filePath, bool partLost = false);
    // btn_outputDir and btn_watermark: usable whenever no recording runs.
    void setRecordingControlsEnabled(bool enabled);
    // Once the window is up: what the start found (a saved folder gone, an
    // encoder too old), then the leftovers.
    void tellAfterStart();
    // Segments a crashed run left in the segment folder of any output folder
    // used: asks whether to save them (as a stop would); deleting them takes
    // a question of its own.
    void offerLeftoverRecordings();

    std::unique_ptr<Ui::MainWindowClass> ui;
    ScreenCapture *capture = nullptr;
    // On Wayland, the screen asked for while its region is chosen; handed
    // to the bar's recording once a region is confirmed.
    WaylandScreen *waylandScreen = nullptr;
    ScreenFloating *floating = nullptr;
    VideoMessage *notice = nullptr;
    QString outputDir;
    QString configPath;
    bool loopbackChecked = false;
    WatermarkSettings watermarkSettings;
    QString startKey = QStringLiteral("F6");
    QString stopKey = QStringLiteral("F7");
    QString pauseKey = QStringLiteral("F8");
    MyGlobalShortCut *startShortcut = nullptr;
    MyGlobalShortCut *stopShortcut = nullptr;
    MyGlobalShortCut *pauseShortcut = nullptr;
    // On Wayland, the desktop's global-shortcuts session, and which keys it
    // delivers system-wide.
    GlobalShortcutsPortal *shortcutsPortal = nullptr;
    WaylandHotkeyPlan hotkeyPlan;
    // The question about a missing sound is open: a start pressed again
    // meanwhile (a hotkey) asks nothing more.
    bool soundQuestionOpen = false;
    // Told once the window is up.
    QStringList startNotices;
    // Segments saved when the window closed during their recording.
    QStringList finishedOnClose;
};
