/*
 * Carries one portal request from its call to a single outcome. call() subscribes to the Response
 * signal at the predicted request path before sending the method, and moves to the path the method
 * returns if that differs. requestPath also serves as the pending flag. Each outcome (error reply,
 * Response, timeout, withdraw) clears it through unwatch() before emitting, and each handler
 * checks isPending() first, so later arrivals are dropped and at most one signal is emitted.
 */
#include "platform/PortalRequest.h"

#include "platform/DesktopPortal.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
// Response code given when a Response comes without its arguments.
constexpr uint ResponseOtherwise = 2;
}

PortalRequest::PortalRequest(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), bus(bus) {
    answerTimer.setSingleShot(true);
    connect(&answerTimer, &QTimer::timeout, this, [this] {
        // A timeout queued just as the answer came finds the request no longer pending and stays
        // silent.
        if (!isPending())
            return;
        // Withdrawing first closes the request at the portal and clears requestPath, so handlers
        // of answerTimedOut see it as finished.
        withdraw();
        emit answerTimedOut();
    });
}

PortalRequest::~PortalRequest() {
    // Only the subscription is dropped here; no Close is sent to the portal.
    unwatch();
}

void PortalRequest::call(const QString &interface, const QString &method,
                         const QVariantList &leading, QVariantMap options, int callTimeoutMs,
                         int answerTimeoutMs) {
    // The request's path follows from the caller's bus name and the token.
    const QString token = DesktopPortal::token(QStringLiteral("vrn"));
    // options is a copy taken by value, so the caller's map is left unchanged.
    options.insert(QStringLiteral("handle_token"), token);
    // Watching before sending means a Response that comes before the method's reply is still
    // caught.
    watch(DesktopPortal::handlePath(bus, QStringLiteral("request"), token));

    QDBusMessage msg = QDBusMessage::createMethodCall(DesktopPortal::service(),
                                                      DesktopPortal::path(), interface, method);
    QVariantList args = leading;
    args << options;
    msg.setArguments(args);
    // Parenting the watcher to this means it is deleted if the request goes first.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // A reply to a request that was withdrawn, timed out or already answered while the call
        // was in flight is ignored.
        if (!isPending())
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            // Leaving the pending state before emitting keeps a handler's new call() from being
            // undone afterwards.
            unwatch();
            answerTimer.stop();
            emit callFailed(error);
            return;
        }
        // Portals older than the path convention return another path.
        const QString path = reply.value().path();
        if (path != requestPath)
            watch(path);
    });
    // The timer starts when the call is sent, so answerTimeoutMs covers both the method's reply
    // and the Response; 0 or less stops a timer left from an earlier call.
    if (answerTimeoutMs > 0)
        answerTimer.start(answerTimeoutMs);
    else
        answerTimer.stop();
}

void PortalRequest::withdraw() {
    // The timer is stopped even when nothing is pending.
    answerTimer.stop();
    if (!isPending())
        return;
    if (bus.isConnected())
        bus.send(QDBusMessage::createMethodCall(DesktopPortal::service(), requestPath,
                                                DesktopPortal::requestInterface(),
                                                QStringLiteral("Close")));
    unwatch();
}

void PortalRequest::watch(const QString &path) {
    // Only one path is watched at a time; the earlier subscription is dropped first.
    unwatch();
    requestPath = path;
    bus.connect(DesktopPortal::service(), path, DesktopPortal::requestInterface(),
                QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
}

void PortalRequest::unwatch() {
    if (requestPath.isEmpty())
        return;
    bus.disconnect(DesktopPortal::service(), requestPath, DesktopPortal::requestInterface(),
                   QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    requestPath.clear();
}

void PortalRequest::onResponse(const QDBusMessage &message) {
    if (!isPending() || message.path() != requestPath)
        return;
    unwatch();
    answerTimer.stop();
    const QVariantList args = message.arguments();
    // A Response without its two values ended the request all the same.
    const uint response = args.size() >= 2 ? args.at(0).toUInt() : ResponseOtherwise;
    // The a{sv} results arrive as a QDBusArgument, which qdbus_cast turns into a map.
    const QVariantMap results =
        args.size() >= 2 ? qdbus_cast<QVariantMap>(args.at(1)) : QVariantMap();
    emit answered(response, results);
}
