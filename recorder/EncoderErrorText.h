#pragma once

#include <QString>
#include <QStringList>

// What the user is told when the encoder cannot run or ends on its own: a
// short sentence naming the cause, read from the last lines the encoder
// printed, followed by the encoder's own line that states it.
class EncoderErrorText {
public:
    enum class Cause {
        Unknown,                  // ended by itself for a reason not recognised here
        Killed,                   // ended by a signal from outside
        FolderGone,               // the output folder no longer exists
        FolderNotWritable,        // read-only, no permission, or not a folder
        SegmentFolderNotWritable, // only the segment folder in it refuses files
        DiskFull,
        QuotaExceeded,   // the user's share of the disk is used up
        FileTooLarge,    // the segment reached the largest file the disk takes (FAT: 4 GB)
        SoundDevice,     // the sound input (device or sound server) failed
        Screen,          // the screen could not be read
        RegionOffScreen, // the region reaches past the screen (it shrank)
        EncoderTooOld,   // the encoder does not know an option of the command
    };
    struct Diagnosis {
        Cause cause = Cause::Unknown;
        QString subject;   // the folder or device the sentence names (may be a
                           // segment folder the encoder could not write into)
        QStringList lines; // the encoder's own lines behind the sentence
    };

    // Everything after the banner (whose last line names "libpostproc").
    static QString fromOutput(const QString &output);

    // Reads the end of the console text of an encoder that wrote segmentPath
    // and ended without being asked; crashed: it ended by a signal.
    static Diagnosis diagnose(const QString &tail, const QString &segmentPath, bool crashed);
    static QString sentence(const Diagnosis &diagnosis);
    // The whole message: the sentence, then the encoder's lines behind it.
    static QString unexpectedEnd(const QString &tail, const QString &segmentPath, bool crashed);

    // The lines of a console text worth reading: no banner, stream listing,
    // progress or closing statistics.
    static QStringList meaningfulLines(const QString &text);

    // Whether the encoder can be started at all: the program part of its
    // command must name a file that is there.
    struct ProgramCheck {
        bool present = false;
        QString problem; // what the user is told when it is not
    };
    static ProgramCheck checkProgram(const QString &programPart);

    // The folder the user chose, above the segment folder of segmentPath.
    static QString userFolder(const QString &segmentPath);
    // A recording stopped by the program because its sound stopped arriving,
    // or because its segment file (with its folder) was deleted.
    static QString soundStoppedText();
    static QString folderGoneText(const QString &segmentPath);

    // A running encoder whose screen input failed (the display shrank under
    // the region, say) goes on with the sound alone: whether its text says
    // so, and what the user is told when the program stops it for that.
    static bool screenInputFailed(const QString &tail);
    static QString screenLostText();
};
