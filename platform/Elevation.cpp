#include "platform/Elevation.h"

#include <QCoreApplication>
#include <QProcess>

#include <unistd.h>

namespace {
const char kProgramName[] = "VrnVCapture";
const char kRegistrationArgument[] = "+";
} // namespace

bool Elevation::isElevated() {
    return ::geteuid() == 0;
}

bool Elevation::registrationNeedsElevation() {
    return false; // the sound server is the user's own
}

bool Elevation::mayRegister() {
    return !registrationNeedsElevation() || isElevated();
}

QString Elevation::registrationProgram() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kProgramName);
}

QString Elevation::registrationArgument() {
    return QString::fromLatin1(kRegistrationArgument);
}

bool Elevation::relaunchElevated() {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(registrationProgram(), {registrationArgument()});
    if (!child.waitForStarted())
        return false;
    // The registration waits for the sound server at most a few seconds per step.
    return child.waitForFinished(-1);
}
