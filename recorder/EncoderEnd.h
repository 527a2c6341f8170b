#pragma once

#include <QObject>
#include <QTimer>

class ChildProcess;

// Ends one encoder without waiting for it on the caller's thread: "q" every
// 100 ms for 2.5 s, then terminate for 2.5 s, then kill. Stop politely first:
// a killed encoder leaves an unplayable MP4. A child of the process it ends,
// so it goes on when the process is handed to the reaper; the end itself is
// the process's own finished signal.
class EncoderEnd : public QObject {
    Q_OBJECT
public:
    enum class Step { Asked, Terminated, Killed };
    Q_ENUM(Step)
    static constexpr int StepMs = 100;
    static constexpr int PhaseMs = 2500; // per phase: 25 steps
    static constexpr int KillWaitMs = 2500;

    // interruptFirst: the encoder is encoding and takes SIGINT like "q" (it
    // reads its keyboard only every 0.1 s); earlier the signal could kill it.
    EncoderEnd(ChildProcess *process, bool interruptFirst);

    // How far the end had to go.
    Step step() const { return reached; }
    // Goes through the remaining steps on this thread, each wait bounded
    // (about 5 s in all): for the program's close, which cannot wait for the
    // event loop. True once the process has ended.
    bool waitForEnd();

private:
    void next();
    // One step further ("q" again, or terminate); false once only kill is left.
    bool advance();

    ChildProcess *process;
    QTimer timer;
    int spentMs = 0;
    Step reached = Step::Asked;
};
