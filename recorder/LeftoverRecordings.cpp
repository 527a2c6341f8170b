/*
 * Finds recordings left in a segment folder and removes the files of saved ones. find reads every
 * file's size and hands names and sizes to group, which sorts segments by number and splits off
 * empty files. find then skips recordings locked elsewhere or with an open file, removes those
 * that alreadySaved reports as saved, and returns the rest. remove and clearAfterSave delete a
 * recording's files and its lock, and the two texts word the questions about leftovers.
 */
#include "recorder/LeftoverRecordings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <algorithm>

#include "platform/OpenFiles.h"
#include "recorder/RecordingLock.h"
#include "recorder/RecordingOutput.h"

QList<LeftoverRecordings::Recording>
LeftoverRecordings::group(const QString &folder, const QStringList &fileNames,
                          const QHash<QString, qint64> &sizes) {
    // base name -> (segment number -> file name), bases in name order.
    QMap<QString, QList<QPair<qulonglong, QString>>> byBase;
    // Names that parseSegmentName does not accept never reach a recording.
    for (const QString &name : fileNames) {
        const RecordingOutput::SegmentName segment = RecordingOutput::parseSegmentName(name);
        if (segment.valid)
            byBase[segment.base].append({segment.index, name});
    }
    QList<Recording> recordings;
    const QDir dir(folder);
    for (auto it = byBase.begin(); it != byBase.end(); ++it) {
        auto files = it.value();
        // Pairs compare by segment number first, as a number, so @2 comes before @10.
        std::sort(files.begin(), files.end());
        Recording r;
        r.base = dir.filePath(it.key());
        for (const auto &file : files) {
            const QString path = dir.filePath(file.second);
            // A size missing from the hash counts as 1, so the file is treated as holding data.
            if (sizes.value(file.second, 1) > 0)
                r.segments << path;
            else
                r.empty << path;
        }
        recordings << r;
    }
    return recordings;
}

QList<LeftoverRecordings::Recording> LeftoverRecordings::find(const QString &segmentFolder) {
    const QDir dir(segmentFolder);
    if (!dir.exists())
        return {};
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden);
    QHash<QString, qint64> sizes;
    for (const QString &name : names)
        sizes.insert(name, QFileInfo(dir.filePath(name)).size());
    QList<Recording> found;
    const QList<Recording> recordings = group(segmentFolder, names, sizes);
    QStringList bases;
    for (const Recording &r : recordings) {
        // Collected before the in-use check, so the lock loop below skips every base that still
        // has segments.
        bases << r.base;
        if (RecordingLock::heldElsewhere(r.base) || OpenFiles::anyOpen(r.segments + r.empty))
            continue;
        if (alreadySaved(r)) {
            remove(r); // never offered again, whether or not they go now
            continue;
        }
        found << r;
    }
    // A lock without segments (its recording was saved, then the program
    // died): checking it removes it when its owner is gone.
    for (const QString &name : names) {
        if (!name.endsWith(QLatin1String(".lock")))
            continue;
        // "x.lock" gives the base "<folder>/x", the same form that group builds bases in.
        const QString base = dir.filePath(name.chopped(int(qstrlen(".lock"))));
        if (!bases.contains(base))
            RecordingLock::heldElsewhere(base);
    }
    return found;
}

bool LeftoverRecordings::alreadySaved(const Recording &recording) {
    if (recording.segments.isEmpty())
        return false;
    // The output path is derived from the first segment. A segment changed after the output means
    // recording went on after that save.
    const QFileInfo output(RecordingOutput::outputPath(recording.segments.first()));
    if (!output.isFile())
        return false;
    for (const QString &segment : recording.segments)
        if (QFileInfo(segment).lastModified() > output.lastModified())
            return false;
    return true;
}

bool LeftoverRecordings::remove(const Recording &recording) {
    bool all = true;
    for (const QString &file : recording.segments + recording.empty)
        all = (QFile::remove(file) || !QFileInfo::exists(file)) && all;
    // The lock's own removal does not affect the result.
    QFile::remove(RecordingLock::pathFor(recording.base));
    return all;
}

void LeftoverRecordings::clearAfterSave(const Recording &recording) {
    for (const QString &file : recording.empty)
        QFile::remove(file);
    QFile::remove(RecordingLock::pathFor(recording.base));
}

QString LeftoverRecordings::questionText(int recordings, const QStringList &folders) {
    return QStringLiteral("发现上次未保存的录像（") + QString::number(recordings) +
           QStringLiteral(" 个），片段在文件夹：\n") + folders.join(QLatin1Char('\n')) +
           QStringLiteral("\n点击“确定”保存到录制时的输出文件夹；点击“取消”保留片段，"
                          "下次启动再问。");
}

QString LeftoverRecordings::deleteQuestionText(int recordings) {
    return QStringLiteral("是否删除这些未保存的录像（") + QString::number(recordings) +
           QStringLiteral(" 个）？删除后无法恢复。\n点击“确定”删除，点击“取消”保留。");
}
