#include "TestSupport.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace {
QtMessageHandler previousHandler = nullptr;

// An encoder left running when its QProcess dies is an orphaned ffmpeg: the
// recording it writes is lost. Any test that provokes it fails at once.
void failOnOrphanWarning(QtMsgType type, const QMessageLogContext &context, const QString &msg) {
    if (msg.contains(QLatin1String("Destroyed while process"))) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(msg));
        std::fflush(stderr);
        std::abort();
    }
    if (previousHandler)
        previousHandler(type, context, msg);
}

struct InstallHandler {
    InstallHandler() { previousHandler = qInstallMessageHandler(failOnOrphanWarning); }
} installHandler;
} // namespace

namespace TestSupport {
QString fakeEncoder() { return qEnvironmentVariable("VRN_FAKE_FFMPEG"); }
QString sourceDir() { return qEnvironmentVariable("VRN_SOURCE_DIR"); }
bool haveDesktop() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }
bool haveSound() { return !qEnvironmentVariableIsEmpty("PULSE_SERVER"); }
} // namespace TestSupport
