#pragma once

#include <QString>

// Where the watermark's files are. The imported picture lives in the
// program's own data folder: the working directory is whatever the launcher
// chose ($HOME from a menu) and no place to write to. The text font ships
// with the program.
class WatermarkFiles {
public:
    // Name every imported picture gets.
    static QString pictureName();
    // Absolute path of the imported picture.
    static QString picturePath();

    // Absolute path of the font: beside the program (a build tree), else in
    // the installed data folder; "font.otf" (the working directory) when
    // neither has it.
    static QString fontPath();
    static QString fontPath(const QString &programDir);
    // Data folder of an installed program: <prefix>/share/vrnvcapture for
    // <prefix>/bin.
    static QString installedDataFolder(const QString &programDir);
};
