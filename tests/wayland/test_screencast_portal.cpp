// The desktop's screen-cast portal as the headless Wayland desktop of
// tests/env/waylandenv.sh serves it: a stream handed out and kept with its
// token, and the clear answer when there is no portal to ask.
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/ScreenCastPortal.h"

namespace {
ScreenCastResult startAndWait(ScreenCastPortal &portal, const QString &token = QString()) {
    QSignalSpy spy(&portal, &ScreenCastPortal::started);
    portal.start(token);
    if (spy.isEmpty())
        spy.wait(20000);
    if (spy.count() != 1) {
        ScreenCastResult none;
        none.message = QStringLiteral("started() came %1 times").arg(spy.count());
        return none;
    }
    return spy.first().first().value<ScreenCastResult>();
}

// Processes whose parent is this test.
QStringList childProcesses() {
    QStringList found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && QString::fromLatin1(fields.at(1)) == self)
            found << pid + QLatin1Char(' ') + QString::fromLatin1(stat.left(close + 1));
    }
    return found;
}
} // namespace

class TestScreenCastPortal : public QObject {
    Q_OBJECT

private slots:
    void handsOutTheScreen() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                 "run inside tests/env/waylandenv.sh");
        ScreenCastPortal portal;
        const ScreenCastResult first = startAndWait(portal);
        QVERIFY2(first.ok(), qPrintable(first.message));
        QVERIFY(portal.isActive());
        QVERIFY(first.nodeId > 0);
        QCOMPARE(first.size, QSize(640, 480));
        QVERIFY(first.pipeWireFd >= 0);
        QVERIFY(fcntl(first.pipeWireFd, F_GETFD) >= 0);
        QVERIFY2(!first.restoreToken.isEmpty(), "no restore token: the user would be asked again");

        // The token brings the same screen back without a question, and a
        // new token for the time after.
        ScreenCastPortal again;
        const ScreenCastResult second = startAndWait(again, first.restoreToken);
        QVERIFY2(second.ok(), qPrintable(second.message));
        QCOMPARE(second.size, QSize(640, 480));
        QVERIFY(!second.restoreToken.isEmpty());

        // One session per object.
        const ScreenCastResult busy = startAndWait(portal);
        QCOMPARE(busy.status, ScreenCastStatus::Failed);
        QVERIFY(portal.isActive());

        portal.close();
        QVERIFY(!portal.isActive());
        QCOMPARE(portal.result().pipeWireFd, -1);
    }

    void noPortal_data() {
        QTest::addColumn<bool>("withBus");
        QTest::addColumn<QString>("named");
        QTest::newRow("a session bus without the portal")
            << true << "org.freedesktop.portal.Desktop";
        QTest::newRow("no session bus") << false << "no D-Bus session bus";
    }

    void noPortal() {
        QFETCH(bool, withBus);
        QFETCH(QString, named);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess bus;
        QString address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none"));
        if (withBus) {
            // A bus of its own that can start nothing: no service folders.
            const QString config = dir.filePath(QStringLiteral("bus.conf"));
            QVERIFY(TestSupport::writeFile(
                config, QStringLiteral("<busconfig><type>session</type>"
                                       "<listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                       "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                                       "</busconfig>")
                            .arg(dir.filePath(QStringLiteral("bus")))
                            .toUtf8()));
            bus.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
            QVERIFY(bus.waitForStarted());
            QVERIFY(bus.waitForReadyRead(10000));
            address = QString::fromUtf8(bus.readLine()).trimmed();
            QVERIFY(!address.isEmpty());
        }
        const QStringList before = childProcesses();
        {
            ScreenCastPortal portal(address);
            const ScreenCastResult result = startAndWait(portal);
            QCOMPARE(result.status, ScreenCastStatus::NoPortal);
            QVERIFY2(result.message.contains(named), qPrintable(result.message));
            QVERIFY(!portal.isActive());
            QVERIFY(!portal.isStarting());
            QCOMPARE(result.pipeWireFd, -1);
        }
        // Nothing was started on the way.
        QCOMPARE(childProcesses(), before);
        if (withBus) {
            bus.terminate();
            QVERIFY(bus.waitForFinished(5000));
        }
    }
};

QTEST_GUILESS_MAIN(TestScreenCastPortal)
#include "test_screencast_portal.moc"
