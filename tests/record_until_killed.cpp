// Starts one encoder through FFmpegProcess and forwards its console text to
// standard output until something kills this program. The tests kill it to
// show that the encoder then ends too and closes its file.
#include <QCoreApplication>
#include <cstdio>

#include "recorder/FFmpegProcess.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: record_until_killed COMMAND\n");
        return 2;
    }
    FFmpegProcess encoder;
    QObject::connect(&encoder, &FFmpegProcess::sig_readyRead, [](const QString &text) {
        std::fputs(text.toUtf8().constData(), stdout);
        std::fflush(stdout);
    });
    QObject::connect(&encoder, &FFmpegProcess::sig_finished, &app, &QCoreApplication::quit);
    const int result = encoder.start(QString::fromLocal8Bit(argv[1]));
    std::printf("start %d\n", result);
    std::fflush(stdout);
    return result == 0 ? app.exec() : 1;
}
