// The hotkeys on Wayland without a window: what the desktop is asked for,
// which keys it then delivers, and what the hotkey row says in each case.
#include <QtTest>

#include "app/WaylandHotkeyPlan.h"

using Action = WaylandHotkeyPlan::Action;
using Triggers = QMap<QString, QString>;
// The alias keeps the template's comma out of the macro argument; declaring it lets a Triggers map
// sit in a QTest data column and come back out through QFETCH.
Q_DECLARE_METATYPE(Triggers)

class TestWaylandHotkeyPlan : public QObject {
    Q_OBJECT

private slots:
    void asksForTheFieldsKeys() {
        // The three arguments are the texts of the start, stop and pause fields, and each one
        // becomes the preferred trigger of the matching id.
        const QList<GlobalShortcut> keys = WaylandHotkeyPlan::shortcuts("F9", "F7", "F8");
        QCOMPARE(keys.size(), 3);
        QStringList asked;
        for (const GlobalShortcut &k : keys) {
            QVERIFY2(!k.description.isEmpty(), qPrintable(k.id));
            // Every id the portal will report back leads to its own action.
            QVERIFY(WaylandHotkeyPlan::action(k.id).has_value());
            asked << k.id + QLatin1Char('=') + k.preferredTrigger;
        }
        // The list keeps the argument order: start, stop, pause.
        QCOMPARE(asked, QStringList({"start=F9", "stop=F7", "pause=F8"}));
        QCOMPARE(WaylandHotkeyPlan::action("start"), std::optional<Action>(Action::Start));
        QCOMPARE(WaylandHotkeyPlan::action("stop"), std::optional<Action>(Action::Stop));
        QCOMPARE(WaylandHotkeyPlan::action("pause"), std::optional<Action>(Action::Pause));
        // An id the plan does not know gives an empty optional, not a fallback action.
        QCOMPARE(WaylandHotkeyPlan::action("record"), std::optional<Action>());
    }

    void whereTheKeysWork_data() {
        QTest::addColumn<bool>("anyBound");
        QTest::addColumn<Triggers>("bound");
        QTest::addColumn<QString>("systemWide"); // the actions the desktop delivers: s, t, p
        QTest::addColumn<QString>("toolTip");
        // Without the desktop's keys the tip names the commands a desktop key can run.
        const QString inWindow =
            QStringLiteral("Wayland桌面下，快捷键仅在本软件窗口获得焦点时有效；要在任何窗口中使用，"
                           "可在桌面的键盘设置中把命令 VrnVCapture --start（开始）、VrnVCapture "
                           "--stop（停止）、VrnVCapture --pause（暂停） 设为自定义快捷键");
        const QString global =
            QStringLiteral("Wayland桌面下，快捷键由桌面分配，在任何窗口中均有效：");
        // With anyBound false the plan is default-constructed. That stands for all three cases
        // named here, and no action is then system-wide.
        QTest::newRow("no portal, declined or still asking")
            << false << Triggers() << "" << inWindow;
        // A bound reply with an empty map is treated the same as having no reply at all.
        QTest::newRow("the desktop bound none") << true << Triggers() << "" << inWindow;
        QTest::newRow("all bound, one to another key")
            << true << Triggers{{"start", "F6"}, {"stop", "Ctrl+F7"}, {"pause", "F8"}} << "stp"
            << global + QStringLiteral("开始 F6，停止 Ctrl+F7，暂停 F8");
        // An action missing from the map is not system-wide. The tip shows that action with the
        // key from its field (F8, from toolTip's arguments), followed by the in-window note.
        QTest::newRow("pause left out: it stays in the window")
            << true << Triggers{{"start", "F6"}, {"stop", "F7"}} << "st"
            << global + QStringLiteral("开始 F6，停止 F7，暂停 F8（仅本软件窗口内有效，"
                                       "或在桌面的键盘设置中绑定命令 VrnVCapture --pause）");
        // An empty trigger still counts as delivered by the desktop; only the tip marks it as not
        // yet set.
        QTest::newRow("bound without a key yet")
            << true << Triggers{{"start", ""}, {"stop", "F7"}, {"pause", "F8"}} << "stp"
            << global + QStringLiteral("开始 未设置，停止 F7，暂停 F8");
    }

    void whereTheKeysWork() {
        QFETCH(bool, anyBound);
        QFETCH(Triggers, bound);
        QFETCH(QString, systemWide);
        QFETCH(QString, toolTip);
        const WaylandHotkeyPlan plan = anyBound ? WaylandHotkeyPlan(bound) : WaylandHotkeyPlan();
        QCOMPARE(plan.systemWide(Action::Start), systemWide.contains('s'));
        QCOMPARE(plan.systemWide(Action::Stop), systemWide.contains('t'));
        QCOMPARE(plan.systemWide(Action::Pause), systemWide.contains('p'));
        // These keys only appear in the tip for actions the desktop did not bind.
        QCOMPARE(plan.toolTip("F6", "F7", "F8"), toolTip);
    }
};

QTEST_GUILESS_MAIN(TestWaylandHotkeyPlan)
#include "test_wayland_hotkey_plan.moc"
