/*
 * Plays the desktop portal object on a D-Bus connection. Every message to the portal path or below
 * it reaches handleMessage, which answers property queries and records Close calls. For ScreenCast
 * methods, and GlobalShortcuts methods unless they are switched off, it replies at once with a
 * request handle. From the event loop it then sends a Response signal on that handle carrying the
 * code set through setResponse. The session path from the latest CreateSession is what
 * closeSession, activate and changeTriggers speak for.
 */
#include "StandInPortal.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ScreenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One entry of Start's "streams": the node and its properties.
struct Stream {
    uint node = 0;
    QVariantMap properties;
};
// One element of a(sa{sv}), the global shortcuts asked for and bound.
struct StandInShortcut {
    QString id;
    QVariantMap properties;
};
} // namespace

// These types are declared here and registered with D-Bus in the constructor, so qdbus_cast and
// QVariant::fromValue can marshal them and their lists as D-Bus structures.
Q_DECLARE_METATYPE(Stream)
Q_DECLARE_METATYPE(QList<Stream>)
Q_DECLARE_METATYPE(StandInShortcut)
Q_DECLARE_METATYPE(QList<StandInShortcut>)

namespace {
// Writes a Stream as the structure (ua{sv}), and the shortcut pair below as (sa{sv}). The readers
// take the fields in the same order.
QDBusArgument &operator<<(QDBusArgument &arg, const Stream &s) {
    arg.beginStructure();
    arg << s.node << s.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, Stream &s) {
    arg.beginStructure();
    arg >> s.node >> s.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const StandInShortcut &s) {
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, StandInShortcut &s) {
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}
} // namespace

StandInPortal::StandInPortal(const QString &address)
    : name(QStringLiteral("stand-in-portal")), bus(QDBusConnection::connectToBus(address, name)) {
    qDBusRegisterMetaType<Stream>();
    qDBusRegisterMetaType<QList<Stream>>();
    qDBusRegisterMetaType<StandInShortcut>();
    qDBusRegisterMetaType<QList<StandInShortcut>>();
    // SubPath lets one registration receive the portal path and every path under it, such as
    // request and session handles. The chain stops at the first failure, leaving serving false.
    serving = bus.isConnected() &&
              bus.registerVirtualObject(PortalPath, this, QDBusConnection::SubPath) &&
              bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

// Each pipe end handed to OpenPipeWireRemote is closed only if it was ever opened.
StandInPortal::~StandInPortal() {
    bus.unregisterObject(PortalPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(name);
    for (int fd : pipe)
        if (fd >= 0)
            ::close(fd);
}

// Needs an earlier CreateSession to give it a session path.
void StandInPortal::closeSession() {
    QDBusMessage signal = QDBusMessage::createSignal(
        session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    signal << QVariantMap();
    bus.send(signal);
}

void StandInPortal::activate(const QString &id) {
    QDBusMessage signal =
        QDBusMessage::createSignal(PortalPath, ShortcutsInterface, QStringLiteral("Activated"));
    // The arguments are the session handle, the shortcut id, a fixed timestamp of 1000 and empty
    // options, in that order.
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << quint64(1000) << QVariantMap();
    bus.send(signal);
}

// Each entry becomes (id, {trigger_description: value}), and ids the portal never bound are sent
// just the same.
void StandInPortal::changeTriggers(const QMap<QString, QString> &triggers) {
    QList<StandInShortcut> changed;
    for (auto it = triggers.constBegin(); it != triggers.constEnd(); ++it) {
        StandInShortcut s;
        s.id = it.key();
        s.properties.insert(QStringLiteral("trigger_description"), it.value());
        changed << s;
    }
    QDBusMessage signal = QDBusMessage::createSignal(PortalPath, ShortcutsInterface,
                                                     QStringLiteral("ShortcutsChanged"));
    signal << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(changed);
    bus.send(signal);
}

QString StandInPortal::introspect(const QString &) const {
    return QString();
}

bool StandInPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &connection) {
    const QString member = message.member();
    const QString interface = message.interface();
    if (interface == QLatin1String("org.freedesktop.DBus.Properties") &&
        member == QLatin1String("GetAll")) {
        // These values are fixed and are returned whatever interface GetAll names.
        const QVariantMap props{{QStringLiteral("version"), 4u},
                                {QStringLiteral("AvailableSourceTypes"), 1u},
                                {QStringLiteral("AvailableCursorModes"), 3u}};
        connection.send(message.createReply(QVariant(props)));
        return true;
    }
    if (interface == QLatin1String("org.freedesktop.DBus.Properties") &&
        member == QLatin1String("Get")) {
        // Get knows only the GlobalShortcuts interface and answers any property on it with 1. With
        // that interface switched off, Get fails as it does for any other interface.
        if (globalShortcuts && message.arguments().value(0).toString() == ShortcutsInterface)
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
        else
            connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                     QStringLiteral("No such interface")));
        return true;
    }
    // This is checked before the interface filter, so Close on any interface is acknowledged.
    // Paths containing /request/ count as requests and all others as sessions.
    if (member == QLatin1String("Close")) {
        (message.path().contains(QLatin1String("/request/")) ? closedRequests : closedSessions)
            << message.path();
        connection.send(message.createReply());
        return true;
    }
    if (interface != ScreenCastInterface && !(globalShortcuts && interface == ShortcutsInterface))
        return false;
    // The method is recorded before any answer, including calls that then stay Silent.
    calls << member;
    if (member == QLatin1String("OpenPipeWireRemote")) {
        // Unlike the other methods, OpenPipeWireRemote defaults to 2, an error reply, and never
        // sends a Response signal.
        const int response = responses.value(member, 2);
        if (response == Silent)
            return true;
        // The pipe is created at most once, and its read end is handed out on every granted call.
        if (response == 0 && (pipe[0] >= 0 || ::pipe2(pipe, O_CLOEXEC) == 0)) {
            connection.send(
                message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(pipe[0]))));
            return true;
        }
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                     QStringLiteral("no PipeWire here")));
        return true;
    }
    // Requests: the handle follows from the caller's name and its token.
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
    // The caller's unique name loses its leading colon and has its dots made underscores. For
    // example, :1.42 with handle_token t gives /org/freedesktop/portal/desktop/request/1_42/t.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request = PortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                            options.value(QStringLiteral("handle_token")).toString();
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QVariantMap results;
    if (member == QLatin1String("CreateSession")) {
        // This replaces any earlier session and is built like the request handle, from
        // session_handle_token.
        session = PortalPath + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                  options.value(QStringLiteral("session_handle_token")).toString();
        results.insert(QStringLiteral("session_handle"), session);
    } else if (member == QLatin1String("BindShortcuts")) {
        const QList<StandInShortcut> asked =
            qdbus_cast<QList<StandInShortcut>>(message.arguments().value(1));
        QVariantMap binding;
        QList<StandInShortcut> bound;
        for (const StandInShortcut &s : asked) {
            binding.insert(s.id, s.properties);
            // Every shortcut asked for is kept in binding, even those then left out of the answer.
            if (unboundIds.contains(s.id))
                continue;
            StandInShortcut b;
            b.id = s.id;
            b.properties.insert(QStringLiteral("description"),
                                s.properties.value(QStringLiteral("description")));
            // A trigger from assignedTriggers wins over the preferred one. For example, stop asked
            // with F7 and assigned Ctrl+F7 comes back as Ctrl+F7.
            b.properties.insert(
                QStringLiteral("trigger_description"),
                assignedTriggers.value(
                    s.id, s.properties.value(QStringLiteral("preferred_trigger")).toString()));
            bound << b;
        }
        bindings << binding;
        results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
    } else if (member == QLatin1String("SelectSources")) {
        selectOptions = options;
    } else if (member == QLatin1String("Start")) {
        Stream stream;
        stream.node = 42;
        results.insert(QStringLiteral("streams"), QVariant::fromValue(QList<Stream>{stream}));
        results.insert(QStringLiteral("restore_token"), QStringLiteral("stand-in-token"));
    }
    // The Response code is 0 unless set. request and results are captured by value because the
    // lambda runs after handleMessage returns.
    const int response = responses.value(member, 0);
    if (response != Silent)
        // After the reply, as a real portal does.
        QTimer::singleShot(0, this, [this, request, response, results] {
            respond(request, uint(response), results);
        });
    return true;
}

// The signal is emitted on the request path, with the code and results as its two arguments.
void StandInPortal::respond(const QString &requestPath, uint response, const QVariantMap &results) {
    QDBusMessage signal = QDBusMessage::createSignal(
        requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << response << results;
    bus.send(signal);
}
