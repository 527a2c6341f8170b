/*
 * Drives a real RecordingSession through start, pause, resume and stop, turning the event loop
 * between steps. It collects the finished segment list or the failure message. seconds parses the
 * clock's time text so that the first segment's length can be waited for.
 */
#include "EngineRecording.h"

#include <QElapsedTimer>
#include <QRect>
#include <QSignalSpy>
#include <QTest>

#include "recorder/RecordingSession.h"

int EngineRecording::seconds(const QString &t) {
    // Only the exact form hh:mm:ss is taken. For example, "00:01:05" gives 0*3600 + 1*60 + 5 = 65.
    // A field that is not a number counts as 0 through toInt.
    if (t.size() != 8 || t.at(2) != QLatin1Char(':') || t.at(5) != QLatin1Char(':'))
        return -1;
    return t.mid(0, 2).toInt() * 3600 + t.mid(3, 2).toInt() * 60 + t.mid(6, 2).toInt();
}

EngineRecording::Result
EngineRecording::record(const QString &baseDir, Container container, AudioMode audio,
                        int segmentSeconds,
                        const std::function<void(RecordingSession &)> &whilePaused) {
    Result r;
    RecordingSession session;
    QSignalSpy done(&session, &RecordingSession::finished);
    QSignalSpy failed(&session, &RecordingSession::failed);
    int shown = -1;
    // shown is -1 until the first time text arrives, and again after any status text that is not a
    // time.
    QObject::connect(&session, &RecordingSession::timeTextChanged,
                     [&shown](const QString &text) { shown = seconds(text); });
    session.setTempDir(baseDir);
    session.setRegion(QRect(100, 100, 320, 240));
    session.setDevicePixelRatio(1);
    session.setContainer(container);
    session.setAudioMode(audio);

    auto waitFor = [&](const std::function<bool()> &condition, int ms) {
        QElapsedTimer t;
        t.start();
        // Each wait ends early once failed has caught a signal, so a failed start does not sit out
        // the whole timeout.
        while (!condition() && failed.isEmpty() && t.elapsed() < ms)
            QTest::qWait(20);
    };
    session.start();
    // A timeout is not an error here: the caller judges the segments and the error in the Result.
    waitFor([&] { return shown >= segmentSeconds; }, 15000);
    session.pause();
    waitFor([&] { return session.state() == RecordingSession::State::Paused; }, 8000);
    if (whilePaused)
        whilePaused(session);
    // The clock counts what the first segment's file holds, fractions too:
    // the second segment must show its own full seconds.
    const qint64 firstMs = session.recordedMs();
    session.resume();
    waitFor([&] { return session.recordedMs() >= firstMs + segmentSeconds * 1000; }, 15000);
    session.stop();
    waitFor([&] { return !done.isEmpty(); }, 8000);
    // The first argument of the first signal caught is the message, or below, the list of
    // segments.
    if (!failed.isEmpty())
        r.error = failed.first().first().toString();
    if (!done.isEmpty())
        r.segments = done.first().first().toStringList();
    return r;
}
