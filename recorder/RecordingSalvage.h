#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "recorder/SegmentInfo.h"

class EncoderDialect;

// What the segment files of a recording hold once its encoders have ended,
// whether it ended normally or by a fault, and what becomes of them: joined,
// moved, or (when the picture ran on after the sound stopped) cut back to
// the part with both, into the output file; kept when they cannot be.
class RecordingSalvage {
public:
    enum class Content {
        Missing,    // no such file (never written, or deleted with its folder)
        Empty,      // a container without a single packet: nothing was recorded
        Unreadable, // something, but not media this program can save
        Recording,  // picture (and sound) worth saving
    };
    enum class Action {
        Nothing,  // no file of the recording is left
        TooShort, // only files without a frame (removed)
        Keep,     // a piece that cannot be read: every piece stays where it is
        Move,     // one segment, renamed into the output folder
        Cut,      // one FLV segment whose sound stopped early, copied up to there
        Join,     // two or more segments, joined
        Finish,   // one MP4 segment, finished into a regular MP4 as a join would
    };
    // A piece of the recording that cannot be saved with the rest.
    struct Piece {
        QString path;
        double seconds = -1; // what it held when its encoder ended; -1: not known
    };
    struct Plan {
        Action action = Action::Nothing;
        QStringList recordings;     // the segments to save, in order
        QVector<SegmentInfo> infos; // of the recordings
        QStringList empty;          // files without a frame: to be removed
        QString output;             // the file the recording becomes
        QString folder;             // where the pieces are (for the messages)
        QVector<Piece> missing;     // recorded, but gone from the disk since
        QVector<Piece> unreadable;  // recorded, but no media: kept (Action::Keep)
    };

    static Content inspect(const QString &path, SegmentInfo *info = nullptr);
    // lengthsMs: what each segment held by the recording's own count, in
    // the order of segments (shorter or empty where not known).
    static Plan plan(const QStringList &segments, const QVector<qint64> &lengthsMs = {});

    // Says that the missing pieces are lost, each named with its seconds;
    // empty when none is. nothingSaved: they were all there was.
    static QString missingText(const QVector<Piece> &missing, bool nothingSaved);
    // Names the pieces that are kept because they cannot be read.
    static QString unreadableText(const QVector<Piece> &unreadable);
    // Where the rest went when part of the recording is lost.
    static QString restSavedText(const QString &file);

    // The picture runs on well past the sound (or the other way round): the
    // sound input stopped delivering while the recording went on.
    static bool outOfStep(const SegmentInfo &info);
    // Copies the part of the segment in which both streams run into output
    // (never over an existing file).
    static QString cutCommand(const SegmentInfo &info, const QString &output,
                              const EncoderDialect &dialect);
    // Runs that copy and checks it; on success the segment is removed, on
    // failure whatever was written of output.
    static bool cut(const SegmentInfo &info, const QString &output);

    // Picture and sound ending this far apart are still one recording: a
    // segment ended with "q" or cut off at a fragment differs by less.
    static constexpr double StepToleranceSeconds = 1.0;
    // A segment that held less never had a frame in it.
    static constexpr double NothingRecordedSeconds = 0.05;
};
