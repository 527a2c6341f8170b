/*
 * Watches the sound server's events by keeping "pactl subscribe" running in the C locale, so its
 * lines always have one fixed wording. readEvents splits the output into whole lines and counts
 * the ones that matters accepts. When that count rises it marks a change not yet taken and emits
 * changed. A line that reports a server change also emits defaultSwitched. changesSeen and
 * takeChange first read any output that is still waiting, so a caller asking right after an event
 * still sees it. A watch that is not running cannot show that nothing changed, so takeChange then
 * reports a change.
 */
#include "platform/DefaultOutputWatch.h"

#include "platform/ChildProcess.h"

#include <QRegularExpression>

namespace {
constexpr int StartWaitMs = 1000;
} // namespace

DefaultOutputWatch::DefaultOutputWatch(QObject *parent) : QObject(parent) {}

DefaultOutputWatch::~DefaultOutputWatch() {
    if (listener && listener->state() != QProcess::NotRunning) {
        listener->kill();
        listener->waitForFinished(1000);
    }
}

void DefaultOutputWatch::start() {
    if (listener)
        return;
    listener = new ChildProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    listener->setProcessEnvironment(env);
    listener->setProcessChannelMode(QProcess::SeparateChannels);
    listener->setStandardInputFile(QProcess::nullDevice());
    connect(listener, &QProcess::readyReadStandardOutput, this, &DefaultOutputWatch::readEvents);
    listener->start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
}

bool DefaultOutputWatch::takeChange() {
    changesSeen();
    // Example: with no listener, or one that failed to start, the result is true even when no
    // event came.
    const bool result = changeUntaken || !isListening();
    changeUntaken = false;
    return result;
}

int DefaultOutputWatch::changesSeen() {
    // Events the event loop has not delivered yet (a change just before the
    // click) are read now.
    if (isListening()) {
        listener->waitForReadyRead(0);
        readEvents();
    }
    return seen;
}

bool DefaultOutputWatch::isListening() {
    // Started a moment ago (the click came at once): it runs within
    // milliseconds, and only then can it tell that nothing changed.
    if (listener && listener->state() == QProcess::Starting)
        listener->waitForStarted(StartWaitMs);
    return listener && listener->state() == QProcess::Running;
}

// Examples: "Event 'new' on sink #3" counts, but "Event 'change' on sink #3" does not. "Event
// 'change' on server #-1" and any module event count.
bool DefaultOutputWatch::matters(const QString &line) {
    static const QRegularExpression event(
        QStringLiteral("^Event '(new|change|remove)' on ([a-z-]+) #"));
    const QRegularExpressionMatch m = event.match(line.trimmed());
    if (!m.hasMatch())
        return false;
    const QString kind = m.captured(1);
    const QString facility = m.captured(2);
    if (facility == QLatin1String("server") || facility == QLatin1String("module"))
        return true;
    if (facility == QLatin1String("sink") || facility == QLatin1String("source") ||
        facility == QLatin1String("card"))
        return kind != QLatin1String("change");
    return false;
}

bool DefaultOutputWatch::switchesDefault(const QString &line) {
    return line.trimmed().startsWith(QLatin1String("Event 'change' on server"));
}

void DefaultOutputWatch::readEvents() {
    if (!listener)
        return;
    pending += listener->readAllStandardOutput();
    const int before = seen;
    bool switched = false;
    int newline;
    // A line whose newline has not arrived yet stays in pending until a later read completes it.
    while ((newline = pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending.left(newline));
        if (matters(line)) {
            changeUntaken = true;
            ++seen;
        }
        switched = switched || switchesDefault(line);
        pending.remove(0, newline + 1);
    }
    if (switched)
        emit defaultSwitched();
    if (seen != before)
        emit changed();
}
