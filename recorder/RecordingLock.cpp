#include "recorder/RecordingLock.h"

#include <QFileInfo>

RecordingLock::RecordingLock(const QString &segmentBase) : lock(pathFor(segmentBase)) {
    // A recording lasts as long as the user likes: only a dead owner makes
    // the lock stale, never its age.
    lock.setStaleLockTime(0);
    lock.tryLock(0);
}

RecordingLock::~RecordingLock() = default; // unlocks and removes the file

QString RecordingLock::pathFor(const QString &segmentBase) {
    return segmentBase + QStringLiteral(".lock");
}

bool RecordingLock::heldElsewhere(const QString &segmentBase) {
    const QString path = pathFor(segmentBase);
    if (!QFileInfo::exists(path))
        return false;
    QLockFile probe(path);
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock(); // a crashed owner's lock: gone now
        return false;
    }
    return true;
}
