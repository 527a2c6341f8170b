// The program against SimpleScreenRecorder (Debian's package) and against
// its own ffmpeg command run bare, recording the same thing:
//
//   bench_race [RUNS] [SECONDS]
//
// Same 1280x720 region holding the moving test picture and the stimulus
// window, 29.97 fps (SimpleScreenRecorder: 30, it takes whole rates only),
// 2000 kbit/s x264 ultrafast, AAC 128 kbit/s, the system sound through
// "virtual-audio-capturer". Each round records once with each contestant,
// the order rotated from round to round. Per contestant it prints the median
// and the range over the rounds of:
//   cpu/s:  CPU seconds (user + system, the recorder and its children) per
//           recorded second; the program from its start click to its saved
//           file, ffmpeg from launch to exit, SimpleScreenRecorder from its
//           record command to its exit (its window's start-up left out);
//           "own" is the program's share without its encoder;
//   rss:    peak resident memory (the program: its own plus its encoder's);
//   stop:   from the stop request to the file being complete and the
//           recorder (the program: its encoder) having ended;
//   a/v:    beep minus flash in the file (positive: sound late);
//   fps:    frames per recorded second, to see that everyone kept up;
// and the ratios of the medians against SimpleScreenRecorder. The machine's
// speed drifts between rounds, so the CPU ratio is also given round by round
// (median and range of each round's ratio), which cancels the drift.
// Run it inside the test desktop: bench/run-race-bench.sh. BENCH_KEEP=DIR
// keeps the recordings there.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <map>

#include "BenchSupport.h"
#include "FilmedClock.h"
#include "ProgramDriver.h"
#include "RecordingAnalysis.h"
#include "StimulusLayout.h"
#include "recorder/EncoderDialect.h"
#include "recorder/RecordingOptions.h"

namespace {
using Bench::now;
using Bench::spin;
using Bench::spinUntil;

const QRect Region(320, 180, 1280, 720);
const QPoint StimulusAt(Region.x() + 8, Region.y() + Region.height() - StimulusLayout::Height - 8);

struct Result {
    bool ok = false;
    double cpuPerSecond = -1;
    double ownCpuPerSecond = -1;    // the program without its encoder
    double steadyCpuPerSecond = -1; // the encoder process alone, 2 s after its start to the stop
    double rssMb = -1;
    double stop = -1;
    double av = std::nan("");    // beep - flash
    double stamp = std::nan(""); // the same on the picture's clock
    double fps = -1;
    double seconds = -1;
};

// One process's own CPU per second while it records steadily: from 2 s
// after `start` (start-up, probing and the first fragment behind it) to now.
// What the encoders themselves cost, apart from start, stop and helpers.
class SteadyCpu {
public:
    SteadyCpu(qint64 pid, double start) : pid(pid) {
        spinUntil([&] { return now() >= start + 2; }, 5000);
        from = now();
        cpuFrom = Bench::cpuSeconds(pid, false);
    }
    double perSecond() const {
        const double cpu = Bench::cpuSeconds(pid, false);
        return pid > 0 && cpu >= 0 && cpuFrom >= 0 ? (cpu - cpuFrom) / (now() - from) : -1;
    }

private:
    qint64 pid;
    double from = 0;
    double cpuFrom = -1;
};

// Measures the finished file: recorded seconds, frame rate, beep - flash.
void measureFile(const QString &path, const QPoint &grabOrigin, Result &r) {
    const RecordingFacts f = RecordingAnalysis::packets(path);
    r.seconds = f.pictureSeconds;
    r.fps = f.pictureSeconds > 0 ? f.videoFrames / f.pictureSeconds : -1;
    const QVector<double> offsets = FilmedClock::avOffsets(path, StimulusAt - grabOrigin);
    r.av = offsets.isEmpty() ? std::nan("") : Bench::median(offsets);
    const QVector<double> stamps = FilmedClock::stampOffsets(
        path, f.videoPts, FilmedClock::grabTimes(path, StimulusAt - grabOrigin));
    r.stamp = stamps.isEmpty() ? std::nan("") : Bench::median(stamps);
    r.ok = f.videoFrames > 0 && f.hasSound();
}

// "/usr/bin/time -f '%U %S %M'": user and system seconds, peak kB.
bool readTime(const QString &file, double &cpu, double &rssKb) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QStringList v = QString::fromUtf8(f.readAll()).trimmed().split('\n').last().split(' ');
    if (v.size() < 3)
        return false;
    cpu = v[0].toDouble() + v[1].toDouble();
    rssKb = v[2].toDouble();
    return true;
}

class Race {
public:
    QTemporaryDir work;
    QStringList programCommand; // as the program ran it, for the report

    // The program's own command for the region, as the floating bar builds it.
    QStringList bareCommand(const QString &output) const {
        RecordingOptions options;
        options.region = Region;
        options.audioMode = AudioMode::System;
        options.quality = 1;
        const EncoderDialect &dialect = EncoderDialect::native();
        return QProcess::splitCommand(dialect.recordCommand(options, dialect.quote(output)));
    }

    Result program(int seconds) {
        Result r;
        ProgramDriver driver;
        if (!driver.prepare() || !driver.launch())
            return r;
        driver.chooseSoundMode(0);
        if (!driver.chooseRegion(Region))
            return r;
        spin(500);
        const qint64 pid = driver.pid();
        const double cpuBefore = Bench::cpuSeconds(pid, true);
        const double ownBefore = Bench::cpuSeconds(pid, false);
        const double start = driver.clickStart();
        spinUntil([&] { return driver.encoderPid() != 0; }, 15000);
        const qint64 encoder = driver.encoderPid();
        programCommand = Bench::commandLine(encoder);
        const SteadyCpu steady(encoder, start);
        spinUntil([&] { return now() >= start + seconds; }, seconds * 1000 + 5000);
        r.steadyCpuPerSecond = steady.perSecond();
        const qint64 rssKb = Bench::peakRssKb(pid) + Bench::peakRssKb(encoder);
        const double stop = driver.clickStop();
        QString output;
        spinUntil(
            [&] {
                const QStringList found =
                    QDir(driver.outputFolder())
                        .entryList({QString::fromUtf8("Wenlo录屏 *.mp4")}, QDir::Files);
                if (found.isEmpty() || driver.encoderPid() != 0)
                    return false;
                output = driver.outputFolder() + '/' + found.first();
                return true;
            },
            30000);
        r.stop = now() - stop;
        const double cpuAfter = Bench::cpuSeconds(pid, true);
        const double ownAfter = Bench::cpuSeconds(pid, false);
        if (output.isEmpty())
            return r;
        const QString kept = work.filePath("program.mp4");
        QFile::remove(kept);
        QFile::rename(output, kept);
        driver.quit();
        measureFile(kept, Region.topLeft(), r);
        r.cpuPerSecond = (cpuAfter - cpuBefore) / r.seconds;
        r.ownCpuPerSecond = (ownAfter - ownBefore) / r.seconds;
        r.rssMb = rssKb / 1024.0;
        return r;
    }

    Result ffmpeg(int seconds) {
        Result r;
        const QString output = work.filePath("ffmpeg.mp4");
        const QString timeFile = work.filePath("ffmpeg.time");
        QFile::remove(output);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        const double launch = now();
        p.start("/usr/bin/time",
                QStringList{"-f", "%U %S %M", "-o", timeFile} + bareCommand(output));
        if (!p.waitForStarted())
            return r;
        qint64 encoder = 0;
        spinUntil([&] { return (encoder = Bench::childWith(p.processId(), "x11grab")) != 0; },
                  5000);
        const SteadyCpu steady(encoder, launch);
        spinUntil(
            [&] {
                p.readAll();
                return now() >= launch + seconds;
            },
            seconds * 1000 + 5000);
        r.steadyCpuPerSecond = steady.perSecond();
        p.write("q");
        const double stop = now();
        p.waitForFinished(30000);
        r.stop = now() - stop;
        Bench::endProcess(p);
        double cpu = 0, rssKb = 0;
        if (!readTime(timeFile, cpu, rssKb))
            return r;
        measureFile(output, Region.topLeft(), r);
        r.cpuPerSecond = cpu / r.seconds;
        r.rssMb = rssKb / 1024.0;
        return r;
    }

    // SimpleScreenRecorder from a settings file, commanded through stdin.
    Result ssr(int seconds) {
        Result r;
        const QString output = work.filePath("ssr.mp4");
        const QString settings = work.filePath("ssr.conf");
        const QString timeFile = work.filePath("ssr.time");
        QFile::remove(output);
        writeSsrSettings(settings, output);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("/usr/bin/time", {"-f", "%U %S %M", "-o", timeFile, "simplescreenrecorder",
                                  "--settingsfile=" + settings, "--no-systray", "--start-hidden",
                                  "--logfile=" + work.filePath("ssr.log")});
        if (!p.waitForStarted())
            return r;
        qint64 pid = 0;
        spinUntil(
            [&] {
                const QList<qint64> kids = Bench::children(p.processId());
                pid = kids.isEmpty() ? 0 : kids.first();
                return pid != 0;
            },
            5000);
        spin(3000); // its window and sound source list are up
        const double cpuStartUp = Bench::cpuSeconds(pid);
        p.write("record-start\n");
        const double start = now();
        spinUntil(
            [&] {
                p.readAll();
                return now() >= start + seconds;
            },
            seconds * 1000 + 5000);
        const qint64 rssKb = Bench::peakRssKb(pid);
        // Saving finishes the file before the next command is read.
        p.write("record-save\nquit\n");
        const double stop = now();
        p.waitForFinished(30000);
        r.stop = now() - stop;
        Bench::endProcess(p);
        double cpu = 0, peakKb = 0;
        if (!readTime(timeFile, cpu, peakKb) || cpuStartUp < 0)
            return r;
        measureFile(output, Region.topLeft(), r);
        r.cpuPerSecond = (cpu - cpuStartUp) / r.seconds;
        r.rssMb = rssKb / 1024.0;
        return r;
    }

private:
    static void writeSsrSettings(const QString &path, const QString &output) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        f.write(QStringLiteral("[input]\n"
                               "audio_enabled=true\n"
                               "audio_backend=pulseaudio\n"
                               "audio_pulseaudio_source=virtual-audio-capturer\n"
                               "video_area=fixed\n"
                               "video_x=%1\nvideo_y=%2\nvideo_w=%3\nvideo_h=%4\n"
                               "video_frame_rate=30\n"
                               "video_record_cursor=true\n"
                               "video_scale=false\n"
                               "[output]\n"
                               "file=%5\n"
                               "add_timestamp=false\n"
                               "separate_files=false\n"
                               "container=mp4\n"
                               "video_codec=other\n"
                               "video_codec_av=libx264\n"
                               "video_kbit_rate=2000\n"
                               "video_options=preset=ultrafast\n"
                               "video_allow_frame_skipping=false\n"
                               "audio_codec=aac\n"
                               "audio_kbit_rate=128\n"
                               "[record]\n"
                               "show_recording_area=false\n"
                               "sound_notifications_enable=false\n"
                               "[welcome]\n"
                               "skip_page=true\n")
                    .arg(Region.x())
                    .arg(Region.y())
                    .arg(Region.width())
                    .arg(Region.height())
                    .arg(output)
                    .toUtf8());
    }
};

struct Column {
    QVector<double> cpu, steady, rss, stop, av, stamp, fps;
    int failed = 0;
    void add(const Result &r) {
        if (!r.ok) {
            ++failed;
            return;
        }
        cpu << r.cpuPerSecond;
        if (r.steadyCpuPerSecond >= 0)
            steady << r.steadyCpuPerSecond;
        rss << r.rssMb;
        stop << r.stop * 1000;
        if (!std::isnan(r.av))
            av << r.av * 1000;
        if (!std::isnan(r.stamp))
            stamp << r.stamp * 1000;
        fps << r.fps;
    }
};

QString spread(const QVector<double> &v, int decimals) {
    if (v.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("%1 [%2-%3]")
        .arg(Bench::median(v), 0, 'f', decimals)
        .arg(Bench::minimum(v), 0, 'f', decimals)
        .arg(Bench::maximum(v), 0, 'f', decimals);
}

QString ratio(const QVector<double> &a, const QVector<double> &b) {
    if (a.isEmpty() || b.isEmpty() || Bench::median(b) == 0)
        return QStringLiteral("-");
    return QString::number(Bench::median(a) / Bench::median(b), 'f', 2);
}
} // namespace

int main(int argc, char *argv[]) {
    QApplication qapp(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString(argv[1]).toInt()) : 3;
    const int seconds = argc > 2 ? std::max(3, QString(argv[2]).toInt()) : 15;
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run inside tests/env/testenv.sh\n");
        return 2;
    }
    const bool haveSsr = !QStandardPaths::findExecutable("simplescreenrecorder").isEmpty();
    Bench::TestScene scene;
    if (!scene.start(Region, StimulusAt, {"speakers"}))
        return 1;
    Race race;
    std::map<QString, Column> columns;
    std::map<QString, QVector<double>> cpuInRound; // NaN where the run failed
    QStringList order{"program", "ffmpeg"};
    if (haveSsr)
        order << "ssr";
    std::printf("%d rounds of %d s, region %dx%d+%d+%d, contestants rotated\n", runs, seconds,
                Region.width(), Region.height(), Region.x(), Region.y());
    for (int round = 0; round < runs; ++round) {
        for (int i = 0; i < order.size(); ++i) {
            const QString who = order.at((i + round) % order.size());
            Result r = who == "program"  ? race.program(seconds)
                       : who == "ffmpeg" ? race.ffmpeg(seconds)
                                         : race.ssr(seconds);
            columns[who].add(r);
            cpuInRound[who] << (r.ok ? r.cpuPerSecond : std::nan(""));
            const QString keep = qEnvironmentVariable("BENCH_KEEP");
            if (!keep.isEmpty())
                QFile::copy(race.work.filePath(who + ".mp4"),
                            keep + QStringLiteral("/race-%1-%2.mp4").arg(who).arg(round + 1));
            QString own = r.ownCpuPerSecond >= 0
                              ? QStringLiteral(" (own %1)").arg(r.ownCpuPerSecond, 0, 'f', 3)
                              : QString();
            if (r.steadyCpuPerSecond >= 0)
                own += QStringLiteral(" (encoder steady %1)").arg(r.steadyCpuPerSecond, 0, 'f', 3);
            std::printf("  round %d %-8s %s cpu/s %.3f%s rss %.0f MB stop %.0f ms a/v %.0f ms "
                        "stamp %.0f ms fps %.2f\n",
                        round + 1, qPrintable(who), r.ok ? "ok    " : "FAILED", r.cpuPerSecond,
                        qPrintable(own), r.rssMb, r.stop * 1000, r.av * 1000, r.stamp * 1000,
                        r.fps);
            std::fflush(stdout);
            spin(1000);
        }
    }
    std::printf("\n%-8s %22s %22s %22s %22s %22s %22s\n", "", "cpu s per s", "peak rss MB",
                "stop->complete ms", "beep-flash ms", "stamp ms", "fps");
    for (const QString &who : order) {
        const Column &c = columns[who];
        std::printf("%-8s %22s %22s %22s %22s %22s %22s%s\n", qPrintable(who),
                    qPrintable(spread(c.cpu, 3)), qPrintable(spread(c.rss, 0)),
                    qPrintable(spread(c.stop, 0)), qPrintable(spread(c.av, 0)),
                    qPrintable(spread(c.stamp, 0)), qPrintable(spread(c.fps, 2)),
                    c.failed ? qPrintable(QStringLiteral("  (%1 failed)").arg(c.failed)) : "");
    }
    if (!columns["program"].steady.isEmpty() && !columns["ffmpeg"].steady.isEmpty())
        std::printf("encoder alone, 2 s after its start to the stop, cpu s per s: program %s, "
                    "ffmpeg %s, ratio %s\n",
                    qPrintable(spread(columns["program"].steady, 3)),
                    qPrintable(spread(columns["ffmpeg"].steady, 3)),
                    qPrintable(ratio(columns["program"].steady, columns["ffmpeg"].steady)));
    for (const QString &against : QStringList{"ssr", "ffmpeg"}) {
        if (!columns.count(against))
            continue;
        for (const QString &who : order) {
            if (who == against)
                continue;
            const Column &a = columns[who];
            const Column &b = columns[against];
            QVector<double> perRound;
            for (int i = 0; i < runs; ++i) {
                const double x = cpuInRound[who].value(i, std::nan(""));
                const double y = cpuInRound[against].value(i, std::nan(""));
                if (!std::isnan(x) && !std::isnan(y) && y > 0)
                    perRound << x / y;
            }
            std::printf("%-8s / %-6s  cpu %s (round by round %s)  rss %s  stop %s\n",
                        qPrintable(who), qPrintable(against), qPrintable(ratio(a.cpu, b.cpu)),
                        qPrintable(spread(perRound, 2)), qPrintable(ratio(a.rss, b.rss)),
                        qPrintable(ratio(a.stop, b.stop)));
        }
    }
    if (!haveSsr)
        std::printf("simplescreenrecorder is not installed: scripts/install-deps.sh --bench\n");
    const QStringList built = race.bareCommand(race.work.filePath("ffmpeg.mp4"));
    std::printf("the program's command: %s\n", qPrintable(race.programCommand.join(' ')));
    if (race.programCommand.mid(0, race.programCommand.size() - 1) !=
        built.mid(0, built.size() - 1))
        std::printf("differs from the bare command: %s\n", qPrintable(built.join(' ')));
    return 0;
}
