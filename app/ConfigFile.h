#pragma once

#include <QString>

// The one persistent setting, the output folder, in "conf_main.json":
// {"VideosDir":"<folder>"} as compact UTF-8 JSON.
class ConfigFile {
public:
    enum LoadResult { Loaded = 0, CannotOpen = -1, Invalid = -2 };
    enum SaveResult { Saved = 0, CannotWrite = -1 };

    explicit ConfigFile(const QString &path = QString());

    const QString &path() const { return filePath; }
    void setPath(const QString &path) { filePath = path; }

    // 0 with the folder in videosDir; -1 when the file cannot be opened; -2
    // for anything else (bad JSON, not an object, no or empty or non-string
    // "VideosDir", a folder that no longer exists). videosDir changes only with 0.
    LoadResult loadVideosDir(QString &videosDir) const;
    // Replaces the file as a whole: readers see the old file or the new one,
    // never half of it. 0 or -1.
    SaveResult saveVideosDir(const QString &videosDir) const;

    // The per-user application-data folder (with a trailing "/") and the file in it.
    static QString folder();
    static QString defaultPath();
    // Output folder of a first start: the user's video folder.
    static QString firstStartVideosDir();

private:
    QString filePath;
};
