// System-wide keys from the desktop's global-shortcuts portal: what is asked
// for, what the desktop's answer makes of it, the keys it reports, and the
// session closed whenever the keys are given up. The desktop of
// tests/env/waylandenv.sh has no backend for this portal; a stand-in on a
// private bus answers the rest.
#include <QSignalSpy>
#include <QtTest>

#include "PrivateBus.h"
#include "StandInPortal.h"
#include "WaitFor.h"
#include "platform/GlobalShortcutsPortal.h"

namespace {
QList<GlobalShortcut> recorderKeys(const QString &start = QStringLiteral("F6")) {
    return {{QStringLiteral("start"), QStringLiteral("开始录制"), start},
            {QStringLiteral("stop"), QStringLiteral("结束录制"), QStringLiteral("F7")},
            {QStringLiteral("pause"), QStringLiteral("暂停/继续录制"), QStringLiteral("F8")}};
}

GlobalShortcutsResult bindAndWait(GlobalShortcutsPortal &portal,
                                  const QList<GlobalShortcut> &keys = recorderKeys()) {
    QSignalSpy spy(&portal, &GlobalShortcutsPortal::bound);
    portal.bind(keys);
    if (spy.isEmpty())
        spy.wait(20000);
    if (spy.count() != 1) {
        GlobalShortcutsResult none;
        none.message = QStringLiteral("bound() came %1 times").arg(spy.count());
        return none;
    }
    return spy.first().first().value<GlobalShortcutsResult>();
}

// The ids activated() reported while the event loop ran for a moment.
QStringList activatedWithin(QSignalSpy &spy, int ms) {
    QTest::qWait(ms);
    QStringList ids;
    for (const QList<QVariant> &args : qAsConst(spy))
        ids << args.first().toString();
    return ids;
}
} // namespace

class TestGlobalShortcutsPortal : public QObject {
    Q_OBJECT

private slots:
    void bindsTheKeysAndReportsThem() {
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal standIn(bus.address);
        QVERIFY(standIn.isServing());
        // The user chose another key for stop in the desktop's dialog.
        standIn.assignedTriggers.insert(QStringLiteral("stop"), QStringLiteral("Ctrl+F7"));
        GlobalShortcutsPortal portal(bus.address);
        const GlobalShortcutsResult result = bindAndWait(portal);
        QVERIFY2(result.ok(), qPrintable(result.message));
        QVERIFY(portal.isBound());
        QCOMPARE(standIn.calls, QStringList({"CreateSession", "BindShortcuts"}));

        // Each key asked for with what it does and the key the user set.
        QCOMPARE(standIn.bindings.size(), 1);
        const QVariantMap asked = standIn.bindings.first();
        QCOMPARE(asked.keys(), QStringList({"pause", "start", "stop"}));
        const QVariantMap start = asked.value(QStringLiteral("start")).toMap();
        QCOMPARE(start.value(QStringLiteral("description")).toString(), QStringLiteral("开始录制"));
        QCOMPARE(start.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("F6"));
        QCOMPARE(asked.value(QStringLiteral("pause"))
                     .toMap()
                     .value(QStringLiteral("preferred_trigger"))
                     .toString(),
                 QStringLiteral("F8"));

        // What the desktop bound, as it describes the keys.
        const QMap<QString, QString> triggers{{QStringLiteral("start"), QStringLiteral("F6")},
                                              {QStringLiteral("stop"), QStringLiteral("Ctrl+F7")},
                                              {QStringLiteral("pause"), QStringLiteral("F8")}};
        QCOMPARE(result.triggers, triggers);

        QSignalSpy activated(&portal, &GlobalShortcutsPortal::activated);
        standIn.activate(QStringLiteral("pause"));
        standIn.activate(QStringLiteral("start"));
        // An id never bound is no key of this program.
        standIn.activate(QStringLiteral("record"));
        QVERIFY(activated.wait(5000));
        QCOMPARE(activatedWithin(activated, 300), QStringList({"pause", "start"}));

        // The user gives stop another key in the desktop's settings; a key
        // the desktop names but never bound stays unbound.
        QSignalSpy changed(&portal, &GlobalShortcutsPortal::triggersChanged);
        standIn.changeTriggers({{QStringLiteral("stop"), QStringLiteral("Ctrl+Alt+S")},
                                {QStringLiteral("record"), QStringLiteral("F12")}});
        QVERIFY(changed.wait(5000));
        QMap<QString, QString> now = triggers;
        now.insert(QStringLiteral("stop"), QStringLiteral("Ctrl+Alt+S"));
        QCOMPARE(portal.result().triggers, now);
        using Triggers = QMap<QString, QString>;
        QCOMPARE(changed.first().first().value<Triggers>(), now);

        // Closing gives the keys back: the session goes, no key arrives.
        portal.close();
        QVERIFY(!portal.isBound());
        QVERIFY(waitFor([&] { return standIn.closedSessions.size() == 1; }, 5000));
        activated.clear();
        standIn.activate(QStringLiteral("start"));
        QCOMPARE(activatedWithin(activated, 300), QStringList());
    }

    // Every way a binding ends without keys; the session (if one was
    // made) is closed after, and no key is reported.
    void shortOfTheKeys_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("response");
        QTest::addColumn<QStringList>("unbound");
        QTest::addColumn<GlobalShortcutsStatus>("expected");
        QTest::addColumn<bool>("requestClosed");
        const QStringList none;
        QTest::newRow("failed creating the session")
            << "CreateSession" << 2 << none << GlobalShortcutsStatus::Failed << false;
        QTest::newRow("declined in the desktop's dialog")
            << "BindShortcuts" << 1 << none << GlobalShortcutsStatus::Refused << false;
        QTest::newRow("failed binding")
            << "BindShortcuts" << 2 << none << GlobalShortcutsStatus::Failed << false;
        QTest::newRow("bound none of the keys")
            << "BindShortcuts" << 0 << QStringList({"start", "stop", "pause"})
            << GlobalShortcutsStatus::Refused << false;
        // The dialog left up goes with its request.
        QTest::newRow("no answer to the binding")
            << "BindShortcuts" << StandInPortal::Silent << none << GlobalShortcutsStatus::TimedOut
            << true;
    }

    void shortOfTheKeys() {
        QFETCH(QString, method);
        QFETCH(int, response);
        QFETCH(QStringList, unbound);
        QFETCH(GlobalShortcutsStatus, expected);
        QFETCH(bool, requestClosed);
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal standIn(bus.address);
        QVERIFY(standIn.isServing());
        standIn.setResponse(method, response);
        standIn.unboundIds = unbound;
        GlobalShortcutsPortal portal(bus.address);
        portal.setStepTimeout(300);
        portal.setChoiceTimeout(300);
        const GlobalShortcutsResult result = bindAndWait(portal);
        QCOMPARE(result.status, expected);
        QVERIFY(!result.message.isEmpty());
        QVERIFY(result.triggers.isEmpty());
        QVERIFY(!portal.isBound());
        QVERIFY(!portal.isBinding());
        QVERIFY(waitFor([&] { return standIn.closedSessions.size() == 1; }, 5000));
        QCOMPARE(!standIn.closedRequests.isEmpty(), requestClosed);
        QSignalSpy activated(&portal, &GlobalShortcutsPortal::activated);
        standIn.activate(QStringLiteral("start"));
        QCOMPARE(activatedWithin(activated, 300), QStringList());
    }

    void noPortal_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("named");
        // The Wayland desktop's own portal: ScreenCast, but no backend for keys.
        QTest::newRow("the desktop's portal") << "session"
                                              << "org.freedesktop.portal.GlobalShortcuts";
        QTest::newRow("a portal without the interface") << "stand-in"
                                                        << "org.freedesktop.portal.GlobalShortcuts";
        QTest::newRow("no session bus") << "nowhere"
                                        << "no D-Bus session bus";
    }

    void noPortal() {
        QFETCH(QString, where);
        QFETCH(QString, named);
        PrivateBus bus;
        QScopedPointer<StandInPortal> standIn;
        QScopedPointer<GlobalShortcutsPortal> portal;
        if (where == QLatin1String("session")) {
            QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                     "run inside tests/env/waylandenv.sh");
            portal.reset(new GlobalShortcutsPortal);
        } else if (where == QLatin1String("stand-in")) {
            QVERIFY(bus.start());
            standIn.reset(new StandInPortal(bus.address));
            standIn->setGlobalShortcuts(false);
            portal.reset(new GlobalShortcutsPortal(bus.address));
        } else {
            portal.reset(
                new GlobalShortcutsPortal(QStringLiteral("unix:path=/nonexistent/vrn-bus")));
        }
        const GlobalShortcutsResult result = bindAndWait(*portal);
        QCOMPARE(result.status, GlobalShortcutsStatus::NoPortal);
        QVERIFY2(result.message.contains(named), qPrintable(result.message));
        QVERIFY(!portal->isBound());
        if (standIn)
            QCOMPARE(standIn->calls, QStringList());
    }

    // Other keys: the bound session is closed and a new one binds them.
    // A binding still waiting for the user is withdrawn (its dialog closed)
    // and reports nothing; only the last one answers.
    void bindingAgain() {
        PrivateBus bus;
        QVERIFY(bus.start());
        StandInPortal standIn(bus.address);
        QVERIFY(standIn.isServing());
        GlobalShortcutsPortal portal(bus.address);
        QVERIFY(bindAndWait(portal).ok());

        const GlobalShortcutsResult second =
            bindAndWait(portal, recorderKeys(QStringLiteral("F9")));
        QVERIFY2(second.ok(), qPrintable(second.message));
        QCOMPARE(standIn.bindings.size(), 2);
        QCOMPARE(standIn.bindings.last()
                     .value(QStringLiteral("start"))
                     .toMap()
                     .value(QStringLiteral("preferred_trigger"))
                     .toString(),
                 QStringLiteral("F9"));
        QCOMPARE(second.triggers.value(QStringLiteral("start")), QStringLiteral("F9"));
        QVERIFY(waitFor([&] { return standIn.closedSessions.size() == 1; }, 5000));

        // The user has not answered yet when the keys change again.
        standIn.setResponse(QStringLiteral("BindShortcuts"), StandInPortal::Silent);
        QSignalSpy bound(&portal, &GlobalShortcutsPortal::bound);
        portal.bind(recorderKeys(QStringLiteral("F10")));
        QVERIFY(waitFor([&] { return standIn.bindings.size() == 3; }, 5000));
        QVERIFY(portal.isBinding());
        standIn.setResponse(QStringLiteral("BindShortcuts"), 0);
        portal.bind(recorderKeys(QStringLiteral("F11")));
        QVERIFY(bound.wait(5000));
        QTest::qWait(300);
        QCOMPARE(bound.count(), 1);
        const auto last = bound.first().first().value<GlobalShortcutsResult>();
        QCOMPARE(last.triggers.value(QStringLiteral("start")), QStringLiteral("F11"));
        QCOMPARE(standIn.closedRequests.size(), 1);
        QCOMPARE(standIn.closedSessions.size(), 3);

        // The desktop ends the session: the keys are gone and the owner is told.
        QSignalSpy closed(&portal, &GlobalShortcutsPortal::sessionClosed);
        standIn.closeSession();
        QVERIFY(closed.wait(5000));
        QVERIFY(!portal.isBound());
    }
};

QTEST_MAIN(TestGlobalShortcutsPortal)
#include "test_globalshortcuts_portal.moc"
