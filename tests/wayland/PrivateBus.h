/*
 * Runs a dbus-daemon of its own for one test. start() writes a session-bus config into a temporary
 * directory, launches the daemon on it and keeps the address the daemon prints in address. The
 * destructor stops the daemon, and the directory is removed only after that.
 */
#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include "TestSupport.h"

// A session bus of its own that can start nothing: no service folders.
class PrivateBus {
public:
    QString address;

    // Returns false if the temporary directory is invalid, the config cannot be written, or the
    // daemon does not start and print within 10 s.
    bool start() {
        if (!dir.isValid())
            return false;
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        if (!TestSupport::writeFile(
                config, QStringLiteral("<busconfig><type>session</type>"
                                       "<listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                       "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                                       "</busconfig>")
                            .arg(dir.filePath(QStringLiteral("bus")))
                            .toUtf8()))
            return false;
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted() || !daemon.waitForReadyRead(10000))
            return false;
        // --print-address=1 sends the listening address to stdout, and only its first line is
        // read.
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus() {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            // The daemon is asked to end first and killed only if it is still running after 5 s.
            if (!daemon.waitForFinished(5000)) {
                daemon.kill();
                daemon.waitForFinished();
            }
        }
    }

private:
    QTemporaryDir dir;
    QProcess daemon;
};
