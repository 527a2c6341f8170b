#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {
const char kRaiseRequest[] = "raise";
const char kOkReply[] = "ok";
// The reply to a request no handler knows.
const char kUnknownReply[] = "unknown";

// Whether a live process holds the lock (it may not listen yet).
bool lockHeld(const QString &lockPath) {
    qint64 pid = 0;
    QString host, application;
    if (!QLockFile(lockPath).getLockInfo(&pid, &host, &application) || pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Whether the start that asked still waits for the reply: one that gave up
// (this instance was held up longer than it waits) has closed its end.
bool askerWaits(const QLocalSocket *socket) {
    pollfd end{int(socket->socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&end, 1, 0) == 0 || !(end.revents & (POLLRDHUP | POLLHUP | POLLERR));
}
} // namespace

SingleInstance::SingleInstance(const QString &instanceKey, QObject *parent)
    : QObject(parent), key(instanceKey), socketPath(socketPathOf(instanceKey)) {}

SingleInstance::~SingleInstance() {
    if (server)
        server->close(); // removes the socket file
    delete server;
    delete lock; // unlocks
}

QString SingleInstance::runtimeFolder() {
    // XDG_RUNTIME_DIR is private to the user and emptied at logout; without it
    // a per-user name in the temporary folder keeps users apart.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    QString fallback = QDir::tempPath() + QStringLiteral("/vrnvcapture-%1").arg(getuid());
    QDir().mkpath(fallback);
    return fallback;
}

QString SingleInstance::socketPathOf(const QString &key) {
    return runtimeFolder() + QLatin1Char('/') + key;
}

bool SingleInstance::claim(int waitMs) {
    Delivery delivery = Delivery::NoAnswer;
    return claim(QString::fromLatin1(kRaiseRequest), &delivery, nullptr, waitMs);
}

bool SingleInstance::claim(const QString &request, Delivery *delivery, QString *reply, int waitMs) {
    if (!lock) {
        lock = new QLockFile(socketPath + QStringLiteral(".lock"));
        // A lock whose owner process is gone is stale at once, whatever its age.
        lock->setStaleLockTime(0);
    }
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            *delivery = ask(socketPath, request, reply, waitMs, false);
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

SingleInstance::Delivery SingleInstance::send(const QString &key, const QString &request,
                                              QString *reply, int waitMs) {
    return ask(socketPathOf(key), request, reply, waitMs, true);
}

SingleInstance::Delivery SingleInstance::ask(const QString &socketPath, const QString &request,
                                             QString *reply, int waitMs, bool onlyWhileLocked) {
    // The first instance may hold the lock a moment before it listens: retry
    // the connection until the deadline.
    QDeadlineTimer deadline(waitMs);
    const auto remaining = [&deadline] { return int(qMax<qint64>(1, deadline.remainingTime())); };
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(remaining())) {
            socket.write(request.toUtf8() + '\n');
            socket.waitForBytesWritten(remaining());
            QByteArray received;
            while (!received.contains('\n')) {
                if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remaining()))
                    break; // gone, or no answer in time
                received += socket.readAll();
            }
            socket.disconnectFromServer();
            if (!received.contains('\n'))
                return Delivery::NoAnswer;
            if (reply)
                *reply = QString::fromUtf8(received.left(received.indexOf('\n')));
            return Delivery::Answered;
        }
        // Nobody listens and nobody holds the lock: no instance runs (a
        // crashed one may have left its socket file).
        if (onlyWhileLocked && !lockHeld(socketPath + QStringLiteral(".lock")))
            return Delivery::NoInstance;
        if (deadline.hasExpired())
            return Delivery::NoAnswer;
        QThread::msleep(20);
    }
}

void SingleInstance::on_newConnection() {
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto received = std::make_shared<QByteArray>();
        auto readRequests = [this, socket, received] {
            *received += socket->readAll();
            int end;
            while ((end = received->indexOf('\n')) >= 0) {
                const QString request = QString::fromUtf8(received->left(end)).trimmed();
                received->remove(0, end + 1);
                answer(socket, request);
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, readRequests);
        // The request may have arrived before the connection was taken.
        if (socket->bytesAvailable() > 0)
            readRequests();
    }
}

void SingleInstance::answer(QLocalSocket *socket, const QString &request) {
    Answer answer;
    if (request == QLatin1String(kRaiseRequest)) {
        answer.reply = QString::fromLatin1(kOkReply);
        answer.then = [this] { emit raiseRequested(); };
    } else if (!askerWaits(socket)) {
        return; // what it asked for is not done behind its back
    } else if (requestHandler) {
        answer = requestHandler(request);
    } else {
        answer.reply = QString::fromLatin1(kUnknownReply);
    }
    socket->write(answer.reply.toUtf8() + '\n');
    socket->flush();
    if (!answer.then)
        return;
    // After the socket's own signal has returned: the work may run dialogs,
    // whose event loops could delete the socket under its handler.
    QMetaObject::invokeMethod(this, answer.then, Qt::QueuedConnection);
}
