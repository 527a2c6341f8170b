// Installation and the Debian package: what a desktop user gets on disk.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "recorder/WatermarkFiles.h"

namespace {
// Code -1 stands for a process that never started, ran past its timeout or crashed; any other
// value is its real exit code, and out holds stdout and stderr together.
struct Result {
    int code = -1;
    QString out;
};

// Waits up to 30 s for the start and then timeoutMs (five minutes by default) for the end. On a
// timeout it kills the process and waits for it, so QProcess is not destroyed while the child
// still runs. Every failure comes back as code -1.
Result run(const QString &program, const QStringList &args, int timeoutMs = 300000) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Result r;
    if (!p.waitForStarted(30000))
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.out = QString::fromLocal8Bit(p.readAll());
    // A crash's exit code carries no meaning, so it is reported as -1 like a timeout.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Paths relative to the install prefix; the package check looks for the same paths under ./usr/.
const QString Program = QStringLiteral("bin/VrnVCapture");
const QString Font = QStringLiteral("share/vrnvcapture/font.otf");
const QString DesktopEntry = QStringLiteral("share/applications/vrnvcapture.desktop");
const QString Icon = QStringLiteral("share/icons/hicolor/256x256/apps/vrnvcapture.png");
} // namespace

class TestInstall : public QObject {
    Q_OBJECT

private slots:
    // VRN_BUILD_DIR must name a configured build folder, recognised by its CPackConfig.cmake; the
    // failure message prints the folder that was tried.
    void initTestCase() {
        buildDir = qEnvironmentVariable("VRN_BUILD_DIR");
        QVERIFY2(QFileInfo(buildDir + "/CPackConfig.cmake").exists(), qPrintable(buildDir));
        QVERIFY(tmp.isValid());
    }

    void installPutsEverythingWhereDesktopsLook() {
        const QString prefix = tmp.filePath("prefix");
        // Installs into a fresh prefix inside the temporary folder, so nothing outside the test is
        // touched.
        const Result install = run("cmake", {"--install", buildDir, "--prefix", prefix});
        QVERIFY2(install.code == 0, qPrintable(install.out));

        QVERIFY(QFileInfo(prefix + '/' + Program).isExecutable());
        // The size floor makes an empty or truncated font file fail, not only a missing one.
        QVERIFY2(QFileInfo(prefix + '/' + Font).size() > 100000,
                 "font.otf missing in the data folder");
        // Data files stay out of bin/, and the installed program finds its font.
        QVERIFY(!QFileInfo::exists(prefix + "/bin/font.otf"));
        // Given the folder of the installed program, WatermarkFiles::fontPath must resolve to the
        // font under share/.
        QCOMPARE(WatermarkFiles::fontPath(QFileInfo(prefix + '/' + Program).path()),
                 QFileInfo(prefix + '/' + Font).absoluteFilePath());
        const QImage icon(prefix + '/' + Icon);
        QCOMPARE(icon.size(), QSize(256, 256));

        const QString entry = prefix + '/' + DesktopEntry;
        // Validation runs only where desktop-file-validate is installed; its output must also be
        // free of the word "error", not just its exit code zero.
        if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
            const Result validate = run("desktop-file-validate", {entry});
            QVERIFY2(validate.code == 0 && !validate.out.contains("error"),
                     qPrintable(validate.out));
        }
        // The menu entry must start the installed program and show the installed icon.
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.setIniCodec("UTF-8");
        desktop.beginGroup("Desktop Entry");
        // Exec may carry arguments such as field codes, so only its first word is compared;
        // matching the bare file name means Exec names no absolute path.
        const QString exec = desktop.value("Exec").toString().split(' ').first();
        QCOMPARE(exec, QFileInfo(Program).fileName());
        // Icon holds a theme name without extension: "vrnvcapture" plus ".png" must give the
        // installed icon's file name.
        QCOMPARE(desktop.value("Icon").toString() + ".png", QFileInfo(Icon).fileName());
        // setIniCodec above makes the non-ASCII name read back as UTF-8 before this comparison.
        QCOMPARE(desktop.value("Name").toString(), QString::fromUtf8("wlo录屏软件"));
    }

    void debianPackageHoldsTheFilesAndNamesItsDependencies() {
        if (QStandardPaths::findExecutable("dpkg-deb").isEmpty() ||
            QStandardPaths::findExecutable("cpack").isEmpty())
            QSKIP("cpack and dpkg-deb are needed");
        const QString out = tmp.filePath("deb");
        const Result pack =
            run("cpack", {"-G", "DEB", "-B", out, "--config", buildDir + "/CPackConfig.cmake"});
        QVERIFY2(pack.code == 0, qPrintable(pack.out));
        // Exactly one .deb may come out of the build, so debs.first() is the package.
        const QStringList debs = QDir(out).entryList({"*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        const QString deb = out + '/' + debs.first();

        const Result listing = run("dpkg-deb", {"-c", deb});
        QCOMPARE(listing.code, 0);
        // The leading space and trailing newline match whole paths in the dpkg-deb -c listing,
        // e.g. " ./usr/bin/VrnVCapture\n", so a longer path with the same start does not count.
        for (const QString &file : {Program, Font, DesktopEntry, Icon})
            QVERIFY2(listing.out.contains(" ./usr/" + file + '\n'), qPrintable(file));

        const Result field = run("dpkg-deb", {"-f", deb, "Depends"});
        QCOMPARE(field.code, 0);
        // Alternatives are split apart here, so the next check also passes when a dependency is
        // only one side of an "a | b".
        const QStringList depends = packageNames(field.out);
        for (const char *name : {"ffmpeg", "libqt5core5a", "libqt5gui5", "libqt5widgets5"})
            QVERIFY2(depends.contains(name), name);
        // Every window speaks Chinese: one of Debian's free Chinese fonts comes along.
        QVERIFY2(field.out.contains("fonts-wqy-microhei | fonts-noto-cjk"), qPrintable(field.out));

        // Every library the program itself links comes from a package it depends on.
        const Result dump = run("objdump", {"-p", buildDir + "/VrnVCapture"});
        // run gives -1 when objdump cannot start, which skips the rest instead of failing.
        if (dump.code != 0)
            QSKIP("objdump is needed for the library check");
        const Result ldd = run("ldd", {buildDir + "/VrnVCapture"});
        QCOMPARE(ldd.code, 0);
        // Each NEEDED entry of objdump's dynamic section names one shared library the program
        // links directly.
        const QRegularExpression needed(QStringLiteral("NEEDED\\s+(\\S+)"));
        for (auto it = needed.globalMatch(dump.out); it.hasNext();) {
            const QString soname = it.next().captured(1);
            // Matches ldd's "soname => /resolved/path" line and captures the path.
            const QRegularExpression where("\\b" + QRegularExpression::escape(soname) +
                                           " => (\\S+)");
            QString path = where.match(ldd.out).captured(1);
            // The dynamic loader is listed by its path alone.
            if (path.isEmpty())
                path = QRegularExpression("(/\\S*" + QRegularExpression::escape(soname) + ") \\(")
                           .match(ldd.out)
                           .captured(1);
            QVERIFY2(!path.isEmpty(), qPrintable(soname));
            // dpkg -S may know a library only under its real path, not through a symlink, so the
            // canonical path is tried second.
            QString owner = ownerPackage(path);
            if (owner.isEmpty())
                owner = ownerPackage(QFileInfo(path).canonicalFilePath());
            QVERIFY2(!owner.isEmpty(), qPrintable(path));
            // The owning package must appear among the Depends names, alternatives included.
            QVERIFY2(depends.contains(owner), qPrintable(soname + " comes from " + owner));
        }
    }

private:
    // Splits a Depends value on commas and pipes and keeps each entry's first word, dropping
    // version limits: "ffmpeg, libqt5gui5 (>= 5.12), fonts-wqy-microhei | fonts-noto-cjk" gives
    // ffmpeg, libqt5gui5, fonts-wqy-microhei, fonts-noto-cjk.
    static QStringList packageNames(const QString &depends) {
        QStringList names;
        for (const QString &alternative : depends.split(QRegularExpression("[,|]")))
            names << alternative.trimmed().section(' ', 0, 0);
        return names;
    }
    // dpkg -S prints "package:arch: path"; everything before the first colon is the package name
    // without its architecture, matching how Depends names it. A non-zero exit means no owner and
    // returns an empty string.
    static QString ownerPackage(const QString &path) {
        const Result r = run("dpkg", {"-S", path}, 30000);
        if (r.code != 0)
            return {};
        return r.out.section(':', 0, 0).trimmed();
    }

    QString buildDir;
    // Holds the install prefix and the built package; QTemporaryDir removes it when the test
    // object goes.
    QTemporaryDir tmp;
};

QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
