// What the program holds in memory, idle and while recording, against the
// bare ffmpeg command it runs:
//
//   bench_memory [ROUNDS] [SECONDS] [EARLIER_PROGRAM]
//
// Per round, the real program in a private home, twice: once as before (an
// earlier build when given, otherwise this build with Qt's GL integration
// forced on, QT_XCB_GL_INTEGRATION=xcb_glx) and once as it starts now. Each:
//   idle       resident (VmRSS) and proportional (Pss) memory 3 s after the
//              main window shows
//   recording  after SECONDS of recording a 640x360 region: the program's
//              resident memory, its peak so far (VmHWM, the region overlay's
//              pictures included) and its encoder's peak
// then the encoder's command run bare for as long, its peak. Prints the
// medians and the ratios (program + encoder) / bare encoder.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <cstdio>

#include "BenchSupport.h"
#include "ProgramDriver.h"

namespace {
const QRect Region(200, 150, 640, 360);

struct Figures {
    QVector<double> idleRss, idlePss, programPeak, programNow, encoderPeak, bare;
};

double mb(qint64 kb) {
    return kb / 1024.0;
}

// The program's encoder command, run directly for `seconds`: its peak in MB.
double bare(QStringList command, const QString &path, double seconds) {
    if (command.size() < 2)
        return -1;
    const QString program = command.takeFirst();
    command.last() = path;
    QFile::remove(path);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, command);
    if (!p.waitForStarted())
        return -1;
    const double end = Bench::now() + seconds;
    Bench::spinUntil(
        [&] {
            p.readAll();
            return Bench::now() >= end;
        },
        int(seconds * 1000) + 5000);
    const qint64 peak = Bench::peakRssKb(p.processId());
    p.write("q");
    p.waitForFinished(15000);
    Bench::endProcess(p);
    return mb(peak);
}

// One start of the program with `extra` in its environment, idle then
// recording; false when a step did not happen.
bool measure(const QString &program, const QStringList &extra, double seconds, Figures &f,
             const QString &barePath) {
    ProgramDriver driver;
    if (!driver.prepare() || !driver.launch(extra, program))
        return false;
    Bench::spin(3000);
    f.idleRss << mb(Bench::rssKb(driver.pid()));
    f.idlePss << mb(Bench::pssKb(driver.pid()));
    if (!driver.chooseRegion(Region))
        return false;
    Bench::spin(500);
    driver.clickStart();
    if (!Bench::spinUntil([&] { return driver.encoderPid() != 0; }, 15000))
        return false;
    const qint64 encoder = driver.encoderPid();
    const QStringList command = Bench::commandLine(encoder);
    Bench::spin(int(seconds * 1000));
    f.programPeak << mb(Bench::peakRssKb(driver.pid()));
    f.programNow << mb(Bench::rssKb(driver.pid()));
    f.encoderPeak << mb(Bench::peakRssKb(encoder));
    driver.clickStop();
    Bench::spinUntil([&] { return driver.encoderPid() == 0; }, 15000);
    Bench::spin(2000); // the join and its notice
    driver.quit();
    f.bare << bare(command, barePath, seconds);
    return true;
}

void report(const char *name, const Figures &f) {
    QVector<double> ratios;
    for (int i = 0; i < f.bare.size(); ++i)
        ratios << (f.programPeak.value(i) + f.encoderPeak.value(i)) / f.bare[i];
    std::printf("%-7s idle %5.1f MB (Pss %5.1f) | recording: program %5.1f MB (peak %5.1f), "
                "encoder peak %5.1f MB, bare encoder peak %5.1f MB, (program peak + encoder "
                "peak) / bare %.2f\n",
                name, Bench::median(f.idleRss), Bench::median(f.idlePss),
                Bench::median(f.programNow), Bench::median(f.programPeak),
                Bench::median(f.encoderPeak), Bench::median(f.bare), Bench::median(ratios));
}
} // namespace

int main(int argc, char *argv[]) {
    QApplication qapp(argc, argv);
    const int rounds = argc > 1 ? QString(argv[1]).toInt() : 3;
    const double seconds = argc > 2 ? QString(argv[2]).toDouble() : 10;
    const QString current = QCoreApplication::applicationDirPath() + "/../VrnVCapture";
    // Before: an earlier build when given, otherwise this one with Qt's GL
    // integration forced back on.
    const QString earlier = argc > 3 ? QString::fromLocal8Bit(argv[3]) : current;
    const QStringList earlierEnv =
        argc > 3 ? QStringList() : QStringList{QStringLiteral("QT_XCB_GL_INTEGRATION=xcb_glx")};
    Figures before, after;
    const QString barePath = QStringLiteral("/tmp/vrn-bench-memory-bare.mp4");
    for (int round = 0; round < rounds; ++round) {
        // Alternating, so a drift of the machine's load touches both alike.
        if (!measure(earlier, earlierEnv, seconds, before, barePath) ||
            !measure(current, {}, seconds, after, barePath)) {
            std::fprintf(stderr, "round %d: the program did not record\n", round);
            return 1;
        }
    }
    QFile::remove(barePath);
    std::printf("memory, %d rounds of %.0f s, medians; before: %s%s\n", rounds, seconds,
                qPrintable(earlier), argc > 3 ? "" : " with QT_XCB_GL_INTEGRATION=xcb_glx");
    report("before", before);
    report("after", after);
    std::printf("after/before: idle resident %.2f, recording resident %.2f\n",
                Bench::median(after.idleRss) / Bench::median(before.idleRss),
                Bench::median(after.programNow) / Bench::median(before.programNow));
    return 0;
}
