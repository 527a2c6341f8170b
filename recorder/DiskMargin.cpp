/*
 * Finds the room left on the disk under a folder, compares it with a margin scaled by the data
 * rate, and builds the messages shown when a recording stops or is refused for lack of room.
 * look() walks up to the nearest existing folder before asking QStorageInfo, so a segment folder
 * not yet made still finds its disk. Any failure leaves freeBytes at -1, which low() never counts
 * as low.
 */
#include "recorder/DiskMargin.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

namespace {
// Folder and disk, built piece by piece: the folder is the user's text.
QString diskLine(const DiskMargin::Disk &disk) {
    QString line = QStringLiteral("文件夹 ") + QDir::toNativeSeparators(disk.folder);
    // The mount-point part is left out when look() could not find the disk.
    if (!disk.mountPoint.isEmpty())
        line += QStringLiteral(" 所在的磁盘（") + QDir::toNativeSeparators(disk.mountPoint) +
                QStringLiteral("）");
    return line + QStringLiteral("仅剩 ") + DiskMargin::sizeText(disk.freeBytes) +
           QStringLiteral(" 可用。");
}
} // namespace

DiskMargin::Disk DiskMargin::look(const QString &folder, const QString &shownAs) {
    Disk disk;
    disk.folder = shownAs.isEmpty() ? folder : shownAs;
    QString existing = QFileInfo(folder).absoluteFilePath();
    // Climbs one level at a time; at the root the parent path equals the path itself, which ends
    // the climb with the disk unknown.
    while (!QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return disk;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    // Nothing can be written there whatever its room: the write's own error
    // says why.
    if (!storage.isValid() || !storage.isReady() || storage.isReadOnly())
        return disk;
    disk.mountPoint = storage.rootPath();
    disk.freeBytes = storage.bytesAvailable();
    return disk;
}

qint64 DiskMargin::margin(qint64 bytesPerSecond) {
    // Example: 2,000,000 bytes per second gives 60,000,000 bytes, which is below 104,857,600, so
    // the 100 MB floor wins; a rate of 0 or less gives just the floor.
    return qMax(MinimumBytes, bytesPerSecond > 0 ? bytesPerSecond * Seconds : 0);
}

bool DiskMargin::low(const Disk &disk, qint64 bytesPerSecond) {
    return disk.freeBytes >= 0 && disk.freeBytes < margin(bytesPerSecond);
}

QString DiskMargin::sizeText(qint64 bytes) {
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString DiskMargin::stoppedText(const Disk &disk) {
    return QStringLiteral("磁盘空间不足，录像已停止。\n") + diskLine(disk);
}

QString DiskMargin::refusedText(const Disk &disk, qint64 bytesPerSecond) {
    return QStringLiteral("磁盘空间不足，无法开始录像。\n") + diskLine(disk) +
           QStringLiteral("\n录像至少需要 ") + sizeText(margin(bytesPerSecond)) +
           QStringLiteral(" 可用空间，请先清理磁盘或另选输出文件夹。");
}
