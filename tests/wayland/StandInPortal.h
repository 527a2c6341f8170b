#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

// A screen-cast portal on a private bus that answers as it is told, for what
// the real one cannot be made to do: decline, fail, stay silent, hand out no
// PipeWire connection. It records what it was asked.
class StandInPortal : public QDBusVirtualObject {
    Q_OBJECT

public:
    // No Response at all to that method.
    static constexpr int Silent = -1;

    // Connects to the bus at address and takes the portal's name there.
    explicit StandInPortal(const QString &address);
    ~StandInPortal() override;
    bool isServing() const { return serving; }

    // The response (0 granted, 1 declined, 2 failed, Silent) that
    // CreateSession, SelectSources or Start answers with; 0 unless told.
    // OpenPipeWireRemote: 0 hands out a descriptor, Silent never replies,
    // anything else (and by default) an error.
    void setResponse(const QString &method, int response) { responses.insert(method, response); }
    // The desktop ends the session it handed out (Session.Closed).
    void closeSession();

    QStringList calls;          // the portal methods called, in order
    QVariantMap selectOptions;  // the options SelectSources was given
    QStringList closedRequests; // paths of the requests closed by the caller
    QStringList closedSessions; // paths of the sessions closed by the caller

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QString name;
    QDBusConnection bus;
    bool serving = false;
    QHash<QString, int> responses;
    QString session;
    int pipe[2] = {-1, -1}; // what OpenPipeWireRemote hands out

    void respond(const QString &requestPath, uint response, const QVariantMap &results);
};
