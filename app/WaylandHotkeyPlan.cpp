/*
 * Builds the global-shortcut requests for the three recording actions and reports which of them
 * the desktop bound. One table pairs each Action with its portal id, texts and RemoteCommand;
 * shortcuts and action translate to and from the portal. An instance built from the bound
 * id-to-trigger map answers systemWide and composes the tooltip, pointing at terminal commands for
 * keys the desktop did not bind.
 */
#include "app/WaylandHotkeyPlan.h"

#include "app/RemoteCommand.h"

namespace {
struct ActionText {
    WaylandHotkeyPlan::Action action;
    const char *id;
    const char *description;        // shown by the desktop in its list of keys
    const char *label;              // as the hotkey row names the action
    RemoteCommand::Command command; // the same action from a terminal or a desktop's key
};

// Rows must follow Action's order (Start, Stop, Pause), because textOf and the keys arrays index
// by int(action).
const ActionText kActions[] = {
    {WaylandHotkeyPlan::Action::Start, "start", "开始录制", "开始", RemoteCommand::Command::Start},
    {WaylandHotkeyPlan::Action::Stop, "stop", "停止录制", "停止", RemoteCommand::Command::Stop},
    {WaylandHotkeyPlan::Action::Pause, "pause", "暂停/继续录制", "暂停",
     RemoteCommand::Command::Pause},
};

const ActionText &textOf(WaylandHotkeyPlan::Action action) {
    return kActions[int(action)];
}

QString commandOf(const ActionText &a) {
    // For Stop this gives the program name followed by "--stop", the command a desktop key binding
    // can run.
    return QStringLiteral("VrnVCapture ") + RemoteCommand::argument(a.command);
}

// Without the desktop's keys the commands stand in: the desktop's own
// keyboard settings bind a key to any command.
QString inWindowOnlyText() {
    QStringList commands;
    for (const ActionText &a : kActions)
        commands << commandOf(a) + QStringLiteral("（") + QString::fromUtf8(a.label) +
                        QStringLiteral("）");
    return QStringLiteral("Wayland桌面下，快捷键仅在本软件窗口获得焦点时有效；"
                          "要在任何窗口中使用，可在桌面的键盘设置中把命令 ") +
           commands.join(QStringLiteral("、")) + QStringLiteral(" 设为自定义快捷键");
}
} // namespace

QList<GlobalShortcut> WaylandHotkeyPlan::shortcuts(const QString &startKey, const QString &stopKey,
                                                   const QString &pauseKey) {
    // Listed in Action's order, so keys[int(a.action)] pairs each table row with its field's key.
    const QString keys[] = {startKey, stopKey, pauseKey};
    QList<GlobalShortcut> list;
    for (const ActionText &a : kActions)
        list << GlobalShortcut{QString::fromLatin1(a.id), QString::fromUtf8(a.description),
                               keys[int(a.action)]};
    return list;
}

std::optional<WaylandHotkeyPlan::Action> WaylandHotkeyPlan::action(const QString &id) {
    for (const ActionText &a : kActions)
        if (id == QLatin1String(a.id))
            return a.action;
    return std::nullopt;
}

WaylandHotkeyPlan::WaylandHotkeyPlan(const QMap<QString, QString> &boundTriggers)
    : triggers(boundTriggers) {}

bool WaylandHotkeyPlan::systemWide(Action action) const {
    // An id present in the map counts as bound even when its trigger text is empty.
    return triggers.contains(QString::fromLatin1(textOf(action).id));
}

QString WaylandHotkeyPlan::toolTip(const QString &startKey, const QString &stopKey,
                                   const QString &pauseKey) const {
    const QString keys[] = {startKey, stopKey, pauseKey};
    QStringList parts;
    // any records whether at least one action was bound; when none was, the general in-window text
    // replaces the per-action list.
    bool any = false;
    for (const ActionText &a : kActions) {
        const QString id = QString::fromLatin1(a.id);
        QString key;
        // An unbound action shows the field's key, with a note that it works only in the window or
        // through the desktop command.
        if (!triggers.contains(id)) {
            key = keys[int(a.action)] +
                  QStringLiteral("（仅本软件窗口内有效，或在桌面的键盘设置中绑定命令 ") +
                  commandOf(a) + QStringLiteral("）");
        } else {
            any = true;
            // Bound, but the user left it without a key in the desktop's settings.
            key = triggers.value(id).isEmpty() ? QStringLiteral("未设置") : triggers.value(id);
        }
        parts << QString::fromUtf8(a.label) + QLatin1Char(' ') + key;
    }
    // An empty map therefore yields the in-window text, even though parts was filled.
    if (!any)
        return inWindowOnlyText();
    return QStringLiteral("Wayland桌面下，快捷键由桌面分配，在任何窗口中均有效：") +
           parts.join(QStringLiteral("，"));
}
