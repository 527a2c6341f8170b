#pragma once

#include <QString>

// Percent done of a join, read from one chunk of the encoder's console text.
// Both return -1 when the chunk says nothing usable (leave the bar alone).
class JoinProgress {
public:
    // Stream copy: bytes written ("size=" in kB) against the segments' bytes.
    static int fromSize(const QString &chunk, qint64 totalBytes);
    // Re-encoding: media time written (" time=") against the joined length.
    static int fromTime(const QString &chunk, double totalSeconds);
};
