#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/RemoteCommand.h"
#include "dialogs/FontFallback.h"
#include "platform/AudioLoopback.h"
#include "platform/Elevation.h"
#include "platform/HeapPolicy.h"
#include "platform/SingleInstance.h"

namespace {
// Shared with every other start of the program by the same user.
const char kInstanceKey[] = "VrnVCapture2";
// How long a command waits for the running program's reply: it answers at
// once unless one of its own bounded waits (an encoder stopping) holds it.
constexpr int kReplyWaitMs = 6000;

void print(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The exit code of a command the running program was asked to carry out,
// with its answer on stderr when it did not.
int commandResult(SingleInstance::Delivery delivery, const QString &reply) {
    if (delivery == SingleInstance::Delivery::NoInstance) {
        print(stderr, RemoteCommand::noInstanceText());
        return 1;
    }
    if (delivery == SingleInstance::Delivery::NoAnswer) {
        print(stderr, RemoteCommand::noAnswerText());
        return 1;
    }
    QString reason;
    if (RemoteCommand::readReply(reply, &reason))
        return 0;
    print(stderr, RemoteCommand::refusedText(reason));
    return 1;
}

// Hands a command to the running program; NoInstance when none runs.
SingleInstance::Delivery sendCommand(int argc, char *argv[], RemoteCommand::Command command,
                                     QString *reply) {
    // No display and no window: a command works from any terminal.
    QCoreApplication core(argc, argv);
    return SingleInstance::send(QString::fromLatin1(kInstanceKey), RemoteCommand::word(command),
                                reply, kReplyWaitMs);
}

// A later start's command, answered by the running program's window.
SingleInstance::Answer answerRequest(MainWindow *window, const QString &request) {
    const std::optional<RemoteCommand::Command> command = RemoteCommand::fromWord(request);
    if (!command)
        return {RemoteCommand::replyLine(
                    {RemoteCommand::Effect::Refused, RemoteCommand::unknownRequestReason()}),
                nullptr};
    const RemoteCommand::Verdict verdict = window->judgeCommand(*command);
    if (!verdict.carriedOut())
        return {RemoteCommand::replyLine(verdict), nullptr};
    const RemoteCommand::Command c = *command;
    return {RemoteCommand::replyLine(verdict), [window, c] { window->carryOutCommand(c); }};
}
} // namespace

int main(int argc, char *argv[]) {
    // Help, version and commands answer without a display: decided before Qt starts.
    QStringList raw;
    for (int i = 1; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    const CommandLine::Request early = CommandLine::parse(raw);
    if (early.mode == CommandLine::Help) {
        print(stdout, CommandLine::helpText());
        return 0;
    }
    if (early.mode == CommandLine::Version) {
        print(stdout, CommandLine::versionText());
        return 0;
    }
    if (early.mode == CommandLine::Conflict) {
        print(stderr, RemoteCommand::conflictText());
        return 1;
    }
    if (early.command) {
        QString reply;
        const SingleInstance::Delivery delivery = sendCommand(argc, argv, *early.command, &reply);
        // Only a start starts the program when none runs.
        if (delivery != SingleInstance::Delivery::NoInstance ||
            *early.command != RemoteCommand::Command::Start)
            return commandResult(delivery, reply);
    }

    // No window draws with OpenGL: Qt's GLX integration would still load the
    // GL driver (Mesa's software one brings LLVM, 40 MB). A value the user
    // set is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    HeapPolicy::returnLargeBlocks();

    QApplication app(argc, argv);
    // Qt's own options (-platform, -display ...) are gone from these.
    const CommandLine::Request request = CommandLine::parse(app.arguments().mid(1));
    print(stderr, CommandLine::ignoredText(request.ignored));

    // Registration mode: only make the system-sound source exist, then end.
    if (request.mode == CommandLine::Register && Elevation::mayRegister()) {
        AudioLoopback::registerAudioFilter(false);
        return 0;
    }

    SingleInstance instance(QString::fromLatin1(kInstanceKey));
    if (request.command) {
        // Another start may have become the instance since the command was sent.
        SingleInstance::Delivery delivery = SingleInstance::Delivery::NoAnswer;
        QString reply;
        if (!instance.claim(RemoteCommand::word(*request.command), &delivery, &reply, kReplyWaitMs))
            return commandResult(delivery, reply);
    } else if (!instance.claim()) {
        return 0; // the running instance has been asked to come to the front
    }

    // The windows ask for Windows font families; use an installed Chinese one.
    FontFallback::install();

    MainWindow *window = new MainWindow();
    QObject::connect(&instance, &SingleInstance::raiseRequested, window, &MainWindow::bringToFront);
    instance.setRequestHandler(
        [window](const QString &request) { return answerRequest(window, request); });
    window->show();
    if (request.command) {
        // Started by a command: once the window is up, it acts as it would
        // have in a running program.
        const RemoteCommand::Command command = *request.command;
        QTimer::singleShot(0, window, [window, command] {
            const RemoteCommand::Verdict verdict = window->judgeCommand(command);
            if (verdict.carriedOut())
                window->carryOutCommand(command);
            else
                print(stderr, RemoteCommand::refusedText(verdict.reason));
        });
    }
    const int result = app.exec();
    delete window;
    return result;
}
