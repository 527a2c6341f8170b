#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLockFile;

// One running instance per user and key. The first process holds a lock file
// and listens on a local socket of the same name; a later start finds the lock
// taken, asks the first one over the socket to come to the front and ends.
// A lock left behind by a crashed process is recognised (its owner is gone)
// and taken over, as is the crashed process's socket file.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the only instance (and listens for later
    // starts); false when another instance runs: it has then been asked to
    // come to the front (if it answered within waitMs).
    bool claim(int waitMs = 1000);

    // Folder of the lock file and socket: the per-user runtime folder.
    static QString runtimeFolder();

signals:
    // A later start asked this instance to show its window.
    void raiseRequested();

private:
    void on_newConnection();
    bool askFirstToRaise(int waitMs);

    QString key;
    QString socketPath;
    QLockFile *lock = nullptr;
    QLocalServer *server = nullptr;
};
