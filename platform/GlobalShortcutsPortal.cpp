#include "platform/GlobalShortcutsPortal.h"

#include "platform/DesktopPortal.h"
#include "platform/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
const QString PortalService = DesktopPortal::service();
const QString PortalPath = DesktopPortal::path();
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString SessionInterface = DesktopPortal::sessionInterface();
const QString PortalName = QStringLiteral("global-shortcuts");

constexpr uint ResponseCancelled = 1;

enum class Step { Idle, Version, CreateSession, Bind, Bound };

GlobalShortcutsStatus statusOf(DesktopPortal::FaultKind kind) {
    switch (kind) {
    case DesktopPortal::FaultKind::TimedOut:
        return GlobalShortcutsStatus::TimedOut;
    case DesktopPortal::FaultKind::NoPortal:
        return GlobalShortcutsStatus::NoPortal;
    case DesktopPortal::FaultKind::Failed:
        break;
    }
    return GlobalShortcutsStatus::Failed;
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
    // The step's request; replaced, it is withdrawn and reports nothing.
    QScopedPointer<PortalRequest, QScopedPointerDeleteLater> request;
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
        const DesktopPortal::Fault fault = DesktopPortal::noBus(PortalName, d->bus);
        finish(statusOf(fault.kind), fault.message);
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
                    const DesktopPortal::Fault fault = DesktopPortal::propertiesFault(
                        PortalName, ShortcutsInterface, reply.error());
                    finish(statusOf(fault.kind), fault.message);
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

void GlobalShortcutsPortal::request(const QString &method, const QVariantList &leading,
                                    const QVariantMap &options, int timeoutMs) {
    auto *request = new PortalRequest(d->bus);
    d->request.reset(request);
    connect(request, &PortalRequest::answered, this, &GlobalShortcutsPortal::onResponse);
    connect(request, &PortalRequest::callFailed, this, [this, method](const QDBusError &error) {
        const DesktopPortal::Fault fault = DesktopPortal::methodFault(PortalName, method, error);
        finish(statusOf(fault.kind), fault.message);
    });
    connect(request, &PortalRequest::answerTimedOut, this, [this] {
        finish(GlobalShortcutsStatus::TimedOut,
               d->step == Step::Bind
                   ? QStringLiteral("The global-shortcuts portal did not bind the keys in time.")
                   : QStringLiteral("The global-shortcuts portal did not answer in time."));
    });
    request->call(ShortcutsInterface, method, leading, options, d->stepTimeoutMs, timeoutMs);
}

void GlobalShortcutsPortal::createSession() {
    d->step = Step::CreateSession;
    // Known before the portal confirms it, so that a withdrawal can close it.
    const QString sessionToken = DesktopPortal::token(QStringLiteral("vrnkeys"));
    d->sessionHandle = DesktopPortal::handlePath(d->bus, QStringLiteral("session"), sessionToken);
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), sessionToken);
    request(QStringLiteral("CreateSession"), {}, options, d->stepTimeoutMs);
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
            QVariantMap(), d->choiceTimeoutMs);
}

void GlobalShortcutsPortal::onResponse(uint response, const QVariantMap &results) {
    const Step step = d->step;
    if (response == ResponseCancelled) {
        finish(GlobalShortcutsStatus::Refused,
               QStringLiteral("The keys were not bound: the request was declined."));
        return;
    }
    if (response != 0) {
        finish(GlobalShortcutsStatus::Failed,
               DesktopPortal::endedText(PortalName,
                                        step == Step::Bind ? QStringLiteral("BindShortcuts")
                                                           : QStringLiteral("CreateSession"),
                                        response));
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
    dropRequest();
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

void GlobalShortcutsPortal::dropRequest() {
    // A dialog that is up goes away with its request.
    if (d->request)
        d->request->withdraw();
    d->request.reset();
}

void GlobalShortcutsPortal::withdraw() {
    ++d->attempt;
    dropRequest();
    releaseSession();
    d->step = Step::Idle;
}

void GlobalShortcutsPortal::close() {
    withdraw();
    d->result.triggers.clear();
}
