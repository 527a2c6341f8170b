/*
 * Runs a helper program to its end through QProcess and waits at most timeoutMs. output gives only
 * standard output, with an optional success flag. run gives both channels and the flag together,
 * and kills a program that overruns.
 */
#include "Command.h"

#include <QProcess>

QString Command::output(const QString &program, const QStringList &args, bool *ok, int timeoutMs) {
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(timeoutMs);
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput());
}

Command::Result Command::run(const QString &program, const QStringList &args, int timeoutMs) {
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(timeoutMs);
    // A program still running at the timeout is killed and reaped before its channels are read.
    // The result then holds whatever it wrote until then, with ok false.
    if (!done) {
        p.kill();
        p.waitForFinished();
    }
    Result r;
    r.ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
