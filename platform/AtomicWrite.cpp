#include "platform/AtomicWrite.h"

#include <QSaveFile>

#include <unistd.h>

bool AtomicWrite::replace(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    // Unbuffered, so a short write shows in write()'s count: a buffered
    // QSaveFile can commit a truncated file when the final flush fails.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (file.write(bytes) != bytes.size() || ::fsync(file.handle()) != 0) {
        file.cancelWriting();
        file.commit(); // removes the temporary file
        return false;
    }
    return file.commit();
}
