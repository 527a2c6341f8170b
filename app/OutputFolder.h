#pragma once

#include <QString>

#include "app/ConfigFile.h"

// Which output folder a start uses, and whether a folder the user picks can
// take recordings.
class OutputFolder {
public:
    struct StartChoice {
        QString folder;          // used in this run
        bool firstStart = false; // no usable file: register the sound source, write the file
        QString notice;          // what the user is told at start; empty: nothing
    };
    // loaded: what reading the file gave; saved: the folder it names, even
    // one that is not there now; fallback: the user's video folder. A saved
    // folder that is gone (a USB stick taken out) is said and stays saved
    // for the start it is back; this run uses the fallback.
    static StartChoice atStart(ConfigFile::LoadResult loaded, const QString &saved,
                               const QString &fallback);

    // Why recordings cannot go into folder (it or its segment folder cannot
    // be written); empty when they can.
    static QString refusal(const QString &folder);
};
