#include "platform/GlobalKeyGrab.h"

#include <QHash>
#include <QPair>
#include <QX11Info>

#include <cstdlib>

#include <xcb/xcb.h>

// Xlib last: its macros (None, KeyPress, Bool...) clash with Qt names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {
// The one translation between Qt's modifiers and the X modifier bits.
struct ModifierBit {
    Qt::KeyboardModifier qt;
    quint16 x;
};
const ModifierBit kModifierBits[] = {{Qt::ShiftModifier, ShiftMask},
                                     {Qt::ControlModifier, ControlMask},
                                     {Qt::AltModifier, Mod1Mask},
                                     {Qt::MetaModifier, Mod4Mask}};

// Keys a hotkey can use besides F1-F24, 0-9 and A-Z, with their keysyms. The
// first entry for a keysym is the key a press of it is reported as.
struct HotkeySym {
    int qt;
    quint32 sym;
};
const HotkeySym kKeySyms[] = {
    {Qt::Key_Escape, XK_Escape},
    {Qt::Key_Tab, XK_Tab},
    {Qt::Key_Backtab, XK_Tab},
    {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Return, XK_Return},
    {Qt::Key_Enter, XK_Return},
    {Qt::Key_Insert, XK_Insert},
    {Qt::Key_Delete, XK_Delete},
    {Qt::Key_Pause, XK_Pause},
    {Qt::Key_Print, XK_Print},
    {Qt::Key_Clear, XK_Clear},
    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},
    {Qt::Key_Left, XK_Left},
    {Qt::Key_Up, XK_Up},
    {Qt::Key_Right, XK_Right},
    {Qt::Key_Down, XK_Down},
    {Qt::Key_PageUp, XK_Prior},
    {Qt::Key_PageDown, XK_Next},
    {Qt::Key_Space, XK_space},
    {Qt::Key_Asterisk, XK_KP_Multiply},
    {Qt::Key_Plus, XK_KP_Add},
    {Qt::Key_Comma, XK_KP_Separator},
    {Qt::Key_Minus, XK_KP_Subtract},
    {Qt::Key_Slash, XK_KP_Divide},
};

// Grabs of this process, counted: two hotkey objects on one key must not lose
// the key when the first of them goes away.
using GrabId = QPair<int, int>;
QHash<GrabId, int> &grabCounts() {
    static QHash<GrabId, int> counts;
    return counts;
}

GrabId grabId(int qtKey, Qt::KeyboardModifiers modifiers) {
    return GrabId(GlobalKeyGrab::canonicalKey(qtKey),
                  int(GlobalKeyGrab::hotkeyModifiers(modifiers)));
}

Display *display() {
    return QX11Info::isPlatformX11() ? QX11Info::display() : nullptr;
}

xcb_connection_t *connection() {
    return QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
}

quint16 xModifiers(Qt::KeyboardModifiers modifiers) {
    quint16 mask = 0;
    for (const ModifierBit &bit : kModifierBits) {
        if (modifiers & bit.qt)
            mask |= bit.x;
    }
    return mask;
}

Qt::KeyboardModifiers qtModifiers(quint16 state) {
    Qt::KeyboardModifiers modifiers;
    for (const ModifierBit &bit : kModifierBits) {
        if (state & bit.x)
            modifiers |= bit.qt;
    }
    return modifiers;
}

// The modifier bit Num Lock sets on this server (usually Mod2).
quint16 numLockMask(Display *dpy) {
    quint16 mask = 0;
    const KeyCode numLock = XKeysymToKeycode(dpy, XK_Num_Lock);
    XModifierKeymap *map = XGetModifierMapping(dpy);
    if (map && numLock) {
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == numLock)
                    mask = quint16(1u << mod);
            }
        }
    }
    if (map)
        XFreeModifiermap(map);
    return mask ? mask : quint16(Mod2Mask);
}

// Every combination of the lock modifiers, so Caps Lock and Num Lock never
// decide whether a hotkey fires.
QVector<quint16> lockVariants(Display *dpy) {
    const quint16 num = numLockMask(dpy);
    return {0, quint16(LockMask), num, quint16(LockMask | num)};
}

// The canonical key of a keysym; 0 when no hotkey uses it.
int keyForSym(quint32 sym) {
    if (sym >= XK_F1 && sym <= XK_F24)
        return Qt::Key_F1 + int(sym - XK_F1);
    if (sym >= XK_0 && sym <= XK_9)
        return Qt::Key_0 + int(sym - XK_0);
    if (sym >= XK_a && sym <= XK_z)
        return Qt::Key_A + int(sym - XK_a);
    for (const HotkeySym &k : kKeySyms) {
        if (k.sym == sym)
            return k.qt;
    }
    return 0;
}

KeyCode keycodeFor(Display *dpy, int qtKey) {
    const quint32 sym = GlobalKeyGrab::keysymFor(qtKey);
    return sym ? XKeysymToKeycode(dpy, sym) : 0;
}

void ungrabAll(xcb_connection_t *conn, Display *dpy, KeyCode code, quint16 mask) {
    const xcb_window_t root = QX11Info::appRootWindow();
    for (quint16 lock : lockVariants(dpy))
        xcb_ungrab_key(conn, code, root, quint16(mask | lock));
    xcb_flush(conn);
}
} // namespace

int GlobalKeyGrab::canonicalKey(int qtKey) {
    return keyForSym(keysymFor(qtKey));
}

quint32 GlobalKeyGrab::keysymFor(int qtKey) {
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return XK_F1 + quint32(qtKey - Qt::Key_F1);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return XK_0 + quint32(qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_A &&
        qtKey <= Qt::Key_Z) // the unshifted symbol is what the keycode carries first
        return XK_a + quint32(qtKey - Qt::Key_A);
    for (const HotkeySym &k : kKeySyms) {
        if (k.qt == qtKey)
            return k.sym;
    }
    return 0;
}

Qt::KeyboardModifiers GlobalKeyGrab::hotkeyModifiers(Qt::KeyboardModifiers modifiers) {
    return modifiers &
           (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

GlobalKeyGrab::GrabResult GlobalKeyGrab::grab(int qtKey, Qt::KeyboardModifiers modifiers) {
    Display *dpy = display();
    xcb_connection_t *conn = connection();
    if (!dpy || !conn)
        return GrabResult::NotPossible;
    const KeyCode code = keycodeFor(dpy, qtKey);
    if (!code)
        return GrabResult::NotPossible;
    const GrabId id = grabId(qtKey, modifiers);
    if (grabCounts().value(id) > 0) {
        ++grabCounts()[id];
        return GrabResult::Grabbed;
    }
    const quint16 mask = xModifiers(modifiers);
    const xcb_window_t root = QX11Info::appRootWindow();
    // Not owner-events: a press while our own window has the focus must reach
    // the root window too, or the hotkey would not fire over our own window.
    QVector<xcb_void_cookie_t> cookies;
    for (quint16 lock : lockVariants(dpy))
        cookies << xcb_grab_key_checked(conn, 0, root, quint16(mask | lock), code,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    bool ok = true;
    for (const xcb_void_cookie_t &cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(conn, cookie)) {
            ok = false; // BadAccess: another client owns this key
            std::free(error);
        }
    }
    if (!ok) {
        ungrabAll(conn, dpy, code, mask);
        return GrabResult::HeldElsewhere;
    }
    grabCounts()[id] = 1;
    return GrabResult::Grabbed;
}

bool GlobalKeyGrab::ungrab(int qtKey, Qt::KeyboardModifiers modifiers) {
    auto it = grabCounts().find(grabId(qtKey, modifiers));
    if (it == grabCounts().end())
        return false;
    if (--it.value() > 0)
        return true;
    grabCounts().erase(it);
    Display *dpy = display();
    xcb_connection_t *conn = connection();
    if (!dpy || !conn)
        return false;
    const KeyCode code = keycodeFor(dpy, qtKey);
    if (code)
        ungrabAll(conn, dpy, code, xModifiers(modifiers));
    return code != 0;
}

bool GlobalKeyGrab::decodeKeyPress(const QByteArray &eventType, void *message, int *qtKey,
                                   Qt::KeyboardModifiers *modifiers) {
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
    // Presses reported to the root window come from a grab; presses in our own
    // windows are ordinary typing.
    if (press->event != QX11Info::appRootWindow())
        return false;
    Display *dpy = display();
    if (!dpy)
        return false;
    const KeySym sym = XkbKeycodeToKeysym(dpy, press->detail, 0, 0);
    if (sym == NoSymbol)
        return false;
    const int key = keyForSym(sym);
    if (!key)
        return false;
    *qtKey = key;
    *modifiers = qtModifiers(press->state);
    return true;
}
