/*
 * Binds global shortcuts through the desktop portal in steps: bind() withdraws any earlier
 * binding, reads the interface's version property, asks for a session, then asks to bind the
 * shortcuts, and the desktop may show a dialog during that last request. Each step sets
 * Private::step, and every outcome goes through finish, which emits bound and either marks the
 * binding bound or releases the session. While bound, the Activated and ShortcutsChanged signals
 * and the session's Closed signal are matched against the session handle. A counter of attempts
 * lets answers to an earlier binding or a withdrawal be ignored.
 */
#include "platform/GlobalShortcutsPortal.h"

#include "platform/DesktopPortal.h"
#include "platform/PortalClient.h"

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

// Response 0 is success and 1 the user's cancellation; onResponse treats any other value as a
// failure.
constexpr uint ResponseCancelled = 1;

// Steps run Idle, Version, CreateSession, Bind, Bound in that order, and go back to Idle on any
// failure, withdrawal or closing of the session.
enum class Step { Idle, Version, CreateSession, Bind, Bound };

// Failed, and any value not listed, maps to Failed.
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
// Written as a structure of id and properties, the (sa{sv}) element that readTriggers reads back.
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
    // The signature is checked before streaming, so a value of another shape is never read as
    // entries.
    if (arg.currentSignature() != QLatin1String("a(sa{sv})"))
        return false;
    QList<PortalShortcutEntry> entries;
    arg >> entries;
    // The caller's map is cleared only once the checks pass, so a false return leaves it as it
    // was; an entry without trigger_description maps to an empty text, and a repeated id keeps its
    // last entry.
    triggers->clear();
    for (const PortalShortcutEntry &entry : qAsConst(entries))
        triggers->insert(entry.id,
                         entry.properties.value(QStringLiteral("trigger_description")).toString());
    return true;
}
} // namespace

struct GlobalShortcutsPortal::Private {
    Private(GlobalShortcutsPortal *owner, const QString &busAddress)
        : portal(owner, busAddress, QStringLiteral("vrn-shortcuts-"), ShortcutsInterface,
                 PortalName) {}

    PortalClient portal;
    Step step = Step::Idle;
    // Counts bindings and withdrawals: an answer to an earlier one is stale.
    int attempt = 0;
    QList<GlobalShortcut> shortcuts;
    QString sessionHandle; // known from CreateSession's token before the portal confirms it
    // True only while the three signals are connected, so releaseSession disconnects them once.
    bool sessionWatched = false;
    GlobalShortcutsResult result;
};

GlobalShortcutsPortal::GlobalShortcutsPortal(QObject *parent)
    : GlobalShortcutsPortal(QString(), parent) {}

GlobalShortcutsPortal::GlobalShortcutsPortal(const QString &busAddress, QObject *parent)
    : QObject(parent), d(new Private(this, busAddress)) {
    // Registered before any call, so results can travel through signals and shortcut lists can be
    // marshalled to and from D-Bus.
    qRegisterMetaType<GlobalShortcutsResult>();
    qRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
    // No signal from a half-destroyed object.
    blockSignals(true);
    // Withdraws the binding, closing the portal session with the portal if one exists.
    close();
}

void GlobalShortcutsPortal::setStepTimeout(int ms) {
    d->portal.setStepTimeout(ms);
}

void GlobalShortcutsPortal::setChoiceTimeout(int ms) {
    d->portal.setChoiceTimeout(ms);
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
    // Withdrawing first raises the attempt, so answers to the previous binding are dropped, and
    // closes its session.
    withdraw();
    d->shortcuts = shortcuts;
    d->result = GlobalShortcutsResult();
    // Without a connected bus, bound is emitted before bind returns, and the step ends Idle.
    if (!d->portal.bus().isConnected()) {
        d->step = Step::Version;
        const DesktopPortal::Fault fault = DesktopPortal::noBus(PortalName, d->portal.bus());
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
    // Copied into the handler: a later bind or withdrawal raises d->attempt, and the reply is then
    // dropped.
    const int attempt = d->attempt;
    auto *watcher =
        new QDBusPendingCallWatcher(d->portal.bus().asyncCall(msg, d->portal.stepTimeout()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, attempt](QDBusPendingCallWatcher *w) {
                // Freed on every path, stale replies included.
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
                // A version of 0, or a value that does not convert to a number, counts as no
                // portal.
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
    // The timeout text names the binding during the Bind step; a response goes to onResponse, any
    // fault ends the binding through finish.
    d->portal.request(
        method, leading, options, timeoutMs,
        d->step == Step::Bind
            ? QStringLiteral("The global-shortcuts portal did not bind the keys in time.")
            : QStringLiteral("The global-shortcuts portal did not answer in time."),
        [this](uint response, const QVariantMap &results) { onResponse(response, results); },
        [this](const DesktopPortal::Fault &fault) { finish(statusOf(fault.kind), fault.message); });
}

void GlobalShortcutsPortal::createSession() {
    d->step = Step::CreateSession;
    // Known before the portal confirms it, so that a withdrawal can close it.
    const QString sessionToken = DesktopPortal::token(QStringLiteral("vrnkeys"));
    // The session's path is derived from the token before the call, so a withdrawal during
    // CreateSession can still close it.
    d->sessionHandle =
        DesktopPortal::handlePath(d->portal.bus(), QStringLiteral("session"), sessionToken);
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), sessionToken);
    request(QStringLiteral("CreateSession"), {}, options, d->portal.stepTimeout());
}

// BindShortcuts waits for the choice timeout rather than the step timeout, since the user may
// answer a dialog; a preferred trigger is sent only when one is given.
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
            QVariantMap(), d->portal.choiceTimeout());
}

void GlobalShortcutsPortal::onResponse(uint response, const QVariantMap &results) {
    // Read once, before finish changes it, to name the method in a failure.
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
    // The first successful response creates the session; any other is the answer to BindShortcuts.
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
        // The portal's confirmed path replaces the one derived from the token.
        d->sessionHandle = path;
        // Keys may arrive as soon as the desktop has bound them.
        d->sessionWatched = true;
        // Connected before BindShortcuts is sent, so a key pressed right after the desktop binds
        // it is not missed; Activated and ShortcutsChanged come on the shared portal path and the
        // slots filter them by session handle.
        d->portal.bus().connect(PortalService, d->sessionHandle, SessionInterface,
                                QStringLiteral("Closed"), this,
                                SLOT(onSessionClosed(QDBusMessage)));
        d->portal.bus().connect(PortalService, PortalPath, ShortcutsInterface,
                                QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
        d->portal.bus().connect(PortalService, PortalPath, ShortcutsInterface,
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
    // A well-formed but empty list means the desktop bound none of them.
    if (triggers.isEmpty()) {
        finish(GlobalShortcutsStatus::Refused,
               QStringLiteral("The desktop bound none of the keys."));
        return;
    }
    // Only these ids can later be reported through activated.
    d->result.triggers = triggers;
    finish(GlobalShortcutsStatus::Ok, QString());
}

void GlobalShortcutsPortal::onActivated(const QDBusMessage &message) {
    const QVariantList args = message.arguments();
    // Ignored unless bound; the signal must carry at least the session path and the shortcut id.
    if (d->step != Step::Bound || args.size() < 2)
        return;
    if (qdbus_cast<QDBusObjectPath>(args.at(0)).path() != d->sessionHandle)
        return; // another session of this program, or a late key of a closed one
    const QString id = args.at(1).toString();
    // An id the portal did not report as bound is ignored.
    if (d->result.triggers.contains(id))
        emit activated(id);
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage &message) {
    const QVariantList args = message.arguments();
    if (d->step != Step::Bound || args.size() < 2 ||
        qdbus_cast<QDBusObjectPath>(args.at(0)).path() != d->sessionHandle)
        return;
    // Ids not bound in this session are skipped; the whole map is emitted even when no description
    // changed.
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
    // Only the closing of the current session while bound ends the binding.
    if (d->step != Step::Bound || message.path() != d->sessionHandle)
        return;
    // The portal has closed it already: nothing to ask it.
    releaseSession(false);
    // Idle and a raised attempt, so any answer still on its way is dropped; sessionClosed is
    // emitted instead of bound.
    d->step = Step::Idle;
    ++d->attempt;
    emit sessionClosed();
}

void GlobalShortcutsPortal::finish(GlobalShortcutsStatus status, const QString &message) {
    // The pending request is dropped first, so it cannot answer after the binding has ended.
    d->portal.dropRequest();
    d->result.status = status;
    d->result.message = message;
    if (status == GlobalShortcutsStatus::Ok) {
        d->step = Step::Bound;
    } else {
        // On failure no triggers remain and the session is closed with the portal.
        d->result.triggers.clear();
        releaseSession();
        d->step = Step::Idle;
    }
    // A copy, so a slot that calls bind or close, which reset d->result, does not change what it
    // was given.
    const GlobalShortcutsResult result = d->result;
    emit bound(result);
}

void GlobalShortcutsPortal::releaseSession(bool tellPortal) {
    if (d->sessionWatched) {
        d->portal.bus().disconnect(PortalService, d->sessionHandle, SessionInterface,
                                   QStringLiteral("Closed"), this,
                                   SLOT(onSessionClosed(QDBusMessage)));
        d->portal.bus().disconnect(PortalService, PortalPath, ShortcutsInterface,
                                   QStringLiteral("Activated"), this,
                                   SLOT(onActivated(QDBusMessage)));
        d->portal.bus().disconnect(PortalService, PortalPath, ShortcutsInterface,
                                   QStringLiteral("ShortcutsChanged"), this,
                                   SLOT(onShortcutsChanged(QDBusMessage)));
        d->sessionWatched = false;
    }
    if (!d->sessionHandle.isEmpty()) {
        // False when the portal closed the session itself and there is nothing to ask.
        if (tellPortal)
            d->portal.closeSession(d->sessionHandle);
        d->sessionHandle.clear();
    }
}

void GlobalShortcutsPortal::withdraw() {
    // Emits nothing; the last result and its triggers stay readable.
    ++d->attempt;
    d->portal.dropRequest();
    releaseSession();
    d->step = Step::Idle;
}

void GlobalShortcutsPortal::close() {
    withdraw();
    // Unlike withdraw, close also forgets the bound triggers.
    d->result.triggers.clear();
}
