/*
 * Reads the test environment from environment variables and gives small file and process helpers.
 * During static initialization it installs a message handler that aborts on Qt's warning about a
 * QProcess destroyed while its process runs; other messages go on to the handler that was there
 * before.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtGlobal>
#ifdef QT_WIDGETS_LIB
#include <QGuiApplication>
#include <QScreen>
#endif
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>

namespace {
QtMessageHandler previousHandler = nullptr;

// An encoder left running when its QProcess dies is an orphaned ffmpeg: the
// recording it writes is lost. Any test that provokes it fails at once.
void failOnOrphanWarning(QtMsgType type, const QMessageLogContext &context, const QString &msg) {
    // Matched by its text. abort stops the whole run at once, and the flush makes sure the message
    // is seen first.
    if (msg.contains(QLatin1String("Destroyed while process"))) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(msg));
        std::fflush(stderr);
        std::abort();
    }
    if (previousHandler)
        previousHandler(type, context, msg);
}

// The constructor of this namespace-level object installs the handler during static
// initialization, so every test in the binary is covered without any call.
struct InstallHandler {
    InstallHandler() { previousHandler = qInstallMessageHandler(failOnOrphanWarning); }
} installHandler;
} // namespace

namespace TestSupport {
QString fakeEncoder() {
    return qEnvironmentVariable("VRN_FAKE_FFMPEG");
}
QString sourceDir() {
    return qEnvironmentVariable("VRN_SOURCE_DIR");
}
bool haveDesktop() {
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}
bool haveSound() {
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    // A failure to make the folder is not checked here; it shows up as the open failing. A short
    // write also returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool processAlive(qint64 pid) {
    // Signal 0 only checks that the process exists. Ids of 0 or below are refused, because kill
    // would then address process groups.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

QStringList encoderChildren() {
    QProcess pgrep;
    // Lists only direct children of this process with their command lines; lines without ffmpeg
    // are dropped.
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-a"), QStringLiteral("-P"),
                                          QString::number(QCoreApplication::applicationPid())});
    pgrep.waitForFinished(10000);
    QStringList found;
    for (const QString &line : QString::fromLocal8Bit(pgrep.readAllStandardOutput())
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.contains(QLatin1String("ffmpeg")))
            found << line;
    return found;
}
#ifdef QT_WIDGETS_LIB
QString saveScreenshot(QWidget &window, const QString &name) {
    const QString dir = qEnvironmentVariable(
        "VRN_SCREENSHOT_DIR",
        qEnvironmentVariable("VRN_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/screenshots"));
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    const QRect g = window.frameGeometry();
    // Grabs from the root window at the frame geometry, so the frame and anything lying over the
    // window appear as on screen.
    QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).save(path);
    return path;
}
#endif
} // namespace TestSupport
