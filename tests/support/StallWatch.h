#pragma once

#include <QPair>
#include <QVector>
#include <atomic>
#include <mutex>
#include <thread>

// Watches how late a thread of this process wakes from a 1 ms sleep while a
// timing-sensitive run goes on. A virtual machine whose processor is taken
// away (steal) stops every thread on it for tens of milliseconds now and
// then; a grab late by more than a frame interval then costs a frame in any
// recorder, bare ffmpeg as much as ours. The stalls seen tell such losses
// from the recorder's own.
class StallWatch {
public:
    StallWatch() = default;
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;
    ~StallWatch() { stop(); }

    void start();
    void stop();
    // Wake-ups later than `ms`, each as (when, in ms of CLOCK_MONOTONIC;
    // how late, in ms).
    QVector<QPair<double, double>> stallsLongerThan(double ms) const;
    // The latest wake-up seen, in ms.
    double worst() const;

private:
    std::atomic<bool> running{false};
    std::thread watcher;
    mutable std::mutex mutex;
    QVector<QPair<double, double>> stalls; // later than MinimumMs
};
