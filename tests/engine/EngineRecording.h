#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "recorder/RecordingOptions.h"

class RecordingSession;

// Real recordings made with the engine alone (no window): the test desktop's
// screen and sound through the real encoder.
class EngineRecording {
public:
    struct Result {
        QStringList segments; // as the finished signal gave them
        QString error;        // the failed signal's message
    };

    // Start, pause, continue, stop: two segments of at least `seconds` each
    // by the recording's own clock. `whilePaused` may change options.
    static Result record(const QString &baseDir, Container container, AudioMode audio, int seconds,
                         const std::function<void(RecordingSession &)> &whilePaused = {});

    // Seconds of an "hh:mm:ss" time text; -1 for any other text.
    static int seconds(const QString &timeText);
};
