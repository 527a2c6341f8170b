#pragma once

#include <QString>

// What the encoder's device listing says about the sound devices.
struct MicrophoneSearch {
    // False when the listing was empty: the encoder could not list devices.
    bool listed = false;
    // False when the listing says that no sound server answered.
    bool soundServer = true;
    // The listing names the system-sound source.
    bool systemSoundSource = false;
    // The microphone as the recording command names it; empty when the
    // listing has none (an earlier choice then stays).
    QString device;
};
