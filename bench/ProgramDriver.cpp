/*
 * Drives the program from outside. prepare makes a private home, writes a conf naming the output
 * folder, and measures widget centres on a MainWindow built in this process. launch starts the
 * program and waits for its main window. The choose and click methods add those offsets to the
 * on-screen corners found through Bench and send clicks and keys with xdotool. chooseRegion must
 * come before the bar clicks, since it records the bar corner they use.
 */
#include "ProgramDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include "BenchSupport.h"
#include "PrivateHome.h"
#include "XInput.h"
#include "app/MainWindow.h"

namespace {
const QString MainTitle = QString::fromUtf8("wlo录屏软件");
// The bar shows its 120-pixel time label and then exactly two 48-pixel buttons.
const QPoint BarFirst(120 + 24, 24);
// These are button centres from the bar's corner: 120 + 24 is the middle of the first button, 120
// + 48 + 24 the middle of the second.
const QPoint BarSecond(120 + 48 + 24, 24);
} // namespace

ProgramDriver::~ProgramDriver() {
    Bench::endProcess(app);
}

bool ProgramDriver::prepare() {
    if (!home.isValid())
        return false;
    PrivateHome::use(home.path());
    outDir = home.filePath("videos");
    QDir().mkpath(outDir);
    QDir().mkpath(home.filePath(".local/share/VrnVCapture"));
    QFile conf(home.filePath(".local/share/VrnVCapture/conf_main.json"));
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    conf.write(QJsonDocument(QJsonObject{{"VideosDir", outDir}}).toJson());
    conf.close();
    // Widget places, measured on the same form in this process.
    MainWindow window;
    Bench::spin(500);
    auto centre = [&](const char *name) {
        QWidget *w = window.findChild<QWidget *>(name);
        // Each place is the widget's centre in window coordinates, later added to the real
        // window's top-left.
        return w->mapTo(&window, w->rect().center());
    };
    startButton = centre("btn_start");
    closeButton = centre("btn_close");
    audioCombo = centre("cbox_audio");
    return true;
}

bool ProgramDriver::launch(const QStringList &extra, const QString &program) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &setting : extra)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    app.setProcessEnvironment(env);
    // The join dialog copies the encoder's text to the debug channel: kept
    // out of the benchmark's table, in the home folder.
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(home.filePath("program.log"));
    // Without `program`, this runs the binary one folder above the benchmark's own.
    app.start(program.isEmpty() ? QCoreApplication::applicationDirPath() + "/../VrnVCapture"
                                : program,
              QStringList());
    // True only when the process starts and a window titled MainTitle shows within waitWindow's
    // default 20 seconds.
    return app.waitForStarted() && !Bench::waitWindow(pid(), MainTitle).id.isEmpty();
}

void ProgramDriver::chooseSoundMode(int index) {
    const Bench::Window main = Bench::waitWindow(pid(), MainTitle);
    XInput::click(main.rect.topLeft() + audioCombo);
    Bench::spin(400);
    // The list opens on the current entry: from the top, `index` down.
    QStringList keys{"key", "Home"};
    for (int i = 0; i < index; ++i)
        keys << "Down";
    // With index 2 this sends: key Home Down Down Return.
    keys << "Return";
    XInput::xdotool(keys);
    Bench::spin(500);
}

bool ProgramDriver::chooseRegion(const QRect &region) {
    const Bench::Window main = Bench::waitWindow(pid(), MainTitle);
    XInput::click(main.rect.topLeft() + startButton);
    // The overlay covers the screen once it is up.
    Bench::spinUntil([&] { return Bench::findWindow(pid(), "VrnVCapture").rect.width() > 1000; },
                     20000);
    Bench::spin(300);
    const QPoint a = region.topLeft();
    const QPoint b = region.bottomRight(); // the selection's last pixel
    const QPoint mid = region.center();
    auto n = [](int v) { return QString::number(v); };
    // Press at a, pass the middle, release at b, then double-click in the middle; the sleeps space
    // the events apart.
    XInput::xdotool({"mousemove", n(a.x()),   n(a.y()),    "sleep",     "0.1",      "mousedown",
                     "1",         "sleep",    "0.1",       "mousemove", n(mid.x()), n(mid.y()),
                     "sleep",     "0.1",      "mousemove", n(b.x()),    n(b.y()),   "sleep",
                     "0.1",       "mouseup",  "1",         "sleep",     "0.3",      "mousemove",
                     n(mid.x()),  n(mid.y()), "click",     "--repeat",  "2",        "--delay",
                     "80",        "1"});
    const Bench::Window bar = Bench::waitWindow(pid(), "ScreenFloating");
    // barTopLeft is set even when no bar appeared; the return value tells the caller.
    barTopLeft = bar.rect.topLeft();
    return !bar.id.isEmpty();
}

double ProgramDriver::clickBar(BarButton button) {
    return Bench::clickAt(barTopLeft + (button == FirstButton ? BarFirst : BarSecond));
}

qint64 ProgramDriver::encoderPid() const {
    return Bench::childWith(app.processId(), QStringLiteral("x11grab"));
}

void ProgramDriver::quit() {
    const Bench::Window main = Bench::waitWindow(pid(), MainTitle, 10000);
    if (!main.id.isEmpty())
        XInput::click(main.rect.topLeft() + closeButton);
    // A program still running after 15 s is terminated, then killed.
    if (!app.waitForFinished(15000))
        Bench::endProcess(app);
}
