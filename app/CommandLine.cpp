#include "app/CommandLine.h"

#include "platform/AudioLoopback.h"
#include "platform/Elevation.h"

CommandLine::Request CommandLine::parse(const QStringList &args) {
    Request request;
    bool help = false, version = false, registration = false;
    for (const QString &arg : args) {
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            help = true;
        else if (arg == QLatin1String("--version") || arg == QLatin1String("-v"))
            version = true;
        else if (arg == Elevation::registrationArgument())
            registration = true;
        else
            request.ignored << arg;
    }
    // A question on the terminal never changes anything on the system.
    if (help)
        request.mode = Help;
    else if (version)
        request.mode = Version;
    else if (registration)
        request.mode = Register;
    return request;
}

QString CommandLine::helpText() {
    return QStringLiteral("用法：VrnVCapture [选项]\n"
                          "wlo录屏软件：把屏幕的一块区域连同声音录制成 MP4 或 FLV 文件。\n"
                          "\n"
                          "选项：\n"
                          "  -h, --help     显示本帮助并退出\n"
                          "  -v, --version  显示版本并退出\n"
                          "  %1              只注册系统声音录制源 %2，然后退出\n")
        .arg(Elevation::registrationArgument(), AudioLoopback::deviceName());
}

QString CommandLine::versionText() {
    return QStringLiteral("wlo录屏软件 v3.2.7\n");
}

QString CommandLine::ignoredText(const QStringList &ignored) {
    if (ignored.isEmpty())
        return QString();
    return QStringLiteral("VrnVCapture：忽略未知参数：%1\n").arg(ignored.join(QLatin1Char(' ')));
}
