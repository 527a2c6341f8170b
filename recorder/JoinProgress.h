#pragma once

#include <QString>

// Percent done of a join, read from one chunk of the encoder's console text.
// Returns -1 when the chunk says nothing usable (leave the bar alone).
class JoinProgress {
public:
    // Re-encoding: media time written (" time=") against the joined length.
    static int fromTime(const QString &chunk, double totalSeconds);
};
