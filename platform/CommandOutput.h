#pragma once

#include <QObject>
#include <QString>

class ChildProcess;

// One run of a short command whose console text is wanted, which may be
// started ahead of the moment it is needed and read then: the encoder's
// device listing, a start of ffmpeg of about 0.1 s that a first start click
// would otherwise wait for, with the window frozen.
class CommandOutput : public QObject {
    Q_OBJECT
public:
    // The longest a collected command may take to end.
    static constexpr int DefaultEndTimeoutMs = 30000;

    explicit CommandOutput(QObject *parent = nullptr);
    // A command still running is ended: nothing is left behind.
    ~CommandOutput() override;

    // Runs a command to its end and returns its console text; empty on any
    // failure (it could not start, or did not end within endTimeoutMs).
    static QString collect(const QString &command, int endTimeoutMs = DefaultEndTimeoutMs);

    // Starts the command; false when it could not start.
    bool start(const QString &command);
    // The command started last.
    QString command() const { return started; }
    // What the command printed, once it has ended (waiting at most waitMs);
    // empty when it could not run or did not end in time (it is then ended).
    QString result(int waitMs);
    // Whether the last result() gave up waiting: the command hung.
    bool timedOut() const { return hung; }

private:
    void end();

    ChildProcess *process = nullptr;
    QString started;
    bool hung = false;
};
