#pragma once

// The private sound servers of the tests behind one face, so that a table of
// rows can name the kind of server each row runs against. Every kind speaks
// the pulse protocol: pactl and the encoder's pulse input reach it once
// useForThisProcess() has run. A new kind is one more class and one more
// case in make().
#include <QString>
#include <QStringList>
#include <memory>

#include "PrivatePulse.h"

class PrivateSoundServer {
public:
    virtual ~PrivateSoundServer() = default;

    // The server of that kind ("pulse"); null for a kind not known here.
    static std::unique_ptr<PrivateSoundServer> make(const QString &kind);

    // Whether this machine has what the kind needs.
    virtual bool available() const = 0;
    // Up with one output "speakers", the default, playing a tone; no microphone.
    virtual bool start() = 0;
    // Every later client of this process (pactl, ffmpeg) talks to this server.
    virtual void useForThisProcess() const = 0;
    virtual QString pactl(const QStringList &arguments, bool *ok = nullptr) const = 0;
    // A microphone "test-mic" (silent, at the pace of a real one), the default source.
    virtual bool addMicrophone() = 0;
    // Takes every output away: the system sound has nothing to record from.
    virtual bool removeOutputs() = 0;
};

class PrivatePulseServer : public PrivateSoundServer {
public:
    bool available() const override { return PrivatePulse::available(); }
    bool start() override { return pulse.start(); }
    void useForThisProcess() const override { pulse.useForThisProcess(); }
    QString pactl(const QStringList &arguments, bool *ok = nullptr) const override {
        return pulse.pactl(arguments, ok);
    }
    bool addMicrophone() override {
        bool fed = true;
        QStringList source{QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                           QStringLiteral("source_name=test-mic")};
        // Not module-sine-source: it delivers its sound many times faster
        // than a real microphone would. PipeWire's pulse server has no null
        // source: there the microphone is the monitor of an output of its own.
        if (PrivatePulse::underPipeWire()) {
            pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                         QStringLiteral("sink_name=micfeed")},
                        &fed);
            source = QStringList{
                QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                QStringLiteral("master=micfeed.monitor"), QStringLiteral("source_name=test-mic")};
        }
        bool loaded = false;
        pulse.pactl(source, &loaded);
        bool made = false;
        pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("test-mic")}, &made);
        return fed && loaded && made;
    }
    bool removeOutputs() override {
        const QString modules = pulse.pactl(
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
        for (const QString &line : modules.split(QLatin1Char('\n'))) {
            if (line.section(QLatin1Char('\t'), 1, 1) == QLatin1String("module-null-sink"))
                pulse.pactl(
                    {QStringLiteral("unload-module"), line.section(QLatin1Char('\t'), 0, 0)});
        }
        // PipeWire's outputs come from its configuration, not from modules.
        if (PrivatePulse::underPipeWire()) {
            QString node;
            for (const QString &line :
                 pulse.run(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Node")})
                     .split(QLatin1Char('\n'))) {
                const QString trimmed = line.trimmed();
                if (trimmed.startsWith(QLatin1String("id ")))
                    node = trimmed.section(QLatin1Char(' '), 1, 1).remove(QLatin1Char(','));
                else if (trimmed == QLatin1String("media.class = \"Audio/Sink\"") &&
                         !node.isEmpty())
                    pulse.run(QStringLiteral("pw-cli"), {QStringLiteral("destroy"), node});
            }
        }
        bool ok = false;
        const QString sinks = pulse.pactl(
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}, &ok);
        // With no output left PipeWire's pulse server shows a stand-in,
        // "auto_null", as it does on a desktop without any.
        QStringList real;
        for (const QString &line : sinks.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line.section(QLatin1Char('\t'), 1, 1) != QLatin1String("auto_null"))
                real << line;
        return ok && real.isEmpty();
    }

private:
    PrivatePulse pulse;
};

inline std::unique_ptr<PrivateSoundServer> PrivateSoundServer::make(const QString &kind) {
    if (kind == QLatin1String("pulse"))
        return std::make_unique<PrivatePulseServer>();
    return nullptr;
}
