// What the bar's live sound levels cost the program: its own CPU (all of its
// threads, the sound server's reader among them; not the encoder, which is
// another process) while the floating bar records system sound and the
// microphone, with the levels and without them, in alternating rounds of the
// same run. The sources change loudness all the time (tones swelling and
// fading, as speech and music do), so the lines are redrawn as they would be.
//
//   bench_level [ROUNDS] [SECONDS]
//
// Prints each round's CPU share of one core, the medians, their ratio and
// the levels' own share (with minus without), against the budget of 0.5 %
// of one core.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

#include "PrivatePulse.h"
#include "TonePlayer.h"
#include "recorder/ScreenFloating.h"

namespace {
constexpr double BudgetPercent = 0.5;

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runLoop(int ms) {
    // No polling: the loop sleeps until something arrives.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

struct Round {
    double cpuPercent = -1; // of one core
    int redraws = 0;        // level changes the bar showed
};

// One recording of `seconds` on the bar, measured once the encoder runs.
Round record(const QString &folder, bool levels, int seconds) {
    Round r;
    ScreenFloating bar;
    bar.session().setSoundLevels(levels);
    bar.setTempDir(folder);
    bar.setRecordRegion(QRect(100, 100, 640, 480));
    bar.setOutputFormat(0);
    bar.setAudioMode(2);
    bar.moveOutsideRegion(QRect(100, 100, 640, 480));
    bool done = false;
    QString failed;
    QObject::connect(&bar, &ScreenFloating::sig_recordDone, [&done] { done = true; });
    QObject::connect(&bar, &ScreenFloating::sig_recordError,
                     [&failed](const QString &message) { failed = message; });
    QObject::connect(&bar.session().soundMeters(), &SoundMeters::changed, [&r] { ++r.redraws; });
    bar.on_btn_start_clicked();
    auto *time = bar.findChild<QLabel *>(QStringLiteral("text_time"));
    QElapsedTimer wait;
    wait.start();
    while (!time->text().startsWith(QLatin1String("00:00:02")) && failed.isEmpty() &&
           wait.elapsed() < 20000)
        runLoop(50);
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "recording failed: %s\n", qPrintable(failed));
        return r;
    }
    r.redraws = 0;
    QElapsedTimer wall;
    const double cpu0 = ownCpuSeconds();
    wall.start();
    runLoop(seconds * 1000);
    const double cpu = ownCpuSeconds() - cpu0;
    r.cpuPercent = 100.0 * cpu / (double(wall.elapsed()) / 1000.0);
    bar.stopRecord();
    wait.restart();
    while (!done && failed.isEmpty() && wait.elapsed() < 15000)
        runLoop(50);
    return r;
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(2, atoi(argv[2])) : 10;

    // A server of the bench's own: the loopback source over the speakers,
    // a microphone fed from "micsink".
    PrivatePulse pulse;
    if (!pulse.start(QStringLiteral("load-module module-remap-source master=speakers.monitor "
                                    "source_name=virtual-audio-capturer\n"
                                    "load-module module-null-sink sink_name=micsink\n"
                                    "load-module module-remap-source master=micsink.monitor "
                                    "source_name=test-mic\n"
                                    "set-default-source test-mic\n"))) {
        std::fprintf(stderr, "no sound server\n");
        return 1;
    }
    pulse.useForThisProcess();
    TonePlayer music;
    TonePlayer voice;
    music.start(pulse.environment(), QStringLiteral("speakers"),
                {QStringLiteral("sine"), QStringLiteral("300"), QStringLiteral("tremolo"),
                 QStringLiteral("1.7"), QStringLiteral("100")},
                0.4);
    voice.start(pulse.environment(), QStringLiteral("micsink"),
                {QStringLiteral("sine"), QStringLiteral("200"), QStringLiteral("tremolo"),
                 QStringLiteral("3.1"), QStringLiteral("100")},
                0.8);
    QTemporaryDir folder;

    std::vector<double> with, without;
    std::printf("round  with levels (%% of a core, redraws)  without levels (%% of a core)\n");
    for (int i = 0; i < rounds; ++i) {
        // Alternating order: a drift of the machine falls on both sides.
        Round on, off;
        if (i % 2 == 0) {
            on = record(folder.path(), true, seconds);
            off = record(folder.path(), false, seconds);
        } else {
            off = record(folder.path(), false, seconds);
            on = record(folder.path(), true, seconds);
        }
        if (on.cpuPercent < 0 || off.cpuPercent < 0)
            return 1;
        with.push_back(on.cpuPercent);
        without.push_back(off.cpuPercent);
        std::printf("%5d  %8.3f %% (%4d)                    %8.3f %%\n", i + 1, on.cpuPercent,
                    on.redraws, off.cpuPercent);
        std::fflush(stdout);
    }
    const double w = median(with);
    const double wo = median(without);
    std::printf("median: with %.3f %%, without %.3f %% of one core\n", w, wo);
    std::printf("ratio with/without: %.3f\n", wo > 0 ? w / wo : -1.0);
    std::printf("levels' own share: %.3f %% of one core (budget %.1f %%): %s\n", w - wo,
                BudgetPercent, w - wo <= BudgetPercent ? "within" : "OVER");
    return 0;
}
