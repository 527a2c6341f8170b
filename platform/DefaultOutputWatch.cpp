#include "platform/DefaultOutputWatch.h"

#include "platform/ChildProcess.h"

#include <QRegularExpression>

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
    // Events the event loop has not delivered yet (a change just before the
    // click) are read now.
    if (listener && listener->state() == QProcess::Running) {
        listener->waitForReadyRead(0);
        readEvents();
    }
    const bool listening = listener && listener->state() == QProcess::Running;
    const bool result = changed || !listening;
    changed = false;
    return result;
}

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

void DefaultOutputWatch::readEvents() {
    if (!listener)
        return;
    pending += listener->readAllStandardOutput();
    int newline;
    while ((newline = pending.indexOf('\n')) >= 0) {
        if (matters(QString::fromUtf8(pending.left(newline))))
            changed = true;
        pending.remove(0, newline + 1);
    }
}
