/*
 * Opens a ScreenCast portal session in steps and reports the outcome through started(). start()
 * reads the interface's properties. CreateSession, SelectSources and Start then go through
 * PortalClient requests, whose answers reach onResponse(), which picks the next step from d->step.
 * OpenPipeWireRemote is a plain call. d->step is the shared state: every asynchronous reply checks
 * it and is ignored once the session has moved on. finish() ends every path, either in Active
 * holding a duplicated PipeWire descriptor, or back in Idle after releasing the session. A later
 * Closed signal from the portal returns an active session to Idle and emits sessionClosed().
 */
#include "platform/ScreenCastPortal.h"

#include "platform/DesktopPortal.h"
#include "platform/PortalClient.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString PortalService = DesktopPortal::service();
const QString ScreenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString SessionInterface = DesktopPortal::sessionInterface();
const QString PortalName = QStringLiteral("screen-cast");

// The portal's numbers (ScreenCast interface, version 4).
constexpr uint SourceMonitor = 1;
// SourceMonitor and CursorEmbedded are bits tested against the AvailableSourceTypes and
// AvailableCursorModes masks read from the properties.
constexpr uint CursorEmbedded = 2;
// Sent as persist_mode, and only when the portal reports version 4 or later.
constexpr uint PersistUntilRevoked = 2;
// The Response code that ends a start as Refused rather than Failed.
constexpr uint ResponseCancelled = 1;

// The steps run in the order listed. Idle and Active are the resting states; isStarting() counts
// every other step.
enum class Step { Idle, Properties, CreateSession, SelectSources, Start, OpenRemote, Active };

// Names the step in failure texts. Idle and Active give an empty string, because no request is
// issued in them.
QString stepName(Step step) {
    switch (step) {
    case Step::Properties:
        return QStringLiteral("reading the portal's properties");
    case Step::CreateSession:
        return QStringLiteral("CreateSession");
    case Step::SelectSources:
        return QStringLiteral("SelectSources");
    case Step::Start:
        return QStringLiteral("Start");
    case Step::OpenRemote:
        return QStringLiteral("OpenPipeWireRemote");
    case Step::Idle:
    case Step::Active:
        break;
    }
    return QString();
}

// Failed, and any value not listed, map to ScreenCastStatus::Failed.
ScreenCastStatus statusOf(DesktopPortal::FaultKind kind) {
    switch (kind) {
    case DesktopPortal::FaultKind::TimedOut:
        return ScreenCastStatus::TimedOut;
    case DesktopPortal::FaultKind::NoPortal:
        return ScreenCastStatus::NoPortal;
    case DesktopPortal::FaultKind::Failed:
        break;
    }
    return ScreenCastStatus::Failed;
}

// A D-Bus struct of two ints, such as the stream's size.
bool readIntPair(const QVariant &value, int *first, int *second) {
    // Anything that is not a D-Bus structure returns false and leaves first and second unchanged.
    if (!value.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::StructureType)
        return false;
    arg.beginStructure();
    arg >> *first >> *second;
    arg.endStructure();
    return true;
}
} // namespace

struct ScreenCastPortal::Private {
    Private(ScreenCastPortal *owner, const QString &busAddress)
        : portal(owner, busAddress, QStringLiteral("vrn-screencast-"), ScreenCastInterface,
                 PortalName) {}

    PortalClient portal;
    // Read by every asynchronous handler to drop replies that come after the session has moved to
    // another step.
    Step step = Step::Idle;
    // The token passed to start(); it is sent only to portals of version 4 or later.
    QString restoreTokenIn;
    // Both stay 0 until the properties are read, and 0 turns off every version-gated or cursor
    // option in selectSources().
    uint version = 0;
    uint cursorModes = 0;
    QString sessionHandle;
    // Filled step by step (node, size, position, token, descriptor) and reset at each start().
    ScreenCastResult result;
};

ScreenCastPortal::ScreenCastPortal(QObject *parent) : ScreenCastPortal(QString(), parent) {}

ScreenCastPortal::ScreenCastPortal(const QString &busAddress, QObject *parent)
    : QObject(parent), d(new Private(this, busAddress)) {
    // Registering the type lets ScreenCastResult cross queued connections.
    qRegisterMetaType<ScreenCastResult>();
}

ScreenCastPortal::~ScreenCastPortal() {
    // No signal from a half-destroyed object.
    blockSignals(true);
    // With signals blocked, a start under way is cancelled without emitting started(Cancelled).
    close();
}

void ScreenCastPortal::setStepTimeout(int ms) {
    d->portal.setStepTimeout(ms);
}

void ScreenCastPortal::setChoiceTimeout(int ms) {
    d->portal.setChoiceTimeout(ms);
}

bool ScreenCastPortal::isStarting() const {
    return d->step != Step::Idle && d->step != Step::Active;
}

bool ScreenCastPortal::isActive() const {
    return d->step == Step::Active;
}

const ScreenCastResult &ScreenCastPortal::result() const {
    return d->result;
}

void ScreenCastPortal::start(const QString &restoreToken) {
    // The refusal is emitted without touching d->result or d->step.
    if (d->step != Step::Idle) {
        // One session per object; the running one keeps going.
        ScreenCastResult busy;
        busy.status = ScreenCastStatus::Failed;
        busy.message = QStringLiteral("A screen-cast session is already open or being opened.");
        emit started(busy);
        return;
    }
    d->result = ScreenCastResult();
    d->restoreTokenIn = restoreToken;
    // Without a bus the start fails at once; finish() releases the session and returns the step to
    // Idle.
    if (!d->portal.bus().isConnected()) {
        d->step = Step::Properties;
        const DesktopPortal::Fault fault = DesktopPortal::noBus(PortalName, d->portal.bus());
        finish(statusOf(fault.kind), fault.message);
        return;
    }
    getProperties();
}

void ScreenCastPortal::getProperties() {
    d->step = Step::Properties;
    QDBusMessage msg = QDBusMessage::createMethodCall(
        PortalService, DesktopPortal::path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    msg << ScreenCastInterface;
    auto *watcher =
        new QDBusPendingCallWatcher(d->portal.bus().asyncCall(msg, d->portal.stepTimeout()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // The reply is ignored if close() or a failure has changed the step in the meantime.
        if (d->step != Step::Properties)
            return;
        const QDBusPendingReply<QVariantMap> reply = *w;
        if (reply.isError()) {
            const DesktopPortal::Fault fault =
                DesktopPortal::propertiesFault(PortalName, ScreenCastInterface, reply.error());
            finish(statusOf(fault.kind), fault.message);
            return;
        }
        const QVariantMap props = reply.value();
        // A missing property reads as 0. For example, AvailableSourceTypes 2 gives 2 & 1 == 0 and
        // ends the start with NoPortal.
        d->version = props.value(QStringLiteral("version")).toUInt();
        d->cursorModes = props.value(QStringLiteral("AvailableCursorModes")).toUInt();
        const uint sourceTypes = props.value(QStringLiteral("AvailableSourceTypes")).toUInt();
        if (!(sourceTypes & SourceMonitor)) {
            finish(ScreenCastStatus::NoPortal,
                   QStringLiteral("The desktop's screen-cast portal cannot share a "
                                  "monitor (source types %1).")
                       .arg(sourceTypes));
            return;
        }
        createSession();
    });
}

void ScreenCastPortal::request(const QString &method, const QVariantList &leading,
                               const QVariantMap &options, int timeoutMs) {
    // Each step's Response goes to onResponse(); each call failure or timeout goes to finish()
    // with the fault's status.
    d->portal.request(
        method, leading, options, timeoutMs,
        QStringLiteral("The screen-cast portal did not answer %1 in time.").arg(method),
        [this](uint response, const QVariantMap &results) { onResponse(response, results); },
        [this](const DesktopPortal::Fault &fault) { finish(statusOf(fault.kind), fault.message); });
}

void ScreenCastPortal::createSession() {
    d->step = Step::CreateSession;
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"),
                   DesktopPortal::token(QStringLiteral("vrn")));
    // CreateSession is bounded by the step timeout; SelectSources and Start wait for the choice
    // timeout, because a dialog may be up.
    request(QStringLiteral("CreateSession"), {}, options, d->portal.stepTimeout());
}

void ScreenCastPortal::selectSources() {
    d->step = Step::SelectSources;
    QVariantMap options;
    // Only monitors are asked for, and only one of them.
    options.insert(QStringLiteral("types"), SourceMonitor);
    options.insert(QStringLiteral("multiple"), false);
    // cursor_mode is sent only when both conditions hold; version 1 with cursor modes 7, for
    // example, sends none.
    if (d->version >= 2 && (d->cursorModes & CursorEmbedded))
        options.insert(QStringLiteral("cursor_mode"), CursorEmbedded);
    if (d->version >= 4) {
        options.insert(QStringLiteral("persist_mode"), PersistUntilRevoked);
        // A restore token is passed only when start() was given one.
        if (!d->restoreTokenIn.isEmpty())
            options.insert(QStringLiteral("restore_token"), d->restoreTokenIn);
    }
    // Some desktops ask the user already here.
    request(QStringLiteral("SelectSources"),
            {QVariant::fromValue(QDBusObjectPath(d->sessionHandle))}, options,
            d->portal.choiceTimeout());
}

void ScreenCastPortal::startSession() {
    d->step = Step::Start;
    // Start gets the session handle and an empty string as its leading arguments, with no options.
    request(QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(d->sessionHandle)), QString()}, QVariantMap(),
            d->portal.choiceTimeout());
}

void ScreenCastPortal::onResponse(uint response, const QVariantMap &results) {
    // The step is read before finish() can change it, so the failure text names the step that
    // ended.
    const Step step = d->step;
    // Response 1 gives Refused; any other non-zero code, such as 2 during Start, gives Failed with
    // that code in the text.
    if (response == ResponseCancelled) {
        finish(ScreenCastStatus::Refused,
               QStringLiteral("The screen was not shared: the request was declined."));
        return;
    }
    if (response != 0) {
        finish(ScreenCastStatus::Failed,
               DesktopPortal::endedText(PortalName, stepName(step), response));
        return;
    }
    switch (step) {
    case Step::CreateSession: {
        // A string in the portal documentation, an object path in some portals.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // The handle is taken as an object path when it converts to one, and as a string
        // otherwise.
        d->sessionHandle = handle.canConvert<QDBusObjectPath>()
                               ? handle.value<QDBusObjectPath>().path()
                               : handle.toString();
        if (d->sessionHandle.isEmpty()) {
            finish(ScreenCastStatus::Failed,
                   QStringLiteral("The screen-cast portal created a session without a handle."));
            return;
        }
        // Subscribed as soon as the handle is known. onSessionClosed acts only once the session is
        // Active, and releaseSession() drops the subscription.
        d->portal.bus().connect(PortalService, d->sessionHandle, SessionInterface,
                                QStringLiteral("Closed"), this, SLOT(onSessionClosed(QVariantMap)));
        selectSources();
        return;
    }
    case Step::SelectSources:
        // The results of SelectSources are not used; a success simply leads to Start.
        startSession();
        return;
    case Step::Start: {
        bool found = false;
        // streams holds structures of a node id and a property map.
        const QDBusArgument streams =
            results.value(QStringLiteral("streams")).value<QDBusArgument>();
        if (streams.currentType() == QDBusArgument::ArrayType) {
            streams.beginArray();
            while (!streams.atEnd()) {
                uint node = 0;
                QVariantMap props;
                streams.beginStructure();
                streams >> node >> props;
                streams.endStructure();
                // Every element is still read, which keeps the argument's position in step, but
                // only the first one counts.
                if (found)
                    continue; // one monitor was asked for; the first is it
                found = true;
                d->result.nodeId = node;
                int w = 0, h = 0;
                // The size is set only when both values are positive; otherwise it stays as reset
                // at start().
                if (readIntPair(props.value(QStringLiteral("size")), &w, &h) && w > 0 && h > 0)
                    d->result.size = QSize(w, h);
                int x = 0, y = 0;
                // hasPosition tells an absent position apart from a real one at (0, 0).
                if (readIntPair(props.value(QStringLiteral("position")), &x, &y)) {
                    d->result.position = QPoint(x, y);
                    d->result.hasPosition = true;
                }
            }
            streams.endArray();
        }
        if (!found) {
            finish(ScreenCastStatus::Failed,
                   QStringLiteral("The screen-cast portal started without a stream."));
            return;
        }
        // This is empty when the portal returns no restore token.
        d->result.restoreToken = results.value(QStringLiteral("restore_token")).toString();
        openPipeWireRemote();
        return;
    }
    // Requests are issued only in the three steps above, so no Response is expected in any other
    // step.
    default:
        return;
    }
}

void ScreenCastPortal::openPipeWireRemote() {
    d->step = Step::OpenRemote;
    QDBusMessage msg =
        QDBusMessage::createMethodCall(PortalService, DesktopPortal::path(), ScreenCastInterface,
                                       QStringLiteral("OpenPipeWireRemote"));
    msg << QVariant::fromValue(QDBusObjectPath(d->sessionHandle)) << QVariantMap();
    auto *watcher =
        new QDBusPendingCallWatcher(d->portal.bus().asyncCall(msg, d->portal.stepTimeout()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // A reply that comes after close() or destruction has moved the step is ignored.
        if (d->step != Step::OpenRemote)
            return;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // Timeouts end as TimedOut; other errors, or an invalid descriptor, end as NoPipeWire.
        if (reply.isError() && DesktopPortal::isTimeout(reply.error())) {
            finish(ScreenCastStatus::TimedOut,
                   QStringLiteral(
                       "The screen-cast portal did not answer OpenPipeWireRemote in time."));
            return;
        }
        if (reply.isError() || !reply.value().isValid()) {
            finish(ScreenCastStatus::NoPipeWire,
                   QStringLiteral("The screen-cast portal gave no PipeWire connection: %1")
                       .arg(reply.isError() ? reply.error().message()
                                            : QStringLiteral("no file descriptor")));
            return;
        }
        // Ours to keep: the reply's descriptor closes with the reply.
        const int fd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            finish(ScreenCastStatus::NoPipeWire,
                   QStringLiteral("The PipeWire connection could not be kept: %1")
                       .arg(QString::fromLocal8Bit(strerror(errno))));
            return;
        }
        // From here on, releaseSession() closes this descriptor.
        d->result.pipeWireFd = fd;
        finish(ScreenCastStatus::Ok, QString());
    });
}

void ScreenCastPortal::finish(ScreenCastStatus status, const QString &message) {
    // A request still open (a dialog left up) goes away with it.
    d->portal.dropRequest();
    d->result.status = status;
    d->result.message = message;
    // Active keeps the session and the descriptor; any other status releases both first.
    if (status == ScreenCastStatus::Ok) {
        d->step = Step::Active;
    } else {
        // releaseSession() resets pipeWireFd to -1 before the copy below, so a failed result never
        // carries a descriptor.
        releaseSession();
        d->step = Step::Idle;
    }
    // Emitting a copy means a receiver that calls start() or close() during the signal does not
    // change the result it was handed.
    const ScreenCastResult result = d->result;
    emit started(result);
}

void ScreenCastPortal::releaseSession() {
    if (!d->sessionHandle.isEmpty()) {
        // The subscription is dropped before Close is sent, so a Closed signal answering this
        // Close does not reach onSessionClosed.
        d->portal.bus().disconnect(PortalService, d->sessionHandle, SessionInterface,
                                   QStringLiteral("Closed"), this,
                                   SLOT(onSessionClosed(QVariantMap)));
        d->portal.closeSession(d->sessionHandle);
        d->sessionHandle.clear();
    }
    if (d->result.pipeWireFd >= 0) {
        ::close(d->result.pipeWireFd);
        d->result.pipeWireFd = -1;
    }
}

void ScreenCastPortal::close() {
    // While a start is under way, close() reports Cancelled through finish(); from Idle or Active
    // it releases without a signal.
    if (isStarting()) {
        // The desktop's dialog, if one is up, goes away with its request.
        finish(ScreenCastStatus::Cancelled,
               QStringLiteral("The screen-cast request was withdrawn by the program."));
        return;
    }
    releaseSession();
    d->step = Step::Idle;
}

void ScreenCastPortal::onSessionClosed(const QVariantMap &details) {
    Q_UNUSED(details)
    if (d->step != Step::Active)
        return;
    // The portal has closed it already: nothing to ask it.
    d->portal.bus().disconnect(PortalService, d->sessionHandle, SessionInterface,
                               QStringLiteral("Closed"), this, SLOT(onSessionClosed(QVariantMap)));
    // With the handle cleared first, releaseSession() only closes the descriptor.
    d->sessionHandle.clear();
    releaseSession();
    d->step = Step::Idle;
    // The signal comes after the step is Idle, so a receiver may call start() again at once.
    emit sessionClosed();
}
