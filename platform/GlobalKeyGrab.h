#pragma once

#include <QByteArray>
#include <QtGlobal>

// System-wide key grabs for the global hotkeys, named the way Qt names keys:
// a Qt::Key and Qt's keyboard modifiers (Shift, Control, Alt, Meta). The X11
// side turns them into a keycode and a modifier mask and grabs the key on the
// root window, once for every Caps Lock / Num Lock combination so the locks
// never change whether the hotkey fires.
class GlobalKeyGrab {
public:
    // The key under which a hotkey is grabbed and reported: Backtab is Tab,
    // Enter is Return; 0 for keys a hotkey cannot use.
    static int canonicalKey(int qtKey);
    // X keysym that the key stands for; 0 for keys a hotkey cannot use.
    static quint32 keysymFor(int qtKey);
    // Only Shift, Control, Alt and Meta count; other bits (keypad) are dropped.
    static Qt::KeyboardModifiers hotkeyModifiers(Qt::KeyboardModifiers modifiers);

    enum class GrabResult {
        Grabbed,
        HeldElsewhere, // another client holds the key (BadAccess); nothing stays grabbed
        NotPossible,   // no X11 display, or the key is not on the keyboard
    };
    static GrabResult grab(int qtKey, Qt::KeyboardModifiers modifiers);
    // Releases a grab made by grab(); false when there was nothing to release.
    static bool ungrab(int qtKey, Qt::KeyboardModifiers modifiers);

    // Reads a native event: true when it is a key press that reached the root
    // window through a grab, giving its canonical key and its modifiers with
    // the lock modifiers left out.
    static bool decodeKeyPress(const QByteArray &eventType, void *message, int *qtKey,
                               Qt::KeyboardModifiers *modifiers);
};
