#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One running instance per user and key. The first process holds a lock file
// and listens on a local socket of the same name; a later start finds the lock
// taken, hands the first one its request over the socket (by default: come
// to the front), waits for the one-line reply and ends.
// A lock left behind by a crashed process is recognised (its owner is gone)
// and taken over, as is the crashed process's socket file.
//
// On the socket a request is one line ("raise", or a word the request
// handler knows) and so is its reply ("ok", or what the handler answers).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // How a request to the running instance went.
    enum class Delivery { Answered, NoAnswer, NoInstance };

    // The running instance's answer to one request: the reply line, and what
    // it then does (run once the reply is on its way, so the asking start
    // never waits for the work itself).
    struct Answer {
        QString reply;
        std::function<void()> then;
    };
    using RequestHandler = std::function<Answer(const QString &request)>;

    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the only instance (and listens for later
    // starts); false when another instance runs: it has then been asked to
    // come to the front (if it answered within waitMs).
    bool claim(int waitMs = 1000);
    // The same with another request; when another instance runs, `delivery`
    // and `reply` tell how it answered.
    bool claim(const QString &request, Delivery *delivery, QString *reply, int waitMs = 1000);

    // Hands one request to the running instance without ever becoming one;
    // NoInstance at once when none runs (none holds the lock).
    static Delivery send(const QString &key, const QString &request, QString *reply,
                         int waitMs = 1000);

    // Answers the requests of later starts other than "raise".
    void setRequestHandler(RequestHandler handler) { requestHandler = std::move(handler); }

    // Folder of the lock file and socket: the per-user runtime folder.
    static QString runtimeFolder();

signals:
    // A later start asked this instance to show its window.
    void raiseRequested();

private:
    void on_newConnection();
    void answer(QLocalSocket *socket, const QString &request);
    static QString socketPathOf(const QString &key);
    static Delivery ask(const QString &socketPath, const QString &request, QString *reply,
                        int waitMs, bool onlyWhileLocked);

    QString key;
    QString socketPath;
    QLockFile *lock = nullptr;
    QLocalServer *server = nullptr;
    RequestHandler requestHandler;
};
