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
// Windows MOD_* bits as the hotkey objects name them.
constexpr quint32 ModAlt = 1;
constexpr quint32 ModControl = 2;
constexpr quint32 ModShift = 4;
constexpr quint32 ModWin = 8;

// Grabs of this process, counted: two hotkey objects on one key must not lose
// the key when the first of them goes away.
QHash<QPair<quint32, quint32>, int> &grabCounts() {
    static QHash<QPair<quint32, quint32>, int> counts;
    return counts;
}

Display *display() {
    return QX11Info::isPlatformX11() ? QX11Info::display() : nullptr;
}

xcb_connection_t *connection() {
    return QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
}

quint16 xModifiers(quint32 mods) {
    quint16 mask = 0;
    if (mods & ModShift)
        mask |= ShiftMask;
    if (mods & ModControl)
        mask |= ControlMask;
    if (mods & ModAlt)
        mask |= Mod1Mask;
    if (mods & ModWin)
        mask |= Mod4Mask;
    return mask;
}

quint32 winModifiers(quint16 state) {
    quint32 mods = 0;
    if (state & ShiftMask)
        mods |= ModShift;
    if (state & ControlMask)
        mods |= ModControl;
    if (state & Mod1Mask)
        mods |= ModAlt;
    if (state & Mod4Mask)
        mods |= ModWin;
    return mods;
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

KeyCode keycodeFor(Display *dpy, quint32 vk) {
    const quint32 sym = GlobalKeyGrab::keysymForVirtualKey(vk);
    return sym ? XKeysymToKeycode(dpy, sym) : 0;
}

void ungrabAll(xcb_connection_t *conn, Display *dpy, KeyCode code, quint16 mask) {
    const xcb_window_t root = QX11Info::appRootWindow();
    for (quint16 lock : lockVariants(dpy))
        xcb_ungrab_key(conn, code, root, quint16(mask | lock));
    xcb_flush(conn);
}
} // namespace

quint32 GlobalKeyGrab::keysymForVirtualKey(quint32 vk) {
    if (vk >= 112 && vk <= 135) // F1..F24
        return XK_F1 + (vk - 112);
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z') // the unshifted symbol is what the keycode carries first
        return XK_a + (vk - 'A');
    switch (vk) {
    case 8:
        return XK_BackSpace;
    case 9:
        return XK_Tab;
    case 12:
        return XK_Clear;
    case 13:
        return XK_Return;
    case 19:
        return XK_Pause;
    case 27:
        return XK_Escape;
    case 32:
        return XK_space;
    case 33:
        return XK_Prior;
    case 34:
        return XK_Next;
    case 35:
        return XK_End;
    case 36:
        return XK_Home;
    case 37:
        return XK_Left;
    case 38:
        return XK_Up;
    case 39:
        return XK_Right;
    case 40:
        return XK_Down;
    case 42:
        return XK_Print;
    case 45:
        return XK_Insert;
    case 46:
        return XK_Delete;
    case 106:
        return XK_KP_Multiply;
    case 107:
        return XK_KP_Add;
    case 108:
        return XK_KP_Separator;
    case 109:
        return XK_KP_Subtract;
    case 111:
        return XK_KP_Divide;
    default:
        return 0;
    }
}

bool GlobalKeyGrab::grab(quint32 vk, quint32 mods) {
    Display *dpy = display();
    xcb_connection_t *conn = connection();
    if (!dpy || !conn)
        return false;
    const KeyCode code = keycodeFor(dpy, vk);
    if (!code)
        return false;
    const QPair<quint32, quint32> id(vk, mods);
    if (grabCounts().value(id) > 0) {
        ++grabCounts()[id];
        return true;
    }
    const quint16 mask = xModifiers(mods);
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
        return false;
    }
    grabCounts()[id] = 1;
    return true;
}

bool GlobalKeyGrab::ungrab(quint32 vk, quint32 mods) {
    const QPair<quint32, quint32> id(vk, mods);
    auto it = grabCounts().find(id);
    if (it == grabCounts().end())
        return false;
    if (--it.value() > 0)
        return true;
    grabCounts().erase(it);
    Display *dpy = display();
    xcb_connection_t *conn = connection();
    if (!dpy || !conn)
        return false;
    const KeyCode code = keycodeFor(dpy, vk);
    if (code)
        ungrabAll(conn, dpy, code, xModifiers(mods));
    return code != 0;
}

bool GlobalKeyGrab::decodeKeyPress(const QByteArray &eventType, void *message, quint32 *vk,
                                   quint32 *mods) {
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
    for (quint32 code = 1; code < 256; ++code) {
        if (keysymForVirtualKey(code) == sym) {
            *vk = code;
            *mods = winModifiers(press->state);
            return true;
        }
    }
    return false;
}
