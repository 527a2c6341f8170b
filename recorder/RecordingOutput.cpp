/*
 * Builds segment paths under the temp folder, takes segment file names apart, derives the final
 * output path from the first segment, and words the messages that name the segment folder or saved
 * file. Paths are joined by concatenation, so a "%" in a folder name never reaches arg().
 */
#include "recorder/RecordingOutput.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QString RecordingOutput::tempFolder(const QString &outputDir) {
    return outputDir + QLatin1Char('/') + tempFolderName();
}

QString RecordingOutput::recordingBase(const QString &tempFolder, const QDateTime &when) {
    // Joined, not formatted: a folder may hold "%1" of its own.
    return tempFolder + QStringLiteral("/Wenlo录屏 ") +
           when.toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"));
}

QString RecordingOutput::segmentPath(const QString &base, int index, const QString &suffix) {
    // Joined, not formatted: chained arg() would fill a "%1" in the folder
    // name with the segment number.
    return base + QLatin1Char('@') + QString::number(index) + suffix;
}

RecordingOutput::SegmentName RecordingOutput::parseSegmentName(const QString &fileName) {
    static const QRegularExpression re(QStringLiteral("^(.+)@(\\d+)\\.(mp4|flv)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(fileName);
    SegmentName name;
    if (!m.hasMatch())
        return name;
    bool ok = false;
    // A number too large for 64 bits fails the conversion and leaves the name invalid.
    name.index = m.captured(2).toULongLong(&ok);
    name.valid = ok;
    name.base = m.captured(1);
    return name;
}

QString RecordingOutput::outputPath(const QString &firstSegment) {
    const QFileInfo segment(firstSegment);
    QString name = segment.fileName();
    const int at = name.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        int end = at + 1;
        while (end < name.size() && name.at(end).isDigit() && name.at(end).unicode() < 128)
            ++end;
        name.remove(at, end - at);
    }
    QString folder = segment.path();
    // Only a last folder named exactly WLO_TEMP is dropped: "/out/WLO_TEMP/rec.mp4" becomes
    // "/out/rec.mp4".
    if (QFileInfo(folder).fileName() == tempFolderName())
        folder = QFileInfo(folder).path();
    return QDir(folder).filePath(name);
}

QString RecordingOutput::segmentFolder(const QStringList &segments) {
    // An empty list gives an empty folder; the separators are native because the path is shown to
    // the user.
    return segments.isEmpty() ? QString()
                              : QDir::toNativeSeparators(QFileInfo(segments.first()).path());
}

QString RecordingOutput::joinFailedText(const QString &folder) {
    return QStringLiteral("视频合并失败，录制的片段已保留在文件夹：\n%1").arg(folder);
}

QString RecordingOutput::moveFailedText(const QString &folder) {
    return QStringLiteral("视频保存失败，录制的片段已保留在文件夹：\n%1").arg(folder);
}

QString RecordingOutput::segmentsKeptText(const QString &folder) {
    return QStringLiteral("已录制的片段保留在文件夹：\n%1").arg(folder);
}

QString RecordingOutput::savedAsText(const QString &file) {
    return QStringLiteral("已录制的内容已保存为：\n%1").arg(QDir::toNativeSeparators(file));
}

QString RecordingOutput::tooShortText() {
    return QStringLiteral("录制时间太短，未生成视频。");
}
