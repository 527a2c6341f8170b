/*
 * Turns the program's arguments into a Request. Help, version and the registration argument are
 * answered without the running program. Arguments that RemoteCommand recognises become one command
 * for it, and everything else is collected as ignored. parse settles the mode by precedence only
 * after every argument is scanned, and the text functions build what is printed.
 */
#include "app/CommandLine.h"

#include "platform/AudioLoopback.h"
#include "platform/Elevation.h"

CommandLine::Request CommandLine::parse(const QStringList &args) {
    Request request;
    bool help = false, version = false, registration = false, conflict = false;
    std::optional<RemoteCommand::Command> command;
    for (const QString &arg : args) {
        const std::optional<RemoteCommand::Command> given = RemoteCommand::fromArgument(arg);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            help = true;
        else if (arg == QLatin1String("--version") || arg == QLatin1String("-v"))
            version = true;
        else if (arg == Elevation::registrationArgument())
            registration = true;
        else if (given) {
            // Two different commands make the request a conflict, and once set it stays set.
            // Repeating one does not, so "--start --start" stays Normal while "--start --stop"
            // becomes Conflict.
            conflict = conflict || (command && command != given);
            command = given;
        } else
            request.ignored << arg;
    }
    // A question on the terminal never changes anything on the system.
    if (help)
        request.mode = Help;
    else if (version)
        request.mode = Version;
    else if (registration)
        request.mode = Register; // it only registers: a command beside it means nothing
    else if (conflict)
        request.mode = Conflict;
    // Beside help, version or registration the command is reported as ignored, not carried out:
    // "--help --stop" gives Help with "--stop" in ignored. In Conflict mode it is neither carried
    // out nor ignored.
    if (command && request.mode != Normal && request.mode != Conflict)
        request.ignored << RemoteCommand::argument(*command);
    if (request.mode == Normal)
        request.command = command;
    return request;
}

QString CommandLine::helpText() {
    return QStringLiteral("用法：VrnVCapture [选项]\n"
                          "wlo录屏软件：把屏幕的一块区域连同声音录制成 MP4 或 FLV 文件。\n"
                          "\n"
                          "选项：\n"
                          "  -h, --help     显示本帮助并退出\n"
                          "  -v, --version  显示版本并退出\n"
                          "  %1              只注册系统声音录制源 %2，然后退出\n"
                          "\n"
                          "命令（交给正在运行的录屏程序，与快捷键的作用相同）：\n"
                          "  --start        开始：未选区域时打开区域选择，已选区域时开始录制\n"
                          "                 （没有正在运行的程序时先启动程序）\n"
                          "  --pause        暂停录制；已暂停时继续录制\n"
                          "  --stop         停止录制并保存\n"
                          "命令完成时退出码为 0；无法执行时说明原因，退出码为 1。\n"
                          "可在桌面的键盘设置中把这些命令设为自定义快捷键。\n")
        .arg(Elevation::registrationArgument(), AudioLoopback::deviceName());
}

QString CommandLine::versionText() {
    return QStringLiteral("wlo录屏软件 v3.2.7\n");
}

QString CommandLine::ignoredText(const QStringList &ignored) {
    if (ignored.isEmpty())
        return QString();
    // All ignored arguments share one line, joined by spaces: ["-x", "foo"] gives "-x foo".
    return QStringLiteral("VrnVCapture：忽略未知参数：%1\n").arg(ignored.join(QLatin1Char(' ')));
}
