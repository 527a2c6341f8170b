/*
 * Keeps the desktop's screen-cast token in one file in the program's data folder. load reads it
 * back trimmed, or returns empty when the file is unreadable or oversized. save replaces the file
 * whole and skips the write when the token is unchanged.
 */
#include "recorder/ScreenCastToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/AtomicWrite.h"

namespace {
const char kFileName[] = "screencast-token";
// Tokens are short (a UUID on the desktops seen); anything longer is not one.
constexpr qint64 MaxTokenBytes = 4096;
} // namespace

QString ScreenCastToken::path() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QLatin1String(kFileName));
}

QString ScreenCastToken::load() {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxTokenBytes)
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool ScreenCastToken::save(const QString &token) {
    if (token.isEmpty() || token.toUtf8().size() > MaxTokenBytes)
        return false;
    if (token == load())
        return true;
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // The newline added here is trimmed again by load, so a saved token compares equal on the next
    // save.
    return AtomicWrite::replace(path(), token.toUtf8() + '\n');
}
