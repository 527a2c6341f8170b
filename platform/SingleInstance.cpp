#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <unistd.h>

namespace {
const char kRaiseRequest[] = "raise\n";
}

SingleInstance::SingleInstance(const QString &instanceKey, QObject *parent)
    : QObject(parent), key(instanceKey) {
    socketPath = runtimeFolder() + QLatin1Char('/') + key;
}

SingleInstance::~SingleInstance() {
    if (server)
        server->close(); // removes the socket file
    delete server;
    delete lock; // unlocks
}

QString SingleInstance::runtimeFolder() {
    // XDG_RUNTIME_DIR is private to the user and emptied at logout; without it
    // a per-user name in the temporary folder keeps users apart.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    const QString fallback = QDir::tempPath() + QStringLiteral("/vrnvcapture-%1").arg(getuid());
    QDir().mkpath(fallback);
    return fallback;
}

bool SingleInstance::claim(int waitMs) {
    if (!lock) {
        lock = new QLockFile(socketPath + QStringLiteral(".lock"));
        // A lock whose owner process is gone is stale at once, whatever its age.
        lock->setStaleLockTime(0);
    }
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            askFirstToRaise(waitMs);
            return false;
        }
        // The runtime folder cannot hold a lock: run rather than refuse to start.
        return true;
    }

    // We are first. A socket file left by a crashed instance would make listen() fail.
    QLocalServer::removeServer(socketPath);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::on_newConnection);
    server->listen(socketPath); // without it later starts still find the lock and end
    return true;
}

bool SingleInstance::askFirstToRaise(int waitMs) {
    // The first instance may hold the lock a moment before it listens: retry
    // the connection until the deadline.
    QDeadlineTimer deadline(waitMs);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(qMax<qint64>(1, deadline.remainingTime()))) {
            socket.write(kRaiseRequest);
            socket.waitForBytesWritten(qMax<qint64>(1, deadline.remainingTime()));
            socket.disconnectFromServer();
            return true;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

void SingleInstance::on_newConnection() {
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto readRequest = [this, socket] {
            if (socket->readAll().contains("raise"))
                emit raiseRequested();
        };
        connect(socket, &QLocalSocket::readyRead, this, readRequest);
        // The request may have arrived before the connection was taken.
        if (socket->bytesAvailable() > 0)
            readRequest();
    }
}
