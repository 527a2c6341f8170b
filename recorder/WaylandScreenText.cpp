/*
 * Turns each way the Wayland screen can fail or end into the message the user reads. forPortal
 * answers a portal status at the start, streamEnded answers a PipeWire end during recording, and
 * the other functions give fixed texts for a stream that will not connect, a first picture that
 * never came, a FIFO that could not be made and a screen that shrank. regionOffScreen builds its
 * text through EncoderErrorText, so both capture paths word that case the same way.
 */
#include "recorder/WaylandScreenText.h"

#include <QDir>

#include "recorder/EncoderErrorText.h"

QString WaylandScreenText::forPortal(ScreenCastStatus status) {
    switch (status) {
    case ScreenCastStatus::Ok:
    case ScreenCastStatus::Cancelled:
        return QString();
    case ScreenCastStatus::Refused:
        return QStringLiteral("屏幕共享请求已被拒绝，录像未开始。");
    case ScreenCastStatus::NoPortal:
        return QStringLiteral(
            "未找到桌面的屏幕录制服务（xdg-desktop-portal），无法录制Wayland下的屏幕。\n"
            "请安装xdg-desktop-portal及与桌面相符的后端（GNOME、KDE或wlr）后再试。");
    case ScreenCastStatus::NoPipeWire:
        return QStringLiteral("桌面没有提供PipeWire屏幕流，无法录制Wayland下的屏幕。\n"
                              "请确认PipeWire已运行后再试。");
    case ScreenCastStatus::TimedOut:
        return QStringLiteral("桌面的屏幕录制服务没有响应，录像未开始。");
    // Failed leaves the switch and shares the fallback text below with any status value the switch
    // does not name.
    case ScreenCastStatus::Failed:
        break;
    }
    return QStringLiteral("桌面的屏幕录制服务出错，录像未开始。");
}

QString WaylandScreenText::noStream() {
    return QStringLiteral("无法连接PipeWire的屏幕流，录像未开始。\n请确认PipeWire已运行后再试。");
}

QString WaylandScreenText::noPicture() {
    return QStringLiteral("桌面没有送来屏幕画面，录像未开始。");
}

QString WaylandScreenText::noPipe(const QString &path) {
    // The path is shown with the platform's own separators.
    return QStringLiteral("无法在文件夹中创建录像所需的管道文件：%1")
        .arg(QDir::toNativeSeparators(path));
}

QString WaylandScreenText::streamEnded(PipeWireFrames::End end) {
    switch (end) {
    case PipeWireFrames::End::StreamError:
        return QStringLiteral("屏幕画面传输出错，录像已停止。");
    case PipeWireFrames::End::ScreenShrank:
        return screenShrank();
    // StreamGone and OutputClosed share the generic text below; WaylandScreen returns on
    // OutputClosed before it ever asks for a text.
    case PipeWireFrames::End::StreamGone:
    case PipeWireFrames::End::OutputClosed:
        break;
    }
    return QStringLiteral("桌面已结束屏幕共享（屏幕锁定或显示器断开），录像已停止。");
}

QString WaylandScreenText::screenShrank() {
    return QStringLiteral("屏幕尺寸已改变，录制区域超出了屏幕范围，录像已停止。");
}

QString WaylandScreenText::regionOffScreen() {
    // As on X11, where the grab itself says so.
    EncoderErrorText::Diagnosis d;
    d.cause = EncoderErrorText::Cause::RegionOffScreen;
    return EncoderErrorText::sentence(d);
}
