/*
 * Writes the output folder into the program's configuration file at its default path, making its
 * folder first.
 */
#include "SavedSettings.h"

#include <QDir>

#include "app/ConfigFile.h"

namespace TestSupport {
bool saveVideosDir(const QString &videosDir) {
    return QDir().mkpath(ConfigFile::folder()) &&
           ConfigFile(ConfigFile::defaultPath()).saveVideosDir(videosDir) == ConfigFile::Saved;
}
} // namespace TestSupport
