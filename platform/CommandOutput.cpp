/*
 * Runs one short command and returns its stdout and stderr merged as one text, either at once
 * through collect or started early and read later with result. Each start ends any earlier run,
 * and result or the destructor ends the child, so one object holds at most one child at a time.
 */
#include "platform/CommandOutput.h"

#include "platform/ChildProcess.h"
#include "platform/ProcessRun.h"

CommandOutput::CommandOutput(QObject *parent) : QObject(parent) {}

CommandOutput::~CommandOutput() {
    end();
}

QString CommandOutput::collect(const QString &command, int endTimeoutMs) {
    CommandOutput run;
    if (!run.start(command))
        return QString();
    return run.result(endTimeoutMs);
}

void CommandOutput::end() {
    if (!process)
        return;
    ProcessRun::killAndReap(process);
    delete process;
    process = nullptr;
}

bool CommandOutput::start(const QString &command) {
    end();
    started = command;
    process = new ChildProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    if (!ProcessRun::start(process, command)) {
        end();
        return false;
    }
    // Nothing is written to it: a closed input also ends an encoder that
    // would wait for a key.
    process->closeWriteChannel();
    return true;
}

QString CommandOutput::result(int waitMs) {
    if (!process)
        return QString();
    // A command still running after waitMs is marked hung and ended, so the caller gets empty text
    // rather than partial output.
    if (process->state() != QProcess::NotRunning && !process->waitForFinished(waitMs)) {
        hung = true;
        end();
        return QString();
    }
    QString text = QString::fromUtf8(process->readAllStandardOutput());
    end();
    return text;
}
