// A whole recording through the real program, driven by real input (xdotool),
// against the same ffmpeg command run bare in the same run:
//
//   bench_recording [SECONDS_PLAYING] [SECONDS_IDLE]
//
// With the system sound playing (the test desktop's tone) and with the sound
// output idle (a silent output's monitor, which the sound server opens slowly):
//   cpu:       CPU time of the program's own process between the start and
//              stop clicks, as a share of its encoder's CPU time;
//   start:     from the click on the bar's start button to the first media
//              fragment on disk, against bare ffmpeg from its launch;
//   coverage:  recorded duration / wall time between the start and stop
//              clicks (bare: between launch and "q").
// Run it inside the test desktop: bench/run-recording-bench.sh.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchSupport.h"
#include "Command.h"
#include "MediaProbe.h"
#include "ProgramDriver.h"

namespace {
using Bench::cpuSeconds;
using Bench::spin;
using Bench::spinUntil;

// The same region as the tests' drag: 640x480 at (300, 250).
const QRect Region(300, 250, 640, 480);

// The first media fragment of a fragmented MP4 is on disk.
bool hasFragment(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("moof");
}

struct Figures {
    double appCpu = -1, encoderCpu = -1;
    double startSeconds = -1;
    double coverage = -1;
    QStringList command; // the encoder's own command line
};

QString newestIn(const QString &dir, const QString &pattern) {
    const QStringList found = QDir(dir).entryList({pattern}, QDir::Files, QDir::Time);
    return found.isEmpty() ? QString() : dir + '/' + found.first();
}

class RecordingBench {
public:
    QTemporaryDir work; // the bare command's file

    // One recording of the given length with the system sound as source.
    Figures throughProgram(int seconds) {
        Figures f;
        ProgramDriver driver;
        if (!driver.prepare() || !driver.launch())
            return f;
        const qint64 pid = driver.pid();
        driver.chooseSoundMode(0);
        if (!driver.chooseRegion(Region))
            return f;
        spin(200);
        const double appBefore = cpuSeconds(pid);
        const double clicked = driver.clickStart();
        QString segment;
        spinUntil(
            [&] {
                segment = newestIn(driver.segmentFolder(), "*@0.mp4");
                return !segment.isEmpty() && hasFragment(segment);
            },
            30000);
        f.startSeconds = Bench::now() - clicked;
        const qint64 encoderPid = driver.encoderPid();
        f.command = Bench::commandLine(encoderPid);

        spinUntil([] { return false; }, qMax(0, int((clicked + seconds - Bench::now()) * 1000)));
        const double encoderCpu = cpuSeconds(encoderPid);
        const double stopAt = driver.clickStop() - clicked;
        const double appAfter = cpuSeconds(pid);
        f.appCpu = appAfter - appBefore;
        f.encoderCpu = encoderCpu;

        QString output;
        spinUntil(
            [&] {
                output = newestIn(driver.outputFolder(), QString::fromUtf8("Wenlo录屏 *.mp4"));
                return !output.isEmpty();
            },
            30000);
        spin(500);
        f.coverage = MediaProbe::duration(output) / stopAt;
        driver.quit();
        return f;
    }

    // The same encoder command, bare: launch, first fragment, "q" after seconds.
    Figures bare(QStringList command, int seconds) {
        Figures f;
        if (command.size() < 2)
            return f;
        const QString path = work.filePath("bare.mp4");
        QFile::remove(path);
        const QString program = command.takeFirst();
        command.last() = path;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer wall;
        wall.start();
        p.start(program, command);
        if (!p.waitForStarted())
            return f;
        spinUntil([&] { return hasFragment(path); }, 30000);
        f.startSeconds = wall.nsecsElapsed() / 1e9;
        spinUntil(
            [&] {
                p.readAll();
                return false;
            },
            qMax(0, seconds * 1000 - int(wall.elapsed())));
        f.encoderCpu = cpuSeconds(p.processId());
        p.write("q");
        const double stopAt = wall.nsecsElapsed() / 1e9;
        p.waitForFinished(10000);
        f.coverage = MediaProbe::duration(path) / stopAt;
        return f;
    }
};

// Points "virtual-audio-capturer" at a silent output's monitor, or back.
QStringList modulesMaking(const QString &needle) {
    QStringList found;
    for (const QString &line : Command::output("pactl", {"list", "short", "modules"}).split('\n'))
        if (line.contains(needle))
            found << line.section('\t', 0, 0);
    return found;
}
void loopbackFrom(const QString &master) {
    for (const QString &m : modulesMaking("source_name=virtual-audio-capturer"))
        Command::output("pactl", {"unload-module", m});
    Command::output("pactl", {"load-module", "module-remap-source", "master=" + master,
                              "source_name=virtual-audio-capturer",
                              "source_properties=device.description=virtual-audio-capturer"});
}

void report(const char *label, const Figures &app, const Figures &bare) {
    std::printf("%-14s cpu program/encoder %.3f s / %.2f s = %.1f%%\n", label, app.appCpu,
                app.encoderCpu, app.encoderCpu > 0 ? 100.0 * app.appCpu / app.encoderCpu : -1.0);
    std::printf("%-14s start->first fragment: program %.2f s, bare ffmpeg %.2f s, ratio %.2f\n",
                label, app.startSeconds, bare.startSeconds,
                bare.startSeconds > 0 ? app.startSeconds / bare.startSeconds : -1.0);
    std::printf("%-14s coverage: program %.3f, bare ffmpeg %.3f\n", label, app.coverage,
                bare.coverage);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[]) {
    QApplication qapp(argc, argv);
    const int playing = argc > 1 ? QString(argv[1]).toInt() : 30;
    const int idle = argc > 2 ? QString(argv[2]).toInt() : 10;
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run inside tests/env/testenv.sh\n");
        return 2;
    }
    RecordingBench bench;

    loopbackFrom("speakers.monitor");
    const Figures app1 = bench.throughProgram(playing);
    const Figures bare1 = bench.bare(app1.command, playing);
    report("sound playing", app1, bare1);

    // A silent output that the sound server suspends when unused, as desktops do.
    Command::output("pactl", {"load-module", "module-suspend-on-idle", "timeout=1"});
    Command::output("pactl", {"load-module", "module-null-sink", "sink_name=bench_idle"});
    loopbackFrom("bench_idle.monitor");
    spin(3000); // let the silent output fall idle
    const Figures app2 = bench.throughProgram(idle);
    spin(3000);
    const Figures bare2 = bench.bare(app2.command, idle);
    report("sound idle", app2, bare2);

    loopbackFrom("speakers.monitor");
    for (const QString &m :
         modulesMaking("sink_name=bench_idle") + modulesMaking("module-suspend-on-idle"))
        Command::output("pactl", {"unload-module", m});
    return 0;
}
