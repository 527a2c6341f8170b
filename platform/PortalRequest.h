#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

class QDBusError;
class QDBusMessage;

// One call to a portal method that answers later, through the Response
// signal of a Request object: CreateSession, SelectSources, Start,
// BindShortcuts. The Response is subscribed before the call, so a quick
// answer is not missed, and a portal that names another request path is
// followed there. At most one of the signals comes, once; after withdraw()
// or the object's end none does.
class PortalRequest : public QObject {
    Q_OBJECT

public:
    explicit PortalRequest(const QDBusConnection &bus, QObject *parent = nullptr);
    ~PortalRequest() override;

    // Calls interface.method(leading..., options) with a fresh handle_token
    // added to the options. callTimeoutMs bounds the call's own reply;
    // answerTimeoutMs the wait for the Response (0: as long as the desktop
    // takes, e.g. while its dialog is up).
    void call(const QString &interface, const QString &method, const QVariantList &leading,
              QVariantMap options, int callTimeoutMs, int answerTimeoutMs);
    // Closes the request at the portal, if it is still open: a dialog that
    // is up goes away with it. Nothing is reported after.
    void withdraw();
    // Called, and neither answered nor failed yet.
    bool isPending() const { return !requestPath.isEmpty(); }

signals:
    // 0 success, 1 declined by the user, 2 ended otherwise.
    void answered(uint response, const QVariantMap &results);
    // The call itself failed (no such interface, refused, no reply in time).
    void callFailed(const QDBusError &error);
    // No Response within answerTimeoutMs.
    void answerTimedOut();

private slots:
    // QtDBus connects bus signals by slot name only; the message comes whole.
    void onResponse(const QDBusMessage &message);

private:
    void watch(const QString &path);
    void unwatch();

    QDBusConnection bus;
    QString requestPath; // the request whose Response is awaited; empty: none
    QTimer answerTimer;
};
