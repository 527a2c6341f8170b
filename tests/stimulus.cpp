// A flash and a beep on one clock, and that clock in the picture, for the
// recording tests and benchmarks (layout in support/StimulusLayout.h):
//
//   stimulus X Y [SINK...]
//
// shows the stimulus window at screen position X,Y and plays into each
// PulseAudio sink named (default: the default sink) a steady tone of its
// own (330 Hz into the first sink, 660 Hz into the next) with the beeps on
// top (3 kHz into the first sink, 4 kHz into the next: a recorder that mixes
// two sinks' sound in step would otherwise add two copies of one beep at
// some fraction of a period apart, and they would cancel). Prints "ready" once the window is up and
// every stream plays. Runs until terminated.
//
// The beep is placed by the sound server's own latency report: each chunk is
// filled for the moment its first sample will be heard (now + latency), so
// start-up, underruns and buffering do not shift it against the flash, which
// is painted from the same monotonic clock. The steady tone comes with a
// generous buffer, so a silence in a recording is the recorder's, not a
// starved tone; for the same reason the stimulus asks for real-time
// scheduling (it gets it when run as root, as on the test machine).
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "StimulusLayout.h"

namespace {
using namespace StimulusLayout;

constexpr int Rate = 44100;             // the test sound server's rate: no resampling
constexpr int ChunkFrames = Rate / 200; // 5 ms
// Kept low enough that the test server's own 0.5 tone, this tone and the
// beep add up to less than full scale.
constexpr double ToneLevel = 0.15;
constexpr double BeepLevel = 0.3;

bool flashOn(qint64 us) {
    return (us / 1000) % PeriodMs < FlashMs;
}

class ClockWindow : public QWidget {
public:
    ClockWindow() {
        // Override-redirect: placed exactly and kept above the test picture.
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                       Qt::X11BypassWindowManagerHint | Qt::Tool);
        setFixedSize(Width, Height);
        setAttribute(Qt::WA_OpaquePaintEvent);
        timer.setTimerType(Qt::PreciseTimer);
        // Repainted every 4 ms: a grabbed frame shows a clock at most a few
        // milliseconds old.
        QObject::connect(&timer, &QTimer::timeout, this, [this] { repaint(); });
        timer.start(4);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const qint64 us = monotonicUs();
        const qint64 code = (us / 1000) & ((qint64(1) << Cells) - 1);
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        const QRect strip = cellStrip();
        for (int i = 0; i < Cells; ++i)
            if (code & (qint64(1) << (Cells - 1 - i)))
                p.fillRect(strip.x() + i * CellWidth, strip.y(), CellWidth, CellHeight, Qt::white);
        if (flashOn(us))
            p.fillRect(flashSquare(), Qt::white);
    }

private:
    QTimer timer;
};

// One playback stream of the beep into one sink.
class Beeper {
public:
    Beeper(const char *sink, double toneHz, double beepHz) : toneHz(toneHz), beepHz(beepHz) {
        const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = 10 * ChunkFrames * 2; // 50 ms
        attr.prebuf = uint32_t(-1);
        attr.minreq = ChunkFrames * 2;
        attr.fragsize = uint32_t(-1);
        int error = 0;
        stream = pa_simple_new(nullptr, "stimulus", PA_STREAM_PLAYBACK, sink, "beep", &format,
                               nullptr, &attr, &error);
        if (!stream)
            std::fprintf(stderr, "stimulus: %s: %s\n", sink ? sink : "default", pa_strerror(error));
    }
    ~Beeper() {
        stop = true;
        if (worker.joinable())
            worker.join();
        if (stream)
            pa_simple_free(stream);
    }
    bool ok() const { return stream != nullptr; }
    bool playing() const { return chunks > 4; }
    void start() {
        worker = std::thread([this] { run(); });
    }

private:
    void run() {
        std::vector<int16_t> chunk(ChunkFrames);
        while (!stop) {
            int error = 0;
            const pa_usec_t latency = pa_simple_get_latency(stream, &error);
            // The first sample of this chunk is heard at now + latency.
            const qint64 heardUs = monotonicUs() + qint64(latency);
            for (int i = 0; i < ChunkFrames; ++i) {
                const qint64 us = heardUs + qint64(i) * 1000000 / Rate;
                const double intoPeriod = double(us % (qint64(PeriodMs) * 1000)) / 1e6;
                double v = ToneLevel * std::sin(2 * M_PI * toneHz * double(us % 1000000) / 1e6);
                if (flashOn(us))
                    v += BeepLevel * std::sin(2 * M_PI * beepHz * intoPeriod);
                chunk[i] = int16_t(32767 * v);
            }
            if (pa_simple_write(stream, chunk.data(), chunk.size() * 2, &error) < 0) {
                std::fprintf(stderr, "stimulus: write: %s\n", pa_strerror(error));
                return;
            }
            ++chunks;
        }
    }

    double toneHz;
    double beepHz;
    pa_simple *stream = nullptr;
    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<int> chunks{0};
};
} // namespace

int main(int argc, char *argv[]) {
    // Before any thread starts (Qt's own included), so that all inherit it.
    const sched_param priority{sched_get_priority_min(SCHED_RR)};
    sched_setscheduler(0, SCHED_RR, &priority);
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: stimulus X Y [SINK...]\n");
        return 2;
    }
    std::vector<std::unique_ptr<Beeper>> beepers;
    if (argc == 3)
        beepers.push_back(std::make_unique<Beeper>(nullptr, 330, BeepHz));
    for (int i = 3; i < argc; ++i)
        beepers.push_back(std::make_unique<Beeper>(argv[i], 330 << (i - 3), BeepHz * i / 3));
    for (auto &b : beepers) {
        if (!b->ok())
            return 1;
        b->start();
    }

    ClockWindow window;
    window.move(QString(argv[1]).toInt(), QString(argv[2]).toInt());
    window.show();

    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, &app, [&] {
        for (auto &b : beepers)
            if (!b->playing())
                return;
        if (!window.isVisible())
            return;
        ready.stop();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    ready.start(20);
    return app.exec();
}
