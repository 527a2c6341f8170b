#pragma once

#include <QDBusConnection>
#include <QString>

class QDBusError;

// What every xdg-desktop-portal interface shares: where the portal is on the
// bus, the requests and sessions it hands out, and which errors mean that no
// portal serves the interface at all.
class DesktopPortal {
public:
    // How a call to the portal failed, and the cause in words.
    enum class FaultKind { TimedOut, NoPortal, Failed };
    struct Fault {
        FaultKind kind = FaultKind::Failed;
        QString message;
    };

    static QString service(); // "org.freedesktop.portal.Desktop"
    static QString path();    // "/org/freedesktop/portal/desktop"
    static QString requestInterface();
    static QString sessionInterface();

    // The session bus (busAddress empty), or a private connection to the bus
    // at busAddress whose name, to disconnect it later, goes to ownConnection.
    static QDBusConnection connect(const QString &busAddress, const QString &namePrefix,
                                   QString *ownConnection);
    // A handle token unique in this process.
    static QString token(const QString &prefix);
    // The object path of the request or session ("request", "session") that a
    // call with this token makes: the portal derives it from the caller's
    // bus name, so a caller can listen for its answer before calling.
    static QString handlePath(const QDBusConnection &bus, const QString &kind,
                              const QString &token);
    // The errors that mean nobody on the bus serves the interface.
    static bool meansNoPortal(const QDBusError &error);
    static bool isTimeout(const QDBusError &error);

    // The texts below name the portal as portalName ("screen-cast").
    // Neither a session bus nor a private one could be reached.
    static Fault noBus(const QString &portalName, const QDBusConnection &bus);
    // The first read of the interface's properties failed: an interface
    // nobody serves means there is no such portal.
    static Fault propertiesFault(const QString &portalName, const QString &interface,
                                 const QDBusError &error);
    // A method call failed.
    static Fault methodFault(const QString &portalName, const QString &method,
                             const QDBusError &error);
    // A request ended with a response other than success or the user's no.
    static QString endedText(const QString &portalName, const QString &method, uint response);
};
