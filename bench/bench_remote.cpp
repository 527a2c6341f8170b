// How fast a command to the running program is answered, against a bare
// start of the program that only prints its version:
//
//   bench_remote [ROUNDS]
//
// Each time is one start of build/VrnVCapture with the argument, from
// QProcess::start to its end (fork, exec, loading the libraries and Qt, the
// exchange over the local socket, exit). Per round, in a private home with
// the program running:
//   --version              the baseline: no Qt application at all
//   --stop, none running   no program to ask (its lock and socket absent)
//   --pause, refused       the running program is idle: it answers why not
//   --start, selection     the running program opens its region selection
//   --start, record        the bar is there (region dragged with the mouse)
//   --pause / --pause      pause, then continue
//   --stop                 stop (the recording is then saved, not timed)
// Prints the median and range of each, and each median over the baseline's.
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

struct Timing {
    const char *name;
    QVector<double> ms;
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

bool record(std::vector<Timing> &t, size_t at, double ms) {
    if (ms < 0)
        return false;
    t[at].ms << ms;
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
    std::vector<Timing> t = {{"--version (baseline)", {}}, {"--stop, none running", {}},
                             {"--pause, refused", {}},     {"--start, selection", {}},
                             {"--start, record", {}},      {"--pause", {}},
                             {"--pause, continue", {}},    {"--stop", {}}};
    for (int round = 0; round < rounds; ++round) {
        if (!record(t, 0, b.run("--version", 0)) || !record(t, 1, b.run("--stop", 1)))
            return 1;
        if (!b.launch()) {
            std::fprintf(stderr, "the program did not start\n");
            return 1;
        }
        // The program's own start-up (device listing, leftovers) is over.
        Bench::spin(1500);
        bool ok = record(t, 2, b.run("--pause", 1)) && record(t, 3, b.run("--start", 0)) &&
                  Bench::spinUntil([&] { return b.overlayShown(); }, 20000);
        if (ok) {
            Bench::spin(300);
            XInput::chooseRegion();
            ok = Bench::spinUntil([&] { return b.barShown() && !b.overlayShown(); }, 20000) &&
                 record(t, 4, b.run("--start", 0)) &&
                 Bench::spinUntil([&] { return b.segmentGrowing(0); }, 20000);
        }
        if (ok) {
            Bench::spin(1500);
            ok = record(t, 5, b.run("--pause", 0));
            Bench::spin(800);
            ok = ok && record(t, 6, b.run("--pause", 0)) &&
                 Bench::spinUntil([&] { return b.segmentGrowing(1); }, 20000);
            Bench::spin(1500);
            ok = ok && record(t, 7, b.run("--stop", 0)) &&
                 Bench::spinUntil([&] { return b.segments().isEmpty(); }, 30000);
        }
        b.quit();
        if (!ok) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return 1;
        }
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    }

    const double base = Bench::median(t[0].ms);
    std::printf("%-24s %10s %18s %8s\n", "command", "median ms", "range ms", "ratio");
    for (const Timing &row : t) {
        const double m = Bench::median(row.ms);
        std::printf("%-24s %10.1f %8.1f-%-9.1f %8.2f\n", row.name, m, Bench::minimum(row.ms),
                    Bench::maximum(row.ms), m / base);
    }
    return 0;
}
