#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file as a whole: the bytes go into a new file beside it, reach
// the disk, and only then take the old file's name. A crash, a full disk or a
// size limit leaves the old file as it was.
class AtomicWrite {
public:
    static bool replace(const QString &path, const QByteArray &bytes);
};
