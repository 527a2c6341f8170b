#include "platform/GlobalShortcutsPortal.h"

#include "platform/DesktopPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

namespace {
const QString PortalService = DesktopPortal::service();
const QString PortalPath = DesktopPortal::path();
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = DesktopPortal::requestInterface();
const QString SessionInterface = DesktopPortal::sessionInterface();

constexpr uint ResponseCancelled = 1;

enum class Step { Idle, Version, CreateSession, Bind, Bound };

QString nextToken() {
    return DesktopPortal::token(QStringLiteral("vrnkeys"));
}

// One element of the portal's a(sa{sv}): a shortcut's id and its properties.
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};
} // namespace

Q_DECLARE_METATYPE(PortalShortcutEntry)
Q_DECLARE_METATYPE(QList<PortalShortcutEntry>)

namespace {
QDBusArgument &operator<<(QDBusArgument &arg, const PortalShortcutEntry &entry) {
    arg.beginStructure();
    arg << entry.id << entry.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, PortalShortcutEntry &entry) {
    arg.beginStructure();
    arg >> entry.id >> entry.properties;
    arg.endStructure();
    return arg;
}

// The triggers of a list of shortcuts the portal sent; false when it is no such list.
bool readTriggers(const QVariant &value, QMap<QString, QString> *triggers) {
    if (!value.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a(sa{sv})"))
        return false;
    QList<PortalShortcutEntry> entries;
    arg >> entries;
    triggers->clear();
    for (const PortalShortcutEntry &entry : qAsConst(entries))
        triggers->insert(entry.id,
                         entry.properties.value(QStringLiteral("trigger_description")).toString());
    return true;
}
} // namespace

struct GlobalShortcutsPortal::Private {
    QDBusConnection bus{QString()};
    QString ownConnection; // name of a private connection to disconnect; empty: the session bus
    int stepTimeoutMs = 10000;
    int choiceTimeoutMs = 0;

    Step step = Step::Idle;
    // Counts bindings and withdrawals: an answer to an earlier one is stale.
    int attempt = 0;
    QList<GlobalShortcut> shortcuts;
    QString sessionHandle; // known from CreateSession's token before the portal confirms it
    bool sessionWatched = false;
    QString requestPath; // the request whose Response is awaited
    QTimer timer;
    GlobalShortcutsResult result;
};

GlobalShortcutsPortal::GlobalShortcutsPortal(QObject *parent)
    : GlobalShortcutsPortal(QString(), parent) {}

GlobalShortcutsPortal::GlobalShortcutsPortal(const QString &busAddress, QObject *parent)
    : QObject(parent), d(new Private) {
    qRegisterMetaType<GlobalShortcutsResult>();
    qRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
    d->bus =
        DesktopPortal::connect(busAddress, QStringLiteral("vrn-shortcuts-"), &d->ownConnection);
    d->timer.setSingleShot(true);
    connect(&d->timer, &QTimer::timeout, this, [this] {
        finish(GlobalShortcutsStatus::TimedOut,
               d->step == Step::Bind
                   ? QStringLiteral("The global-shortcuts portal did not bind the keys in time.")
                   : QStringLiteral("The global-shortcuts portal did not answer in time."));
    });
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
    // No signal from a half-destroyed object.
    blockSignals(true);
    close();
    if (!d->ownConnection.isEmpty())
        QDBusConnection::disconnectFromBus(d->ownConnection);
}

void GlobalShortcutsPortal::setStepTimeout(int ms) {
    d->stepTimeoutMs = ms;
}

void GlobalShortcutsPortal::setChoiceTimeout(int ms) {
    d->choiceTimeoutMs = ms;
}

bool GlobalShortcutsPortal::isBinding() const {
    return d->step != Step::Idle && d->step != Step::Bound;
}

bool GlobalShortcutsPortal::isBound() const {
    return d->step == Step::Bound;
}

const GlobalShortcutsResult &GlobalShortcutsPortal::result() const {
    return d->result;
}

void GlobalShortcutsPortal::bind(const QList<GlobalShortcut> &shortcuts) {
    withdraw();
    d->shortcuts = shortcuts;
    d->result = GlobalShortcutsResult();
    if (!d->bus.isConnected()) {
        d->step = Step::Version;
        const QDBusError error = d->bus.lastError();
        finish(GlobalShortcutsStatus::NoPortal,
               QStringLiteral(
                   "There is no D-Bus session bus to reach the global-shortcuts portal (%1).")
                   .arg(error.isValid() ? error.message()
                                        : QStringLiteral("DBUS_SESSION_BUS_ADDRESS not set")));
        return;
    }
    getVersion();
}

void GlobalShortcutsPortal::getVersion() {
    d->step = Step::Version;
    QDBusMessage msg = QDBusMessage::createMethodCall(
        PortalService, PortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    msg << ShortcutsInterface << QStringLiteral("version");
    const int attempt = d->attempt;
    auto *watcher = new QDBusPendingCallWatcher(d->bus.asyncCall(msg, d->stepTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, attempt](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (attempt != d->attempt || d->step != Step::Version)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *w;
                if (reply.isError()) {
                    const QDBusError error = reply.error();
                    if (DesktopPortal::isTimeout(error))
                        finish(GlobalShortcutsStatus::TimedOut,
                               QStringLiteral("The global-shortcuts portal did not answer in "
                                              "time (%1).")
                                   .arg(error.message()));
                    else if (DesktopPortal::meansNoPortal(error))
                        finish(GlobalShortcutsStatus::NoPortal,
                               QStringLiteral("The desktop offers no global-shortcuts portal "
                                              "(%1 with %2): %3")
                                   .arg(PortalService, ShortcutsInterface, error.message()));
                    else
                        finish(GlobalShortcutsStatus::Failed,
                               QStringLiteral("The global-shortcuts portal failed: %1")
                                   .arg(error.message()));
                    return;
                }
                if (reply.value().variant().toUInt() < 1) {
                    finish(GlobalShortcutsStatus::NoPortal,
                           QStringLiteral("The desktop's global-shortcuts portal has no usable "
                                          "version."));
                    return;
                }
                createSession();
            });
}

void GlobalShortcutsPortal::watchRequest(const QString &path) {
    unwatchRequest();
    d->requestPath = path;
    d->bus.connect(PortalService, path, RequestInterface, QStringLiteral("Response"), this,
                   SLOT(onResponse(QDBusMessage)));
}

void GlobalShortcutsPortal::unwatchRequest() {
    if (d->requestPath.isEmpty())
        return;
    d->bus.disconnect(PortalService, d->requestPath, RequestInterface, QStringLiteral("Response"),
                      this, SLOT(onResponse(QDBusMessage)));
    d->requestPath.clear();
}

void GlobalShortcutsPortal::request(const QString &method, const QVariantList &leading,
                                    int timeoutMs) {
    // Subscribed before the call, so a quick answer is not missed: the
    // request's path follows from the caller's bus name and the token.
    const QString token = nextToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    if (method == QLatin1String("CreateSession")) {
        const QString sessionToken = nextToken();
        options.insert(QStringLiteral("session_handle_token"), sessionToken);
        d->sessionHandle =
            DesktopPortal::handlePath(d->bus, QStringLiteral("session"), sessionToken);
    }
    watchRequest(DesktopPortal::handlePath(d->bus, QStringLiteral("request"), token));

    QDBusMessage msg =
        QDBusMessage::createMethodCall(PortalService, PortalPath, ShortcutsInterface, method);
    QVariantList args = leading;
    args << options;
    msg.setArguments(args);
    const int attempt = d->attempt;
    const Step step = d->step;
    auto *watcher = new QDBusPendingCallWatcher(d->bus.asyncCall(msg, d->stepTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, attempt, step, method](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (attempt != d->attempt || d->step != step)
                    return;
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                if (reply.isError()) {
                    const QDBusError error = reply.error();
                    if (DesktopPortal::isTimeout(error))
                        finish(
                            GlobalShortcutsStatus::TimedOut,
                            QStringLiteral("The global-shortcuts portal did not answer %1 in time.")
                                .arg(method));
                    else
                        finish(DesktopPortal::meansNoPortal(error) ? GlobalShortcutsStatus::NoPortal
                                                                   : GlobalShortcutsStatus::Failed,
                               QStringLiteral("The global-shortcuts portal refused %1: %2")
                                   .arg(method, error.message()));
                    return;
                }
                // Portals older than the path convention return another path.
                const QString path = reply.value().path();
                if (path != d->requestPath)
                    watchRequest(path);
            });
    if (timeoutMs > 0)
        d->timer.start(timeoutMs);
    else
        d->timer.stop();
}

void GlobalShortcutsPortal::createSession() {
    d->step = Step::CreateSession;
    request(QStringLiteral("CreateSession"), {}, d->stepTimeoutMs);
}

void GlobalShortcutsPortal::bindShortcuts() {
    d->step = Step::Bind;
    QList<PortalShortcutEntry> entries;
    for (const GlobalShortcut &s : qAsConst(d->shortcuts)) {
        PortalShortcutEntry entry;
        entry.id = s.id;
        entry.properties.insert(QStringLiteral("description"), s.description);
        if (!s.preferredTrigger.isEmpty())
            entry.properties.insert(QStringLiteral("preferred_trigger"), s.preferredTrigger);
        entries << entry;
    }
    // The desktop may show its dialog for the keys now.
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(d->sessionHandle)), QVariant::fromValue(entries),
             QString()},
            d->choiceTimeoutMs);
}

void GlobalShortcutsPortal::onResponse(const QDBusMessage &message) {
    const Step step = d->step;
    if (message.path() != d->requestPath || (step != Step::CreateSession && step != Step::Bind))
        return;
    const QVariantList args = message.arguments();
    if (args.size() < 2) {
        finish(GlobalShortcutsStatus::Failed,
               QStringLiteral("The global-shortcuts portal answered without a result."));
        return;
    }
    const uint response = args.at(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(args.at(1));
    unwatchRequest();
    d->timer.stop();
    if (response == ResponseCancelled) {
        finish(GlobalShortcutsStatus::Refused,
               QStringLiteral("The keys were not bound: the request was declined."));
        return;
    }
    if (response != 0) {
        finish(GlobalShortcutsStatus::Failed,
               QStringLiteral("The global-shortcuts portal ended %1 with response %2.")
                   .arg(step == Step::Bind ? QStringLiteral("BindShortcuts")
                                           : QStringLiteral("CreateSession"))
                   .arg(response));
        return;
    }
    if (step == Step::CreateSession) {
        // A string in the portal documentation, an object path in some portals.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        const QString path = handle.canConvert<QDBusObjectPath>()
                                 ? handle.value<QDBusObjectPath>().path()
                                 : handle.toString();
        if (path.isEmpty()) {
            finish(
                GlobalShortcutsStatus::Failed,
                QStringLiteral("The global-shortcuts portal created a session without a handle."));
            return;
        }
        d->sessionHandle = path;
        // Keys may arrive as soon as the desktop has bound them.
        d->sessionWatched = true;
        d->bus.connect(PortalService, d->sessionHandle, SessionInterface, QStringLiteral("Closed"),
                       this, SLOT(onSessionClosed(QDBusMessage)));
        d->bus.connect(PortalService, PortalPath, ShortcutsInterface, QStringLiteral("Activated"),
                       this, SLOT(onActivated(QDBusMessage)));
        d->bus.connect(PortalService, PortalPath, ShortcutsInterface,
                       QStringLiteral("ShortcutsChanged"), this,
                       SLOT(onShortcutsChanged(QDBusMessage)));
        bindShortcuts();
        return;
    }
    QMap<QString, QString> triggers;
    if (!readTriggers(results.value(QStringLiteral("shortcuts")), &triggers)) {
        finish(GlobalShortcutsStatus::Failed,
               QStringLiteral("The global-shortcuts portal did not say which keys it bound."));
        return;
    }
    if (triggers.isEmpty()) {
        finish(GlobalShortcutsStatus::Refused,
               QStringLiteral("The desktop bound none of the keys."));
        return;
    }
    d->result.triggers = triggers;
    finish(GlobalShortcutsStatus::Ok, QString());
}

void GlobalShortcutsPortal::onActivated(const QDBusMessage &message) {
    const QVariantList args = message.arguments();
    if (d->step != Step::Bound || args.size() < 2)
        return;
    if (qdbus_cast<QDBusObjectPath>(args.at(0)).path() != d->sessionHandle)
        return; // another session of this program, or a late key of a closed one
    const QString id = args.at(1).toString();
    if (d->result.triggers.contains(id))
        emit activated(id);
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage &message) {
    const QVariantList args = message.arguments();
    if (d->step != Step::Bound || args.size() < 2 ||
        qdbus_cast<QDBusObjectPath>(args.at(0)).path() != d->sessionHandle)
        return;
    QMap<QString, QString> triggers;
    if (!readTriggers(args.at(1), &triggers))
        return;
    // Only the descriptions change: what was bound stays bound.
    for (auto it = triggers.constBegin(); it != triggers.constEnd(); ++it)
        if (d->result.triggers.contains(it.key()))
            d->result.triggers.insert(it.key(), it.value());
    emit triggersChanged(d->result.triggers);
}

void GlobalShortcutsPortal::onSessionClosed(const QDBusMessage &message) {
    if (d->step != Step::Bound || message.path() != d->sessionHandle)
        return;
    // The portal has closed it already: nothing to ask it.
    releaseSession(false);
    d->step = Step::Idle;
    ++d->attempt;
    emit sessionClosed();
}

void GlobalShortcutsPortal::finish(GlobalShortcutsStatus status, const QString &message) {
    d->timer.stop();
    if (status != GlobalShortcutsStatus::Ok && !d->requestPath.isEmpty() && d->bus.isConnected())
        // A dialog still up (after a timeout) goes away with its request.
        d->bus.send(QDBusMessage::createMethodCall(PortalService, d->requestPath, RequestInterface,
                                                   QStringLiteral("Close")));
    unwatchRequest();
    d->result.status = status;
    d->result.message = message;
    if (status == GlobalShortcutsStatus::Ok) {
        d->step = Step::Bound;
    } else {
        d->result.triggers.clear();
        releaseSession();
        d->step = Step::Idle;
    }
    const GlobalShortcutsResult result = d->result;
    emit bound(result);
}

void GlobalShortcutsPortal::releaseSession(bool tellPortal) {
    if (d->sessionWatched) {
        d->bus.disconnect(PortalService, d->sessionHandle, SessionInterface,
                          QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
        d->bus.disconnect(PortalService, PortalPath, ShortcutsInterface,
                          QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
        d->bus.disconnect(PortalService, PortalPath, ShortcutsInterface,
                          QStringLiteral("ShortcutsChanged"), this,
                          SLOT(onShortcutsChanged(QDBusMessage)));
        d->sessionWatched = false;
    }
    if (!d->sessionHandle.isEmpty()) {
        if (tellPortal && d->bus.isConnected())
            d->bus.send(QDBusMessage::createMethodCall(PortalService, d->sessionHandle,
                                                       SessionInterface, QStringLiteral("Close")));
        d->sessionHandle.clear();
    }
}

void GlobalShortcutsPortal::withdraw() {
    ++d->attempt;
    d->timer.stop();
    // A dialog that is up goes away with its request.
    if (!d->requestPath.isEmpty() && d->bus.isConnected())
        d->bus.send(QDBusMessage::createMethodCall(PortalService, d->requestPath, RequestInterface,
                                                   QStringLiteral("Close")));
    unwatchRequest();
    releaseSession();
    d->step = Step::Idle;
}

void GlobalShortcutsPortal::close() {
    withdraw();
    d->result.triggers.clear();
}
