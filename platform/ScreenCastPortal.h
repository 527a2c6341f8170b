#pragma once

#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QScopedPointer>
#include <QSize>
#include <QString>
#include <QVariantMap>

// How asking the desktop for the screen ended.
enum class ScreenCastStatus {
    Ok,
    Refused,    // the user declined in the desktop's dialog
    Failed,     // the portal ended the request otherwise, or answered what it should not
    NoPortal,   // no session bus, or no screen-cast portal on it
    NoPipeWire, // the portal handed out no PipeWire connection
    TimedOut,   // a step had no answer in time
    Cancelled   // closed by the program before the stream was handed out
};

// The stream the desktop hands out: one monitor, the pointer drawn into it.
struct ScreenCastResult {
    ScreenCastStatus status = ScreenCastStatus::Failed;
    QString message;    // the cause in words when not Ok
    quint32 nodeId = 0; // the PipeWire node of the stream
    // As the portal reports it, in the compositor's coordinates (logical
    // pixels on some desktops); empty when it did not say. The picture's own
    // size is the stream's (PipeWireFrames::streamSize).
    QSize size;
    // Where the shared monitor lies among the desktop's monitors, as the
    // portal reports it (compositor coordinates); absent when it did not say.
    QPoint position;
    bool hasPosition = false;
    int pipeWireFd = -1; // owned by the ScreenCastPortal, open while it is active
    // Given back to the next start(), the desktop does not ask again.
    QString restoreToken;

    bool ok() const { return status == ScreenCastStatus::Ok; }
};
Q_DECLARE_METATYPE(ScreenCastStatus)
Q_DECLARE_METATYPE(ScreenCastResult)

// The xdg-desktop-portal ScreenCast interface, the way every Wayland desktop
// lets a program record its screen: CreateSession, SelectSources, Start (the
// desktop may ask the user), OpenPipeWireRemote. Every call is asynchronous,
// so a window stays responsive while the desktop's own dialog is up; the end
// arrives once as started(). The session (and with it the stream) lasts until
// close() or the object's end.
class ScreenCastPortal : public QObject {
    Q_OBJECT

public:
    // On the session bus.
    explicit ScreenCastPortal(QObject *parent = nullptr);
    // On the bus at busAddress (a D-Bus address such as "unix:path=/run/bus").
    explicit ScreenCastPortal(const QString &busAddress, QObject *parent = nullptr);
    ~ScreenCastPortal() override;

    // Longest wait for a step without a dialog (ms).
    void setStepTimeout(int ms);
    // Longest wait for the user's choice (ms); 0 waits as long as the desktop does.
    void setChoiceTimeout(int ms);

    // Asks for one monitor, the pointer drawn in, kept until it is revoked.
    // Emits started() once, also when it fails at once.
    void start(const QString &restoreToken = QString());
    // Ends the session (the stream stops) and closes the PipeWire connection.
    // A start still under way ends as Cancelled.
    void close();

    bool isStarting() const;
    // A stream was handed out and the session is open.
    bool isActive() const;
    const ScreenCastResult &result() const;

signals:
    void started(const ScreenCastResult &result);
    // The desktop ended an active session (sharing stopped, output gone).
    void sessionClosed();

private slots:
    // QtDBus connects bus signals by slot name only.
    void onSessionClosed(const QVariantMap &details);

private:
    struct Private;
    QScopedPointer<Private> d;

    void getProperties();
    void createSession();
    void selectSources();
    void startSession();
    void openPipeWireRemote();
    // Calls a method that answers through a request; timeoutMs bounds the wait for the answer.
    void request(const QString &method, const QVariantList &leading, const QVariantMap &options,
                 int timeoutMs);
    void onResponse(uint response, const QVariantMap &results);
    void finish(ScreenCastStatus status, const QString &message);
    void releaseSession();
};
