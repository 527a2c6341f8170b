// The commands a later start hands to the running program, without a window:
// the arguments that name them, what each does in every state of the
// running program (as its hotkey would, or refused with a reason), and the
// reply that carries the answer back.
#include <QtTest>

#include "app/CommandLine.h"
#include "app/RemoteCommand.h"

using Command = RemoteCommand::Command;
using Effect = RemoteCommand::Effect;
using State = RecordingSession::State;
using Situation = RemoteCommand::Situation;
// Registers Situation with Qt's metatype system, so QTest::addColumn<Situation> and QFETCH can
// carry it in data rows.
Q_DECLARE_METATYPE(Situation)

namespace {
// Builds a situation without the bar. Only the selecting and dialog flags are set; every other
// field stays as a default-constructed Situation has it.
Situation noBar(bool selecting = false, bool dialogOpen = false) {
    Situation s;
    s.selecting = selecting;
    s.dialogOpen = dialogOpen;
    return s;
}
// Builds a situation with the bar shown, the session state and whether a stop would act in it;
// selecting and dialogOpen stay as a default-constructed Situation has them.
Situation bar(State state, bool stopTakesEffect) {
    Situation s;
    s.bar = true;
    s.state = state;
    s.stopTakesEffect = stopTakesEffect;
    return s;
}
} // namespace

class TestRemoteCommand : public QObject {
    Q_OBJECT

private slots:
    // Each row lists the arguments, the expected mode as an int, the command's word and the
    // arguments that parse sets aside.
    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("command"); // empty: none
        QTest::addColumn<QStringList>("ignored");
        QTest::newRow("--start") << QStringList{"--start"} << int(CommandLine::Normal) << "start"
                                 << QStringList();
        // The same command given twice still yields that one command, not a conflict.
        QTest::newRow("--pause twice") << QStringList{"--pause", "--pause"}
                                       << int(CommandLine::Normal) << "pause" << QStringList();
        // An unknown argument is set aside in ignored while the command beside it still stands.
        QTest::newRow("--stop beside an unknown one")
            << QStringList{"--bogus", "--stop"} << int(CommandLine::Normal) << "stop"
            << QStringList{"--bogus"};
        QTest::newRow("two different commands")
            << QStringList{"--start", "--stop"} << int(CommandLine::Conflict) << ""
            << QStringList();
        // Help and registration take over the mode and give no command, and the command argument
        // ends up among the ignored ones.
        QTest::newRow("help wins")
            << QStringList{"--stop", "-h"} << int(CommandLine::Help) << "" << QStringList{"--stop"};
        QTest::newRow("registration only registers")
            << QStringList{"+", "--start"} << int(CommandLine::Register) << ""
            << QStringList{"--start"};
        QTest::newRow("one dash is no command")
            << QStringList{"-stop"} << int(CommandLine::Normal) << "" << QStringList{"-stop"};
        QTest::newRow("a bare word is no command")
            << QStringList{"stop"} << int(CommandLine::Normal) << "" << QStringList{"stop"};
    }
    // The mode is compared as an int because the column holds ints. A missing command is compared
    // as an empty string, and a present one through its word.
    void arguments() {
        QFETCH(QStringList, args);
        QFETCH(int, mode);
        QFETCH(QString, command);
        QFETCH(QStringList, ignored);
        const CommandLine::Request request = CommandLine::parse(args);
        QCOMPARE(int(request.mode), mode);
        QCOMPARE(request.command ? RemoteCommand::word(*request.command) : QString(), command);
        QCOMPARE(request.ignored, ignored);
    }

    // Checks only that each argument appears somewhere in the help text, not its wording or order.
    void helpNamesTheCommands() {
        const QString help = CommandLine::helpText();
        for (const char *arg : {"--start", "--pause", "--stop", "+", "--help", "--version"})
            QVERIFY2(help.contains(QLatin1String(arg)), arg);
    }

    void whatACommandDoes_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<int>("effect");
        QTest::addColumn<QString>("reason"); // refused: the reason given
        // The reasons are compared exactly, so any change of wording in decide must be repeated in
        // these rows.
        const QString nothingToPause = QStringLiteral("没有正在进行的录制，无法暂停");
        const QString nothingToStop = QStringLiteral("没有正在进行的录制，无法停止");
        const QString busy = QStringLiteral("录制正在开始或结束，请稍后再试");
        // The enum values are kept as ints to fit the int columns, and whatACommandDoes casts them
        // back with Command(command).
        const int start = int(Command::Start), pause = int(Command::Pause),
                  stop = int(Command::Stop);
        const int refused = int(Effect::Refused);

        // As the start hotkey: selection when idle, recording when the bar is there.
        QTest::newRow("start, idle") << start << noBar() << int(Effect::OpenSelection) << "";
        QTest::newRow("start, selecting")
            << start << noBar(true) << refused << QStringLiteral("正在选择录制区域");
        QTest::newRow("start, a dialog waits") << start << noBar(false, true) << refused
                                               << QStringLiteral("请先关闭录屏软件中打开的对话框");
        QTest::newRow("start, bar shown")
            << start << bar(State::Idle, false) << int(Effect::StartRecording) << "";
        QTest::newRow("start, recording")
            << start << bar(State::Recording, true) << refused << QStringLiteral("已经在录制");
        QTest::newRow("start, paused") << start << bar(State::Paused, true) << refused
                                       << QStringLiteral("录制已暂停，继续录制请用 --pause");
        QTest::newRow("start, busy") << start << bar(State::Busy, false) << refused << busy;

        QTest::newRow("pause, idle") << pause << noBar() << refused << nothingToPause;
        QTest::newRow("pause, selecting") << pause << noBar(true) << refused << nothingToPause;
        QTest::newRow("pause, bar shown")
            << pause << bar(State::Idle, false) << refused << nothingToPause;
        QTest::newRow("pause, recording")
            << pause << bar(State::Recording, true) << int(Effect::Pause) << "";
        QTest::newRow("pause, paused: continues")
            << pause << bar(State::Paused, true) << int(Effect::Resume) << "";
        // Here stopTakesEffect is true and pause is still refused as busy. That flag changes only
        // what stop does, as the two busy stop rows show.
        QTest::newRow("pause, busy") << pause << bar(State::Busy, true) << refused << busy;

        QTest::newRow("stop, idle") << stop << noBar() << refused << nothingToStop;
        QTest::newRow("stop, bar shown")
            << stop << bar(State::Idle, false) << refused << nothingToStop;
        QTest::newRow("stop, recording")
            << stop << bar(State::Recording, true) << int(Effect::Stop) << "";
        QTest::newRow("stop, paused")
            << stop << bar(State::Paused, true) << int(Effect::Stop) << "";
        // A pause still waiting for the sound, or the desktop's screen dialog: the stop acts.
        QTest::newRow("stop, busy where a stop acts")
            << stop << bar(State::Busy, true) << int(Effect::Stop) << "";
        QTest::newRow("stop, busy starting or stopping")
            << stop << bar(State::Busy, false) << refused << busy;
    }
    // Besides the effect and reason, carriedOut must be true exactly when the effect is not
    // Refused. The verdict is then encoded with replyLine and decoded by readReply, whose result
    // must match carriedOut.
    void whatACommandDoes() {
        QFETCH(int, command);
        QFETCH(Situation, situation);
        QFETCH(int, effect);
        QFETCH(QString, reason);
        const RemoteCommand::Verdict verdict = RemoteCommand::decide(Command(command), situation);
        QCOMPARE(int(verdict.effect), effect);
        QCOMPARE(verdict.reason, reason);
        QCOMPARE(verdict.carriedOut(), effect != int(Effect::Refused));

        // The reply carries the verdict back whole, as one line.
        const QString line = RemoteCommand::replyLine(verdict);
        QVERIFY(!line.contains('\n'));
        QString readBack;
        QCOMPARE(RemoteCommand::readReply(line, &readBack), verdict.carriedOut());
        // The reason read back is checked only for refusals; for a carried-out verdict readBack is
        // not examined.
        if (!verdict.carriedOut())
            QCOMPARE(readBack, reason);
    }

    // readReply returns false for any text that replyLine did not produce. For "unknown" the
    // reason is unknownRequestReason, while for "" and "okay" only the false result is checked.
    void repliesFromElsewhere() {
        QString reason;
        // An unknown reply (another version of the program) is not a success.
        QVERIFY(!RemoteCommand::readReply("unknown", &reason));
        QCOMPARE(reason, RemoteCommand::unknownRequestReason());
        QVERIFY(!RemoteCommand::readReply("", &reason));
        QVERIFY(!RemoteCommand::readReply("okay", &reason));
        // A reason with a line break still travels as one line.
        const QString line = RemoteCommand::replyLine({Effect::Refused, "a\nb"});
        QVERIFY(!line.contains('\n'));
        QVERIFY(!RemoteCommand::readReply(line, &reason));
        // The line break inside the reason comes back as a space, so "a\nb" reads back as "a b".
        QCOMPARE(reason, QStringLiteral("a b"));
    }

    // Each of the three commands must round-trip through both its word and its argument. A word or
    // argument that names no command gives an empty optional.
    void wordsAndArguments() {
        for (Command c : {Command::Start, Command::Pause, Command::Stop}) {
            QCOMPARE(RemoteCommand::fromWord(RemoteCommand::word(c)), std::optional<Command>(c));
            QCOMPARE(RemoteCommand::fromArgument(RemoteCommand::argument(c)),
                     std::optional<Command>(c));
        }
        QCOMPARE(RemoteCommand::fromWord("raise"), std::optional<Command>());
        QCOMPARE(RemoteCommand::fromArgument("--raise"), std::optional<Command>());
    }
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication, since nothing here opens a window.
QTEST_GUILESS_MAIN(TestRemoteCommand)
#include "test_remote_command.moc"
