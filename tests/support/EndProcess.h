#pragma once

#include <QProcess>

// Ends a test's helper process: politely first (a sound server's clients
// then see it go as at a logout), killed when it does not end; never left
// running.
inline void endProcess(QProcess *p) {
    if (p->state() == QProcess::NotRunning)
        return;
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
    }
}
