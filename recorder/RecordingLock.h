#pragma once

#include <QLockFile>
#include <QString>

// Marks the segments of a recording as in use by this process for as long as
// the object lives: "<base>.lock" beside "<base>@<n><suffix>". A later start
// of the program looks for segments a crash left behind and must leave a
// recording alone that another instance is still making.
class RecordingLock {
public:
    // Takes the lock of the recording whose segments start with segmentBase.
    explicit RecordingLock(const QString &segmentBase);
    ~RecordingLock();
    RecordingLock(const RecordingLock &) = delete;
    RecordingLock &operator=(const RecordingLock &) = delete;

    bool held() const { return lock.isLocked(); }

    static QString pathFor(const QString &segmentBase);
    // True when a living process holds the recording's lock (or the lock
    // cannot be checked). A lock left by a process that died is removed.
    static bool heldElsewhere(const QString &segmentBase);

private:
    QLockFile lock;
};
