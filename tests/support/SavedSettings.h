#pragma once

#include <QString>

namespace TestSupport {
// The program's configuration naming the output folder, written by the
// program's own ConfigFile at its default path.
bool saveVideosDir(const QString &videosDir);
} // namespace TestSupport
