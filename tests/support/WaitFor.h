#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

// Runs the event loop until pred holds or ms pass; sleepMs between rounds
// (0: spin, for timings that want the moment itself).
template <typename Pred> bool waitFor(Pred pred, int ms, int sleepMs = 10) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (sleepMs > 0)
            QThread::msleep(sleepMs);
    }
    return true;
}
