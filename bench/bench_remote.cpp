// How fast a command to the running program is answered, against a bare
// start of the program that only prints its version:
//
//   bench_remote [ROUNDS]
//
// Each time is one start of build/VrnVCapture with the argument, from
// QProcess::start to its end (fork, exec, loading the libraries and Qt, the
// exchange over the local socket, exit). Per round, in a private home with
// the program running, each command right after its baseline:
//   --version              the baseline: no Qt application at all
//   --stop, none running   no program to ask (its lock and socket absent)
//   --pause, refused       the running program is idle: it answers why not
//   --start, selection     the running program opens its region selection
//   --start, record        the bar is there (region dragged with the mouse)
//   --pause / --pause      pause, then continue
//   --stop                 stop (the recording is then saved, not timed)
// Prints the median and range of each command's and its baselines' times,
// and of the ratios command / baseline taken pair by pair (the machine's
// load drifts; a pair run back to back sees about the same).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <vector>

#include "BenchSupport.h"
#include "PrivateHome.h"
#include "XInput.h"

namespace {
const QString MainTitle = QString::fromUtf8("wlo录屏软件");

// One command's times, each with the bare --version start run just before
// it: the machine's load drifts, the pair's ratio cancels most of it.
struct Timing {
    const char *name;
    QVector<double> ms;
    QVector<double> baseMs;
    QVector<double> ratios;
};

class RemoteBench {
public:
    bool prepare() {
        if (!home.isValid())
            return false;
        PrivateHome::use(home.path());
        // The program's socket in a folder of this run alone.
        const QString run = home.filePath("run");
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", run.toUtf8());
        outDir = home.filePath("videos");
        QDir().mkpath(outDir);
        QDir().mkpath(home.filePath(".local/share/VrnVCapture"));
        QFile conf(home.filePath(".local/share/VrnVCapture/conf_main.json"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(QJsonDocument(QJsonObject{{"VideosDir", outDir}}).toJson());
        return true;
    }

    // One start with the argument, to its end; its time in ms, -1 when it
    // did not end with the expected code.
    double run(const QString &argument, int expectedCode) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(program, {argument});
        if (!p.waitForFinished(15000)) {
            Bench::endProcess(p);
            return -1;
        }
        const double ms = t.nsecsElapsed() / 1e6;
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != expectedCode) {
            std::fprintf(stderr, "%s ended with %d\n", qPrintable(argument), p.exitCode());
            return -1;
        }
        return ms;
    }

    bool launch() {
        app.setStandardOutputFile(QProcess::nullDevice());
        app.setStandardErrorFile(home.filePath("program.log"));
        app.start(program, QStringList());
        return app.waitForStarted() && !Bench::waitWindow(app.processId(), MainTitle).id.isEmpty();
    }
    void quit() { Bench::endProcess(app); }

    bool overlayShown() const {
        return Bench::findWindow(app.processId(), "VrnVCapture").rect.width() > 1000;
    }
    bool barShown() const {
        return !Bench::findWindow(app.processId(), "ScreenFloating").id.isEmpty();
    }
    QStringList segments() const {
        return QDir(outDir + "/WLO_TEMP").entryList({"*@*"}, QDir::Files);
    }
    bool segmentGrowing(int index) const {
        const QStringList found =
            QDir(outDir + "/WLO_TEMP").entryList({QString("*@%1.*").arg(index)}, QDir::Files);
        return !found.isEmpty() && QFileInfo(outDir + "/WLO_TEMP/" + found.first()).size() > 0;
    }

    QTemporaryDir home;
    QString outDir;
    QString program = QCoreApplication::applicationDirPath() + "/../VrnVCapture";
    QProcess app;
};

// Times the command right after a bare --version start.
bool record(RemoteBench &b, std::vector<Timing> &t, size_t at, const QString &argument,
            int expectedCode) {
    const double base = b.run("--version", 0);
    const double ms = b.run(argument, expectedCode);
    if (base <= 0 || ms < 0)
        return false;
    t[at].ms << ms;
    t[at].baseMs << base;
    t[at].ratios << ms / base;
    return true;
}
} // namespace

int main(int argc, char *argv[]) {
    QApplication qapp(argc, argv);
    const int rounds = argc > 1 ? QString(argv[1]).toInt() : 10;
    RemoteBench b;
    if (!b.prepare()) {
        std::fprintf(stderr, "no private home\n");
        return 1;
    }
    std::vector<Timing> t = {{"--stop, none running", {}, {}, {}},
                             {"--pause, refused", {}, {}, {}},
                             {"--start, selection", {}, {}, {}},
                             {"--start, record", {}, {}, {}},
                             {"--pause", {}, {}, {}},
                             {"--pause, continue", {}, {}, {}},
                             {"--stop", {}, {}, {}}};
    for (int round = 0; round < rounds; ++round) {
        if (!record(b, t, 0, "--stop", 1))
            return 1;
        if (!b.launch()) {
            std::fprintf(stderr, "the program did not start\n");
            return 1;
        }
        // The program's own start-up (device listing, leftovers) is over.
        Bench::spin(1500);
        bool ok = record(b, t, 1, "--pause", 1) && record(b, t, 2, "--start", 0) &&
                  Bench::spinUntil([&] { return b.overlayShown(); }, 20000);
        if (ok) {
            Bench::spin(300);
            XInput::chooseRegion();
            ok = Bench::spinUntil([&] { return b.barShown() && !b.overlayShown(); }, 20000) &&
                 record(b, t, 3, "--start", 0) &&
                 Bench::spinUntil([&] { return b.segmentGrowing(0); }, 20000);
        }
        if (ok) {
            Bench::spin(1500);
            ok = record(b, t, 4, "--pause", 0);
            Bench::spin(800);
            ok = ok && record(b, t, 5, "--pause", 0) &&
                 Bench::spinUntil([&] { return b.segmentGrowing(1); }, 20000);
            Bench::spin(1500);
            ok = ok && record(b, t, 6, "--stop", 0) &&
                 Bench::spinUntil([&] { return b.segments().isEmpty(); }, 30000);
        }
        b.quit();
        if (!ok) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return 1;
        }
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    }

    std::printf("%-20s %9s %17s %9s %17s %7s %13s\n", "command", "median ms", "range ms",
                "--version", "range ms", "ratio", "ratio range");
    for (const Timing &row : t)
        std::printf("%-20s %9.1f %8.1f-%-8.1f %9.1f %8.1f-%-8.1f %7.2f %6.2f-%-6.2f\n", row.name,
                    Bench::median(row.ms), Bench::minimum(row.ms), Bench::maximum(row.ms),
                    Bench::median(row.baseMs), Bench::minimum(row.baseMs),
                    Bench::maximum(row.baseMs), Bench::median(row.ratios),
                    Bench::minimum(row.ratios), Bench::maximum(row.ratios));
    return 0;
}
