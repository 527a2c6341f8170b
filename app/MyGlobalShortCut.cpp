/*
 * Turns a key text into a Qt key code and modifier bits, grabs that key system-wide through
 * GlobalKeyGrab, and keeps a native event filter installed on the application for the object's
 * whole life. The constructor installs the filter before registering. The destructor ungrabs
 * first, then removes the filter from the application before deleting it, so the application is
 * never left holding a deleted filter. On Windows it also converts Qt keys and modifiers to
 * virtual-key codes and MOD_* bits.
 */
#include "app/MyGlobalShortCut.h"

#include "app/MyWinEventFilter.h"
#include "platform/GlobalKeyGrab.h"

#include <QCoreApplication>

namespace {
constexpr int ModifierMask = 0x1E000000; // Shift, Control, Alt, Meta
} // namespace

MyGlobalShortCut::MyGlobalShortCut(const QString &keyText, QWidget *mainWindow)
    : QObject(nullptr), app(QCoreApplication::instance()), filter(nullptr) {
    Q_UNUSED(mainWindow);
    key = QKeySequence(keyText, QKeySequence::NativeText);
    filter = new MyWinEventFilter(this);
    if (app)
        app->installNativeEventFilter(filter);
    registerHotKey();
}

MyGlobalShortCut::~MyGlobalShortCut() {
    unregisterHotKey();
    if (app)
        app->removeNativeEventFilter(filter);
    delete filter;
}

QPair<quint32, quint32> MyGlobalShortCut::systemKey() const {
    // Grabs and presses go by Qt's names of keys: Backtab is reported as Tab,
    // Enter as Return, and only Shift, Control, Alt and Meta count.
    return qMakePair(quint32(GlobalKeyGrab::canonicalKey(keyCode)),
                     quint32(GlobalKeyGrab::hotkeyModifiers(Qt::KeyboardModifiers(modifiers))));
}

bool MyGlobalShortCut::registerHotKey() {
    if (key.isEmpty()) {
        keyCode = 0;
        modifiers = 0;
    } else {
        // A sequence entry packs the key and its modifiers into one int. For "Ctrl+F5", masking
        // yields keyCode Qt::Key_F5 and modifiers Qt::ControlModifier.
        keyCode = key[0] & ~ModifierMask;
        modifiers = key[0] & ModifierMask;
    }
    // An empty key text leaves both values zero; its id is still recorded, but the grab below is
    // skipped and false is returned.
    const QPair<quint32, quint32> id = systemKey();
    shortcuts.insert(id, this);
    // Reset before each attempt, so a skipped or otherwise failed grab clears an earlier
    // HeldElsewhere.
    keyHeldElsewhere = false;
    // A key no hotkey can use is never grabbed (it would grab nothing useful).
    if (id.first == 0)
        return false;
    const GlobalKeyGrab::GrabResult grabbed =
        GlobalKeyGrab::grab(keyCode, Qt::KeyboardModifiers(modifiers));
    keyHeldElsewhere = grabbed == GlobalKeyGrab::GrabResult::HeldElsewhere;
    // Only Grabbed counts as success; HeldElsewhere and every other result return false.
    return grabbed == GlobalKeyGrab::GrabResult::Grabbed;
}

bool MyGlobalShortCut::unregisterHotKey() {
    // A key that was never grabbed (canonical code 0) is not ungrabbed, and false is returned.
    return systemKey().first != 0 &&
           GlobalKeyGrab::ungrab(keyCode, Qt::KeyboardModifiers(modifiers));
}

#ifdef Q_OS_WIN
namespace {
// MOD_* bits of RegisterHotKey.
constexpr quint32 ModAlt = 1;
constexpr quint32 ModControl = 2;
constexpr quint32 ModShift = 4;
constexpr quint32 ModWin = 8;
} // namespace

// Each modifier sets its own bit, so Ctrl+Shift gives 2|4 = 6.
quint32 MyGlobalShortCut::nativeModifiers(Qt::KeyboardModifiers modifiers) {
    quint32 native = 0;
    if (modifiers & Qt::ShiftModifier)
        native |= ModShift;
    if (modifiers & Qt::ControlModifier)
        native |= ModControl;
    if (modifiers & Qt::AltModifier)
        native |= ModAlt;
    if (modifiers & Qt::MetaModifier)
        native |= ModWin;
    return native;
}

quint32 MyGlobalShortCut::nativeKeycode(Qt::Key keyCode) {
    // F1 to F24 are consecutive in both numberings: F6 gives 112 + 5 = 117.
    if (keyCode >= Qt::Key_F1 && keyCode <= Qt::Key_F24)
        return 112 + quint32(keyCode - Qt::Key_F1);
    // Qt's codes for digits and capital letters equal the virtual-key codes, so they pass
    // unchanged.
    if ((keyCode >= Qt::Key_0 && keyCode <= Qt::Key_9) ||
        (keyCode >= Qt::Key_A && keyCode <= Qt::Key_Z))
        return quint32(keyCode);
    switch (keyCode) {
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Tab:
    // Two Qt names share one code here, as Return and Enter do below.
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Pause:
        return 19;
    case Qt::Key_Print:
        return 42;
    case Qt::Key_Clear:
        return 12;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_Asterisk:
        return 106;
    case Qt::Key_Plus:
        return 107;
    case Qt::Key_Comma:
        return 108;
    case Qt::Key_Minus:
        return 109;
    case Qt::Key_Slash:
        return 111;
    // Any key not listed gives 0, the header's value for a key a hotkey cannot use.
    default:
        return 0;
    }
}
#endif
