/*
 * Holds one portal interface's bus connection and at most one request under way for it. The
 * constructor takes the connection from DesktopPortal::connect, which fills ownConnection when it
 * opens a private connection. The destructor withdraws the request under way before disconnecting
 * that private connection. request() builds a PortalRequest, routes its three outcomes to handlers
 * that run in the owner's context, and puts the new request in place of any earlier one.
 */
#include "platform/PortalClient.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <utility>

PortalClient::PortalClient(QObject *owner, const QString &busAddress,
                           const QString &connectionPrefix, const QString &interface,
                           const QString &portalName)
    : owner(owner), interfaceName(interface), name(portalName) {
    connection = DesktopPortal::connect(busAddress, connectionPrefix, &ownConnection);
}

PortalClient::~PortalClient() {
    // Withdrawing first lets the Close for a request under way still go out on the private
    // connection before that connection is dropped.
    dropRequest();
    if (!ownConnection.isEmpty())
        QDBusConnection::disconnectFromBus(ownConnection);
}

void PortalClient::request(const QString &method, const QVariantList &leading,
                           const QVariantMap &options, int answerTimeoutMs,
                           const QString &timedOutText, Answered answered, const Failed &failed) {
    auto *call = new PortalRequest(connection);
    // The scoped pointer's deleter calls deleteLater, so the earlier request is destroyed only
    // once control returns to the event loop, never while a handler of its own signal is still
    // running.
    pending.reset(call);
    // With owner as the context object, the connections go when the owner is destroyed and the
    // handlers run in the owner's thread.
    QObject::connect(call, &PortalRequest::answered, owner, std::move(answered));
    QObject::connect(call, &PortalRequest::callFailed, owner,
                     [this, method, failed](const QDBusError &error) {
                         failed(DesktopPortal::methodFault(name, method, error));
                     });
    QObject::connect(call, &PortalRequest::answerTimedOut, owner, [timedOutText, failed] {
        failed({DesktopPortal::FaultKind::TimedOut, timedOutText});
    });
    // stepTimeoutMs bounds the method call's own reply; answerTimeoutMs bounds the later Response.
    call->call(interfaceName, method, leading, options, stepTimeoutMs, answerTimeoutMs);
}

void PortalClient::dropRequest() {
    if (pending)
        pending->withdraw();
    pending.reset();
}

void PortalClient::closeSession(const QString &handle) {
    // An empty handle means no session was made, and a disconnected bus cannot carry the message;
    // send() does not wait for any reply.
    if (!handle.isEmpty() && connection.isConnected())
        connection.send(QDBusMessage::createMethodCall(DesktopPortal::service(), handle,
                                                       DesktopPortal::sessionInterface(),
                                                       QStringLiteral("Close")));
}
