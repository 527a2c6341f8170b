#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

#include "platform/GlobalShortcutsPortal.h"

// The three hotkeys on Wayland: what the desktop's global-shortcuts portal is
// asked for, which keys it then delivers system-wide (the in-window key of
// such an action must stay silent, or a focused window would act twice), and
// what the hotkey row's tooltip tells the user.
class WaylandHotkeyPlan {
public:
    enum class Action { Start, Stop, Pause };

    // The keys to bind, with the fields' keys as the preferred triggers.
    static QList<GlobalShortcut> shortcuts(const QString &startKey, const QString &stopKey,
                                           const QString &pauseKey);
    // The action of an id the portal reports; none for an id not ours.
    static std::optional<Action> action(const QString &id);

    // Nothing bound (no portal, declined, still asking): every key works in
    // the program's windows only.
    WaylandHotkeyPlan() = default;
    // What the desktop bound: id -> its trigger as the desktop describes it.
    explicit WaylandHotkeyPlan(const QMap<QString, QString> &boundTriggers);

    // The desktop delivers this action's key wherever the focus is.
    bool systemWide(Action action) const;
    // The hotkey row's tooltip; the fields' keys name those the desktop did not bind.
    QString toolTip(const QString &startKey, const QString &stopKey, const QString &pauseKey) const;

private:
    QMap<QString, QString> triggers;
};
