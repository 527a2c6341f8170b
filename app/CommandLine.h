#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/RemoteCommand.h"

// What the program's arguments ask for. Only the program's own registration
// argument enters registration mode; "--help" and "--version" answer on the
// terminal; "--start", "--pause" and "--stop" are commands to the running
// program; anything else is ignored (and named once on stderr).
class CommandLine {
public:
    enum Mode { Normal, Register, Help, Version, Conflict };

    struct Request {
        Mode mode = Normal;
        // A command for the running program (Normal mode only).
        std::optional<RemoteCommand::Command> command;
        QStringList ignored; // arguments that meant nothing
    };

    // args without the program name.
    static Request parse(const QStringList &args);

    static QString helpText();
    static QString versionText();
    // The one stderr line for ignored arguments; empty when there are none.
    static QString ignoredText(const QStringList &ignored);
};
