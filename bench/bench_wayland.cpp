// CPU of a recording through the engine, the program plus its encoder, per
// second of recording (from the encoder's first report to its end): one run records the screen it
// finds (X11 through the encoder's own grab, Wayland through the portal, PipeWire and the FIFO),
// whole screen, the recommended quality, the system sound. It prints one line
//   <source> <seconds> <program cpu s> <encoder cpu s> <cpu s per recorded s>
// that bench/run-wayland-bench.sh puts side by side for the two desktops.
// Usage: bench_wayland SECONDS OUTPUT_FOLDER
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

#include "recorder/CaptureSource.h"
#include "recorder/RecordingSession.h"

namespace {
double seconds(const timeval &t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}
double cpuOf(int who) {
    rusage r{};
    getrusage(who, &r);
    return seconds(r.ru_utime) + seconds(r.ru_stime);
}
double pictureSeconds(const QString &path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=duration"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), path});
    probe.waitForFinished(30000);
    return probe.readAllStandardOutput().trimmed().toDouble();
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_wayland SECONDS OUTPUT_FOLDER\n");
        return 2;
    }
    const int wanted = QString::fromLocal8Bit(argv[1]).toInt();
    RecordingSession session;
    session.setTempDir(QString::fromLocal8Bit(argv[2]));
    session.setAudioMode(AudioMode::System);
    session.setRegion(QRect());
    session.setQuality(1);

    QElapsedTimer wall;
    double selfBefore = 0;
    double childrenBefore = 0;
    QStringList segments;
    int code = 0;
    QObject::connect(&session, &RecordingSession::failed, [&](const QString &message) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(message));
        code = 1;
        app.quit();
    });
    double recorded = 0;
    QObject::connect(&session, &RecordingSession::finished, [&](const QStringList &files) {
        // The same span as the CPU: from the first report to the encoder's end.
        recorded = wall.elapsed() / 1000.0;
        segments = files;
        app.quit();
    });
    // Counted from the first progress report: the desktop's question and the
    // encoder's start-up are not the recording's steady cost.
    bool counting = false;
    QObject::connect(&session, &RecordingSession::progressed, [&] {
        if (counting)
            return;
        counting = true;
        wall.start();
        selfBefore = cpuOf(RUSAGE_SELF);
        childrenBefore = cpuOf(RUSAGE_CHILDREN);
        QTimer::singleShot(wanted * 1000, &session, &RecordingSession::stop);
    });
    session.start();
    app.exec();
    if (code != 0 || segments.isEmpty())
        return 1;
    // The encoder has ended and been waited for: its CPU is in the children's.
    const double program = cpuOf(RUSAGE_SELF) - selfBefore;
    const double encoder = cpuOf(RUSAGE_CHILDREN) - childrenBefore;
    if (pictureSeconds(segments.first()) < recorded / 2) {
        std::fprintf(stderr, "the recording holds %.2f s of picture\n",
                     pictureSeconds(segments.first()));
        return 1;
    }
    const bool wayland = CaptureSource::current() == CaptureSource::Kind::WaylandPortal;
    std::printf("%s %.2f %.2f %.2f %.4f\n", wayland ? "wayland" : "x11", recorded, program, encoder,
                recorded > 0 ? (program + encoder) / recorded : 0.0);
    return 0;
}
