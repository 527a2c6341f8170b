/*
 * Canonicalizes the given paths, then walks each numeric /proc entry's fd links and returns true
 * at the first link whose target is one of them.
 */
#include "platform/OpenFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

bool OpenFiles::anyOpen(const QStringList &paths) {
    QSet<QString> wanted;
    for (const QString &path : paths) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        // A path that doesn't exist canonicalizes to empty and is dropped, so nothing can match
        // it.
        if (!canonical.isEmpty())
            wanted.insert(canonical);
    }
    if (wanted.isEmpty())
        return false;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        for (const QString &fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (wanted.contains(QFileInfo(fds.filePath(fd)).symLinkTarget()))
                return true;
        }
    }
    return false;
}
