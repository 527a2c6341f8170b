#pragma once

#include <QProcess>

// A QProcess whose child receives SIGTERM when this program dies. The encoder
// ignores the broken pipe of a dead parent and would record on forever; on
// SIGTERM it closes its file cleanly.
class ChildProcess : public QProcess {
    Q_OBJECT
public:
    explicit ChildProcess(QObject *parent = nullptr);

    // Asks the child to end as Ctrl+C would (SIGINT), which ffmpeg treats
    // like "q" but sees at once, without waiting for its next look at the
    // keyboard (up to 0.1 s). Does nothing where there is no such signal.
    void interrupt();

protected:
    void setupChildProcess() override;

private:
    qint64 parentPid;
};
