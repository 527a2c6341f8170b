#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Recordings that a crashed run left in the segment folder ("WLO_TEMP"):
// segment files "<base>@<n><suffix>" grouped by recording, in segment order.
// A recording that a living process still makes (its lock is held, or a file
// of it is open) is never among them.
class LeftoverRecordings {
public:
    struct Recording {
        QString base;         // full path before "@"
        QStringList segments; // files that hold something, in segment order
        QStringList empty;    // files without a byte (an encoder that never started)
    };

    // The leftovers in that folder.
    static QList<Recording> find(const QString &segmentFolder);
    // Groups file names of one folder (no paths) by recording; names that are
    // not segments are left out. Sizes decide "empty"; missing sizes count as 1.
    static QList<Recording> group(const QString &folder, const QStringList &fileNames,
                                  const QHash<QString, qint64> &sizes = {});

    // The question at start: save the recordings (OK) or keep them for
    // later (Cancel); then, only after Cancel, whether to delete them.
    static QString questionText(int recordings, const QStringList &folders);
    static QString deleteQuestionText(int recordings);

    // Saved before, though its segments could not be removed then (a folder
    // that keeps its files): its output file is there and newer than every
    // segment. Output files are named only once whole, so this is no half
    // written file.
    static bool alreadySaved(const Recording &recording);

    // Removes a recording's files, its lock too. True when none is left.
    static bool remove(const Recording &recording);
    // Removes what a successful save left: empty segments and the lock.
    static void clearAfterSave(const Recording &recording);
};
