#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QDBusMessage;

// How asking the desktop for system-wide keys ended.
enum class GlobalShortcutsStatus {
    Ok,
    Refused,  // the user declined, or the desktop bound none of the keys
    Failed,   // the portal ended the request otherwise, or answered what it should not
    NoPortal, // no session bus, or no global-shortcuts portal on it
    TimedOut  // a step had no answer in time
};

// One key the program asks for.
struct GlobalShortcut {
    QString id;               // the program's name for it, reported back by activated()
    QString description;      // what it does, shown by the desktop
    QString preferredTrigger; // such as "F6"; the desktop may assign another
};

struct GlobalShortcutsResult {
    GlobalShortcutsStatus status = GlobalShortcutsStatus::Failed;
    QString message; // the cause in words when not Ok
    // The keys the desktop bound, each with its trigger as the desktop
    // describes it (maybe empty: bound, but no key assigned yet).
    QMap<QString, QString> triggers;

    bool ok() const { return status == GlobalShortcutsStatus::Ok; }
};
Q_DECLARE_METATYPE(GlobalShortcutsStatus)
Q_DECLARE_METATYPE(GlobalShortcutsResult)

// The xdg-desktop-portal GlobalShortcuts interface, the way a Wayland desktop
// lets a program have keys while another program has the focus:
// CreateSession, then BindShortcuts (the desktop may ask the user to confirm
// the keys or choose others). Every call is asynchronous; the end arrives
// once as bound(). A session binds once, so other keys mean a new session.
// The session lasts until close(), another bind() or the object's end.
class GlobalShortcutsPortal : public QObject {
    Q_OBJECT

public:
    // On the session bus.
    explicit GlobalShortcutsPortal(QObject *parent = nullptr);
    // On the bus at busAddress (a D-Bus address such as "unix:path=/run/bus").
    explicit GlobalShortcutsPortal(const QString &busAddress, QObject *parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Longest wait for a step without a dialog (ms).
    void setStepTimeout(int ms);
    // Longest wait for the user's answer to the binding (ms); 0 waits as
    // long as the desktop does.
    void setChoiceTimeout(int ms);

    // Closes the session there is (its keys stop), withdraws a binding under
    // way (that one reports nothing), and asks for these keys in a new
    // session. Emits bound() once, also when it fails at once.
    void bind(const QList<GlobalShortcut> &shortcuts);
    // Ends the session; a binding under way is withdrawn and reports nothing.
    void close();

    bool isBinding() const;
    // Keys were bound and the session is open.
    bool isBound() const;
    const GlobalShortcutsResult &result() const;

signals:
    void bound(const GlobalShortcutsResult &result);
    // A bound key was pressed, wherever the focus is.
    void activated(const QString &id);
    // The desktop assigned other triggers (the user changed them there).
    void triggersChanged(const QMap<QString, QString> &triggers);
    // The desktop ended a bound session: its keys no longer arrive.
    void sessionClosed();

private slots:
    // QtDBus connects bus signals by slot name only; the message comes whole.
    void onActivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);
    void onSessionClosed(const QDBusMessage &message);

private:
    struct Private;
    QScopedPointer<Private> d;

    void getVersion();
    void createSession();
    void bindShortcuts();
    // Calls a method that answers through a request; timeoutMs bounds the wait for the answer.
    void request(const QString &method, const QVariantList &leading, const QVariantMap &options,
                 int timeoutMs);
    void onResponse(uint response, const QVariantMap &results);
    void withdraw();
    void finish(GlobalShortcutsStatus status, const QString &message);
    // Stops listening to the session, and closes it unless the portal did.
    void releaseSession(bool tellPortal = true);
};
