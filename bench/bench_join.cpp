// Joining five real 10 s recordings with the join dialog, against `cat` of
// the same bytes and a bare stream-copy concat of them, in the same run.
//
//   bench_join [ROUNDS]
//
// The segments are recorded once (five encoders side by side, with the
// program's own recording command: screen and system sound), then each
// round copies them into a fresh folder (not timed) and times:
//   join: DlgConcat from construction to the end of exec(): reading the
//         segments, copying them into a regular MP4 with its index in front,
//         checking the result and removing the segments;
//   bare: one "ffmpeg -f concat -c copy" of the same segments, no checks;
//   bare faststart: the same with "-movflags +faststart", the same work as
//         the join's;
//   cat:  cat of the same files into one file.
// Prints the medians and the ratios join/cat, join/bare and join/bare
// faststart.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "recorder/DlgConcat.h"
#include "recorder/EncoderDialect.h"
#include "recorder/RecordingOptions.h"

namespace {
constexpr int Segments = 5;
constexpr int SegmentSeconds = 10;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

int mediaSeconds(const QString &text) {
    const int p = text.lastIndexOf(QLatin1String(" time="));
    if (p < 0 || text.mid(p + 6, 1) == QLatin1String("N"))
        return -1;
    return text.mid(p + 6, 2).toInt() * 3600 + text.mid(p + 9, 2).toInt() * 60 +
           text.mid(p + 12, 2).toInt();
}

// Five encoders side by side, each stopped with "q" once it has written
// SegmentSeconds of media.
QStringList recordSegments(const QString &dir) {
    RecordingOptions options;
    options.region = QRect(0, 0, 640, 480);
    options.audioMode = AudioMode::System;
    options.quality = 1;
    const EncoderDialect &dialect = EncoderDialect::native();
    std::vector<QProcess *> encoders;
    QStringList paths;
    for (int i = 0; i < Segments; ++i) {
        const QString path = dir + QStringLiteral("/Wenlo录屏 bench@%1.mp4").arg(i);
        QStringList args =
            QProcess::splitCommand(dialect.recordCommand(options, dialect.quote(path)));
        auto *p = new QProcess;
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(args.takeFirst(), args);
        encoders.push_back(p);
        paths << path;
    }
    std::vector<QString> tails(Segments);
    std::vector<bool> stopped(Segments, false);
    QElapsedTimer t;
    t.start();
    while (std::count(stopped.begin(), stopped.end(), true) < Segments && t.elapsed() < 60000) {
        for (int i = 0; i < Segments; ++i) {
            QProcess *p = encoders[i];
            p->waitForReadyRead(20);
            tails[i] = (tails[i] + QString::fromUtf8(p->readAll())).right(400);
            if (!stopped[i] && mediaSeconds(tails[i]) >= SegmentSeconds) {
                p->write("q");
                stopped[i] = true;
            }
        }
    }
    for (QProcess *p : encoders) {
        if (!p->waitForFinished(10000)) {
            p->kill();
            p->waitForFinished();
        }
        delete p;
    }
    return paths;
}

QStringList copyInto(const QStringList &segments, const QString &dir) {
    QDir().mkpath(dir);
    QStringList out;
    for (const QString &s : segments) {
        const QString to = dir + QLatin1Char('/') + QFileInfo(s).fileName();
        QFile::copy(s, to);
        out << to;
    }
    return out;
}

double timeProcess(const QString &program, const QStringList &args, const QString &stdoutFile) {
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(120000);
    return t.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir work;
    const QString recorded = work.filePath(QStringLiteral("recorded"));
    QDir().mkpath(recorded);
    std::printf("recording %d segments of %d s...\n", Segments, SegmentSeconds);
    std::fflush(stdout);
    const QStringList segments = recordSegments(recorded);
    qint64 bytes = 0;
    for (const QString &s : segments)
        bytes += QFileInfo(s).size();
    std::printf("segments: %d, %.1f MB\n", Segments, bytes / 1e6);

    std::vector<double> join, construct, bare, bareFast, cat;
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        const QString dir = work.filePath(QStringLiteral("round%1").arg(r));
        const QStringList copies = copyInto(segments, dir);

        QElapsedTimer t;
        t.start();
        {
            DlgConcat dlg(dir + QStringLiteral("/joined.mp4"), copies);
            construct.push_back(t.nsecsElapsed() / 1e6);
            dlg.exec();
            failures += dlg.succeeded() ? 0 : 1;
        }
        join.push_back(t.nsecsElapsed() / 1e6);

        const QStringList again = copyInto(segments, dir + QStringLiteral("/bare"));
        QFile list(dir + QStringLiteral("/bare/list.txt"));
        list.open(QIODevice::WriteOnly);
        for (const QString &s : again)
            list.write("file '" + QFileInfo(s).fileName().toUtf8() + "'\n");
        list.close();
        bare.push_back(timeProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
             QStringLiteral("0"), QStringLiteral("-i"), list.fileName(), QStringLiteral("-c"),
             QStringLiteral("copy"), dir + QStringLiteral("/bare/joined.mp4")},
            QString()));

        bareFast.push_back(timeProcess(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
             QStringLiteral("0"), QStringLiteral("-i"), list.fileName(), QStringLiteral("-c"),
             QStringLiteral("copy"), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
             dir + QStringLiteral("/bare/joined-faststart.mp4")},
            QString()));

        cat.push_back(timeProcess(QStringLiteral("cat"), again, dir + QStringLiteral("/cat.bin")));
        QDir(dir).removeRecursively();
    }
    const double j = median(join), b = median(bare), bf = median(bareFast), c = median(cat);
    std::printf("rounds: %d, failed joins: %d\n", rounds, failures);
    std::printf("median join %.1f ms (until the dialog is built %.1f ms), bare ffmpeg concat "
                "%.1f ms, with faststart %.1f ms, cat %.1f ms\n",
                j, median(construct), b, bf, c);
    std::printf("ratio join/cat %.1f, join/bare %.2f, join/bare faststart %.2f\n", j / c, j / b,
                j / bf);
    return failures == 0 ? 0 : 1;
}
