/*
 * Keeps the output folder as a one-key JSON object and, in a second file in the same directory, a
 * JSON array of folders used before. loadVideosDir checks strictly and says why it failed, while
 * savedVideosDir returns whatever folder the file names. Saves replace a file whole through
 * AtomicWrite. rememberUsedDir reads the list, puts the folder first with withUsedDir, and writes
 * only when the list changed.
 */
#include "app/ConfigFile.h"

#include "platform/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {
const char kFileName[] = "conf_main.json";
const char kVideosDirKey[] = "VideosDir";
const char kUsedDirsFileName[] = "used_dirs.json";
} // namespace

ConfigFile::ConfigFile(const QString &path) : filePath(path) {}

QString ConfigFile::folder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/');
}

QString ConfigFile::defaultPath() {
    return folder() + QLatin1String(kFileName);
}

QString ConfigFile::firstStartVideosDir() {
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

ConfigFile::LoadResult ConfigFile::loadVideosDir(QString &videosDir) const {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return CannotOpen;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Broken JSON, or valid JSON that is not an object such as an array, is Invalid.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Invalid;
    const QJsonObject object = doc.object();
    if (!object.contains(QLatin1String(kVideosDirKey)))
        return Invalid;
    // toString yields an empty string for a non-string value, so a number or null is caught below
    // as Invalid.
    const QString dir = object.value(QLatin1String(kVideosDirKey)).toString();
    if (dir.isEmpty() || !QDir(dir).exists())
        return Invalid;
    videosDir = dir;
    return Loaded;
}

ConfigFile::SaveResult ConfigFile::saveVideosDir(const QString &videosDir) const {
    QJsonObject object;
    object.insert(QLatin1String(kVideosDirKey), videosDir);
    // Written beside the file and renamed over it: a crash or a full disk
    // mid-write leaves the previous file intact instead of losing the folder.
    return AtomicWrite::replace(filePath, QJsonDocument(object).toJson(QJsonDocument::Compact))
               ? Saved
               : CannotWrite;
}

QString ConfigFile::savedVideosDir() const {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // No parse check here: broken JSON gives a null document and so an empty folder.
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object().value(QLatin1String(kVideosDirKey)).toString() : QString();
}

QString ConfigFile::usedDirsPath() const {
    return QFileInfo(filePath).dir().filePath(QLatin1String(kUsedDirsFileName));
}

QStringList ConfigFile::usedDirs() const {
    QFile file(usedDirsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList dirs;
    // A file that is not an array reads as an empty list; empty or non-string entries are dropped.
    const QJsonArray saved = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue &value : saved)
        if (!value.toString().isEmpty())
            dirs << value.toString();
    return dirs;
}

QStringList ConfigFile::withUsedDir(QStringList dirs, const QString &folder) {
    // Removing first keeps each folder once: [A, B, C] with B gives [B, A, C]. With eight entries,
    // a new folder pushes the oldest off the end.
    dirs.removeAll(folder);
    dirs.prepend(folder);
    return dirs.mid(0, MaxUsedDirs);
}

bool ConfigFile::rememberUsedDir(const QString &folder) const {
    const QStringList before = usedDirs();
    const QStringList after = withUsedDir(before, folder);
    // There is no write when the folder is already first, so an unwritable directory cannot fail a
    // call that changes nothing.
    if (after == before)
        return true;
    return AtomicWrite::replace(
        usedDirsPath(),
        QJsonDocument(QJsonArray::fromStringList(after)).toJson(QJsonDocument::Compact));
}
