#pragma once

// What the Wayland test desktop shows while the capture tests run: the
// stimulus window (wayland_stimulus) fills the 640x480 screen with black,
// two coloured boxes at fixed places and a row of black/white cells holding
// the monotonic clock in milliseconds (binary, highest bit first), repainted
// at every frame the compositor asks for.
#include <QByteArray>
#include <QPair>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>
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
// The output's scale (WAYLANDENV_SCALE): device pixels per scene pixel.
inline double outputScale() {
    const double scale = qEnvironmentVariable("WAYLANDENV_SCALE").toDouble();
    return scale > 0 ? scale : 1.0;
}

// A scene point on the output, in device pixels.
inline QPoint onDevice(const QPoint &p, double scale) {
    return QPoint(qRound(p.x() * scale), qRound(p.y() * scale));
}

// The clock the stimulus shows in a whole-screen picture (bgr0, rows
// `stride` bytes apart), in ms.
inline qint64 clockIn(const QByteArray &bgr0, int stride) {
    const QRect strip = clockStrip();
    qint64 code = 0;
    for (int c = 0; c < Cells; ++c) {
        const int x = strip.x() + c * CellWidth + CellWidth / 2;
        const int y = strip.y() + CellHeight / 2;
        code = code * 2 + (uchar(bgr0.at(y * stride + x * 4 + 1)) > 128 ? 1 : 0);
    }
    return code;
}

// One frame of a recording at `seconds`, as 0xRRGGBB pixels, row after row.
inline QVector<quint32> frameAt(const QString &path, double seconds, const QSize &size) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"),
                  QString::number(seconds), QStringLiteral("-i"), path, QStringLiteral("-frames:v"),
                  QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-")});
    ffmpeg.waitForFinished(30000);
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    QVector<quint32> pixels;
    if (raw.size() != size.width() * size.height() * 3)
        return pixels;
    for (int i = 0; i + 2 < raw.size(); i += 3)
        pixels << (quint32(uchar(raw[i])) << 16 | quint32(uchar(raw[i + 1])) << 8 |
                   uchar(raw[i + 2]));
    return pixels;
}

inline bool near(quint32 got, quint32 want) {
    for (int shift = 0; shift <= 16; shift += 8)
        if (qAbs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff)) > 40)
            return false;
    return true;
}

// Where the picture of `region` (device pixels of an output of this scale)
// differs from the scene in a frame of it: the middle of each box and points
// just outside them (the encoder and the compositor's scaling blur edges),
// the first few described.
inline QString sceneMismatches(const QVector<quint32> &frame, const QRect &region,
                               double scale = 1.0) {
    QVector<QPair<QPoint, quint32>> probes;
    for (const QRect &box : {redBox(), blueBox()}) {
        const quint32 colour = box == redBox() ? Red : Blue;
        probes << qMakePair(box.center(), colour) << qMakePair(box.topLeft() + QPoint(4, 4), colour)
               << qMakePair(box.bottomRight() - QPoint(4, 4), colour)
               << qMakePair(box.topLeft() - QPoint(6, 6), Black)
               << qMakePair(box.bottomRight() + QPoint(6, 6), Black);
    }
    QString wrong;
    for (const auto &probe : probes) {
        const QPoint device = onDevice(probe.first, scale);
        if (!region.contains(device))
            continue;
        const QPoint at = device - region.topLeft();
        const quint32 got = frame.value(at.y() * region.width() + at.x());
        if (!near(got, probe.second))
            wrong += QStringLiteral(" screen (%1,%2) is #%3, not #%4;")
                         .arg(probe.first.x())
                         .arg(probe.first.y())
                         .arg(got, 6, 16, QLatin1Char('0'))
                         .arg(probe.second, 6, 16, QLatin1Char('0'));
    }
    return wrong;
}
} // namespace WaylandScene
