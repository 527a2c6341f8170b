// Global hotkeys: which keys a hotkey can use and the X key each stands for,
// and real key presses sent by another X client (xdotool) through the
// root-window grabs.
#include "TestSupport.h"
#include "app/MyGlobalShortCut.h"
#include "platform/GlobalKeyGrab.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {
// Runs xdotool with 20 ms between keys, so the presses reach the X server one by one and in the
// order given; true only when xdotool exits with 0, so a missing xdotool or a failed key name also
// counts as false.
bool sendKeys(const QStringList &keys) {
    QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("20")};
    args << keys;
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// A second X client that tries to take F6 for itself: BadAccess shows that
// somebody else (the recorder) holds the key.
class OtherClient {
public:
    // Opens a connection of its own to the default display, apart from the recorder's; dpy stays
    // null when that fails, which valid() reports and the destructor checks.
    OtherClient() : dpy(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (dpy)
            XCloseDisplay(dpy);
    }
    bool valid() const { return dpy != nullptr; }
    // X errors arrive later than the call that caused them, so the handler is swapped in first and
    // XSync makes the server answer the grab before the old handler comes back. A BadAccess from
    // the grab sets failed, so true means this client now holds F6.
    bool grabF6() {
        failed = false;
        XErrorHandler old = XSetErrorHandler(onError);
        // Modifier mask 0 grabs F6 only when it is pressed with no modifiers.
        XGrabKey(dpy, XKeysymToKeycode(dpy, XK_F6), 0, DefaultRootWindow(dpy), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(dpy, False);
        XSetErrorHandler(old);
        return !failed;
    }
    // XSync makes the release take effect before the caller goes on, so a registration that
    // follows finds F6 free.
    void ungrabF6() {
        XUngrabKey(dpy, XKeysymToKeycode(dpy, XK_F6), 0, DefaultRootWindow(dpy));
        XSync(dpy, False);
    }

private:
    // Xlib takes a plain function pointer, so the handler and its flag are static and shared by
    // every OtherClient; grabF6 clears the flag before each try.
    static int onError(Display *, XErrorEvent *) {
        failed = true;
        return 0;
    }
    static bool failed;
    Display *dpy;
};
bool OtherClient::failed = false;
} // namespace

class TestHotkeys : public QObject {
    Q_OBJECT

private slots:
    // The keys a hotkey can use, the X key each is grabbed as, and the key a
    // press of it is reported as (two Qt keys share Tab and Return).
    void keysAndTheirXKeys_data() {
        // keysym is what keysymFor must give, with 0 for a key a hotkey cannot use; reportedAs is
        // what canonicalKey must give, with 0 likewise.
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<uint>("keysym");
        QTest::addColumn<int>("reportedAs");
        QTest::newRow("F1") << int(Qt::Key_F1) << uint(XK_F1) << int(Qt::Key_F1);
        QTest::newRow("F12") << int(Qt::Key_F12) << uint(XK_F12) << int(Qt::Key_F12);
        QTest::newRow("F24") << int(Qt::Key_F24) << uint(XK_F24) << int(Qt::Key_F24);
        QTest::newRow("F25 has none") << int(Qt::Key_F25) << 0u << 0;
        QTest::newRow("0") << int(Qt::Key_0) << uint(XK_0) << int(Qt::Key_0);
        QTest::newRow("9") << int(Qt::Key_9) << uint(XK_9) << int(Qt::Key_9);
        // Letters are grabbed as the lowercase keysym, so Key_A maps to XK_a while still being
        // reported as Key_A.
        QTest::newRow("A is the unshifted a") << int(Qt::Key_A) << uint(XK_a) << int(Qt::Key_A);
        QTest::newRow("Z") << int(Qt::Key_Z) << uint(XK_z) << int(Qt::Key_Z);
        // Backtab and Tab share XK_Tab, and both are reported as Key_Tab; any Shift is carried by
        // the modifiers.
        QTest::newRow("Backtab as Tab") << int(Qt::Key_Backtab) << uint(XK_Tab) << int(Qt::Key_Tab);
        QTest::newRow("Enter as Return")
            << int(Qt::Key_Enter) << uint(XK_Return) << int(Qt::Key_Return);
        QTest::newRow("PageUp") << int(Qt::Key_PageUp) << uint(XK_Prior) << int(Qt::Key_PageUp);
        // Asterisk and Slash map to the keypad keysyms, not to the main-keyboard ones.
        QTest::newRow("Asterisk on the keypad")
            << int(Qt::Key_Asterisk) << uint(XK_KP_Multiply) << int(Qt::Key_Asterisk);
        QTest::newRow("Slash on the keypad")
            << int(Qt::Key_Slash) << uint(XK_KP_Divide) << int(Qt::Key_Slash);
        QTest::newRow("Period has none") << int(Qt::Key_Period) << 0u << 0;
        QTest::newRow("a modifier key has none") << int(Qt::Key_Control) << 0u << 0;
        QTest::newRow("letter outside A-Z has none") << int(Qt::Key_Adiaeresis) << 0u << 0;
    }
    void keysAndTheirXKeys() {
        QFETCH(int, qtKey);
        QFETCH(uint, keysym);
        QFETCH(int, reportedAs);
        QCOMPARE(GlobalKeyGrab::keysymFor(qtKey), quint32(keysym));
        QCOMPARE(GlobalKeyGrab::canonicalKey(qtKey), reportedAs);
    }

    // hotkeyModifiers keeps just Ctrl, Shift, Alt and Meta; the keypad flag is dropped, so on its
    // own it leaves no modifiers.
    void onlyTheFourModifiersCount() {
        const Qt::KeyboardModifiers all =
            Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
        QCOMPARE(GlobalKeyGrab::hotkeyModifiers(all | Qt::KeypadModifier), all);
        QCOMPARE(GlobalKeyGrab::hotkeyModifiers(Qt::KeypadModifier), Qt::KeyboardModifiers());
    }

#ifdef Q_OS_WIN
    // The function keys are consecutive codes: F1 is 112, so F6 is 112 + 5 = 117 and F24 is 112 +
    // 23 = 135.
    void virtualKeyCodes_data() {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<uint>("vk");
        QTest::newRow("F1") << int(Qt::Key_F1) << 112u;
        QTest::newRow("F6") << int(Qt::Key_F6) << 117u;
        QTest::newRow("F12") << int(Qt::Key_F12) << 123u;
        QTest::newRow("F24") << int(Qt::Key_F24) << 135u;
        QTest::newRow("F25 has none") << int(Qt::Key_F25) << 0u;
        QTest::newRow("0") << int(Qt::Key_0) << 48u;
        QTest::newRow("9") << int(Qt::Key_9) << 57u;
        QTest::newRow("A") << int(Qt::Key_A) << 65u;
        QTest::newRow("Z") << int(Qt::Key_Z) << 90u;
        QTest::newRow("Backtab as Tab") << int(Qt::Key_Backtab) << 9u;
        QTest::newRow("Enter as Return") << int(Qt::Key_Enter) << 13u;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 27u;
        QTest::newRow("Clear") << int(Qt::Key_Clear) << 12u;
        QTest::newRow("Pause") << int(Qt::Key_Pause) << 19u;
        QTest::newRow("Print") << int(Qt::Key_Print) << 42u;
        QTest::newRow("PageUp") << int(Qt::Key_PageUp) << 33u;
        QTest::newRow("End") << int(Qt::Key_End) << 35u;
        QTest::newRow("Home") << int(Qt::Key_Home) << 36u;
        QTest::newRow("Left") << int(Qt::Key_Left) << 37u;
        QTest::newRow("Down") << int(Qt::Key_Down) << 40u;
        QTest::newRow("Insert") << int(Qt::Key_Insert) << 45u;
        QTest::newRow("Delete") << int(Qt::Key_Delete) << 46u;
        QTest::newRow("Space") << int(Qt::Key_Space) << 32u;
        QTest::newRow("Asterisk") << int(Qt::Key_Asterisk) << 106u;
        QTest::newRow("Comma") << int(Qt::Key_Comma) << 108u;
        QTest::newRow("Slash") << int(Qt::Key_Slash) << 111u;
        QTest::newRow("Period has none") << int(Qt::Key_Period) << 0u;
        QTest::newRow("a modifier key has none") << int(Qt::Key_Control) << 0u;
        QTest::newRow("letter outside A-Z has none") << int(Qt::Key_Adiaeresis) << 0u;
    }
    void virtualKeyCodes() {
        QFETCH(int, qtKey);
        QFETCH(uint, vk);
        QCOMPARE(MyGlobalShortCut::nativeKeycode(Qt::Key(qtKey)), vk);
    }

    // Each modifier is one bit, so the four together are 1 | 2 | 4 | 8 = 15; the keypad flag adds
    // nothing.
    void modifierBits_data() {
        QTest::addColumn<int>("qtModifiers");
        QTest::addColumn<uint>("native");
        QTest::newRow("none") << int(Qt::NoModifier) << 0u;
        QTest::newRow("Alt") << int(Qt::AltModifier) << 1u;
        QTest::newRow("Ctrl") << int(Qt::ControlModifier) << 2u;
        QTest::newRow("Shift") << int(Qt::ShiftModifier) << 4u;
        QTest::newRow("Meta") << int(Qt::MetaModifier) << 8u;
        QTest::newRow("Ctrl+Shift+Alt+Meta")
            << int(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier)
            << 15u;
        QTest::newRow("keypad flag ignored") << int(Qt::KeypadModifier) << 0u;
    }
    void modifierBits() {
        QFETCH(int, qtModifiers);
        QFETCH(uint, native);
        QCOMPARE(MyGlobalShortCut::nativeModifiers(Qt::KeyboardModifiers(qtModifiers)), native);
    }
#endif

    // Only the registered key with exactly its modifiers fires, and only its
    // own object; the F12 sentinel shows every earlier press has been seen.
    void firesForExactlyTheRegisteredKey() {
        requireDesktop();
        MyGlobalShortCut f6(QStringLiteral("F6"));
        MyGlobalShortCut ctrlF5(QStringLiteral("Ctrl+F5"));
        MyGlobalShortCut f5(QStringLiteral("F5"));
        MyGlobalShortCut sentinel(QStringLiteral("F12"));
        QSignalSpy f6Spy(&f6, &MyGlobalShortCut::activated);
        QSignalSpy f5Spy(&f5, &MyGlobalShortCut::activated);
        QSignalSpy ctrlF5Spy(&ctrlF5, &MyGlobalShortCut::activated);
        QSignalSpy sentinelSpy(&sentinel, &MyGlobalShortCut::activated);

        // Expected: shift+F6 and ctrl+F6 fire nothing, because modifiers must match exactly; F7 is
        // not registered; F5 fires f5; alt+ctrl+F5 and shift+ctrl+F5 fire nothing; F6 fires f6;
        // ctrl+F5 fires ctrlF5; F12 comes last. That gives exactly one activation per object.
        QVERIFY(sendKeys({"shift+F6", "ctrl+F6", "F7", "F5", "alt+ctrl+F5", "shift+ctrl+F5", "F6",
                          "ctrl+F5", "F12"}));
        // wait() runs the event loop for up to 5 s until F12 arrives, and the counts are read only
        // after that.
        QVERIFY(sentinelSpy.wait(5000));
        QCOMPARE(f6Spy.count(), 1);
        QCOMPARE(f5Spy.count(), 1);
        QCOMPARE(ctrlF5Spy.count(), 1);
        QCOMPARE(sentinelSpy.count(), 1);
    }

    // A key Qt names twice fires for the one X key, with its modifiers.
    void keysNamedTwiceFire_data() {
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<QString>("pressed");
        QTest::newRow("Enter by Return") << "Enter"
                                         << "Return";
        QTest::newRow("Shift+Backtab by shift+Tab") << "Shift+Backtab"
                                                    << "shift+Tab";
        QTest::newRow("Ctrl+A by ctrl+a") << "Ctrl+A"
                                          << "ctrl+a";
    }
    // The shortcut is built from the Qt name in keyText, while xdotool presses the X name in
    // pressed.
    void keysNamedTwiceFire() {
        requireDesktop();
        QFETCH(QString, keyText);
        QFETCH(QString, pressed);
        MyGlobalShortCut shortcut(keyText);
        MyGlobalShortCut sentinel(QStringLiteral("F12"));
        QSignalSpy spy(&shortcut, &MyGlobalShortCut::activated);
        QSignalSpy sentinelSpy(&sentinel, &MyGlobalShortCut::activated);
        // F12 goes after the key under test, so the sentinel's arrival shows the first press has
        // been handled.
        QVERIFY(sendKeys({pressed, "F12"}));
        QVERIFY(sentinelSpy.wait(5000));
        QCOMPARE(spy.count(), 1);
    }

    // Caps Lock and Num Lock, alone or together, do not change the hotkey.
    void locksDoNotMatter() {
        requireDesktop();
        MyGlobalShortCut f6(QStringLiteral("F6"));
        MyGlobalShortCut sentinel(QStringLiteral("F12"));
        QSignalSpy f6Spy(&f6, &MyGlobalShortCut::activated);
        QSignalSpy sentinelSpy(&sentinel, &MyGlobalShortCut::activated);

        // Each lock key is pressed twice in all, so the display ends as it began.
        QVERIFY(sendKeys(
            {"Caps_Lock", "F6", "Num_Lock", "F6", "Caps_Lock", "F6", "Num_Lock", "F6", "F12"}));
        // Tracing the locks from none: F6 is pressed under Caps, then Caps+Num, then Num, then
        // neither. All four must fire.
        QVERIFY(sentinelSpy.wait(5000));
        QCOMPARE(f6Spy.count(), 4);
    }

    // The key is held while the object lives and free again after it is gone;
    // a key another client holds is reported as not registered.
    void grabIsHeldThenReleased() {
        requireDesktop();
        OtherClient other;
        QVERIFY(other.valid());
        auto f6 = std::make_unique<MyGlobalShortCut>(QStringLiteral("F6"));
        // While f6 lives, the second client's grab fails, which shows the recorder holds the key.
        QVERIFY(!other.grabF6());
        f6.reset();
        // The destructor gave the key up. From here the second client holds F6 until ungrabF6.
        QVERIFY(other.grabF6());

        MyGlobalShortCut late(QStringLiteral("F6"));
        QSignalSpy lateSpy(&late, &MyGlobalShortCut::activated);
        // registerHotKey returns false while another client holds the key, and the object can try
        // again later.
        QVERIFY(!late.registerHotKey());
        other.ungrabF6();
        // Once the other client lets go, the same object registers, and a real F6 press then
        // reaches it.
        QVERIFY(late.registerHotKey());
        QVERIFY(sendKeys({"F6"}));
        QVERIFY(lateSpy.wait(5000));
    }

private:
    // Marks the current test skipped when TestSupport::haveDesktop reports no test desktop to grab
    // keys on.
    void requireDesktop() {
        if (!TestSupport::haveDesktop())
            QSKIP("needs the test desktop (tests/env/testenv.sh)");
    }
};

// QTEST_MAIN is used here instead of the GUI-less main, so the test runs with a GUI application
// object, whose event loop the spies' waits turn.
QTEST_MAIN(TestHotkeys)
#include "test_hotkeys.moc"
