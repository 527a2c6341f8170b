#include "platform/DisplaySession.h"

#include <QCoreApplication>
#include <QVariant>

bool DisplaySession::isWayland(const QString &sessionType, const QString &waylandDisplay,
                               const QString &qtPlatform) {
    if (qtPlatform.startsWith(QLatin1String("wayland"), Qt::CaseInsensitive))
        return true;
    if (sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return true;
    // A Wayland compositor without a session type (started by hand): XWayland
    // still only shows its own windows.
    return sessionType.isEmpty() && !waylandDisplay.isEmpty();
}

bool DisplaySession::isWayland() {
    // Read as the application's property: the recording engine asks too, and
    // it links Qt Core only.
    QString platform;
    if (QCoreApplication::instance())
        platform = QCoreApplication::instance()->property("platformName").toString();
    if (platform.isEmpty())
        platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    return isWayland(qEnvironmentVariable("XDG_SESSION_TYPE"),
                     qEnvironmentVariable("WAYLAND_DISPLAY"), platform);
}
