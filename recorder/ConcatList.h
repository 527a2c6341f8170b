#pragma once

#include <QString>
#include <QVector>

// The list file the encoder's concat demuxer reads: one "file" line per
// segment, named relative to the list's own folder.
class ConcatList {
public:
    struct Entry {
        QString path;         // full path of the segment
        double outpoint = -1; // packets from here on are dropped; negative: none
        double duration = -1; // where the next segment starts; negative: the file's own
    };

    // The name as one token of the list syntax: single quotes around it, and
    // an apostrophe inside written as '\'' (close, escaped quote, reopen).
    static QString quoteName(const QString &fileName);
    // The list's text: "file '<name>'" and, when set, "outpoint <s>" and
    // "duration <s>", each line ended by CR LF. UTF-8, which the encoder uses
    // to open the files.
    static QByteArray text(const QVector<Entry> &entries);
    // Writes the list from scratch (never on top of an older, longer one).
    static bool write(const QString &listFile, const QVector<Entry> &entries);
};
