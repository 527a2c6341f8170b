/*
 * Runs one short command as a child process with merged output and collects its text later in
 * result(), which waits, reads and then ends the process. start() and result() each end the
 * earlier run first, so one object holds at most one process.
 */
#include "recorder/DeviceListing.h"

#include "platform/ChildProcess.h"
#include "recorder/FFmpegProcess.h"

DeviceListing::DeviceListing(QObject *parent) : QObject(parent) {}

DeviceListing::~DeviceListing() {
    end();
}

void DeviceListing::end() {
    if (!process)
        return;
    FFmpegProcess::killAndReap(process);
    delete process;
    process = nullptr;
}

bool DeviceListing::start(const QString &command) {
    end();
    started = command;
    process = new ChildProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A failed start is ended at once, leaving process null, so result() returns empty text.
    if (!FFmpegProcess::startCommand(process, command)) {
        end();
        return false;
    }
    // Nothing is written to a listing: a closed input also ends an encoder
    // that would wait for a key.
    process->closeWriteChannel();
    return true;
}

QString DeviceListing::result(int waitMs) {
    if (!process)
        return QString();
    // A process that has already ended skips the wait; one still running after waitMs is ended,
    // hung is set and nothing is read.
    if (process->state() != QProcess::NotRunning && !process->waitForFinished(waitMs)) {
        hung = true;
        end();
        return QString();
    }
    QString text = QString::fromUtf8(process->readAllStandardOutput());
    end();
    return text;
}
