#include "recorder/RecordingSession.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "platform/AudioLoopback.h"
#include "platform/DefaultOutputWatch.h"
#include "recorder/CaptureSource.h"
#include "recorder/DeviceListing.h"
#include "recorder/ElapsedTime.h"
#include "recorder/EncoderDialect.h"
#include "recorder/EncoderErrorText.h"
#include "recorder/FFmpegProcess.h"
#include "recorder/LinuxDialect.h"
#include "recorder/QualityPreset.h"
#include "recorder/RecordingLock.h"
#include "recorder/RecordingOutput.h"
#include "recorder/WaylandScreen.h"
#include "recorder/WaylandScreenText.h"

namespace {

QString msgNoAudioDevice() {
    return QStringLiteral("获取本地音频设备失败!");
}
QString msgStartFailed() {
    return QStringLiteral("启动录像程序失败!");
}
QString msgAlreadyEnded() {
    return QStringLiteral("录像已结束!");
}
QString msgAbnormal() {
    return QStringLiteral("录像异常!");
}
QString textStarting() {
    return QStringLiteral("启动中");
}
QString textPausing() {
    return QStringLiteral("暂停中");
}
QString textClosing() {
    return QStringLiteral("关闭中");
}
// At a pause or stop click the encoder has read the picture up to now but the
// sound only up to 10-30 ms ago (the sound server's pieces, the AAC frames),
// and the frame on screen at the click is grabbed up to a frame later. The
// segment is kept to its shorter stream: the encoder goes on this long after
// the click, so the sound, and with it the picture, reaches the click.
constexpr int DefaultSoundCatchUpMs = 80;
// A device listing that takes longer has hung (a stuck sound server).
constexpr int DefaultListingTimeoutMs = 30000;
// How long the sound server's events of one change take to come in.
constexpr int LiveFollowMs = 100;
} // namespace

RecordingSession::RecordingSession(QObject *parent)
    : QObject(parent), fileSuffix(containerSuffix(Container::Mp4)),
      soundCatchUpMs(DefaultSoundCatchUpMs), listingTimeoutMs(DefaultListingTimeoutMs) {
    wallClock.start();
    catchUp.setSingleShot(true);
    connect(&catchUp, &QTimer::timeout, this, &RecordingSession::endEncoder);
    liveFollow.setSingleShot(true);
    liveFollow.setInterval(LiveFollowMs);
    connect(&liveFollow, &QTimer::timeout, this, &RecordingSession::followOutputWhileRecording);
    // The levels end with the recording, however it ends.
    connect(this, &RecordingSession::finished, &meters, &SoundMeters::close);
    connect(this, &RecordingSession::failed, &meters, &SoundMeters::close);
}

RecordingSession::~RecordingSession() {
    // The owner may drop a recording that still runs (a new region was
    // chosen): stop politely first, a killed encoder leaves an unplayable MP4.
    if (screen)
        screen->endFeed(); // the picture ends first, as at every segment's end
    if (encoder) {
        encoder->disconnect(this);
        encoder->stop();
        delete encoder;
    }
}

RecordState RecordingSession::recordState(State state) {
    switch (state) {
    case State::Idle:
        return StateIdle;
    case State::Recording:
        return StateRecording;
    case State::Paused:
        return StatePaused;
    case State::Busy:
        return StateBusy;
    }
    return StateBusy;
}

void RecordingSession::setRegion(const QRect &r) {
    // The encoder's yuv420p needs even sizes; the top-left corner stays put.
    region = QRect(r.x(), r.y(), r.width() - (r.width() & 1), r.height() - (r.height() & 1));
}

void RecordingSession::setTempDir(const QString &baseDir) {
    tempDir = RecordingOutput::tempFolder(baseDir);
}

void RecordingSession::setContainer(Container container) {
    fileSuffix = containerSuffix(container);
}

void RecordingSession::setAudioMode(AudioMode mode) {
    audioMode = mode;
}

void RecordingSession::setQuality(int index) {
    quality = index;
}

void RecordingSession::setWatermark(const WatermarkSettings *settings) {
    watermark = settings;
}

void RecordingSession::setDevicePixelRatio(double ratio) {
    devicePixelRatio = ratio;
}

RecordingOptions RecordingSession::options() const {
    RecordingOptions o;
    o.region = region;
    o.audioMode = audioMode;
    o.quality = quality;
    o.watermark = watermark;
    o.microphoneDevice = microphoneDevice;
    o.devicePixelRatio = devicePixelRatio;
    o.rawVideo = rawVideo;
    return o;
}

QString RecordingSession::buildCommand(const QString &quotedOutputPath) const {
    return EncoderDialect::native().recordCommand(options(), quotedOutputPath);
}

QString RecordingSession::buildWatermarkFilter() const {
    return EncoderDialect::native().watermarkFilter(watermark);
}

void RecordingSession::watchSoundDevices() {
    if (outputWatch)
        return;
    outputWatch = std::make_unique<DefaultOutputWatch>();
    // A burst of events (an output plugged in is several) is one change.
    connect(outputWatch.get(), &DefaultOutputWatch::changed, &liveFollow,
            QOverload<>::of(&QTimer::start));
    connect(outputWatch.get(), &DefaultOutputWatch::defaultSwitched, this,
            &RecordingSession::moveSoundAtOnce);
    outputWatch->start();
}

void RecordingSession::moveSoundAtOnce() {
    // The server has already moved the playing sounds to the new default
    // output: every millisecond until the loopback follows is a hole in
    // the recording's sound. The one move needs no look first; the look
    // after the burst checks it.
    if (current == State::Recording && recordsSystemSound(audioMode))
        AudioLoopback::moveToDefaultOutput(loopbackStream);
}

void RecordingSession::followOutputWhileRecording() {
    // The user switched to another output (a headset) while recording: the
    // system sound goes on from there at once, not only from the next segment.
    if (current == State::Recording && recordsSystemSound(audioMode))
        loopbackStream =
            AudioLoopback::followDefaultOutput(AudioLoopback::Moment::WhileRecording).stream;
}

void RecordingSession::prepareStart() {
    if (current != State::Idle || earlyListing)
        return;
    // The watch connects within milliseconds, the listing's own look at the
    // server comes tens of milliseconds later: nothing falls between them.
    watchSoundDevices();
    earlyListingChanges = outputWatch->changesSeen();
    earlyListing = std::make_unique<DeviceListing>();
    if (!earlyListing->start(EncoderDialect::native().listDevicesCommand()))
        earlyListing.reset();
}

MicrophoneSearch RecordingSession::findMicrophone() {
    const EncoderDialect &dialect = EncoderDialect::native();
    const QString command = dialect.listDevicesCommand();
    QString listing;
    bool hung = false;
    // Another program or search path since (the command names it), or a
    // device plugged, removed or made the default: the early one is stale.
    if (earlyListing && earlyListing->command() == command && outputWatch &&
        outputWatch->isListening() && outputWatch->changesSeen() == earlyListingChanges) {
        listing = earlyListing->result(listingTimeoutMs);
        hung = earlyListing->timedOut();
    }
    earlyListing.reset();
    // One that hung (a stuck sound server) would only hang again: the user
    // has waited once already.
    if (listing.isEmpty() && !hung)
        listing = FFmpegProcess::runAndCollect(command, listingTimeoutMs);
    const MicrophoneSearch search = dialect.parseMicrophone(listing);
    if (!search.device.isEmpty())
        microphoneDevice = search.device;
    return search;
}

void RecordingSession::setState(State state) {
    current = state;
    meters.setRecording(state == State::Recording);
    emit stateChanged(state);
}

QRect RecordingSession::screenPicture() const {
    return screenGeometry.isEmpty()
               ? screen->pictureRect(LinuxDialect::deviceRegion(region, devicePixelRatio), QSize())
               : screen->pictureRect(region.translated(-screenGeometry.topLeft()),
                                     screenGeometry.size());
}

bool RecordingSession::startSegment() {
    QDir().mkpath(tempDir); // a failure shows up as the encoder's own error
    if (baseName.isEmpty()) {
        baseName = RecordingOutput::recordingBase(tempDir, QDateTime::currentDateTime());
        segmentLock = std::make_unique<RecordingLock>(baseName);
    }
    const QString path = RecordingOutput::segmentPath(baseName, segmentFiles.size(), fileSuffix);
    QRect picture;
    if (screen) {
        if (!screen->preparePipe(path))
            return false;
        picture = screenPicture();
        rawVideo.path = WaylandScreen::pipePath(path);
        rawVideo.size = picture.size();
        rawVideo.fps = QualityPreset::forIndex(quality).frameRateText().toDouble();
    }
    const QString command = buildCommand(EncoderDialect::native().quote(path));
    if (command.isEmpty()) { // a picture the encoder cannot take
        if (screen)
            screen->endFeed();
        return false;
    }

    encoder = new FFmpegProcess();
    if (encoder->start(command) != FFmpegProcess::Ok) {
        delete encoder;
        encoder = nullptr;
        if (screen)
            screen->endFeed();
        return false;
    }
    if (screen)
        screen->feed(picture, rawVideo.fps);
    segmentFiles.append(path);
    encoding = false;
    watch.restart();
    // Queued: the encoder's reports are handled after the code that caused
    // them (a stop, a pause) has returned.
    connect(encoder, &FFmpegProcess::sig_readyRead, this, &RecordingSession::handleOutput,
            Qt::QueuedConnection);
    connect(encoder, &FFmpegProcess::sig_finished, this, &RecordingSession::handleEncoderEnd,
            Qt::QueuedConnection);
    return true;
}

void RecordingSession::beginSegment(bool discoverMicrophone) {
    setState(State::Busy);
    // Under the fixed texts, a second line says why when the encoder itself
    // is missing (an empty device listing means it could not run). Looked up
    // only when something failed: a segment start is on the user's clock.
    auto withCause = [](const QString &text) {
        const EncoderErrorText::ProgramCheck program =
            EncoderErrorText::checkProgram(EncoderDialect::native().program());
        return program.present ? text : text + QLatin1Char('\n') + program.problem;
    };
    // System sound comes from the loopback source: make sure it exists and
    // records the output that is the default now (the user may have switched
    // to a headset since it was made). Asked again only when the outputs
    // changed since: the watch starts before the first look, so it sees
    // whatever happens after it.
    if (recordsSystemSound(audioMode)) {
        watchSoundDevices();
        if (outputWatch->takeChange()) {
            const AudioLoopback::Following following = AudioLoopback::followDefaultOutput();
            systemSoundSource = following.present;
            loopbackStream = following.stream;
        }
    }
    if (screen && !segmentFiles.isEmpty() && screenPicture().size() != rawVideo.size) {
        // The screen shrank during the pause: a segment of another size
        // could not be joined to the others. What was recorded is complete.
        faultMessage = WaylandScreenText::regionOffScreen();
        finish();
        return;
    }
    if (discoverMicrophone) {
        const MicrophoneSearch search = findMicrophone();
        if (!search.listed) {
            closeScreen();
            emit failed(withCause(msgNoAudioDevice()));
            return;
        }
        const SoundCheck::Missing missing =
            SoundCheck::missing(audioMode, search, systemSoundSource);
        if (missing != SoundCheck::Missing::Nothing) {
            // A file without the chosen sound is not what the user asked
            // for: nothing starts until the user says so. A Wayland screen
            // stays open for that start.
            emit timeTextChanged(ElapsedTime::format(0));
            setState(State::Idle);
            emit soundMissing(missing);
            return;
        }
    }
    if (!startSegment()) {
        QString message = withCause(msgStartFailed());
        if (screen && !screen->problem().isEmpty())
            message += QLatin1Char('\n') + screen->problem();
        closeScreen();
        emit failed(message);
        return;
    }
    endRequested = false;
    finishRequested = false;
    // Read beside the encoder, from the sources its command names.
    if (levelsRead && !meters.isOpen())
        meters.open(audioMode, microphoneDevice);
    emit timeTextChanged(textStarting());
    emit started();
    setState(State::Recording);
}

void RecordingSession::start() {
    if (current != State::Idle)
        return;
    if (CaptureSource::current() == CaptureSource::Kind::WaylandPortal &&
        !(screen && screen->isOpen())) {
        openScreen();
        return;
    }
    beginSegment(true);
}

void RecordingSession::startWithout(SoundCheck::Missing missing) {
    if (current != State::Idle)
        return;
    audioMode = SoundCheck::without(audioMode, missing);
    start();
}

void RecordingSession::adoptScreen(WaylandScreen *opened) {
    closeScreen();
    screen = opened;
    screen->setParent(this);
    connect(screen, &WaylandScreen::ready, this, &RecordingSession::onScreenReady);
    connect(screen, &WaylandScreen::lost, this, &RecordingSession::onScreenLost);
    connect(screen, &WaylandScreen::pictureAwaited, this, &RecordingSession::pictureAwaited);
}

void RecordingSession::openScreen() {
    setState(State::Busy);
    emit timeTextChanged(textStarting());
    // One that went before the start (an adopted screen whose stream ended)
    // is replaced: the desktop is asked again.
    closeScreen();
    adoptScreen(new WaylandScreen(screenCastBus));
    // The desktop may ask the user first: the answer comes from the event loop.
    screen->open();
}

void RecordingSession::onScreenReady(bool ok, const QString &message) {
    if (ok) {
        beginSegment(true);
        return;
    }
    closeScreen();
    emit failed(message);
}

void RecordingSession::onScreenLost(const QString &message) {
    switch (current) {
    case State::Recording:
        stopForFault(message);
        return;
    case State::Paused:
        // The pause has ended the encoder: what was recorded is complete.
        faultMessage = message;
        finish();
        return;
    case State::Busy:
        // Already ending: the end is the recording's, whatever was asked.
        if (endRequested) {
            faultMessage = message;
            if (!finishRequested) {
                finishRequested = true;
                emit timeTextChanged(textClosing());
            }
        }
        return;
    case State::Idle:
        return;
    }
}

void RecordingSession::closeScreen() {
    if (!screen)
        return;
    // Called from the screen's own signals too: it goes once they return.
    screen->discard();
    screen = nullptr;
    rawVideo = RawVideoInput();
}

void RecordingSession::resume() {
    if (current != State::Paused)
        return;
    beginSegment(false);
}

bool RecordingSession::segmentHasSound() const {
    return recordsSystemSound(audioMode) ||
           (audioMode == AudioMode::Microphone && microphoneDevice.size() > 1);
}

void RecordingSession::requestEnd(bool finishing, const QString &statusText, bool letSoundCatchUp) {
    setState(State::Busy);
    endRequested = true;
    finishRequested = finishing;
    emit timeTextChanged(statusText);
    // Before its first progress report the encoder has recorded nothing the
    // user saw as recorded: a stop then ends it at once.
    if (letSoundCatchUp && encoder && encoding && soundCatchUpMs > 0 && segmentHasSound()) {
        catchUp.start(soundCatchUpMs);
        return;
    }
    endEncoder();
}

void RecordingSession::endEncoder() {
    catchUp.stop();
    QString message = msgAlreadyEnded();
    // The picture's end first: the encoder reads the frames written up to
    // now, then the end of its input, and its "q" finds them all taken.
    if (screen)
        screen->endFeed();
    if (encoder) {
        const FFmpegProcess::Result result = encoder->stop();
        // Stopped, the segments are complete: from here on they are the
        // owner's to save, not this recording's.
        if (finishRequested)
            segmentLock.reset();
        if (result == FFmpegProcess::Ok)
            return; // the end arrives queued in handleEncoderEnd
        if (result == FFmpegProcess::DidNotEnd)
            message = msgAbnormal();
    }
    closeScreen();
    emit failed(withFault(message));
}

void RecordingSession::stopForFault(const QString &message) {
    faultMessage = message;
    // Nothing to wait for: the fault is why it ends.
    requestEnd(true, textClosing(), false);
}

QString RecordingSession::withFault(const QString &message) const {
    return faultMessage.isEmpty() ? message : message + QLatin1Char('\n') + faultMessage;
}

void RecordingSession::pause() {
    if (current != State::Recording)
        return;
    requestEnd(false, textPausing(), true);
}

bool RecordingSession::stopTakesEffect() const {
    return current == State::Recording || current == State::Paused || screenAwaited() ||
           pauseAwaitsSound();
}

bool RecordingSession::screenAwaited() const {
    return current == State::Busy && screen && !screen->isOpen() && !encoder;
}

bool RecordingSession::pauseAwaitsSound() const {
    return catchUp.isActive() && !finishRequested;
}

void RecordingSession::stop() {
    if (screenAwaited()) {
        // Stopped while the desktop still asks which screen to share: nothing
        // is recorded yet, and an answer given later must not start a
        // recording the user has already stopped. The dialog goes with the
        // desktop's session; the bar is ready to start again.
        closeScreen();
        emit timeTextChanged(ElapsedTime::format(0));
        setState(State::Idle);
        return;
    }
    if (current == State::Paused) {
        finish(); // the pause already ended the encoder
        return;
    }
    if (pauseAwaitsSound()) {
        // A pause still waiting for the sound becomes the stop.
        finishRequested = true;
        emit timeTextChanged(textClosing());
        return;
    }
    if (current != State::Recording)
        return;
    requestEnd(true, textClosing(), true);
}

void RecordingSession::stopAtOnce() {
    if (catchUp.isActive()) {
        finishRequested = true;
        emit timeTextChanged(textClosing());
        endEncoder();
        return;
    }
    if (current == State::Recording) {
        requestEnd(true, textClosing(), false);
        return;
    }
    stop();
}

void RecordingSession::handleEncoderEnd() {
    catchUp.stop(); // ended by itself while waiting for the sound
    if (screen)
        screen->endFeed();
    if (endRequested && !finishRequested) {
        delete encoder;
        encoder = nullptr;
        pastSeconds += segmentSeconds;
        segmentSeconds = 0;
        setState(State::Paused);
        return;
    }
    finish();
}

void RecordingSession::finish() {
    segmentLock.reset(); // the recording is over, whatever its end
    earlyListing.reset();
    outputWatch.reset();
    closeScreen();
    if (endRequested && !faultMessage.isEmpty()) {
        emit failed(faultMessage);
        return;
    }
    if (endRequested) {
        emit finished(segmentFiles);
        return;
    }
    // The encoder states why it ended in its last lines.
    const QString message =
        encoder ? EncoderErrorText::unexpectedEnd(encoder->tail(),
                                                  segmentFiles.value(segmentFiles.size() - 1),
                                                  encoder->exitStatus() == QProcess::CrashExit)
                : EncoderErrorText::sentence({});
    delete encoder;
    encoder = nullptr;
    emit failed(message);
}

void RecordingSession::handleOutput(const QString &text) {
    const ElapsedTime::Reading reading = ElapsedTime::read(text, pastSeconds);
    if (!reading.found)
        return;
    encoding = true;
    if (reading.valid) {
        segmentSeconds = reading.segmentSeconds;
        emit timeTextChanged(reading.display);
    }
    emit progressed();

    if (current != State::Recording || segmentFiles.isEmpty())
        return;
    // Without its picture the encoder would record on with the sound alone.
    if (encoder && EncoderErrorText::screenInputFailed(encoder->tail())) {
        stopForFault(EncoderErrorText::screenLostText());
        return;
    }
    const QString segment = segmentFiles.last();
    const QFileInfo file(segment);
    const bool withSound = segmentHasSound();
    switch (watch.check(reading.valid ? reading.segmentSeconds : -1, file.exists(),
                        wallClock.elapsed(), withSound && file.exists() ? file.size() : -1)) {
    case RecordingWatch::Alarm::SoundStopped:
        stopForFault(EncoderErrorText::soundStoppedText());
        break;
    case RecordingWatch::Alarm::SegmentGone:
        stopForFault(EncoderErrorText::folderGoneText(segment));
        break;
    case RecordingWatch::Alarm::None:
        break;
    }
}
