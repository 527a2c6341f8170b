#pragma once

// A second X client that grabs keys on the root window and holds them until
// it goes: another program that owns a hotkey.
#include <X11/Xlib.h>
#include <X11/keysym.h>

class KeyHolder {
public:
    KeyHolder() : dpy(XOpenDisplay(nullptr)) {}
    ~KeyHolder() {
        if (dpy)
            XCloseDisplay(dpy);
    }
    KeyHolder(const KeyHolder &) = delete;
    KeyHolder &operator=(const KeyHolder &) = delete;
    bool valid() const { return dpy != nullptr; }
    // False when somebody else holds the key already (BadAccess).
    bool grab(KeySym key) {
        failed() = false;
        XErrorHandler old = XSetErrorHandler(onError);
        XGrabKey(dpy, XKeysymToKeycode(dpy, key), 0, DefaultRootWindow(dpy), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(dpy, False);
        XSetErrorHandler(old);
        return !failed();
    }

private:
    static bool &failed() {
        static bool value = false;
        return value;
    }
    static int onError(Display *, XErrorEvent *) {
        failed() = true;
        return 0;
    }
    Display *dpy;
};
