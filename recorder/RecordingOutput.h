#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Where a finished recording ends up, and what the user is told when it
// cannot get there.
class RecordingOutput {
public:
    // Folder of the segments below the output folder.
    static QString tempFolderName() { return QStringLiteral("WLO_TEMP"); }
    // That folder of an output folder.
    static QString tempFolder(const QString &outputDir);
    // The path every segment of a recording started at `when` begins with:
    // "<temp folder>/Wenlo录屏 <yyyy-MM-dd hh-mm-ss>".
    static QString recordingBase(const QString &tempFolder, const QDateTime &when);
    // Segment `index` of a recording: "<base>@<index><suffix>".
    static QString segmentPath(const QString &base, int index, const QString &suffix);
    // A file name taken apart as segmentPath made it ("<base>@<n>.mp4" or
    // ".flv"); anything else is not a segment.
    struct SegmentName {
        bool valid = false;
        QString base; // the file name up to the "@"
        qulonglong index = 0;
    };
    static SegmentName parseSegmentName(const QString &fileName);

    // The final file for a recording whose first segment is firstSegment:
    // "<out>/WLO_TEMP/<name>@<n><suffix>" becomes "<out>/<name><suffix>".
    // The whole segment number goes ("@10" as well as "@0"), and only the
    // segment folder itself is left out, never part of a folder name.
    static QString outputPath(const QString &firstSegment);

    // Folder that holds the segments (for the messages below).
    static QString segmentFolder(const QStringList &segments);

    // Messages when the joined or moved file could not be made; the segments stay.
    static QString joinFailedText(const QString &folder);
    static QString moveFailedText(const QString &folder);
    // Line added to an error message when segments of the failed recording are on disk.
    static QString segmentsKeptText(const QString &folder);
    // Line added to an error message when what was recorded has been saved.
    static QString savedAsText(const QString &file);
    // A recording stopped before its first frame: no file was made.
    static QString tooShortText();
};
