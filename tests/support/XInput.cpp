/*
 * Drives the test X display with xdotool for clicks, keys and a region drag, and checks whether a
 * key can be grabbed on the root window.
 */
#include "XInput.h"

#include "Command.h"

#include <QDebug>

#include <X11/Xlib.h>

bool XInput::xdotool(const QStringList &args) {
    bool ok = false;
    Command::output(QStringLiteral("xdotool"), args, &ok);
    // A failure is only logged; the caller gets false and decides.
    if (!ok)
        qWarning() << "xdotool failed:" << args;
    return ok;
}

void XInput::click(QPoint p) {
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
             QStringLiteral("sleep"), QStringLiteral("0.15"), QStringLiteral("click"),
             QStringLiteral("1")});
}

void XInput::key(const QString &name) {
    xdotool({QStringLiteral("key"), name});
}

void XInput::chooseRegion() {
    // Drags from (300,250) through (600,500) to (939,729), then double-clicks at (600,500) with 80
    // ms between the clicks.
    xdotool({"mousemove", "300",     "250",       "sleep", "0.1", "mousedown", "1",
             "sleep",     "0.1",     "mousemove", "600",   "500", "sleep",     "0.1",
             "mousemove", "939",     "729",       "sleep", "0.1", "mouseup",   "1",
             "sleep",     "0.3",     "mousemove", "600",   "500", "click",     "--repeat",
             "2",         "--delay", "80",        "1"});
}

bool XInput::keyIsFree(unsigned long keysym) {
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    // The error handler is a captureless lambda, so it can only reach a static; the flag is reset
    // on each call.
    static bool failed;
    failed = false;
    XErrorHandler old = XSetErrorHandler([](Display *, XErrorEvent *) {
        failed = true;
        return 0;
    });
    const KeyCode code = XKeysymToKeycode(dpy, KeySym(keysym));
    XGrabKey(dpy, code, 0, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    // XSync makes any grab error arrive before the flag is read, for example when another client
    // already holds the key.
    XSync(dpy, False);
    XUngrabKey(dpy, code, 0, DefaultRootWindow(dpy));
    XSync(dpy, False);
    XSetErrorHandler(old);
    XCloseDisplay(dpy);
    return !failed;
}
