#include <QApplication>

#include "AudioLoopback.h"
#include "Elevation.h"
#include "FontFallback.h"
#include "MainWindow.h"
#include "SingleInstance.h"

namespace {
// Shared with every other start of the program by the same user.
const char kInstanceKey[] = "VrnVCapture2";
} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);

    // Registration mode: only make the system-sound source exist, then end.
    if (argc > 1 && Elevation::isElevated()) {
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
