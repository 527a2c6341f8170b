#pragma once

#include <QString>

#include <optional>

#include "recorder/RecordingSession.h"

// The commands a later start hands to the running program ("--start",
// "--pause", "--stop"), what each means in the running program's state, and
// the one-line answer that start prints. A command acts as its hotkey does;
// one that cannot act now changes nothing and says why.
class RemoteCommand {
public:
    enum class Command { Start, Pause, Stop };
    enum class Effect { OpenSelection, StartRecording, Pause, Resume, Stop, Refused };

    // What the running program is doing when a command arrives.
    struct Situation {
        bool selecting = false;  // the region selection (or the desktop's screen dialog) is open
        bool dialogOpen = false; // a modal dialog of the program waits for the user
        bool bar = false;        // a region is chosen: the floating bar is there
        RecordingSession::State state = RecordingSession::State::Idle; // the bar's recording
        bool stopTakesEffect = false; // the bar's stop would act now (also while busy)
    };

    struct Verdict {
        Effect effect = Effect::Refused;
        QString reason; // why it was refused; empty otherwise
        bool carriedOut() const { return effect != Effect::Refused; }
    };

    // The command of a command-line argument ("--stop"), or of a request word ("stop").
    static std::optional<Command> fromArgument(const QString &argument);
    static std::optional<Command> fromWord(const QString &word);
    static QString argument(Command command);
    static QString word(Command command);

    static Verdict decide(Command command, const Situation &situation);

    // The reply line the running program sends back, and how the start that
    // asked reads it: true when the command was carried out; otherwise
    // `reason` holds why not.
    static QString replyLine(const Verdict &verdict);
    static bool readReply(const QString &line, QString *reason);

    // Lines the start that sent a command prints on stderr.
    static QString refusedText(const QString &reason);
    static QString noInstanceText();
    static QString noAnswerText();
    static QString conflictText();
    // The reason for a request word the running program does not know
    // (a newer program talking to an older one).
    static QString unknownRequestReason();
};
