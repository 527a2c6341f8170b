/*
 * Finds the watermark's files and sizes. The imported picture has a fixed name in the writable
 * application-data folder, and the font is looked for beside the program and then in the installed
 * data folder. Pictures are shrunk to fit the frame less the corner margins, PNG sizes are read
 * from the file header alone, and a picture watermark whose file is absent or empty is turned into
 * a message for the user.
 */
#include "recorder/WatermarkFiles.h"

#include "recorder/WatermarkSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const char kPictureName[] = "water.png";
const char kFontName[] = "font.otf";
} // namespace

QString WatermarkFiles::pictureName() {
    return QString::fromLatin1(kPictureName);
}

QString WatermarkFiles::picturePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(pictureName());
}

QString WatermarkFiles::installedDataFolder(const QString &programDir) {
    // For example, a program in /usr/bin gives /usr/share/vrnvcapture.
    return QDir::cleanPath(programDir + QStringLiteral("/../share/vrnvcapture"));
}

QString WatermarkFiles::fontPath(const QString &programDir) {
    QString name = QString::fromLatin1(kFontName);
    // Without a program folder, as when no application object exists, the bare name resolves
    // against the working directory.
    if (programDir.isEmpty())
        return name;
    // The program's own folder wins over the installed one.
    for (const QString &folder : {programDir, installedDataFolder(programDir)}) {
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return name;
}

QString WatermarkFiles::fontPath() {
    return fontPath(QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                 : QString());
}

QSize WatermarkFiles::room(const QSize &frame) {
    const int w = frame.width() - marginX();
    const int h = frame.height() - marginY();
    // For a 1920x1080 frame the room is 1792x1008, while a 100x50 frame leaves nothing after its
    // margins and so keeps 100x50.
    return QSize(w > 0 ? w : frame.width(), h > 0 ? h : frame.height());
}

QSize WatermarkFiles::fittedPictureSize(const QSize &picture, const QSize &frame) {
    const QSize space = room(frame);
    // Empty sizes and pictures that already fit come back unchanged.
    if (picture.isEmpty() || space.isEmpty() ||
        (picture.width() <= space.width() && picture.height() <= space.height()))
        return picture;
    // For example, 3000x1000 in a 1792x1008 room becomes 1792x597.
    QSize fitted = picture.scaled(space, Qt::KeepAspectRatio);
    // A thin picture keeps at least one pixel across.
    return fitted.expandedTo(QSize(1, 1));
}

QString WatermarkFiles::pictureProblem(const WatermarkSettings *watermark) {
    return pictureProblem(watermark, picturePath());
}

QString WatermarkFiles::pictureProblem(const WatermarkSettings *watermark, const QString &picture) {
    // A missing setting or any non-picture mode has no picture to check.
    if (!watermark || watermark->mode != WatermarkSettings::PictureWatermark)
        return QString();
    QFile file(picture);
    // A file that opens and holds bytes is taken as usable.
    if (file.open(QIODevice::ReadOnly) && file.size() > 0)
        return QString();
    // Never imported: no picture recorded in the settings and no file. Every other failure means
    // the file was lost or is unreadable or empty.
    if (watermark->pic.isEmpty() && !file.exists())
        return QStringLiteral("图片水印还没有导入图片。\n"
                              "请在“水印设置”中导入图片，或选择其他水印。");
    // Joined, not formatted: the path is the user's home.
    return QStringLiteral("水印图片已丢失：\n") + QDir::toNativeSeparators(picture) +
           QStringLiteral("\n请在“水印设置”中重新导入图片，或选择其他水印。");
}

QSize WatermarkFiles::pngSize(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSize();
    // Signature, then the IHDR chunk: length, type, width, height (big-endian).
    const QByteArray head = file.read(24);
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    // The first 24 bytes must hold the signature and an IHDR chunk type at offset 12.
    if (head.size() < 24 || !head.startsWith(QByteArray(signature, 8)) ||
        head.mid(12, 4) != QByteArrayLiteral("IHDR"))
        return QSize();
    auto be32 = [&head](int at) {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | quint8(head.at(at + i));
        return v;
    };
    const quint32 w = be32(16), h = be32(20);
    // Zero sizes, and values too large for a positive int, are rejected so that the casts below
    // stay positive.
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
        return QSize();
    return QSize(int(w), int(h));
}
