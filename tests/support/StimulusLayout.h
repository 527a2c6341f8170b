#pragma once

// The stimulus window (tests/stimulus.cpp) and how the tests and
// benchmarks read it back from a recording: a row of black/white cells that
// holds the monotonic clock in milliseconds (binary, highest bit first) and a
// square that turns white for FlashMs at every whole PeriodMs of that clock,
// while a beep of BeepHz (and higher into further sinks) sounds for the
// same FlashMs.
#include <QRect>
#include <QtGlobal>
#include <time.h>

namespace StimulusLayout {
constexpr int Cells = 24; // the clock modulo 2^24 ms (4.6 hours)
constexpr int CellWidth = 16;
constexpr int CellHeight = 24;
constexpr int FlashSize = 48;
constexpr int Width = Cells * CellWidth + 8 + FlashSize;
constexpr int Height = 48;
constexpr int PeriodMs = 1000;
constexpr int FlashMs = 100;
constexpr double BeepHz = 3000;

// Inside the window.
inline QRect cellStrip() {
    return QRect(0, (Height - CellHeight) / 2, Cells * CellWidth, CellHeight);
}
inline QRect flashSquare() {
    return QRect(Cells * CellWidth + 8, 0, FlashSize, FlashSize);
}

// CLOCK_MONOTONIC, shared by every process on the machine.
inline qint64 monotonicUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A clock code read from the picture, as a full monotonic time in seconds:
// the wrap of 2^24 ms nearest to `aroundSeconds` (a time known to within hours).
inline double unwrapCode(qint64 code, double aroundSeconds) {
    const qint64 wrap = qint64(1) << Cells;
    const qint64 around = qint64(aroundSeconds * 1000);
    qint64 ms = around - ((around % wrap) - code);
    if (ms - around > wrap / 2)
        ms -= wrap;
    else if (around - ms > wrap / 2)
        ms += wrap;
    return ms / 1000.0;
}
} // namespace StimulusLayout
