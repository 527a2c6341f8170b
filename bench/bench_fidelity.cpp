// How faithful a recording through the real program is, beside the same
// ffmpeg command run bare in the same run:
//
//   bench_fidelity [PAUSES] [SEGMENT_SECONDS] [MODES] [LOADS]
//
// MODES: sound sources as the main window offers them, comma-separated
// (0 system, 1 microphone, 2 both; default 0,1,2). LOADS: idle,busy (busy:
// one core kept busy by a shell loop). On the test desktop a moving picture
// (testsrc2 at 30 fps) fills the region and the stimulus window shows a
// clock, a flash every second and beeps with it; the test sound server
// plays steady tones. The program is driven with xdotool: start, PAUSES
// pauses of 1 s, stop; the bare command (taken from the program's encoder)
// records one piece as long as the program's recording time.
//
// Per run it prints: coverage (picture length / time from each click to the
// next), the same from each segment's first grabbed frame ("live": the bar
// shows the encoder's own time, so this is what it shows as recorded),
// frames per second in the file and really grabbed (distinct
// clocks), the largest step between frame stamps and between grabs, frozen
// stretches, sound gaps (missing packets) and silences (zeros in the tone;
// beside them the silences that the sound server's own client, parec,
// found in the same sources meanwhile),
// picture minus sound length, beep minus flash (median and range over all
// flashes, and per segment), click (bare: launch) to the first and the
// second grabbed frame, stop to encoder end, the join against a bare concat
// of the same segments, frames lost by the join (all, and those grabbed
// before their segment's end click), and whether the file
// decodes without complaint. Run it inside the test desktop:
// bench/run-fidelity-bench.sh.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "BenchSupport.h"
#include "Command.h"
#include "FilmedClock.h"
#include "ProgramDriver.h"
#include "RecordingAnalysis.h"
#include "StimulusLayout.h"

namespace {
using Bench::now;
using Bench::spin;
using Bench::spinUntil;

// The recorded region and the scene in it.
const QRect Region(300, 250, 640, 480);
const QPoint StimulusAt(Region.x() + 8, Region.y() + Region.height() - StimulusLayout::Height - 8);
constexpr double PauseSeconds = 1.0;

const char *modeName(int mode) {
    static const char *names[] = {"system", "mic", "both"};
    return mode >= 0 && mode <= 2 ? names[mode] : "?";
}

// The sound sources of a mode as the test desktop names them.
QStringList sourcesOf(int mode) {
    if (mode == 0)
        return {"virtual-audio-capturer"};
    if (mode == 1)
        return {"test-mic"};
    return {"virtual-audio-capturer", "test-mic"};
}

// The sound sources recorded beside the recorder by the sound server's own
// client (parec): silences found there are the server's, not the recorder's.
class ReferenceCapture {
public:
    ReferenceCapture(const QStringList &sources, const QString &folder) {
        for (const QString &source : sources) {
            auto *p = new QProcess;
            const QString file = folder + QStringLiteral("/ref-%1.wav").arg(files.size());
            QFile::remove(file);
            p->start("parec", {"-d", source, "--latency-msec=50", "--file-format=wav", file});
            p->waitForStarted();
            recorders << p;
            files << file;
        }
    }
    ~ReferenceCapture() { stop(); }
    void stop() {
        for (QProcess *p : recorders) {
            Bench::endProcess(*p);
            delete p;
        }
        recorders.clear();
    }
    // Silences in every source, together.
    QVector<TimeStretch> silences() {
        stop();
        QVector<TimeStretch> all;
        for (const QString &f : files)
            all += RecordingAnalysis::silentStretches(f, 0.01);
        return all;
    }

private:
    QList<QProcess *> recorders;
    QStringList files;
};

// The grab rectangle's top-left from an x11grab command: "-i :N+X,Y".
QPoint grabOrigin(const QStringList &command) {
    for (int i = 0; i + 1 < command.size(); ++i)
        if (command.at(i) == "-i" && command.at(i + 1).contains('+')) {
            const QString at = command.at(i + 1).section('+', 1);
            return QPoint(at.section(',', 0, 0).toInt(), at.section(',', 1, 1).toInt());
        }
    return QPoint();
}

QString newestIn(const QString &dir, const QString &pattern) {
    const QStringList found = QDir(dir).entryList({pattern}, QDir::Files, QDir::Time);
    return found.isEmpty() ? QString() : dir + '/' + found.first();
}

// What one recorded file says, beside the clock it filmed.
struct Reading {
    RecordingFacts facts;
    QVector<double> grabs;
    QVector<double> offsets; // beep - flash
    QVector<double> stamps;  // the same on the picture's clock
    int distinct = 0;
    double grabGap = 0;
};

Reading read(const QString &path, const QPoint &stimulusInPicture) {
    Reading r;
    r.facts = RecordingAnalysis::analyse(path);
    r.grabs = FilmedClock::grabTimes(path, stimulusInPicture);
    r.offsets = FilmedClock::avOffsets(path, stimulusInPicture);
    r.stamps = FilmedClock::stampOffsets(path, r.facts.videoPts, r.grabs);
    r.distinct = FilmedClock::distinctFrames(r.grabs);
    r.grabGap = FilmedClock::largestGrabGap(r.grabs);
    return r;
}

// The n-th distinct grab moment (0 first); NaN when there are fewer.
double nthGrab(const QVector<double> &grabs, int n) {
    double latest = -1;
    for (double t : grabs)
        if (!std::isnan(t) && t > latest) {
            if (n-- == 0)
                return t;
            latest = t;
        }
    return std::nan("");
}

double sumOf(const QVector<TimeStretch> &v) {
    double s = 0;
    for (const TimeStretch &x : v)
        s += x.seconds;
    return s;
}

struct Row {
    QString who;
    Reading r;
    double recordingSeconds = 0;           // bar showed recording / bare wall time
    double liveSeconds = 0;                // from each segment's first grab to its end click
    QVector<double> firstGrab, secondGrab; // after each click (bare: launch)
    double stopToEnd = -1;
    double join = -1;                    // program: encoder end -> saved; bare: concat
    int joinLost = 0;                    // frames in the segments but not in the joined file
    int lostBeforeClick = -1;            // of those, grabbed before their segment's end click
    QVector<double> segmentOffsets;      // per segment, median beep - flash
    QVector<double> segmentStamps;       // and on the picture's clock
    QVector<double> soundPastClick;      // per segment, sound end (on the clock) - end click
    QVector<TimeStretch> sourceSilences; // in the reference capture of the sources
};

QString ms(double seconds) {
    return std::isnan(seconds) || seconds == -1 ? QStringLiteral("-")
                                                : QString::number(seconds * 1000, 'f', 0);
}

void printHeader() {
    std::printf("%-6s %-4s %-7s %5s %5s %5s %6s %5s %5s %8s %7s %7s %7s %5s %15s %15s %5s %5s %4s "
                "%5s %4s %5s %s\n",
                "sound", "load", "who", "cover", "live", "fps", "grab/s", "step", "gap", "frozen",
                "sndgaps", "silence", "src-sil", "p-s", "beep-flash", "stamp", "1st", "2nd", "stop",
                "join", "lost", "<clk", "decode");
    std::printf("%-6s %-4s %-7s %5s %5s %5s %6s %5s %5s %8s %7s %7s %7s %5s %15s %15s %5s %5s %4s "
                "%5s %4s %5s\n",
                "", "", "", "", "", "", "", "ms", "ms", "n/ms", "n/ms", "n/ms", "n/ms", "ms",
                "ms med[min,max]", "ms med[min,max]", "ms", "ms", "ms", "ms", "fr", "fr");
}

void printRow(int mode, const char *load, const Row &row) {
    const RecordingFacts &f = row.r.facts;
    const double t = row.recordingSeconds;
    auto pair = [](const QVector<TimeStretch> &v) {
        return QStringLiteral("%1/%2").arg(v.size()).arg(ms(sumOf(v)));
    };
    auto spread = [](const QVector<double> &v) {
        return v.isEmpty() ? QStringLiteral("-")
                           : QStringLiteral("%1[%2,%3]")
                                 .arg(ms(Bench::median(v)))
                                 .arg(ms(Bench::minimum(v)))
                                 .arg(ms(Bench::maximum(v)));
    };
    std::printf(
        "%-6s %-4s %-7s %5.3f %5.3f %5.2f %6.2f %5s %5s %8s %7s %7s %7s %5s %15s %15s %5s %5s %4s "
        "%5s %4d %5s %s\n",
        modeName(mode), load, qPrintable(row.who), f.pictureSeconds / t,
        row.liveSeconds > 0 ? f.pictureSeconds / row.liveSeconds : 0.0, f.videoFrames / t,
        row.r.distinct / t, qPrintable(ms(f.largestStep.seconds)), qPrintable(ms(row.r.grabGap)),
        qPrintable(pair(f.frozen)), qPrintable(pair(f.soundGaps)), qPrintable(pair(f.silences)),
        qPrintable(pair(row.sourceSilences)), qPrintable(ms(f.pictureMinusSound())),
        qPrintable(spread(row.r.offsets)), qPrintable(spread(row.r.stamps)),
        qPrintable(ms(Bench::median(row.firstGrab))), qPrintable(ms(Bench::median(row.secondGrab))),
        qPrintable(ms(row.stopToEnd)), qPrintable(ms(row.join)), row.joinLost,
        row.lostBeforeClick < 0 ? "-" : qPrintable(QString::number(row.lostBeforeClick)),
        f.decodeErrors.isEmpty() ? "clean" : "ERRORS");
    if (row.firstGrab.size() > 1 || row.segmentOffsets.size() > 1) {
        auto list = [](const QVector<double> &v) {
            QStringList out;
            for (double x : v)
                out << ms(x);
            return out.join(' ');
        };
        std::printf("%20s per segment: click->1st frame %s ms; beep-flash %s ms; stamp %s ms; "
                    "sound past the end click %s ms\n",
                    "", qPrintable(list(row.firstGrab)), qPrintable(list(row.segmentOffsets)),
                    qPrintable(list(row.segmentStamps)), qPrintable(list(row.soundPastClick)));
    }
    if (!f.decodeErrors.isEmpty())
        std::printf("%20s decode: %s\n", "", qPrintable(f.decodeErrors.left(200).simplified()));
    std::fflush(stdout);
}

class FidelityBench {
public:
    QTemporaryDir work;
    QString keep = qEnvironmentVariable("BENCH_KEEP");

    // One recording through the program: start, `pauses` pauses, stop.
    bool throughProgram(int mode, int pauses, double segmentSeconds, Row &row, QStringList &command,
                        QStringList &segments) {
        ProgramDriver driver;
        if (!driver.prepare() || !driver.launch()) {
            std::fprintf(stderr, "the program did not start\n");
            return false;
        }
        driver.chooseSoundMode(mode);
        if (!driver.chooseRegion(Region)) {
            std::fprintf(stderr, "no floating bar\n");
            return false;
        }
        spin(500);
        const QString side = work.filePath(QStringLiteral("segments-%1").arg(mode));
        QDir(side).removeRecursively();
        QDir().mkpath(side);
        QVector<double> starts, ends;
        double stopClick = 0;
        ReferenceCapture reference(sourcesOf(mode), work.path());
        for (int k = 0; k <= pauses; ++k) {
            const double click = k == 0 ? driver.clickStart() : driver.clickContinue();
            starts << click;
            QString segment;
            spinUntil(
                [&] {
                    segment = newestIn(driver.segmentFolder(), QStringLiteral("*@%1.*").arg(k));
                    return !segment.isEmpty();
                },
                15000);
            if (segment.isEmpty()) {
                std::fprintf(stderr, "segment %d did not appear\n", k);
                return false;
            }
            // A second name keeps the segment when the join removes its own.
            const QString link = side + QStringLiteral("/%1.mp4").arg(k);
            if (::link(QFile::encodeName(segment).constData(), QFile::encodeName(link).constData()))
                return false;
            segments << link;
            if (k == 0) {
                spinUntil([&] { return driver.encoderPid() != 0; }, 5000);
                command = Bench::commandLine(driver.encoderPid());
            }
            spinUntil([&] { return now() >= click + segmentSeconds; }, 60000);
            if (k < pauses) {
                ends << driver.clickPause();
                // Continue works once the encoder has ended.
                spinUntil([&] { return driver.encoderPid() == 0; }, 15000);
                spinUntil([&] { return now() >= ends.last() + PauseSeconds; }, 15000);
            } else {
                stopClick = driver.clickStop();
                ends << stopClick;
            }
        }
        double encoderEnded = -1;
        spinUntil([&] { return driver.encoderPid() == 0; }, 15000);
        encoderEnded = now();
        QString output;
        spinUntil(
            [&] {
                output = newestIn(driver.outputFolder(), QString::fromUtf8("Wenlo录屏 *"));
                return !output.isEmpty() && QDir(driver.segmentFolder())
                                                .entryList({QStringLiteral("*@*")}, QDir::Files)
                                                .isEmpty();
            },
            60000);
        const double saved = now();
        row.sourceSilences = reference.silences();
        if (output.isEmpty()) {
            std::fprintf(stderr, "no output file\n");
            return false;
        }
        spin(500);
        if (!keep.isEmpty()) {
            QFile::copy(output, keep + QStringLiteral("/program-%1.mp4").arg(modeName(mode)));
            for (int k = 0; k < segments.size(); ++k)
                QFile::copy(segments[k],
                            keep + QStringLiteral("/program-%1@%2.mp4").arg(modeName(mode)).arg(k));
        }
        const QString joined = work.filePath(QStringLiteral("joined-%1.mp4").arg(mode));
        QFile::remove(joined);
        QFile::rename(output, joined);
        driver.quit();

        row.who = QStringLiteral("program");
        for (int k = 0; k < starts.size(); ++k)
            row.recordingSeconds += ends[k] - starts[k];
        const QPoint inPicture = StimulusAt - grabOrigin(command);
        row.r = read(joined, inPicture);
        int segmentFrames = 0;
        // Within segments: the pauses are no lost grabs.
        row.r.grabGap = 0;
        QSet<qint64> joinedGrabs;
        for (double g : row.r.grabs)
            if (!std::isnan(g))
                joinedGrabs.insert(std::llround(g * 10000));
        row.lostBeforeClick = 0;
        for (int k = 0; k < segments.size(); ++k) {
            const QVector<double> grabs = FilmedClock::grabTimes(segments[k], inPicture);
            row.liveSeconds += ends[k] - nthGrab(grabs, 0);
            for (double g : grabs)
                if (!std::isnan(g) && g <= ends[k] &&
                    !joinedGrabs.contains(std::llround(g * 10000)))
                    ++row.lostBeforeClick;
            row.r.grabGap = std::max(row.r.grabGap, FilmedClock::largestGrabGap(grabs));
            row.firstGrab << nthGrab(grabs, 0) - starts[k];
            row.secondGrab << nthGrab(grabs, 1) - starts[k];
            row.segmentOffsets << Bench::median(FilmedClock::avOffsets(segments[k], inPicture));
            const RecordingFacts facts = RecordingAnalysis::packets(segments[k]);
            row.segmentStamps << Bench::median(
                FilmedClock::stampOffsets(segments[k], facts.videoPts, grabs));
            row.soundPastClick << facts.audioStart + facts.soundSeconds -
                                      FilmedClock::pictureLead(facts.videoPts, grabs) - ends[k];
            segmentFrames += facts.videoFrames;
        }
        row.joinLost = segmentFrames - row.r.facts.videoFrames;
        row.stopToEnd = encoderEnded - stopClick;
        row.join = saved - encoderEnded;
        return true;
    }

    // The program's command run directly, one piece of `seconds`.
    bool bare(QStringList command, double seconds, int mode, Row &row) {
        if (command.size() < 2)
            return false;
        const QString path = work.filePath(QStringLiteral("bare-%1.mp4").arg(mode));
        QFile::remove(path);
        const QString program = command.takeFirst();
        command.last() = path;
        ReferenceCapture reference(sourcesOf(mode), work.path());
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        const double launch = now();
        p.start(program, command);
        if (!p.waitForStarted())
            return false;
        spinUntil(
            [&] {
                p.readAll();
                return now() >= launch + seconds;
            },
            int(seconds * 1000) + 5000);
        p.write("q");
        const double stop = now();
        p.waitForFinished(15000);
        const double ended = now();
        Bench::endProcess(p);
        row.sourceSilences = reference.silences();
        if (!keep.isEmpty())
            QFile::copy(path, keep + QStringLiteral("/bare-%1.mp4").arg(modeName(mode)));

        row.who = QStringLiteral("bare");
        row.recordingSeconds = stop - launch;
        const QPoint inPicture = StimulusAt - grabOrigin(QStringList{program} + command);
        row.r = read(path, inPicture);
        row.firstGrab << nthGrab(row.r.grabs, 0) - launch;
        row.liveSeconds = stop - nthGrab(row.r.grabs, 0);
        row.secondGrab << nthGrab(row.r.grabs, 1) - launch;
        row.stopToEnd = ended - stop;
        return true;
    }

    // A plain stream-copy concat of the program's segments.
    double bareConcat(const QStringList &segments, int mode) {
        if (segments.size() < 2)
            return -1;
        const QString list = work.filePath(QStringLiteral("list-%1.txt").arg(mode));
        QFile f(list);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        for (const QString &s : segments)
            f.write(QStringLiteral("file '%1'\n").arg(s).toUtf8());
        f.close();
        const double start = now();
        Command::output("ffmpeg",
                        {"-v", "error", "-nostdin", "-y", "-f", "concat", "-safe", "0", "-i", list,
                         "-c", "copy", work.filePath(QStringLiteral("concat-%1.mp4").arg(mode))});
        return now() - start;
    }
};
} // namespace

int main(int argc, char *argv[]) {
    QApplication qapp(argc, argv);
    const int pauses = argc > 1 ? QString(argv[1]).toInt() : 4;
    const double segmentSeconds = argc > 2 ? QString(argv[2]).toDouble() : 2.5;
    const QStringList modes =
        (argc > 3 ? QString(argv[3]) : QStringLiteral("0,1,2")).split(',', Qt::SkipEmptyParts);
    const QStringList loads =
        (argc > 4 ? QString(argv[4]) : QStringLiteral("idle,busy")).split(',', Qt::SkipEmptyParts);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "run inside tests/env/testenv.sh\n");
        return 2;
    }
    Bench::TestScene scene;
    if (!scene.start(Region, StimulusAt, {"speakers", "micsink"}))
        return 1;
    FidelityBench bench;
    std::printf("%d pauses of %.0f s, segments of %.1f s; region %dx%d; beep and flash every %d "
                "ms\n",
                pauses, PauseSeconds, segmentSeconds, Region.width(), Region.height(),
                StimulusLayout::PeriodMs);
    printHeader();
    QStringList lastCommand;
    for (const QString &load : loads) {
        for (const QString &m : modes) {
            const int mode = m.toInt();
            std::unique_ptr<Bench::BusyCore> busy;
            if (load == "busy")
                busy = std::make_unique<Bench::BusyCore>();
            Row program, bare;
            QStringList command, segments;
            if (!bench.throughProgram(mode, pauses, segmentSeconds, program, command, segments)) {
                std::printf("%-6s %-4s program run failed\n", modeName(mode), qPrintable(load));
                continue;
            }
            lastCommand = command;
            spin(1000);
            bench.bare(command, program.recordingSeconds, mode, bare);
            bare.join = bench.bareConcat(segments, mode);
            busy.reset();
            printRow(mode, qPrintable(load), program);
            printRow(mode, qPrintable(load), bare);
        }
    }
    std::printf("the program's command (last run): %s\n", qPrintable(lastCommand.join(' ')));
    return 0;
}
