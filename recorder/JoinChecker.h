#pragma once

#include <QString>

// Decides whether a finished join produced the whole recording, so that the
// segments may be deleted. Anything doubtful keeps them.
class JoinChecker {
public:
    struct Outcome {
        bool normalExit = false; // the encoder ended on its own, not by a signal
        int exitCode = -1;
        bool streamCopy = true;  // false: the segments were re-encoded
        qint64 outputBytes = 0;  // size of the joined file (0 when missing)
        qint64 segmentBytes = 0; // sum of the segment sizes
        int segmentCount = 0;
        double expectedSeconds = 0; // length the joined file should have
        double joinedSeconds = -1;  // measured length; negative when unreadable
    };

    static constexpr double ToleranceSecondsPerSegment = 0.1;

    struct Verdict {
        bool proven = false;
        QString problem; // why not (for the debug log)
    };
    static Verdict check(const Outcome &outcome);
    static bool accepts(const Outcome &outcome) { return check(outcome).proven; }
};
