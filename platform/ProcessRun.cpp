/*
 * Starts a command given as one string, and kills a child process, each within the class's wait
 * limits.
 */
#include "platform/ProcessRun.h"

#include <QProcess>
#include <QStringList>

bool ProcessRun::start(QProcess *process, const QString &command) {
    QStringList arguments = QProcess::splitCommand(command);
    // A blank command string starts nothing.
    if (arguments.isEmpty())
        return false;
    const QString program = arguments.takeFirst();
    process->start(program, arguments, QIODevice::ReadWrite);
    return process->waitForStarted(StartTimeoutMs);
}

void ProcessRun::killAndReap(QProcess *process) {
    if (process->state() == QProcess::NotRunning)
        return;
    process->kill();
    // Waiting reaps the killed process.
    process->waitForFinished(KillWaitMs);
}
