#include "recorder/RecordingSession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "platform/AudioLoopback.h"
#include "platform/CommandOutput.h"
#include "platform/DefaultOutputWatch.h"
#include "recorder/CaptureSource.h"
#include "recorder/DiskMargin.h"
#include "recorder/ElapsedTime.h"
#include "recorder/EncoderDialect.h"
#include "recorder/EncoderErrorText.h"
#include "recorder/FFmpegProcess.h"
#include "recorder/LinuxDialect.h"
#include "recorder/QualityPreset.h"
#include "recorder/RecordingLock.h"
#include "recorder/RecordingOutput.h"
#include "recorder/SegmentInfo.h"
#include "recorder/SegmentProbe.h"
#include "recorder/WatermarkFiles.h"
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
// The encoder reports nothing: the bar says so in its time field.
QString textNotResponding() {
    return QStringLiteral("录像无响应");
}
// The encoder had to be killed at a stop: its last fragment may be lost.
QString msgKilledAtStop() {
    return QStringLiteral("录像程序无响应，已被强制结束。");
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
// How often a running recording is looked at between the encoder's reports.
constexpr int LookMs = 1000;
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
    lookTimer.setInterval(LookMs);
    connect(&lookTimer, &QTimer::timeout, this, &RecordingSession::lookWhileRecording);
    // The levels end with the recording, however it ends.
    connect(this, &RecordingSession::finished, &meters, &SoundMeters::close);
    connect(this, &RecordingSession::failed, &meters, &SoundMeters::close);
}

RecordingSession::~RecordingSession() {
    // The owner may drop a recording that still runs: the encoder's own
    // destructor ends it politely, off this thread's way.
    if (screen)
        screen->endFeed(); // the picture ends first, as at every segment's end
    if (encoder) {
        encoder->disconnect(this);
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
    earlyListing = std::make_unique<CommandOutput>();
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
        listing = CommandOutput::collect(command, listingTimeoutMs);
    MicrophoneSearch search = dialect.parseMicrophone(listing);
    if (!search.device.isEmpty())
        microphoneDevice = search.device;
    return search;
}

void RecordingSession::setState(State state) {
    current = state;
    meters.setRecording(state == State::Recording);
    if (state == State::Recording)
        lookTimer.start();
    else
        lookTimer.stop();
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
    segmentBeganMs = wallClock.elapsed();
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
    // A picture watermark whose copy is gone fails the encoder's filter
    // without a word of the watermark: said here, before anything starts.
    const QString watermarkProblem = WatermarkFiles::pictureProblem(watermark);
    if (!watermarkProblem.isEmpty()) {
        if (!segmentFiles.isEmpty()) {
            faultMessage = watermarkProblem; // what was recorded is saved
            finish();
            return;
        }
        closeScreen();
        emit failed(watermarkProblem);
        return;
    }
    // Refused before anything runs or is written: a recording that would
    // stop at once is no recording.
    const DiskMargin::Disk disk = DiskMargin::look(tempDir, outputFolder());
    if (DiskMargin::low(disk, dataRate())) {
        closeScreen();
        emit failed(DiskMargin::refusedText(disk, dataRate()));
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
    // The picture's end first: the encoder reads the frames written up to
    // now, then the end of its input, and its "q" finds them all taken.
    if (screen)
        screen->endFeed();
    // The end arrives queued in handleEncoderEnd; the window goes on meanwhile.
    if (encoder && encoder->stop() == FFmpegProcess::Ok)
        return;
    closeScreen();
    emit failed(withFault(msgAlreadyEnded()));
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
    // Waiting for the sound, or for an encoder slow to end.
    return current == State::Busy && endRequested && !finishRequested &&
           (catchUp.isActive() || (encoder && encoder->stopping()));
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
    const bool ending = encoder && encoder->stopping();
    if (current == State::Recording || catchUp.isActive() || (ending && endRequested)) {
        setState(State::Busy);
        endRequested = true;
        finishRequested = true;
        emit timeTextChanged(textClosing());
    } else {
        stop(); // paused, or nothing running: nothing to wait for
        return;
    }
    catchUp.stop();
    if (screen)
        screen->endFeed();
    // This thread waits: the "关闭中" is drawn first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const FFmpegProcess::Result result =
        encoder ? encoder->stopAndWait() : FFmpegProcess::NotRunning;
    // Stopped, the segments are complete: from here on they are the owner's
    // to save, not this recording's.
    segmentLock.reset();
    if (result == FFmpegProcess::Ok && encoder->stopStep() != EncoderEnd::Step::Killed)
        return; // the end arrives queued in handleEncoderEnd
    // Said now: the owner is going away and waits for no queued report.
    endReported = true;
    closeScreen();
    emit failed(withFault(result == FFmpegProcess::Ok          ? msgKilledAtStop()
                          : result == FFmpegProcess::DidNotEnd ? msgAbnormal()
                                                               : msgAlreadyEnded()));
}

void RecordingSession::handleEncoderEnd() {
    catchUp.stop(); // ended by itself while waiting for the sound
    if (screen)
        screen->endFeed();
    closeSegmentClock();
    // A stop that had to kill: what was recorded is saved, with a word on why
    // its last moments may be missing.
    if (endRequested && finishRequested && encoder &&
        encoder->stopStep() == EncoderEnd::Step::Killed && faultMessage.isEmpty())
        faultMessage = msgKilledAtStop();
    if (endRequested && !finishRequested) {
        delete encoder;
        encoder = nullptr;
        setState(State::Paused);
        return;
    }
    finish();
}

void RecordingSession::closeSegmentClock() {
    if (segmentLengths.size() >= segmentFiles.size())
        return; // counted already, or none was started
    // The encoder's last report lags its file by up to a frame and the sound's
    // catch-up: over many pauses that adds up, so the file itself is read.
    SegmentInfo info;
    const qint64 length = SegmentProbe::probe(segmentFiles.last(), info)
                              ? qRound64(info.keptDuration() * 1000)
                              : segmentMs;
    segmentLengths.append(length);
    pastMs += length;
    segmentMs = 0;
}

void RecordingSession::finish() {
    if (endReported)
        return;          // the close has told it already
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
    const ElapsedTime::Reading reading = ElapsedTime::read(text, pastMs);
    if (!reading.found)
        return;
    encoding = true;
    if (reading.valid) {
        segmentMs = reading.segmentMs;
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
    switch (watch.check(reading.valid ? int(reading.segmentMs / 1000) : -1, file.exists(),
                        wallClock.elapsed(), withSound && file.exists() ? file.size() : -1)) {
    case RecordingWatch::Alarm::SoundStopped:
        stopForFault(EncoderErrorText::soundStoppedText());
        break;
    case RecordingWatch::Alarm::SegmentGone:
        stopForFault(EncoderErrorText::folderGoneText(segment));
        break;
    case RecordingWatch::Alarm::None:
    case RecordingWatch::Alarm::EncoderStalled: // only a look between reports says it
        break;
    }
}

QString RecordingSession::outputFolder() const {
    // The folder the user chose, which holds the segment folder: the one the
    // user knows, on the same disk.
    return QFileInfo(tempDir).path();
}

qint64 RecordingSession::dataRate() const {
    const QualityPreset preset = QualityPreset::forIndex(quality);
    const qint64 nominal =
        qint64(preset.videoBitRateKbps + (segmentHasSound() ? preset.audioBitRateKbps : 0)) * 1000 /
        8;
    if (current != State::Recording || segmentFiles.isEmpty())
        return nominal;
    // What the encoder really writes: a still picture writes little, a busy
    // one more than its nominal rate.
    const qint64 ms = wallClock.elapsed() - segmentBeganMs;
    const qint64 bytes = QFileInfo(segmentFiles.last()).size();
    return ms >= 2000 && bytes > 0 ? qMax(nominal, bytes * 1000 / ms) : nominal;
}

void RecordingSession::lookWhileRecording() {
    if (current != State::Recording || !encoder)
        return;
    if (watch.quiet(wallClock.elapsed()) == RecordingWatch::Alarm::EncoderStalled)
        emit timeTextChanged(textNotResponding()); // the next report shows the time again
    const DiskMargin::Disk disk = DiskMargin::look(tempDir, outputFolder());
    if (DiskMargin::low(disk, dataRate()))
        stopForFault(DiskMargin::stoppedText(disk));
}
