#include <QApplication>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "dialogs/FontFallback.h"
#include "platform/AudioLoopback.h"
#include "platform/Elevation.h"
#include "platform/SingleInstance.h"

namespace {
// Shared with every other start of the program by the same user.
const char kInstanceKey[] = "VrnVCapture2";

void print(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

int main(int argc, char *argv[]) {
    // Help and version answer without a display: decided before Qt starts.
    QStringList raw;
    for (int i = 1; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    const CommandLine::Request early = CommandLine::parse(raw);
    if (early.mode == CommandLine::Help) {
        print(stdout, CommandLine::helpText());
        return 0;
    }
    if (early.mode == CommandLine::Version) {
        print(stdout, CommandLine::versionText());
        return 0;
    }

    QApplication app(argc, argv);
    // Qt's own options (-platform, -display ...) are gone from these.
    const CommandLine::Request request = CommandLine::parse(app.arguments().mid(1));
    print(stderr, CommandLine::ignoredText(request.ignored));

    // Registration mode: only make the system-sound source exist, then end.
    if (request.mode == CommandLine::Register && Elevation::mayRegister()) {
        AudioLoopback::registerAudioFilter(false);
        return 0;
    }

    SingleInstance instance(QString::fromLatin1(kInstanceKey));
    if (!instance.claim())
        return 0; // the running instance has been asked to come to the front

    // The windows ask for Windows font families; use an installed Chinese one.
    FontFallback::install();

    MainWindow *window = new MainWindow();
    QObject::connect(&instance, &SingleInstance::raiseRequested, window, &MainWindow::bringToFront);
    window->show();
    const int result = app.exec();
    delete window;
    return result;
}
