#pragma once

#include <QString>
#include <QtGlobal>

// The working copy of an MP4 recording is a fragmented MP4: a header, then
// one fragment (a "moof" index and its "mdat" samples) about every second.
// When the disk fills up or the encoder is killed while a fragment is being
// written, the file can end inside a fragment's index. Demuxers then refuse
// the whole file, although every earlier fragment is whole.
class FragmentedMp4 {
public:
    struct Tail {
        qint64 size = 0;         // of the file
        qint64 wholeLength = -1; // up to the end of the last whole box; -1: not an MP4
        QString cutBox;          // type of the box the file ends in ("" when none)
    };
    // Walks the file's top-level boxes.
    static Tail tail(const QString &path);

    // Cuts a box the file ends in off, when that box is an index or header
    // (never samples: a demuxer reads the whole ones of a cut "mdat"). What
    // is cut could not be read in any case. True when the file was shortened.
    static bool dropCutIndex(const QString &path);
};
