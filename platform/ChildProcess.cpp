#include "platform/ChildProcess.h"

#include <QCoreApplication>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

ChildProcess::ChildProcess(QObject *parent)
    : QProcess(parent), parentPid(QCoreApplication::applicationPid()) {}

void ChildProcess::interrupt() {
#ifdef Q_OS_LINUX
    const qint64 pid = processId();
    if (pid > 0 && state() == QProcess::Running)
        ::kill(static_cast<pid_t>(pid), SIGINT);
#endif
}

// Runs in the forked child, before exec: only async-signal-safe calls here.
void ChildProcess::setupChildProcess() {
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died between fork and prctl: then nobody would
    // ever send the signal, so do not start at all.
    if (::getppid() != static_cast<pid_t>(parentPid))
        ::_exit(127);
#endif
}
