#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <memory>

#include "recorder/MicrophoneSearch.h"
#include "recorder/RecordState.h"
#include "recorder/RecordingOptions.h"
#include "recorder/RecordingWatch.h"
#include "recorder/SoundCheck.h"
#include "recorder/SoundMeters.h"

class DefaultOutputWatch;
class CommandOutput;
class FFmpegProcess;
class RecordingLock;
class WaylandScreen;
struct WatermarkSettings;

// One recording, without a window: one encoder run per segment, pause ends
// it, continue starts the next segment, stop hands over the list of segment
// files. The floating bar shows what this reports and calls its operations.
class RecordingSession : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Recording, Paused, Busy };
    Q_ENUM(State)

    explicit RecordingSession(QObject *parent = nullptr);
    ~RecordingSession() override;

    // The state as the main window reads it from the bar.
    static RecordState recordState(State state);
    State state() const { return current; }

    // Options, read afresh at every segment start.
    void setRegion(const QRect &region);
    void setTempDir(const QString &baseDir);
    void setContainer(Container container);
    void setAudioMode(AudioMode mode);
    void setQuality(int index);
    void setWatermark(const WatermarkSettings *settings);
    // Device pixels per logical pixel of the screen under the region.
    void setDevicePixelRatio(double ratio);
    // The screen the region is on, in the same logical pixels. A Wayland
    // stream is cut by it (the stream's size over the screen's); unset, the
    // region times the ratio above is taken as the stream's pixels.
    void setScreenGeometry(const QRect &screen) { screenGeometry = screen; }

    RecordingOptions options() const;
    QString buildCommand(const QString &quotedOutputPath) const;
    QString buildWatermarkFilter() const;
    // On Wayland, the bus of the desktop's screen-cast portal; empty (as
    // normal) the session bus.
    void setScreenCastBus(const QString &address) { screenCastBus = address; }
    // On Wayland, a screen the owner has opened already (to show its picture
    // while the region is chosen): the recording takes it over, and the
    // desktop is not asked again.
    void adoptScreen(WaylandScreen *opened);
    // The screen of a Wayland session while this recording holds it (from
    // its start to its end); null on X11.
    const WaylandScreen *waylandScreen() const { return screen; }
    // Takes the device listing ahead of the start click, while the user
    // still aims at the button: the first start then waits only for the
    // encoder, as a continue does.
    void prepareStart();

    QString segmentFolder() const { return tempDir; }
    QString segmentSuffix() const { return fileSuffix; }
    QStringList segments() const { return segmentFiles; }
    // Milliseconds each ended segment holds, in the order of segments(), as
    // its file reads once its encoder has ended (what a join keeps of it).
    // Known even when the file is gone later; the running segment is not in it.
    QVector<qint64> segmentLengthsMs() const { return segmentLengths; }
    // Milliseconds recorded so far: the ended segments and the running
    // one's clock, which the bar shows in whole seconds.
    qint64 recordedMs() const { return pastMs + segmentMs; }

    // Each acts only in the state it is meant for, and is ignored otherwise.
    void start();
    // The start after soundMissing, when the user chose to record without
    // what is missing: the audio mode keeps the sound that is there.
    void startWithout(SoundCheck::Missing missing);
    void pause();
    void resume();
    // Also ends a paused recording at once. While a pause is still waiting
    // for the sound or its encoder's end, it turns that pause into the stop. While the desktop
    // still asks for the screen, it cancels the start (back to Idle).
    void stop();
    // Whether stop() would act now: it is ignored in the other states.
    bool stopTakesEffect() const;
    // Stops without waiting for the sound to catch up: the encoder has ended
    // when this returns (the program is closing, or the bar is replaced).
    // The one stop that waits, within about 5 s; the bar says "关闭中".
    void stopAtOnce();
    // How long the encoder goes on after a pause or stop click when it
    // records sound; 0 stops it at the click.
    void setSoundCatchUp(int milliseconds) { soundCatchUpMs = milliseconds; }
    // The live levels of the recorded sources, from the first segment's
    // start to the recording's end.
    const SoundMeters &soundMeters() const { return meters; }
    // How long the microphone must be silent while recording before the
    // bar says so.
    void setSilenceNotice(int milliseconds) { meters.setSilenceThreshold(milliseconds); }
    // Whether the levels are read at all (they are unless told otherwise);
    // set before the start.
    void setSoundLevels(bool read) { levelsRead = read; }
    // How long a start waits for the device listing before it gives up.
    void setListingTimeout(int milliseconds) { listingTimeoutMs = milliseconds; }

    // One chunk of the running encoder's console text.
    void handleOutput(const QString &text);
    // The running encoder has ended (asked to, or by itself).
    void handleEncoderEnd();
    // Reports the recording as it stands: done after a requested end,
    // failed otherwise.
    void finish();

signals:
    void stateChanged(RecordingSession::State state);
    // The elapsed time, or what the recording is busy with.
    void timeTextChanged(const QString &text);
    // The encoder reports progress: stopping and pausing make sense now.
    void progressed();
    void started();
    void finished(const QStringList &segmentFiles);
    void failed(const QString &message);
    // A start found that the chosen sound cannot be recorded: nothing was
    // started and the recording is ready again (Idle). The owner asks the
    // user, and starts again with startWithout or leaves it.
    void soundMissing(SoundCheck::Missing missing);
    // The desktop's screen is awaited (WaylandScreen::pictureAwaited): a
    // window of the program redrawn makes the desktop send it.
    void pictureAwaited();

private:
    // Looks for the microphone in the encoder's device listing: the one
    // taken ahead when nothing in the sound server has changed since,
    // otherwise a new one.
    MicrophoneSearch findMicrophone();
    void setState(State state);
    // Busy while the desktop still asks which screen to share.
    bool screenAwaited() const;
    // A pause waits for the sound to catch up before its encoder ends, and
    // then for the encoder to end.
    bool pauseAwaitsSound() const;
    bool startSegment();
    // The rectangle of the Wayland stream the region gives now.
    QRect screenPicture() const;
    void beginSegment(bool discoverMicrophone);
    bool segmentHasSound() const;
    void requestEnd(bool finish, const QString &statusText, bool letSoundCatchUp);
    // Stops the encoder once the request's wait is over.
    void endEncoder();
    // While recording, on a timer: an encoder that reports nothing, and the
    // room left on the segment folder's disk.
    void lookWhileRecording();
    // The data rate of the running segment in bytes per second, or the
    // quality's nominal rate before it has written for a while.
    qint64 dataRate() const;
    QString outputFolder() const;
    // Ends the recording because of a fault seen while it ran; what was
    // recorded is reported with the fault once the encoder has ended.
    void stopForFault(const QString &message);
    QString withFault(const QString &message) const;
    // On Wayland the screen is asked for once, before the first segment.
    void openScreen();
    void onScreenReady(bool ok, const QString &message);
    void onScreenLost(const QString &message);
    void closeScreen();

    QRect region;
    QString tempDir;
    QString fileSuffix;
    AudioMode audioMode = AudioMode::Both;
    int quality = 1;
    const WatermarkSettings *watermark = nullptr;
    QString microphoneDevice;
    bool systemSoundSource = false; // the sound server's last word on the loopback source
    double devicePixelRatio = 1.0;
    QRect screenGeometry;
    RawVideoInput rawVideo; // the running segment's picture on Wayland

    State current = State::Idle;
    qint64 segmentMs = 0; // the running segment's clock, from its encoder's reports
    qint64 pastMs = 0;    // the ended segments together
    QVector<qint64> segmentLengths;
    // Takes the ended segment's real length into the count.
    void closeSegmentClock();
    bool endRequested = false;
    bool finishRequested = false;
    int soundCatchUpMs;
    int listingTimeoutMs;
    bool encoding = false; // the running encoder has reported progress
    QTimer catchUp;        // a requested end waits for the sound
    QTimer lookTimer;      // lookWhileRecording
    qint64 segmentBeganMs = 0;
    FFmpegProcess *encoder = nullptr;
    WaylandScreen *screen = nullptr;
    QString screenCastBus;
    QString baseName;
    QStringList segmentFiles;
    RecordingWatch watch;
    QElapsedTimer wallClock;
    QString faultMessage;     // set when the program itself ended the recording
    bool endReported = false; // stopAtOnce has reported the end
    // Held while this recording owns the segments: a later start of the
    // program leaves them alone.
    std::unique_ptr<RecordingLock> segmentLock;
    // Whether the sound server's devices changed, so that a continue asks
    // the server only then, and a listing taken ahead is trusted only while
    // nothing changed.
    std::unique_ptr<DefaultOutputWatch> outputWatch;
    std::unique_ptr<CommandOutput> earlyListing;
    int earlyListingChanges = 0; // the changes the watch had seen when it began
    void watchSoundDevices();
    QTimer liveFollow; // a change of the default output while recording
    void followOutputWhileRecording();
    SoundMeters meters;
    bool levelsRead = true;
    // The loopback's own stream when the program moves it along at a switch
    // (-1: it follows by itself, or is not known yet).
    int loopbackStream = -1;
    void moveSoundAtOnce();
};
