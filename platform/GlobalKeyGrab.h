#pragma once

#include <QByteArray>
#include <QtGlobal>

// System-wide key grabs for the global hotkeys. Keys are named by their
// Windows virtual-key code and MOD_* bits (the names the hotkey objects keep);
// the X11 side translates them to a keycode and a modifier mask and grabs the
// key on the root window, once for every Caps Lock / Num Lock combination so
// the locks never change whether the hotkey fires.
class GlobalKeyGrab {
public:
    // X keysym that the virtual-key code stands for; 0 for codes without one.
    static quint32 keysymForVirtualKey(quint32 vk);

    // Grabs the key; false when there is no X11 display, the key is not on the
    // keyboard, or another client already holds it (nothing stays grabbed then).
    static bool grab(quint32 vk, quint32 mods);
    // Releases a grab made by grab(); false when there was nothing to release.
    static bool ungrab(quint32 vk, quint32 mods);

    // Reads a native event: true when it is a key press that reached the root
    // window through a grab, giving its virtual-key code and MOD_* bits with
    // the lock modifiers left out.
    static bool decodeKeyPress(const QByteArray &eventType, void *message, quint32 *vk,
                               quint32 *mods);
};
