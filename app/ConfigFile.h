#pragma once

#include <QString>
#include <QStringList>

// The one persistent setting, the output folder, in "conf_main.json":
// {"VideosDir":"<folder>"} as compact UTF-8 JSON.
class ConfigFile {
public:
    enum LoadResult { Loaded = 0, CannotOpen = -1, Invalid = -2 };
    enum SaveResult { Saved = 0, CannotWrite = -1 };

    explicit ConfigFile(const QString &path = QString());

    const QString &path() const { return filePath; }

    // 0 with the folder in videosDir; -1 when the file cannot be opened; -2
    // for anything else (bad JSON, not an object, no or empty or non-string
    // "VideosDir", a folder that no longer exists). videosDir changes only with 0.
    LoadResult loadVideosDir(QString &videosDir) const;
    // The folder the file names, whether or not it exists now (a USB stick
    // that is out); empty when the file holds none.
    QString savedVideosDir() const;
    // Replaces the file as a whole: readers see the old file or the new one,
    // never half of it. 0 or -1.
    SaveResult saveVideosDir(const QString &videosDir) const;

    // Output folders used before, latest first, kept beside the file in a
    // list of their own ("used_dirs.json"): recordings a crash left in any
    // of them are offered at the next start.
    QStringList usedDirs() const;
    bool rememberUsedDir(const QString &folder) const;
    // The list with folder put first, each folder once, at most MaxUsedDirs.
    static QStringList withUsedDir(QStringList dirs, const QString &folder);
    static constexpr int MaxUsedDirs = 8;

    // The per-user application-data folder (with a trailing "/") and the file in it.
    static QString folder();
    static QString defaultPath();
    // Output folder of a first start: the user's video folder.
    static QString firstStartVideosDir();

private:
    QString usedDirsPath() const;
    QString filePath;
};
