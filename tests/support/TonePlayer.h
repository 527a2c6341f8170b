#pragma once

// A sound played into one sink of a test's sound server until stopped: sox
// makes it, pacat plays it with a low latency, so that a stop is heard at
// once.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "EndProcess.h"

class TonePlayer {
public:
    ~TonePlayer() { stop(); }

    // effects: what follows "synth 3600" for sox, e.g. {"sine", "880"} or
    // {"sine", "300", "tremolo", "3", "100"}.
    bool start(const QProcessEnvironment &server, const QString &sink, const QStringList &effects,
               double volume = 0.5) {
        stop();
        generator.setStandardOutputProcess(&player);
        generator.setStandardErrorFile(QProcess::nullDevice());
        player.setProcessEnvironment(server);
        player.setStandardOutputFile(QProcess::nullDevice());
        generator.start(QStringLiteral("sox"),
                        QStringList{QStringLiteral("-q"), QStringLiteral("-n"),
                                    QStringLiteral("-t"), QStringLiteral("raw"),
                                    QStringLiteral("-r"), QStringLiteral("44100"),
                                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                    QStringLiteral("16"), QStringLiteral("-e"),
                                    QStringLiteral("signed-integer"), QStringLiteral("-"),
                                    QStringLiteral("synth"), QStringLiteral("3600")} +
                            effects + QStringList{QStringLiteral("vol"), QString::number(volume)});
        player.start(QStringLiteral("pacat"),
                     {QStringLiteral("--device=") + sink, QStringLiteral("--latency-msec=20"),
                      QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                      QStringLiteral("--channels=2"), QStringLiteral("--client-name=test-tone")});
        return generator.waitForStarted() && player.waitForStarted();
    }

    void stop() {
        for (QProcess *p : {&player, &generator})
            endProcess(p);
    }

private:
    QProcess generator;
    QProcess player;
};
