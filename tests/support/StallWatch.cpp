/*
 * Runs a background thread that sleeps 1 ms in a loop and records each wake-up later than
 * MinimumMs. start clears earlier records, stop joins the thread, and the two queries read the
 * list under the mutex.
 */
#include "StallWatch.h"

#include <algorithm>
#include <time.h>

namespace {
// Lateness below this is ordinary scheduling and not kept.
constexpr double MinimumMs = 5;

double monotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
} // namespace

void StallWatch::start() {
    // Ends any watcher already running first, so two threads never append at once.
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stalls.clear();
    }
    running = true;
    watcher = std::thread([this] {
        while (running) {
            const double before = monotonicMs();
            const timespec oneMs{0, 1000000};
            nanosleep(&oneMs, nullptr);
            const double after = monotonicMs();
            // Lateness beyond the 1 ms asked: waking at 108.5 after sleeping from 100.0 gives 7.5,
            // kept as (101.0, 7.5).
            const double late = after - before - 1;
            if (late > MinimumMs) {
                std::lock_guard<std::mutex> lock(mutex);
                stalls.append({before + 1, late});
            }
        }
    });
}

void StallWatch::stop() {
    running = false;
    if (watcher.joinable())
        watcher.join();
}

QVector<QPair<double, double>> StallWatch::stallsLongerThan(double ms) const {
    std::lock_guard<std::mutex> lock(mutex);
    QVector<QPair<double, double>> longer;
    for (const auto &stall : stalls)
        if (stall.second > ms)
            longer.append(stall);
    return longer;
}

double StallWatch::worst() const {
    std::lock_guard<std::mutex> lock(mutex);
    double worst = 0;
    for (const auto &stall : stalls)
        worst = std::max(worst, stall.second);
    return worst;
}
