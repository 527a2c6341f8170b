#pragma once

#include <QProcess>

// A QProcess whose child receives SIGTERM when this program dies. The encoder
// ignores the broken pipe of a dead parent and would record on forever; on
// SIGTERM it closes its file cleanly.
class ChildProcess : public QProcess {
    Q_OBJECT
public:
    explicit ChildProcess(QObject *parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    qint64 parentPid;
};
