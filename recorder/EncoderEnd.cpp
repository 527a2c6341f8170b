#include "recorder/EncoderEnd.h"

#include "platform/ChildProcess.h"

EncoderEnd::EncoderEnd(ChildProcess *p, bool interruptFirst) : QObject(p), process(p) {
    process->write("q", 1);
    if (interruptFirst) {
        // The "q" goes first (the write is buffered): an encoder that looks
        // at its input when the signal comes then finds it there.
        process->waitForBytesWritten(StepMs);
        process->interrupt();
    }
    timer.setInterval(StepMs);
    connect(&timer, &QTimer::timeout, this, &EncoderEnd::next);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &timer,
            &QTimer::stop);
    timer.start();
}

void EncoderEnd::next() {
    if (process->state() == QProcess::NotRunning) {
        timer.stop();
        return;
    }
    if (!advance()) {
        // Only kill ends a stopped or hung process; the finished signal
        // follows once it has been reaped.
        reached = Step::Killed;
        process->kill();
        timer.stop();
    }
}

bool EncoderEnd::advance() {
    spentMs += StepMs;
    if (spentMs < PhaseMs) {
        process->write("q", 1);
        return true;
    }
    if (spentMs < 2 * PhaseMs) {
        reached = Step::Terminated;
        process->terminate();
        return true;
    }
    return false;
}

bool EncoderEnd::waitForEnd() {
    timer.stop();
    auto ended = [this](int waitMs) {
        if (process->state() == QProcess::NotRunning)
            return true;
        return process->waitForFinished(waitMs) || process->state() == QProcess::NotRunning;
    };
    // The same steps as the timer's, from where it was.
    do {
        if (ended(StepMs))
            return true;
    } while (advance());
    reached = Step::Killed;
    process->kill();
    return ended(KillWaitMs);
}
