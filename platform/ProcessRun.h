#pragma once

#include <QString>

class QProcess;

// Starting and ending a child process, the way every run of an external
// command here does it.
class ProcessRun {
public:
    // Longest wait for a command to start, and for a killed one to be gone.
    static constexpr int StartTimeoutMs = 30000;
    static constexpr int KillWaitMs = 2500;

    // Starts one command string, split as QProcess splits it (blanks
    // separate, double quotes group; three double quotes in a row are one
    // literal quote), and waits until it runs.
    static bool start(QProcess *process, const QString &command);
    // Ends a process that need not be asked (a failed start, a listing);
    // never leaves it behind.
    static void killAndReap(QProcess *process);
};
