/*
 * Reads the encoder's version from the output of its -version run and judges whether the recording
 * can use it. parse takes the word after "ffmpeg version" as printed, and reads major and minor
 * from a leading release number. tooOld is false whenever no number was read, so a build without a
 * release number is let run. tooOldText names that printed version and the program's path.
 */
#include "recorder/EncoderVersion.h"

#include <QDir>
#include <QRegularExpression>

#include "recorder/EncoderDialect.h"

EncoderVersion EncoderVersion::parse(const QString &versionOutput) {
    EncoderVersion version;
    static const QRegularExpression line(QStringLiteral("ffmpeg version (\\S+)"));
    const QRegularExpressionMatch found = line.match(versionOutput);
    if (!found.hasMatch())
        return version;
    version.text = found.captured(1);
    // Release builds print "5.1.9-0+deb12u1", "n4.4", "4.4.2-0ubuntu..."
    static const QRegularExpression release(QStringLiteral("^n?(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch number = release.match(version.text);
    if (number.hasMatch()) {
        version.known = true;
        version.major = number.captured(1).toInt();
        version.minor = number.captured(2).toInt();
    }
    return version;
}

QString EncoderVersion::command(const EncoderDialect &dialect) {
    return dialect.program() + QStringLiteral(" -hide_banner -version");
}

bool EncoderVersion::tooOld() const {
    // Example: 5.0 fails on its minor (0 < 1), 4.9 fails on its major, and 5.1 and 6.0 pass.
    return known && (major < MinimumMajor || (major == MinimumMajor && minor < MinimumMinor));
}

QString EncoderVersion::tooOldText(const EncoderVersion &version, const QString &program) {
    return QStringLiteral("录像程序 ffmpeg 的版本过旧：") + version.text + QStringLiteral("\n") +
           QDir::toNativeSeparators(program) +
           QStringLiteral("\n录像需要 ffmpeg 5.1 或更新的版本，请先升级 ffmpeg。");
}
