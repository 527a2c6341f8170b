#pragma once

#include <QString>
#include <QtGlobal>

// Room left on the disk of the segment folder. A recording stops while the
// disk still takes its end (the file's index, the join), not when the disk
// is full: below the margin it stops and is saved, and it does not start.
class DiskMargin {
public:
    // 30 s at the data rate being written, and never less than 100 MB.
    static constexpr qint64 MinimumBytes = 100LL * 1024 * 1024;
    static constexpr int Seconds = 30;

    struct Disk {
        QString folder;        // the folder asked about, as given
        QString mountPoint;    // the disk's mount point; empty: unknown
        qint64 freeBytes = -1; // what this user may still write; -1: unknown
    };

    // The disk of a folder, found from its nearest existing folder (the
    // segment folder is made only at the first start). A read-only disk has
    // no room to tell of (freeBytes -1).
    // shownAs: the folder the messages name (the one the user chose), when
    // another than the one asked about.
    static Disk look(const QString &folder, const QString &shownAs = QString());
    // The margin at a data rate in bytes per second (0 or less: unknown).
    static qint64 margin(qint64 bytesPerSecond);
    // Whether the disk has less room than the margin; an unknown disk is not.
    static bool low(const Disk &disk, qint64 bytesPerSecond);

    // What the user is told: the recording stopped, or did not start.
    static QString stoppedText(const Disk &disk);
    static QString refusedText(const Disk &disk, qint64 bytesPerSecond);
    // A size as the messages give it ("95.3 MB").
    static QString sizeText(qint64 bytes);
};
