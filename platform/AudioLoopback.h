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
    // What a look at the source found.
    struct Following {
        bool present = false; // the source is there
        // The source's own stream when the program has to move it along at
        // each switch of the default output (a remap the program loaded);
        // -1 when the source follows by itself or nothing is known.
        int stream = -1;
    };
    // Run before a recording of system sound: makes the source exist (a
    // registration that failed earlier is tried again) and makes it record
    // the default output: a remap of another output is pointed at the
    // default output's monitor, PipeWire's own loopback is released from a
    // target someone chose for it. While recording, only what keeps the
    // source (and the encoder's stream from it) is done.
    static Following followDefaultOutput(Moment moment = Moment::BeforeSegment);
    // Moves the source's own stream (Following::stream) to the monitor of
    // whatever output is the default now, without asking first: the one
    // step a switch of the default output needs while recording.
    static void moveToDefaultOutput(int stream);

    // What followDefaultOutput has to do.
    struct FollowPlan {
        enum Action {
            Keep,    // the source records the default output (or follows it by itself)
            Load,    // no source: register it
            Move,    // move the source's own stream (`output`) to `master`
            Release, // clear the target of the stream (`node`): PipeWire links it to the default
            Wait,    // PipeWire is moving the free stream (`node`) to the default
            Repoint, // unload `unload`, load a remap of `master`
            Unknown  // no default output known, or a source that is not ours
        };
        Action action = Unknown;
        QString master;               // the default output's monitor
        QList<int> unload;            // modules that made the source
        int output = -1;              // the stream by which the source reads its master
        int node = -1;                // that stream's PipeWire object (PipeWire's own loopback)
        bool followsByItself = false; // the stream needs no moving at a switch
    };
    // Decides from "pactl info", "pactl list short modules", "pactl list
    // sources" and "pactl list source-outputs" (all in the C locale), and
    // under PipeWire from "pw-metadata -n default" (the targets chosen for
    // streams).
    static FollowPlan planFollow(const QString &pactlInfo, const QString &shortModules,
                                 const QString &sources, const QString &sourceOutputs = QString(),
                                 const QString &metadata = QString());

    // --- decisions, kept free of processes so they can be checked directly

    // Arguments of "pactl load-module" that make the source from master.
    static QStringList moduleArguments(const QString &master);
    // "Default Sink: x" of "pactl info" (run in the C locale); empty when none,
    // also when it is only the server's stand-in for a missing output.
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
    // The stream in "pactl list source-outputs" by which the source reads:
    // the one that one of `modules` owns, else (PipeWire's own loopback) the
    // one in the source's link group; and the name (from "pactl list
    // sources") of the source it reads: where it really reads from, also
    // after its stream was moved (a remap's master property keeps the first
    // one). Index -1 when there is none.
    struct Stream {
        int index = -1;
        QString reads;
        int node = -1;                   // its PipeWire object id, -1 when not shown
        bool byModule = false;           // one of `modules` owns it
        bool targetInProperties = false; // made with a target (a remap's master)
    };
    static Stream ownStream(const QString &sourceOutputs, const QString &sources,
                            const QList<int> &modules);
    // The target "pw-metadata -n default" holds for the PipeWire object
    // `node` (a move, or one the session manager restored): "-1" when it was
    // released, null when none was ever chosen.
    static QString chosenTarget(const QString &metadata, int node);
    // Ids of the nodes named like the source in "pw-cli ls Node".
    static QList<int> pipeWireNodes(const QString &nodeList);
    // New text of the user's default.pa, given its current text (null when the
    // user has none): the system file first, then the source, once.
    static QString userDefaultPa(const QString &current);
    // Text of the PipeWire configuration snippet.
    static QString pipeWireSnippet();
    // The media name of that loopback's capture stream. A session manager
    // remembers the targets of moved streams by this name: no other stream
    // of the program carries it, so a move of another one never pins it.
    static QString followingStreamName();

    // Per-user files, below configHome (XDG_CONFIG_HOME or ~/.config).
    static QString userDefaultPaPath(const QString &configHome);
    static QString pipeWireSnippetPath(const QString &configHome);
    // Writes the per-user configuration for the server kind; true when it holds the source.
    static bool persist(bool pipeWire, const QString &configHome);
};
