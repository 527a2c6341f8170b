/*
 * Maps command words to Command values, decides what a command does in the running program's
 * state, and encodes the one-line reply. decide hands each command to a helper that reads a
 * Situation and returns an Effect, or Refused with a reason. replyLine turns a verdict into "ok"
 * or "no " plus the reason, and readReply parses that line back on the sending side.
 */
#include "app/RemoteCommand.h"

namespace {
using Command = RemoteCommand::Command;
using Effect = RemoteCommand::Effect;
using State = RecordingSession::State;

struct CommandName {
    Command command;
    const char *word;
};
// Rows follow Command's enumerator order, because word() indexes this array with int(command).
const CommandName kCommands[] = {
    {Command::Start, "start"},
    {Command::Pause, "pause"},
    {Command::Stop, "stop"},
};

// A reply is "ok", or "no" and the reason after one blank.
const char kOk[] = "ok";
// The trailing blank belongs to the prefix, so readReply drops exactly these three characters to
// recover the reason.
const char kNo[] = "no ";

QString busyText() {
    return QStringLiteral("录制正在开始或结束，请稍后再试");
}

RemoteCommand::Verdict refused(const QString &reason) {
    return {Effect::Refused, reason};
}

RemoteCommand::Verdict decideStart(const RemoteCommand::Situation &s) {
    // Once a region is chosen, the bar's recording state alone decides; the selection and dialog
    // flags matter only when there is no bar.
    if (s.bar) {
        switch (s.state) {
        case State::Idle:
            return {Effect::StartRecording, QString()};
        case State::Recording:
            return refused(QStringLiteral("已经在录制"));
        case State::Paused:
            return refused(QStringLiteral("录制已暂停，继续录制请用 --pause"));
        case State::Busy:
            break;
        }
        // Busy leaves the switch so that it shares the common busy reason.
        return refused(busyText());
    }
    // Selection is checked before an open dialog, so when both hold, the reason names the
    // selection.
    if (s.selecting)
        return refused(QStringLiteral("正在选择录制区域"));
    if (s.dialogOpen)
        return refused(QStringLiteral("请先关闭录屏软件中打开的对话框"));
    return {Effect::OpenSelection, QString()};
}

// Pause toggles: Recording gives Pause and Paused gives Resume. No bar, or an Idle bar, is refused
// as having nothing to pause.
RemoteCommand::Verdict decidePause(const RemoteCommand::Situation &s) {
    if (s.bar && s.state == State::Recording)
        return {Effect::Pause, QString()};
    if (s.bar && s.state == State::Paused)
        return {Effect::Resume, QString()};
    if (s.bar && s.state == State::Busy)
        return refused(busyText());
    return refused(QStringLiteral("没有正在进行的录制，无法暂停"));
}

RemoteCommand::Verdict decideStop(const RemoteCommand::Situation &s) {
    // stopTakesEffect is tested before Busy, so a stop that would act while busy is carried out
    // rather than refused.
    if (s.bar && s.stopTakesEffect)
        return {Effect::Stop, QString()};
    if (s.bar && s.state == State::Busy)
        return refused(busyText());
    return refused(QStringLiteral("没有正在进行的录制，无法停止"));
}
} // namespace

std::optional<Command> RemoteCommand::fromWord(const QString &word) {
    for (const CommandName &c : kCommands)
        if (word == QLatin1String(c.word))
            return c.command;
    return std::nullopt;
}

std::optional<Command> RemoteCommand::fromArgument(const QString &argument) {
    // Only the double-dash form counts: "--stop" gives Stop, while "-stop" or "stop" give none.
    if (!argument.startsWith(QLatin1String("--")))
        return std::nullopt;
    return fromWord(argument.mid(2));
}

QString RemoteCommand::word(Command command) {
    return QString::fromLatin1(kCommands[int(command)].word);
}

QString RemoteCommand::argument(Command command) {
    return QStringLiteral("--") + word(command);
}

RemoteCommand::Verdict RemoteCommand::decide(Command command, const Situation &situation) {
    switch (command) {
    case Command::Start:
        return decideStart(situation);
    case Command::Pause:
        return decidePause(situation);
    case Command::Stop:
        // Stop breaks out so that the function returns after the switch for any value.
        break;
    }
    return decideStop(situation);
}

QString RemoteCommand::replyLine(const Verdict &verdict) {
    if (verdict.carriedOut())
        return QString::fromLatin1(kOk);
    // One line on the wire: a reason never breaks it.
    QString reason = verdict.reason;
    // Newlines become blanks so the reply stays one line; "a\nb" is sent as "no a b".
    reason.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QString::fromLatin1(kNo) + reason;
}

bool RemoteCommand::readReply(const QString &line, QString *reason) {
    // A line that is neither "ok" nor starts with "no " is read as the running program not knowing
    // the request.
    if (line == QLatin1String(kOk))
        return true;
    if (reason)
        *reason = line.startsWith(QLatin1String(kNo)) ? line.mid(int(qstrlen(kNo)))
                                                      : unknownRequestReason();
    return false;
}

QString RemoteCommand::refusedText(const QString &reason) {
    return QStringLiteral("VrnVCapture：") + reason + QLatin1Char('\n');
}

QString RemoteCommand::noInstanceText() {
    return QStringLiteral("VrnVCapture：没有正在运行的录屏程序\n");
}

QString RemoteCommand::noAnswerText() {
    return QStringLiteral("VrnVCapture：正在运行的录屏程序没有应答\n");
}

QString RemoteCommand::conflictText() {
    return QStringLiteral("VrnVCapture：一次只能给出 --start、--pause、--stop 中的一个\n");
}

QString RemoteCommand::unknownRequestReason() {
    return QStringLiteral("正在运行的录屏程序不认识这个命令");
}
