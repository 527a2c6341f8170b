#include "recorder/EncoderErrorText.h"

#include "recorder/RecordingOutput.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>

namespace {
constexpr int UnknownLines = 3; // lines shown under a cause not recognised

bool startsWithAny(const QString &line, std::initializer_list<const char *> prefixes) {
    for (const char *p : prefixes)
        if (line.startsWith(QLatin1String(p)))
            return true;
    return false;
}

// How the sound input reports a device or sound server it cannot use.
bool isSoundInputError(const QString &error) {
    static const QStringList errors = {
        QStringLiteral("Input/output error"),   QStringLiteral("No such process"),
        QStringLiteral("Connection refused"),   QStringLiteral("No such entity"),
        QStringLiteral("No such device"),       QStringLiteral("Device or resource busy"),
        QStringLiteral("Connection terminated")};
    return errors.contains(error);
}

// "name: error" as the encoder prints a file or device it cannot open.
bool splitNamed(const QString &line, QString &name, QString &error) {
    const int colon = line.lastIndexOf(QLatin1String(": "));
    if (colon <= 0)
        return false;
    name = line.left(colon);
    error = line.mid(colon + 2).trimmed();
    return true;
}

// A display as the screen grab names it: ":0", ":1+100,200".
bool isDisplayName(const QString &name) {
    return name.size() >= 2 && name.at(0) == QLatin1Char(':') && name.at(1).isDigit();
}

// The folder that refused the segment: its own segment folder when only that
// one cannot be written (made read-only or locked on its own), else the user's.
QString refusingFolder(const QString &segmentPath) {
    QString user = EncoderErrorText::userFolder(segmentPath);
    const QFileInfo segmentFolder(QFileInfo(segmentPath).absolutePath());
    if (segmentFolder.isDir() && !segmentFolder.isWritable() && QFileInfo(user).isWritable())
        return QDir::toNativeSeparators(segmentFolder.absoluteFilePath());
    return user;
}
} // namespace

QString EncoderErrorText::fromOutput(const QString &output) {
    const int banner = output.indexOf(QLatin1String("libpostproc"));
    if (banner > 0) {
        const int lineEnd = output.indexOf(QLatin1Char('\n'), banner);
        if (lineEnd >= 0)
            return output.mid(lineEnd + 1);
    }
    return output;
}

QStringList EncoderErrorText::meaningfulLines(const QString &text) {
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    QStringList lines;
    bool summaryPassed = false; // after "video:..kB audio:..kB": the closing statistics
    for (QString line : fromOutput(text).split(lineBreak, Qt::SkipEmptyParts)) {
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
        if (line.isEmpty() || line.front().isSpace())
            continue; // stream listings and metadata are indented
        if (line.startsWith(QLatin1String("Press [q] to stop"))) {
            lines.clear(); // all before it is the set-up of a run that worked
            continue;
        }
        if (startsWithAny(line, {"frame=", "size=", "Input #", "Output #", "Stream mapping:",
                                 "Guessed Channel Layout", "Conversion failed!"}))
            continue;
        if (line.startsWith(QLatin1String("video:"))) {
            summaryPassed = true;
            continue;
        }
        if (summaryPassed && line.startsWith(QLatin1Char('[')))
            continue; // the codecs' statistics
        if (line.contains(QLatin1String("] using cpu capabilities:")) ||
            line.contains(QLatin1String("] profile ")) ||
            line.contains(QLatin1String("] 264 - core ")))
            continue; // the video encoder introducing itself
        lines << line;
    }
    return lines;
}

QString EncoderErrorText::userFolder(const QString &segmentPath) {
    const QFileInfo segment(segmentPath);
    QString folder = segment.absolutePath();
    if (QFileInfo(folder).fileName() == RecordingOutput::tempFolderName())
        folder = QFileInfo(folder).absolutePath();
    return QDir::toNativeSeparators(folder);
}

EncoderErrorText::Diagnosis EncoderErrorText::diagnose(const QString &tail,
                                                       const QString &segmentPath, bool crashed) {
    Diagnosis d;
    const QStringList lines = meaningfulLines(tail);
    const QString fileName = QFileInfo(segmentPath).fileName();
    auto found = [&d](Cause cause, const QString &line, const QString &subject = QString()) {
        d.cause = cause;
        d.lines = QStringList{line};
        d.subject = subject;
        return d;
    };
    // The last line that names a cause is the one the encoder ended on; a
    // warning of an input met after other lines ("[x11grab @ ...] Stream #0:
    // not enough frames") is no cause of the end.
    bool passedOther = false;
    for (int i = lines.size() - 1; i >= 0; --i) {
        const QString &line = lines.at(i);
        if (line.contains(QLatin1String("No space left on device")))
            return found(Cause::DiskFull, line, userFolder(segmentPath));
        if (line.contains(QLatin1String("Disk quota exceeded")))
            return found(Cause::QuotaExceeded, line, userFolder(segmentPath));
        if (line.contains(QLatin1String("File too large")))
            return found(Cause::FileTooLarge, line, userFolder(segmentPath));
        if (line.startsWith(QLatin1String("Exiting normally, received signal")))
            return found(Cause::Killed, line);
        if (line.startsWith(QLatin1String("Unrecognized option '")))
            return found(Cause::EncoderTooOld, line);
        QString name, error;
        const bool named = splitNamed(line, name, error);
        const bool output = named && !segmentPath.isEmpty() &&
                            (name == segmentPath || name.endsWith(QLatin1Char('/') + fileName) ||
                             name.contains(QLatin1Char('\'') + segmentPath));
        if (output) {
            const QString user = userFolder(segmentPath);
            if (error == QLatin1String("Read-only file system") ||
                error == QLatin1String("Permission denied") ||
                error == QLatin1String("Operation not permitted") ||
                error == QLatin1String("Not a directory")) {
                const QString refusing = refusingFolder(segmentPath);
                return found(refusing == user ? Cause::FolderNotWritable
                                              : Cause::SegmentFolderNotWritable,
                             line, refusing);
            }
            if (error == QLatin1String("No such file or directory")) {
                // The segment folder is made before the encoder starts: when
                // it is missing the folder above it could not take it.
                const QString segmentFolder = QFileInfo(segmentPath).absolutePath();
                if (QFileInfo(segmentFolder).isDir() || QFileInfo(user).isDir())
                    return found(Cause::FolderNotWritable, line, user);
                return found(Cause::FolderGone, line, user);
            }
            // Its own file failed for a reason not known here: this line,
            // not anything printed before it, is what the user needs to read.
            return found(Cause::Unknown, line);
        }
        // An input names itself in the line before as well ("[x11grab @ ..."):
        // that one says what went wrong, this one with which device.
        auto withTagged = [&](const char *tag) {
            const QString before = lines.value(i - 1);
            return before.startsWith(QLatin1String(tag)) && !line.startsWith(QLatin1String(tag))
                       ? QStringList{before, line}
                       : QStringList{line};
        };
        const bool grabTagged = line.startsWith(QLatin1String("[x11grab @"));
        if ((grabTagged && !passedOther) || (named && isDisplayName(name))) {
            found(Cause::Screen, line);
            d.lines = withTagged("[x11grab @");
            if (d.lines.first().contains(QLatin1String("outside the screen size")))
                d.cause = Cause::RegionOffScreen;
            return d;
        }
        const bool soundTagged = line.startsWith(QLatin1String("[pulse @"));
        if ((soundTagged && !passedOther) || (named && isSoundInputError(error))) {
            found(Cause::SoundDevice, line, soundTagged ? QString() : name);
            d.lines = withTagged("[pulse @");
            return d;
        }
        passedOther = true;
    }
    // A killed encoder said nothing about it: its last lines are no cause.
    d.cause = crashed ? Cause::Killed : Cause::Unknown;
    if (!crashed)
        d.lines = lines.mid(std::max(0, int(lines.size()) - UnknownLines));
    return d;
}

QString EncoderErrorText::sentence(const Diagnosis &d) {
    switch (d.cause) {
    case Cause::Killed:
        return QStringLiteral("录像程序被意外终止。");
    case Cause::FolderGone:
        return QStringLiteral("输出文件夹已不存在：%1").arg(d.subject);
    case Cause::FolderNotWritable:
        return QStringLiteral("输出文件夹无法写入：%1").arg(d.subject);
    case Cause::SegmentFolderNotWritable:
        return QStringLiteral("录像片段文件夹无法写入：%1").arg(d.subject);
    case Cause::DiskFull:
        return QStringLiteral("磁盘空间已满，录像已停止。");
    case Cause::QuotaExceeded:
        return QStringLiteral("磁盘配额已用完，录像已停止。");
    case Cause::FileTooLarge:
        return QStringLiteral("录像文件已达到该磁盘允许的最大文件大小，录像已停止。");
    case Cause::EncoderTooOld:
        return QStringLiteral("录像程序 ffmpeg 的版本过旧，不支持录像所需的选项，请升级到 5.1 "
                              "或更新的版本。");
    case Cause::SoundDevice:
        return d.subject.isEmpty() ? QStringLiteral("声音设备无法使用。")
                                   : QStringLiteral("声音设备无法使用：%1").arg(d.subject);
    case Cause::Screen:
        return QStringLiteral("无法录制屏幕画面。");
    case Cause::RegionOffScreen:
        return QStringLiteral("录制区域超出了屏幕范围，请重新选择区域。");
    case Cause::Unknown:
        break;
    }
    return QStringLiteral("录像程序意外结束。");
}

QString EncoderErrorText::unexpectedEnd(const QString &tail, const QString &segmentPath,
                                        bool crashed) {
    const Diagnosis d = diagnose(tail, segmentPath, crashed);
    QStringList message{sentence(d)};
    // The folder, disk and signal sentences say it all; elsewhere the
    // encoder's own lines name what failed (and keep a device's name).
    if (d.cause == Cause::SoundDevice || d.cause == Cause::Screen ||
        d.cause == Cause::RegionOffScreen || d.cause == Cause::EncoderTooOld ||
        d.cause == Cause::Unknown)
        message << d.lines;
    return message.join(QLatin1Char('\n'));
}

EncoderErrorText::ProgramCheck EncoderErrorText::checkProgram(const QString &programPart) {
    const QStringList parts = QProcess::splitCommand(programPart);
    const QString program = parts.isEmpty() ? QString() : parts.first();
    const bool present = QFileInfo(program).isAbsolute()
                             ? QFileInfo(program).isFile() && QFileInfo(program).isExecutable()
                             : !QStandardPaths::findExecutable(program).isEmpty();
    ProgramCheck check;
    check.present = present;
    if (!present)
        check.problem = QStringLiteral("未找到录像程序 ffmpeg，请先安装 ffmpeg。");
    return check;
}

QString EncoderErrorText::soundStoppedText() {
    return QStringLiteral("声音设备已断开，录像已停止。");
}

QString EncoderErrorText::folderGoneText(const QString &segmentPath) {
    // Name the folder that went: the user's own, or only the segment folder in it.
    const QString user = userFolder(segmentPath);
    const QString gone = QFileInfo(user).isDir()
                             ? QDir::toNativeSeparators(QFileInfo(segmentPath).absolutePath())
                             : user;
    return QStringLiteral("文件夹已被删除：%1\n录像已停止，其中已录制的内容随之丢失。").arg(gone);
}

bool EncoderErrorText::screenInputFailed(const QString &tail) {
    // The input's read error is "<display>: <error>"; warnings of the grab
    // ("[x11grab @ ...] Continuing without shared memory.") are no failure.
    for (const QString &line : meaningfulLines(tail)) {
        QString name, error;
        if (splitNamed(line, name, error) && isDisplayName(name))
            return true;
    }
    return false;
}

QString EncoderErrorText::screenLostText() {
    // Like a lost sound device: the cause in a sentence, so that where the
    // recording was saved shows under it without scrolling.
    return QStringLiteral("屏幕画面已中断，录像已停止。");
}
