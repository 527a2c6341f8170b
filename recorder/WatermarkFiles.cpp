#include "recorder/WatermarkFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const char kPictureName[] = "water.png";
const char kFontName[] = "font.otf";
} // namespace

QString WatermarkFiles::pictureName() {
    return QString::fromLatin1(kPictureName);
}

QString WatermarkFiles::picturePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(pictureName());
}

QString WatermarkFiles::installedDataFolder(const QString &programDir) {
    return QDir::cleanPath(programDir + QStringLiteral("/../share/vrnvcapture"));
}

QString WatermarkFiles::fontPath(const QString &programDir) {
    const QString name = QString::fromLatin1(kFontName);
    if (programDir.isEmpty())
        return name;
    for (const QString &folder : {programDir, installedDataFolder(programDir)}) {
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return name;
}

QString WatermarkFiles::fontPath() {
    return fontPath(QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                 : QString());
}
