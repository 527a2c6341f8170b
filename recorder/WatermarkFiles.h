#pragma once

#include <QSize>
#include <QString>

struct WatermarkSettings;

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

    // Distance of a watermark from the frame's edges at its corner, as the
    // encoder's positions place it.
    static int marginX() { return 128; }
    static int marginY() { return 72; }
    // Room for a watermark in a frame of this size: what its corner's margins
    // leave of the frame (the whole frame when they leave nothing).
    static QSize room(const QSize &frame);
    // Size a picture is stored at so that it fits the room of the frame,
    // keeping its proportions; pictures that fit keep their size.
    static QSize fittedPictureSize(const QSize &picture, const QSize &frame);

    // Width and height from a PNG file's header; empty when it is no PNG.
    static QSize pngSize(const QString &path);

    // Why a recording with this watermark cannot start: its imported picture
    // is gone or cannot be read. Empty when nothing is wrong.
    static QString pictureProblem(const WatermarkSettings *watermark);
    static QString pictureProblem(const WatermarkSettings *watermark, const QString &picture);
};
