/*
 * Finds and starts a sound settings tool. command goes through the colon-separated desktop names
 * in order and, for each, through the panels listed for that name, taking the first whose program
 * exists. Only when no name gives one does it try the mixers. open supplies XDG_CURRENT_DESKTOP
 * and a PATH lookup.
 */
#include "platform/SoundSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace {
struct DesktopPanel {
    const char *desktop; // one entry of XDG_CURRENT_DESKTOP, compared case-insensitively
    QStringList command;
};

// Order counts: KDE has two entries, so systemsettings is chosen when installed, and
// systemsettings5 only without it.
const QList<DesktopPanel> &desktopPanels() {
    static const QList<DesktopPanel> panels = {
        {"GNOME", {QStringLiteral("gnome-control-center"), QStringLiteral("sound")}},
        {"Unity", {QStringLiteral("gnome-control-center"), QStringLiteral("sound")}},
        {"KDE", {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")}},
        {"KDE", {QStringLiteral("systemsettings5"), QStringLiteral("kcm_pulseaudio")}},
        {"X-Cinnamon", {QStringLiteral("cinnamon-settings"), QStringLiteral("sound")}},
        {"MATE", {QStringLiteral("mate-volume-control")}},
        {"Budgie", {QStringLiteral("gnome-control-center"), QStringLiteral("sound")}},
        {"LXQt", {QStringLiteral("pavucontrol-qt")}},
    };
    return panels;
}

const QList<QStringList> &mixers() {
    static const QList<QStringList> list = {{QStringLiteral("pavucontrol")},
                                            {QStringLiteral("pavucontrol-qt")}};
    return list;
}
} // namespace

QStringList SoundSettings::command(const QString &desktop,
                                   const std::function<bool(const QString &)> &exists) {
    // Example: "ubuntu:GNOME" gives ubuntu, which matches no panel, then GNOME, which gives
    // gnome-control-center sound if that exists. An empty desktop gives no names and goes straight
    // to the mixers.
    const QStringList names = desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        for (const DesktopPanel &panel : desktopPanels()) {
            if (name.compare(QLatin1String(panel.desktop), Qt::CaseInsensitive) == 0 &&
                exists(panel.command.first()))
                return panel.command;
        }
    }
    for (const QStringList &mixer : mixers()) {
        if (exists(mixer.first()))
            return mixer;
    }
    return {};
}

bool SoundSettings::open() {
    const QStringList cmd =
        command(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), [](const QString &program) {
            return !QStandardPaths::findExecutable(program).isEmpty();
        });
    if (cmd.isEmpty())
        return false;
    // The first element is the program; the rest are its arguments.
    return QProcess::startDetached(cmd.first(), cmd.mid(1));
}
