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
    ownConnection->clear();
    if (busAddress.isEmpty())
        return QDBusConnection::sessionBus();
    static QAtomicInt counter;
    *ownConnection = namePrefix + QString::number(counter.fetchAndAddRelaxed(1));
    return QDBusConnection::connectToBus(busAddress, *ownConnection);
}

QString DesktopPortal::token(const QString &prefix) {
    static QAtomicInt counter;
    return QStringLiteral("%1%2_%3").arg(prefix).arg(getpid()).arg(counter.fetchAndAddRelaxed(1));
}

QString DesktopPortal::handlePath(const QDBusConnection &bus, const QString &kind,
                                  const QString &token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return path() + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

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
