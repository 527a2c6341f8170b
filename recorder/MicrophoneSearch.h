#pragma once

#include <QString>

// What the encoder's device listing says about the microphone.
struct MicrophoneSearch {
    // False when the listing was empty: the encoder could not list devices.
    bool listed = false;
    // The microphone as the recording command names it; empty when the
    // listing has none (an earlier choice then stays).
    QString device;
};
