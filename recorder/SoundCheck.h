#pragma once

#include <QObject>
#include <QString>

#include "recorder/MicrophoneSearch.h"
#include "recorder/RecordingOptions.h"

// Whether the chosen sound can be recorded, decided before a recording
// starts: a recording that goes on without the sound the user chose is only
// found out once it is saved, so the user is asked first.
class SoundCheck {
    Q_GADGET
public:
    enum class Missing {
        Nothing,
        Microphone,               // the device listing has no microphone
        SystemSound,              // no system-sound source "virtual-audio-capturer"
        MicrophoneAndSystemSound, // neither
        SoundServer               // no sound server answered: no sound at all
    };
    Q_ENUM(Missing)

    // What of `mode` cannot be recorded, from the encoder's device listing
    // and whether the system-sound source is there (as the sound server
    // reported it after making it follow the default output).
    static Missing missing(AudioMode mode, const MicrophoneSearch &listing, bool systemSoundSource);
    // The sound that is left of `mode` without what is missing.
    static AudioMode without(AudioMode mode, Missing missing);
    // The question for the user: names what is missing; OK records without
    // it, Cancel goes back.
    static QString question(Missing missing);
};
