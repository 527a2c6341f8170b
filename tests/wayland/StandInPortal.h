#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

// The screen-cast and global-shortcuts portals on a private bus, answering
// as they are told, for what the real ones cannot be made to do: decline,
// fail, stay silent, hand out no PipeWire connection, bind other keys or
// none, press a bound key. It records what it was asked.
class StandInPortal : public QDBusVirtualObject {
    Q_OBJECT

public:
    // No Response at all to that method.
    static constexpr int Silent = -1;

    // Connects to the bus at address and takes the portal's name there.
    explicit StandInPortal(const QString &address);
    ~StandInPortal() override;
    bool isServing() const { return serving; }

    // The response (0 granted, 1 declined, 2 failed, Silent) that
    // CreateSession, SelectSources, Start or BindShortcuts answers with; 0
    // unless told.
    // OpenPipeWireRemote: 0 hands out a descriptor, Silent never replies,
    // anything else (and by default) an error.
    void setResponse(const QString &method, int response) { responses.insert(method, response); }
    // The desktop ends the session it handed out (Session.Closed).
    void closeSession();
    // Without the GlobalShortcuts interface, as a desktop without its backend.
    void setGlobalShortcuts(bool served) { globalShortcuts = served; }
    // A bound key pressed: Activated for the last session.
    void activate(const QString &id);
    // The user assigned other keys in the desktop's settings (ShortcutsChanged).
    void changeTriggers(const QMap<QString, QString> &triggers);

    // The shortcuts of each BindShortcuts call: id -> its properties (QVariantMap).
    QList<QVariantMap> bindings;
    // What BindShortcuts answers: every key asked for, with its preferred
    // trigger, except those named here.
    QMap<QString, QString> assignedTriggers; // id -> another trigger description
    QStringList unboundIds;                  // left out of the answer

    QStringList calls;          // the portal methods called, in order
    QVariantMap selectOptions;  // the options SelectSources was given
    QStringList closedRequests; // paths of the requests closed by the caller
    QStringList closedSessions; // paths of the sessions closed by the caller

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QString name;
    QDBusConnection bus;
    bool serving = false;
    bool globalShortcuts = true;
    QHash<QString, int> responses;
    QString session;
    int pipe[2] = {-1, -1}; // what OpenPipeWireRemote hands out

    void respond(const QString &requestPath, uint response, const QVariantMap &results);
};
