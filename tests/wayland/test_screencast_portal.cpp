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

#include "PrivateBus.h"
#include "StandInPortal.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "platform/ScreenCastPortal.h"

namespace {
// Returns the one result that start() reports through started(). Any other count of emissions
// yields a default-constructed result whose message names the count, so a missing or doubled
// signal shows up in the caller's checks rather than being hidden.
ScreenCastResult startAndWait(ScreenCastPortal &portal, const QString &token = QString()) {
    QSignalSpy spy(&portal, &ScreenCastPortal::started);
    portal.start(token);
    // start() may emit started() before it returns. Waiting then would block for a new emission
    // until the timeout, so the spy is checked first.
    if (spy.isEmpty())
        spy.wait(20000);
    if (spy.count() != 1) {
        ScreenCastResult none;
        none.message = QStringLiteral("started() came %1 times").arg(spy.count());
        return none;
    }
    // The outer first() is the first emission and the inner first() is its single argument, taken
    // out of the QVariant.
    return spy.first().first().value<ScreenCastResult>();
}

// Processes whose parent is this test.
QStringList childProcesses() {
    QStringList found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    // Any /proc entry whose stat has no ')' is skipped by the check below, so directories that are
    // not processes drop out.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The command name in parentheses can itself hold spaces or ')', so fields are counted
        // only after the last ')'.
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // After ") " come the state and then the parent pid. For "123 (sh) S 456 ..." the fields
        // are "S" and "456", so fields.at(1) is 456. A match is kept as the pid plus "pid (name)",
        // so a failed comparison names the process.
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
    // Needs the real portal of the headless desktop, whose screen is 640x480.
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
        // F_GETFD succeeds only on a descriptor that is open in this process.
        QVERIFY(fcntl(first.pipeWireFd, F_GETFD) >= 0);
        QVERIFY2(!first.restoreToken.isEmpty(), "no restore token: the user would be asked again");

        // The token brings the same screen back without a question, and a
        // new token for the time after.
        ScreenCastPortal again;
        // A second object reuses the first one's token while the first session is still active.
        const ScreenCastResult second = startAndWait(again, first.restoreToken);
        QVERIFY2(second.ok(), qPrintable(second.message));
        QCOMPARE(second.size, QSize(640, 480));
        QVERIFY(!second.restoreToken.isEmpty());

        // One session per object.
        const ScreenCastResult busy = startAndWait(portal);
        // A second start on an object that already holds a session fails and leaves that session
        // running.
        QCOMPARE(busy.status, ScreenCastStatus::Failed);
        QVERIFY(portal.isActive());

        // After close() the object is inactive and its result no longer carries a descriptor.
        portal.close();
        QVERIFY(!portal.isActive());
        QCOMPARE(portal.result().pipeWireFd, -1);
    }

    void noPortal_data() {
        // Each row gives the text the NoPortal message must contain, naming what was missing.
        QTest::addColumn<bool>("withBus");
        QTest::addColumn<QString>("named");
        QTest::newRow("a session bus without the portal")
            << true << "org.freedesktop.portal.Desktop";
        QTest::newRow("no session bus") << false << "no D-Bus session bus";
    }

    void noPortal() {
        QFETCH(bool, withBus);
        QFETCH(QString, named);
        PrivateBus bus;
        // A socket path under a directory that does not exist, so the connection cannot be made.
        // The bus object is started only for the row that has a bus.
        QString address = QStringLiteral("unix:path=/nonexistent/vrn-bus");
        if (withBus) {
            QVERIFY(bus.start());
            address = bus.address;
        }
        // Taken before the portal exists, to show that failing spawns no process of its own.
        const QStringList before = childProcesses();
        {
            // Scoped so the portal is destroyed before the process list is compared again.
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
    }

    // What the real portal cannot be made to do, from a stand-in: every way
    // a start can end short of a stream, and the session is closed after.
    void shortOfAStream_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("response");
        QTest::addColumn<ScreenCastStatus>("expected");
        QTest::addColumn<int>("sessionsClosed");
        // A dialog left up after the wait goes away with its request.
        QTest::addColumn<bool>("requestClosed");
        // CreateSession fails, so no session exists and none is closed. In this table a response
        // of 1 yields Refused and 2 yields Failed.
        QTest::newRow("failed creating the session")
            << "CreateSession" << 2 << ScreenCastStatus::Failed << 0 << false;
        QTest::newRow("declined while choosing")
            << "SelectSources" << 1 << ScreenCastStatus::Refused << 1 << false;
        QTest::newRow("declined at the start")
            << "Start" << 1 << ScreenCastStatus::Refused << 1 << false;
        QTest::newRow("failed at the start")
            << "Start" << 2 << ScreenCastStatus::Failed << 1 << false;
        QTest::newRow("no answer to the choice")
            << "Start" << StandInPortal::Silent << ScreenCastStatus::TimedOut << 1 << true;
        // No method is altered here, yet the result is NoPipeWire. desktopEndsTheSession sets
        // OpenPipeWireRemote to 0 to get a stream instead.
        QTest::newRow("no PipeWire connection")
            << "" << 0 << ScreenCastStatus::NoPipeWire << 1 << false;
        QTest::newRow("no answer to OpenPipeWireRemote")
            << "OpenPipeWireRemote" << StandInPortal::Silent << ScreenCastStatus::TimedOut << 1
            << false;
    }

    void shortOfAStream() {
        QFETCH(QString, method);
        QFETCH(int, response);
        QFETCH(ScreenCastStatus, expected);
        QFETCH(int, sessionsClosed);
        QFETCH(bool, requestClosed);
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal standIn(bus.address);
        QVERIFY(standIn.isServing());
        standIn.setResponse(method, response);
        ScreenCastPortal portal(bus.address);
        // Short timeouts make the Silent rows end in about 300 ms instead of the defaults.
        portal.setChoiceTimeout(300);
        portal.setStepTimeout(300);
        const ScreenCastResult result = startAndWait(portal);
        QCOMPARE(result.status, expected);
        QVERIFY(!result.message.isEmpty());
        QCOMPARE(result.pipeWireFd, -1);
        QVERIFY(!portal.isActive());
        QVERIFY(!portal.isStarting());
        QVERIFY2(waitFor([&] { return standIn.closedSessions.size() >= sessionsClosed; }, 5000),
                 "the session was left open");
        QCOMPARE(standIn.closedSessions.size(), sessionsClosed);
        QCOMPARE(!standIn.closedRequests.isEmpty(), requestClosed);
    }

    // One monitor, the pointer drawn in, kept until revoked, with the token given.
    void asksForOneMonitorKept() {
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal standIn(bus.address);
        QVERIFY(standIn.isServing());
        ScreenCastPortal portal(bus.address);
        startAndWait(portal, QStringLiteral("given-token"));
        QCOMPARE(standIn.calls,
                 (QStringList{"CreateSession", "SelectSources", "Start", "OpenPipeWireRemote"}));
        const QVariantMap options = standIn.selectOptions;
        QCOMPARE(options.value(QStringLiteral("types")).toUInt(), 1u);
        QCOMPARE(options.value(QStringLiteral("multiple")).toBool(), false);
        QCOMPARE(options.value(QStringLiteral("cursor_mode")).toUInt(), 2u);
        QCOMPARE(options.value(QStringLiteral("persist_mode")).toUInt(), 2u);
        QCOMPARE(options.value(QStringLiteral("restore_token")).toString(),
                 QStringLiteral("given-token"));
    }

    // The desktop ends the session it handed out (the user stops sharing):
    // reported once, the descriptor closed, and nothing asked of a session
    // that is gone.
    void desktopEndsTheSession() {
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal standIn(bus.address);
        QVERIFY(standIn.isServing());
        standIn.setResponse(QStringLiteral("OpenPipeWireRemote"), 0);
        ScreenCastPortal portal(bus.address);
        const ScreenCastResult result = startAndWait(portal);
        QVERIFY2(result.ok(), qPrintable(result.message));
        QCOMPARE(result.nodeId, 42u);
        QCOMPARE(result.restoreToken, QStringLiteral("stand-in-token"));
        QVERIFY(fcntl(result.pipeWireFd, F_GETFD) >= 0);
        QSignalSpy closed(&portal, &ScreenCastPortal::sessionClosed);
        standIn.closeSession();
        QVERIFY(closed.wait(5000));
        QVERIFY(!portal.isActive());
        QCOMPARE(portal.result().pipeWireFd, -1);
        // close() on a session the desktop already ended must neither emit again nor send a Close,
        // which the empty closedSessions confirms.
        portal.close();
        // Gives any late signal or bus call time to arrive before counting.
        QTest::qWait(100);
        QCOMPARE(closed.count(), 1);
        QVERIFY(standIn.closedSessions.isEmpty());
    }

    // The program withdraws while the desktop asks: the question goes away
    // with its request, the session is closed, and the end comes once.
    void withdrawnWhileAsking() {
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal standIn(bus.address);
        QVERIFY(standIn.isServing());
        // A silent Start keeps the portal in its starting state until close().
        standIn.setResponse(QStringLiteral("Start"), StandInPortal::Silent);
        ScreenCastPortal portal(bus.address);
        QSignalSpy started(&portal, &ScreenCastPortal::started);
        portal.start();
        // Waiting for the Start call ensures the withdrawal happens while the portal is waiting on
        // the dialog.
        QVERIFY(waitFor([&] { return standIn.calls.contains(QStringLiteral("Start")); }, 5000));
        QVERIFY(portal.isStarting());
        portal.close();
        // Checked without waiting, so close() must emit the Cancelled result itself before
        // returning.
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().first().value<ScreenCastResult>().status,
                 ScreenCastStatus::Cancelled);
        QVERIFY(waitFor(
            [&] {
                return standIn.closedRequests.size() == 1 && standIn.closedSessions.size() == 1;
            },
            5000));
        // Gives a second started() emission time to appear.
        QTest::qWait(100);
        QCOMPARE(started.count(), 1);
    }
};

// Creates a QCoreApplication without a GUI. Its event loop runs during the spies' waits, so bus
// replies are delivered.
QTEST_GUILESS_MAIN(TestScreenCastPortal)
#include "test_screencast_portal.moc"
