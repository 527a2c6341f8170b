#pragma once

#include <QList>
#include <QString>

// The recording source "virtual-audio-capturer": the sound of the default
// output, offered by the user's own sound server (PulseAudio, or PipeWire's
// pulse server). Registering makes it exist now (through pactl) and after the
// next login (through the user's own sound server configuration); nothing
// outside the user's home is touched.
class AudioLoopback {
public:
    static QString deviceName();

    // Makes the source exist now and at the next login. With force the source
    // modules loaded earlier are unloaded and loaded again. True when the
    // source is listed afterwards and the per-user configuration holds it.
    static bool registerAudioFilter(bool force);

    enum class Moment {
        BeforeSegment, // nothing reads the source: it may be made anew
        WhileRecording // an encoder reads it: only what keeps its stream going
    };
    // Run before a recording of system sound: makes the source exist (a
    // registration that failed earlier is tried again) and, when it is a
    // remap of an output that is no longer the default, points it at the
    // default output's monitor. While recording, only the pointing that
    // keeps the source (and the encoder's stream from it) is done. True when
    // the source is there afterwards.
    static bool followDefaultOutput(Moment moment = Moment::BeforeSegment);

    // What followDefaultOutput has to do.
    struct FollowPlan {
        enum Action {
            Keep,    // the source records the default output (or follows it by itself)
            Load,    // no source: register it
            Move,    // move the source's own stream (`output`) to `master`
            Repoint, // unload `unload`, load a remap of `master`
            Unknown  // no default output known, or a source that is not ours
        };
        Action action = Unknown;
        QString master;    // the default output's monitor
        QList<int> unload; // modules that made the source
        int output = -1;   // the stream by which our remap reads its master
    };
    // Decides from "pactl info", "pactl list short modules", "pactl list
    // sources" and "pactl list source-outputs" (all in the C locale).
    static FollowPlan planFollow(const QString &pactlInfo, const QString &shortModules,
                                 const QString &sources, const QString &sourceOutputs = QString());

    // --- decisions, kept free of processes so they can be checked directly

    // Arguments of "pactl load-module" that make the source from master.
    static QStringList moduleArguments(const QString &master);
    // "Default Sink: x" of "pactl info" (run in the C locale); empty when none.
    static QString defaultSink(const QString &pactlInfo);
    static bool isPipeWire(const QString &pactlInfo);
    // Whether "pactl list short sources" names the source.
    static bool listsSource(const QString &shortSources);
    // Indexes of the modules in "pactl list short modules" that made the source.
    static QList<int> sourceModules(const QString &shortModules);
    // What the source in "pactl list sources" remaps: its master device
    // property, else the master argument of the module that owns it; empty
    // when neither says (a source that follows the default by itself).
    static QString sourceMaster(const QString &sources, const QString &shortModules);
    // The stream in "pactl list source-outputs" that one of `modules` owns,
    // and the name (from "pactl list sources") of the source it reads: where
    // a remap really reads from, also after its stream was moved (its master
    // property keeps the first one). Index -1 when there is none.
    struct Stream {
        int index = -1;
        QString reads;
    };
    static Stream ownStream(const QString &sourceOutputs, const QString &sources,
                            const QList<int> &modules);
    // New text of the user's default.pa, given its current text (null when the
    // user has none): the system file first, then the source, once.
    static QString userDefaultPa(const QString &current);
    // Text of the PipeWire configuration snippet.
    static QString pipeWireSnippet();

    // Per-user files, below configHome (XDG_CONFIG_HOME or ~/.config).
    static QString userDefaultPaPath(const QString &configHome);
    static QString pipeWireSnippetPath(const QString &configHome);
    // Writes the per-user configuration for the server kind; true when it holds the source.
    static bool persist(bool pipeWire, const QString &configHome);
};
