#pragma once

// Pieces the recording benchmarks share: waiting, the monotonic clock, what
// /proc says about a process, X windows by name, the moving test scene on
// the test desktop and a busy core.
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include "WaitFor.h"

namespace Bench {
// Five-millisecond rounds of the event loop: fine enough for click moments.
template <typename Pred> bool spinUntil(Pred pred, int ms) {
    return waitFor(pred, ms, 5);
}
void spin(int ms);

// CLOCK_MONOTONIC in seconds: the clock the stimulus window shows.
double now();

// User + system CPU seconds of a running process (with its waited-for
// children when asked); -1 once it is gone.
double cpuSeconds(qint64 pid, bool withChildren = false);
// Peak resident memory so far (VmHWM) in kB; -1 once it is gone.
qint64 peakRssKb(qint64 pid);
// Resident memory now (VmRSS), and its proportional share (Pss: pages shared
// with other processes divided among them), in kB; -1 once it is gone.
qint64 rssKb(qint64 pid);
qint64 pssKb(qint64 pid);
// Direct children of a process.
QList<qint64> children(qint64 pid);
// A process's arguments, program first.
QStringList commandLine(qint64 pid);
// The first child whose command line contains `needle`; 0 when none.
qint64 childWith(qint64 pid, const QString &needle);

// Moves the pointer to p, then clicks the left button; returns the moment the
// X server has taken the click (now()).
double clickAt(QPoint p);

struct Window {
    QString id;
    QRect rect;
};
// A visible window of process pid with that exact name, or an empty id.
Window findWindow(qint64 pid, const QString &name);
Window waitWindow(qint64 pid, const QString &name, int ms = 20000);

double median(QVector<double> v);
double minimum(const QVector<double> &v);
double maximum(const QVector<double> &v);

// Ends a child politely (terminate, then kill) and reaps it.
void endProcess(QProcess &p);

// A moving picture and the stimulus on the test desktop: ffplay showing
// testsrc2 with its frame number at 30 fps filling `picture`, and the
// stimulus window (flash, beep, clock; tests/stimulus.cpp) at `stimulusAt`,
// beeping into `sinks`.
class TestScene {
public:
    ~TestScene() { stop(); }
    // False (with a reason on stderr) unless both show and the picture moves.
    bool start(const QRect &picture, const QPoint &stimulusAt, const QStringList &sinks);
    void stop();
    QRect picture() const { return pictureRect; }
    QPoint stimulusAt() const { return stimulusPos; }

private:
    QProcess player;
    QProcess stimulus;
    QRect pictureRect;
    QPoint stimulusPos;
};

// One core kept busy by a shell loop while it exists.
class BusyCore {
public:
    BusyCore();
    ~BusyCore();

private:
    QProcess loop;
};
} // namespace Bench
