/*
 * Decides which folder a run records into, and whether a chosen folder can take recordings.
 * atStart takes the saved folder when the configuration loaded; otherwise it uses the fallback and
 * either shows a notice about a vanished folder or marks a first start. refusal returns
 * user-facing text naming the first obstacle, the folder or its segment subfolder, or an empty
 * string when there is none.
 */
#include "app/OutputFolder.h"

#include <QDir>
#include <QFileInfo>

#include "recorder/RecordingOutput.h"

namespace {
QString native(const QString &folder) {
    return QDir::toNativeSeparators(folder);
}
QString goneText(const QString &saved, const QString &used) {
    return QStringLiteral("找不到上次的输出文件夹（移动磁盘已拔出？）：\n") + native(saved) +
           QStringLiteral("\n本次录像保存到：\n") + native(used) +
           QStringLiteral("\n该文件夹回来后，下次启动仍使用它。");
}
QString notWritableText(const QString &folder) {
    return QStringLiteral("该文件夹无法写入，请选择其他文件夹：\n") + native(folder);
}
QString segmentFolderNotWritableText(const QString &segmentFolder) {
    return QStringLiteral("该文件夹中的录像片段文件夹无法写入，请选择其他文件夹：\n") +
           native(segmentFolder);
}
} // namespace

OutputFolder::StartChoice OutputFolder::atStart(ConfigFile::LoadResult loaded, const QString &saved,
                                                const QString &fallback) {
    StartChoice choice;
    if (loaded == ConfigFile::Loaded) {
        choice.folder = saved;
        return choice;
    }
    choice.folder = fallback;
    // Only a non-empty absolute path that is not a directory now counts as gone. An empty or
    // relative saved value falls through to a first start: saved "" gives firstStart true and an
    // empty notice.
    if (!saved.isEmpty() && !QFileInfo(saved).isDir() && QFileInfo(saved).isAbsolute())
        choice.notice = goneText(saved, fallback);
    else
        choice.firstStart = true;
    return choice;
}

QString OutputFolder::refusal(const QString &folder) {
    // Read-only mounts and locked (immutable) folders say so even to root.
    if (!QFileInfo(folder).isWritable())
        return notWritableText(folder);
    // A segment folder that does not exist yet is not refused; only an existing one that is a
    // plain file or cannot be written is.
    const QFileInfo segments(RecordingOutput::tempFolder(folder));
    if (segments.exists() && (!segments.isDir() || !segments.isWritable()))
        return segmentFolderNotWritableText(segments.filePath());
    return QString();
}
