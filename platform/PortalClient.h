#pragma once

#include <QDBusConnection>
#include <QScopedPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "platform/DesktopPortal.h"
#include "platform/PortalRequest.h"

class QObject;

// What a client of one portal interface keeps and does like any other: its
// bus (the session bus, or a private connection that closes with it), how
// long a step may take, the one request under way, and closing a session.
class PortalClient {
public:
    // The request's Response (0 success, 1 declined, 2 ended otherwise).
    using Answered = std::function<void(uint response, const QVariantMap &results)>;
    // The call failed, or its answer did not come in time.
    using Failed = std::function<void(const DesktopPortal::Fault &fault)>;

    // owner receives the request's outcome (and its end stops them);
    // connectionPrefix names a private connection to busAddress; an empty
    // busAddress is the session bus. portalName ("screen-cast") is how
    // texts name the portal.
    PortalClient(QObject *owner, const QString &busAddress, const QString &connectionPrefix,
                 const QString &interface, const QString &portalName);
    ~PortalClient();
    PortalClient(const PortalClient &) = delete;
    PortalClient &operator=(const PortalClient &) = delete;

    QDBusConnection &bus() { return connection; }
    const QString &interface() const { return interfaceName; }
    const QString &portalName() const { return name; }

    // Longest wait for a step without a dialog (ms).
    int stepTimeout() const { return stepTimeoutMs; }
    void setStepTimeout(int ms) { stepTimeoutMs = ms; }
    // Longest wait for the user's answer in a dialog (ms); 0 waits as long
    // as the desktop does.
    int choiceTimeout() const { return choiceTimeoutMs; }
    void setChoiceTimeout(int ms) { choiceTimeoutMs = ms; }

    // Calls interface.method(leading..., options) and awaits its answer
    // through a request, for at most answerTimeoutMs (0: no limit). A
    // request still under way is replaced and reports nothing. An answer
    // that does not come in time fails with timedOutText.
    void request(const QString &method, const QVariantList &leading, const QVariantMap &options,
                 int answerTimeoutMs, const QString &timedOutText, Answered answered,
                 const Failed &failed);
    // Withdraws the request under way: a dialog that is up goes away with it.
    void dropRequest();
    // Asks the portal to close the session at this handle (no answer awaited).
    void closeSession(const QString &handle);

private:
    QObject *owner;
    QDBusConnection connection{QString()};
    QString ownConnection; // a private connection to disconnect; empty: the session bus
    QString interfaceName;
    QString name;
    int stepTimeoutMs = 10000;
    int choiceTimeoutMs = 0;
    QScopedPointer<PortalRequest, QScopedPointerDeleteLater> pending;
};
