#pragma once

// What the Wayland test desktop shows while the capture tests run: the
// stimulus window (wayland_stimulus) fills the 640x480 screen with black,
// two coloured boxes at fixed places and a row of black/white cells holding
// the monotonic clock in milliseconds (binary, highest bit first), repainted
// at every frame the compositor asks for.
#include <QRect>
#include <QtGlobal>
#include <time.h>

namespace WaylandScene {
constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

constexpr int Cells = 24; // the clock modulo 2^24 ms (4.6 hours)
constexpr int CellWidth = 16;
constexpr int CellHeight = 24;
inline QRect clockStrip() {
    return QRect(16, 16, Cells * CellWidth, CellHeight);
}

// Two boxes, so that a picture turned upside down or mirrored cannot pass.
inline QRect redBox() {
    return QRect(400, 240, 100, 60);
}
inline QRect blueBox() {
    return QRect(80, 360, 60, 40);
}
// 0xRRGGBB
constexpr quint32 Black = 0x000000;
constexpr quint32 Red = 0xff0000;
constexpr quint32 Blue = 0x0000ff;

inline qint64 monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
} // namespace WaylandScene
