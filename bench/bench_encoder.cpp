// Start and stop latency of one recording through FFmpegProcess, against the
// same ffmpeg command run bare through QProcess in the same run.
//
//   bench_encoder [ROUNDS]
//
// For each kind of recording (with sound, without sound) it alternates the
// wrapper and the bare run ROUNDS times and prints the medians:
//   start: from start() to the first " time=" line (the bar shows "启动中"
//          until then; with sound this includes the sound server's start);
//   stop:  from the stop request to the encoder's end.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "WaitFor.h"
#include "platform/CommandOutput.h"
#include "recorder/FFmpegProcess.h"
#include "recorder/LinuxDialect.h"

namespace {
constexpr int RecordMsAfterFirstTime = 1000;

struct Timing {
    double startMs = -1;
    double stopMs = -1;
};

// Spins without sleeping: the moments measured are the first seen.
template <typename Pred> bool spinUntil(Pred pred, int ms) {
    return waitFor(pred, ms, 0);
}

Timing viaWrapper(const QString &command) {
    Timing result;
    FFmpegProcess encoder;
    bool seen = false;
    QObject::connect(&encoder, &FFmpegProcess::sig_readyRead, [&](const QString &text) {
        seen = seen || text.contains(QLatin1String(" time="));
    });
    QElapsedTimer t;
    t.start();
    if (encoder.start(command) != 0)
        return result;
    if (!spinUntil([&] { return seen; }, 20000)) {
        encoder.stop();
        return result;
    }
    result.startMs = t.nsecsElapsed() / 1e6;
    spinUntil([] { return false; }, RecordMsAfterFirstTime);
    t.restart();
    if (encoder.stop() == 0)
        result.stopMs = t.nsecsElapsed() / 1e6;
    return result;
}

Timing bare(const QString &command) {
    Timing result;
    QStringList args = QProcess::splitCommand(command);
    const QString program = args.takeFirst();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray text;
    QObject::connect(&p, &QProcess::readyReadStandardOutput,
                     [&] { text += p.readAllStandardOutput(); });
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(30000))
        return result;
    const bool ok = spinUntil([&] { return text.contains(" time="); }, 20000);
    if (ok)
        result.startMs = t.nsecsElapsed() / 1e6;
    spinUntil([] { return false; }, ok ? RecordMsAfterFirstTime : 0);
    t.restart();
    p.write("q");
    if (p.waitForFinished(10000))
        result.stopMs = t.nsecsElapsed() / 1e6;
    else {
        p.kill();
        p.waitForFinished();
    }
    return result;
}

double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const LinuxDialect dialect;
    const QString microphone =
        dialect.parseMicrophone(CommandOutput::collect(dialect.listDevicesCommand())).device;

    std::printf("encoder start/stop, %d rounds each, medians (ms); ratio = wrapper / bare\n",
                rounds);
    std::printf("%-28s %10s %10s %7s %10s %10s %7s\n", "recording", "start", "bare", "ratio",
                "stop", "bare", "ratio");
    struct Kind {
        const char *name;
        int audio;
        QRect region;
    };
    const Kind kinds[] = {
        {"1280x720, system+mic sound", 2, QRect(0, 0, 1280, 720)},
        {"1280x720, no sound", -1, QRect(0, 0, 1280, 720)},
        {"320x240, system sound", 0, QRect(40, 40, 320, 240)},
    };
    // One throw-away run wakes the sound server and the caches.
    bare(dialect.recordCommand(RecordingOptions(),
                               dialect.quote(dir.filePath(QStringLiteral("warm.mp4")))));
    for (const Kind &k : kinds) {
        RecordingOptions o;
        o.audioMode = audioModeFromIndex(k.audio);
        o.region = k.region;
        o.devicePixelRatio = 1;
        o.microphoneDevice = microphone;
        const QString command =
            dialect.recordCommand(o, dialect.quote(dir.filePath(QStringLiteral("b.mp4"))));
        std::vector<double> ws, bs, wt, bt;
        for (int i = 0; i < rounds; ++i) {
            const Timing w = viaWrapper(command);
            const Timing b = bare(command);
            if (w.startMs >= 0 && b.startMs >= 0) {
                ws.push_back(w.startMs);
                bs.push_back(b.startMs);
            }
            if (w.stopMs >= 0 && b.stopMs >= 0) {
                wt.push_back(w.stopMs);
                bt.push_back(b.stopMs);
            }
        }
        const double a = median(ws), b = median(bs), c = median(wt), d = median(bt);
        std::printf("%-28s %10.0f %10.0f %7.2f %10.0f %10.0f %7.2f\n", k.name, a, b,
                    b > 0 ? a / b : -1, c, d, d > 0 ? c / d : -1);
    }
    return 0;
}
