/*
 * Helpers for benchmarks that drive the program under X11. They time events, read CPU and memory
 * figures of a process and its children from /proc, find windows and click through xdotool or
 * XTest, and give simple statistics. TestScene starts an ffplay window with a moving, numbered
 * test picture and a stimulus helper, and reports success only after seeing the picture change on
 * screen; stop ends both. BusyCore keeps one CPU busy with a shell loop for as long as the object
 * lives.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <time.h>
#include <unistd.h>

#include "Command.h"
#include "XInput.h"

#ifdef VRN_HAVE_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#endif

namespace Bench {

void spin(int ms) {
    // A predicate that never becomes true makes spinUntil wait the whole ms.
    spinUntil([] { return false; }, ms);
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // CLOCK_MONOTONIC does not jump when the wall clock is changed, so differences of now()
    // measure elapsed time.
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

namespace {
// The fields after the command name, which may hold blanks, in parentheses.
QList<QByteArray> statFields(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    // The command name may hold blanks and ')' itself, so splitting starts two characters past the
    // last ')', skipping it and the blank. Stat field 3 (the state) becomes index 0 here.
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}
} // namespace

double cpuSeconds(qint64 pid, bool withChildren) {
    const QList<QByteArray> fields = statFields(pid);
    // Fewer than 15 fields, as from a missing process or an unreadable file, gives -1.
    if (fields.size() < 15)
        return -1;
    // utime, stime, cutime, cstime: fields 14-17 of stat, 11-14 here.
    double ticks = fields[11].toDouble() + fields[12].toDouble();
    if (withChildren)
        ticks += fields[13].toDouble() + fields[14].toDouble();
    // Ticks are divided by the kernel's ticks per second: 250 ticks at 100 per second is 2.5 s.
    return ticks / sysconf(_SC_CLK_TCK);
}

// One "Name:   123 kB" line of a /proc file of the process; -1 when absent.
static qint64 procKb(qint64 pid, const char *file, const QByteArray &field) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The first matching line wins, and the first word after the field name is read: "VmRSS:
    // 1234 kB" gives 1234.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

qint64 peakRssKb(qint64 pid) {
    // VmHWM is the highest resident set size the kernel recorded for the process.
    return procKb(pid, "status", "VmHWM:");
}

qint64 rssKb(qint64 pid) {
    return procKb(pid, "status", "VmRSS:");
}

qint64 pssKb(qint64 pid) {
    // smaps_rollup's Pss splits each shared page among the processes that map it.
    return procKb(pid, "smaps_rollup", "Pss:");
}

QList<qint64> children(qint64 pid) {
    QList<qint64> out;
    // This file lists the children of the main thread only (task id equal to pid).
    QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &id : f.readAll().split(' '))
            if (id.trimmed().toLongLong() > 0)
                out << id.trimmed().toLongLong();
    return out;
}

QStringList commandLine(qint64 pid) {
    QStringList args;
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &a : f.readAll().split('\0'))
            if (!a.isEmpty())
                args << QString::fromLocal8Bit(a);
    return args;
}

qint64 childWith(qint64 pid, const QString &needle) {
    // Only direct children are searched: the first whose space-joined command line contains needle
    // wins, and 0 means none does.
    for (qint64 child : children(pid))
        if (commandLine(child).join(QLatin1Char(' ')).contains(needle))
            return child;
    return 0;
}

double clickAt(QPoint p) {
    XInput::xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
    // The 150 ms pause lets the pointer move land before the button is pressed.
    spin(150);
#ifdef VRN_HAVE_XTEST
    if (Display *dpy = XOpenDisplay(nullptr)) {
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XSync(dpy, False);
        // The time is taken after XSync, once the server has handled both fake button events.
        const double at = now();
        XCloseDisplay(dpy);
        return at;
    }
#endif
    // xdotool has sent the click a little before it ends.
    XInput::xdotool({"click", "1"});
    return now();
}

Window findWindow(qint64 pid, const QString &name) {
    for (const QString &id :
         Command::output("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)})
             .split('\n', Qt::SkipEmptyParts)) {
        // Visible windows of the pid are matched by exact title, and the first match is used.
        if (Command::output("xdotool", {"getwindowname", id}).trimmed() != name)
            continue;
        QMap<QString, int> v;
        // Each "KEY=value" line fills the map, so X, Y, WIDTH and HEIGHT form the rectangle; a
        // missing key reads as 0.
        for (const QString &line :
             Command::output("xdotool", {"getwindowgeometry", "--shell", id}).split('\n'))
            v[line.section('=', 0, 0)] = line.section('=', 1).toInt();
        return {id, QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"])};
    }
    // A Window with an empty id means not found, which is what waitWindow tests for.
    return {};
}

Window waitWindow(qint64 pid, const QString &name, int ms) {
    Window w;
    spinUntil(
        [&] {
            w = findWindow(pid, name);
            return !w.id.isEmpty();
        },
        ms);
    return w;
}

double median(QVector<double> v) {
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    // An even count averages the two middle values: {1,3,5,7} gives 4.
    return v.size() % 2 ? v.at(v.size() / 2) : (v.at(v.size() / 2 - 1) + v.at(v.size() / 2)) / 2;
}

double minimum(const QVector<double> &v) {
    // An empty list gives the same -1 that median uses.
    return v.isEmpty() ? -1 : *std::min_element(v.begin(), v.end());
}

double maximum(const QVector<double> &v) {
    return v.isEmpty() ? -1 : *std::max_element(v.begin(), v.end());
}

void endProcess(QProcess &p) {
    if (p.state() == QProcess::NotRunning)
        return;
    // The process is first asked to end and given 3 s; only then is it killed, with another 3 s to
    // be reaped.
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

namespace {
QImage grab(const QRect &r) {
    QScreen *screen = QGuiApplication::primaryScreen();
    // Grabs from the primary screen's root window (id 0). With no screen the image is null, and
    // the movement check treats that as not moving.
    return screen ? screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage() : QImage();
}
} // namespace

bool TestScene::start(const QRect &picture, const QPoint &stimulusAt, const QStringList &sinks) {
    pictureRect = picture;
    stimulusPos = stimulusAt;
    // testsrc2 moves everywhere; the frame number shows which frame was taken.
    const QString source =
        QStringLiteral("testsrc2=s=%1x%2:r=30,drawtext=text='%{n}':fontsize=%3:fontcolor=white:"
                       "box=1:boxcolor=black:x=16:y=16")
            .arg(picture.width())
            .arg(picture.height())
            .arg(std::max(24, picture.height() / 10));
    // ffplay's errors show on this process's stderr while its stdout is discarded.
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.setStandardOutputFile(QProcess::nullDevice());
    player.start("ffplay", {"-hide_banner",
                            "-loglevel",
                            "error",
                            "-nostats",
                            "-an",
                            "-noborder",
                            "-window_title",
                            "vrn-test-picture",
                            "-f",
                            "lavfi",
                            "-i",
                            source,
                            "-x",
                            QString::number(picture.width()),
                            "-y",
                            QString::number(picture.height()),
                            "-left",
                            QString::number(picture.x()),
                            "-top",
                            QString::number(picture.y())});
#ifdef VRN_STIMULUS
    const QString stimulusProgram = QStringLiteral(VRN_STIMULUS);
#else
    const QString stimulusProgram = QStringLiteral("stimulus (not built: libpulse-dev is missing)");
#endif
    stimulus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    stimulus.start(stimulusProgram,
                   QStringList{QString::number(stimulusAt.x()), QString::number(stimulusAt.y())} +
                       sinks);
    if (!player.waitForStarted() || !stimulus.waitForStarted()) {
        std::fprintf(stderr, "test scene: ffplay or %s did not start\n",
                     qPrintable(stimulusProgram));
        return false;
    }
    // The stimulus announces readiness by printing "ready" on its stdout, which is polled here for
    // up to 10 s.
    if (!spinUntil([&] { return stimulus.readAllStandardOutput().contains("ready"); }, 10000)) {
        std::fprintf(stderr, "test scene: the stimulus is not ready\n");
        return false;
    }
    // Looked at, not assumed: the picture is where asked and it moves.
    QImage a, b;
    // Samples the right half of the top half, away from the frame counter drawn at the top left.
    // For a 640x480 picture at (0,0) this is (320,8) with size 312x240.
    const QRect probe(picture.x() + picture.width() / 2, picture.y() + 8, picture.width() / 2 - 8,
                      picture.height() / 2);
    const bool moving = spinUntil(
        [&] {
            a = grab(probe);
            spin(150);
            b = grab(probe);
            // Two grabs 150 ms apart must differ; at 30 frames per second they span several frames
            // of the moving pattern.
            return !a.isNull() && a != b;
        },
        10000);
    if (!moving) {
        std::fprintf(stderr, "test scene: the test picture does not move\n");
        return false;
    }
    return true;
}

void TestScene::stop() {
    endProcess(stimulus);
    endProcess(player);
}

BusyCore::BusyCore() {
    // The endless shell loop occupies one CPU until the destructor ends it through endProcess.
    loop.start("sh", {"-c", "while :; do :; done"});
    loop.waitForStarted();
}

BusyCore::~BusyCore() {
    endProcess(loop);
}
} // namespace Bench
