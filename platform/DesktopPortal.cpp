/*
 * Static helpers shared by the portal clients: the portal's fixed service name, object path and
 * request and session interfaces, opening either the session bus or a private named connection,
 * and building handle tokens and the object paths the portal will give requests and sessions. The
 * fault builders turn a D-Bus error into a Fault whose kind is timed out, no portal or failed,
 * with a message naming the portal, so each client can report failures the same way.
 */
#include "platform/DesktopPortal.h"

#include <QAtomicInt>
#include <QDBusError>
#include <unistd.h>

QString DesktopPortal::service() {
    return QStringLiteral("org.freedesktop.portal.Desktop");
}

QString DesktopPortal::path() {
    return QStringLiteral("/org/freedesktop/portal/desktop");
}

QString DesktopPortal::requestInterface() {
    return QStringLiteral("org.freedesktop.portal.Request");
}

QString DesktopPortal::sessionInterface() {
    return QStringLiteral("org.freedesktop.portal.Session");
}

QDBusConnection DesktopPortal::connect(const QString &busAddress, const QString &namePrefix,
                                       QString *ownConnection) {
    // Cleared first, so an empty name afterwards means the shared session bus was returned and
    // there is nothing to disconnect; the pointer must not be null.
    ownConnection->clear();
    if (busAddress.isEmpty())
        return QDBusConnection::sessionBus();
    // One counter for all calls, atomic so threads never share a number: with prefix
    // "vrn-shortcuts-" the first private connection is "vrn-shortcuts-0", the next
    // "vrn-shortcuts-1", so each call gets a connection under its own name.
    static QAtomicInt counter;
    *ownConnection = namePrefix + QString::number(counter.fetchAndAddRelaxed(1));
    return QDBusConnection::connectToBus(busAddress, *ownConnection);
}

QString DesktopPortal::token(const QString &prefix) {
    // A counter separate from connect's; with prefix "vrnkeys" in process 4242 the third call
    // gives "vrnkeys4242_2", so tokens differ across calls and across processes.
    static QAtomicInt counter;
    return prefix + QString::number(getpid()) + QLatin1Char('_') +
           QString::number(counter.fetchAndAddRelaxed(1));
}

QString DesktopPortal::handlePath(const QDBusConnection &bus, const QString &kind,
                                  const QString &token) {
    // The unique bus name, such as ":1.42", loses its colon and its dots become underscores: kind
    // "session" and token "t" give "/org/freedesktop/portal/desktop/session/1_42/t".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return path() + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

// Any other error, such as a denied access, means a portal answered and failed, not that none is
// there.
bool DesktopPortal::meansNoPortal(const QDBusError &error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownProperty:
    case QDBusError::InvalidArgs: // Properties.Get of an interface the object does not have
    case QDBusError::Disconnected:
        return true;
    default:
        return false;
    }
}

bool DesktopPortal::isTimeout(const QDBusError &error) {
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout;
}

DesktopPortal::Fault DesktopPortal::noBus(const QString &portalName, const QDBusConnection &bus) {
    // When the bus recorded no error, the message names the unset variable instead.
    const QDBusError error = bus.lastError();
    return {FaultKind::NoPortal,
            QStringLiteral("There is no D-Bus session bus to reach the %1 portal (%2).")
                .arg(portalName, error.isValid()
                                     ? error.message()
                                     : QStringLiteral("DBUS_SESSION_BUS_ADDRESS not set"))};
}

DesktopPortal::Fault DesktopPortal::propertiesFault(const QString &portalName,
                                                    const QString &interface,
                                                    const QDBusError &error) {
    if (isTimeout(error))
        return {FaultKind::TimedOut, QStringLiteral("The %1 portal did not answer in time (%2).")
                                         .arg(portalName, error.message())};
    if (meansNoPortal(error))
        return {FaultKind::NoPortal,
                QStringLiteral("The desktop offers no %1 portal (%2 with %3): %4")
                    .arg(portalName, service(), interface, error.message())};
    return {FaultKind::Failed,
            QStringLiteral("The %1 portal failed: %2").arg(portalName, error.message())};
}

// Unlike propertiesFault, a missing portal still gets the "refused" wording here; only its kind
// tells it apart from a failure.
DesktopPortal::Fault DesktopPortal::methodFault(const QString &portalName, const QString &method,
                                                const QDBusError &error) {
    if (isTimeout(error))
        return {FaultKind::TimedOut,
                QStringLiteral("The %1 portal did not answer %2 in time.").arg(portalName, method)};
    return {
        meansNoPortal(error) ? FaultKind::NoPortal : FaultKind::Failed,
        QStringLiteral("The %1 portal refused %2: %3").arg(portalName, method, error.message())};
}

QString DesktopPortal::endedText(const QString &portalName, const QString &method, uint response) {
    return QStringLiteral("The %1 portal ended %2 with response %3.")
        .arg(portalName, method, QString::number(response));
}
