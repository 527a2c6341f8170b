#include "platform/NativeWindows.h"

// Xlib defines macros such as None, Bool and Status: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
// A connection of our own: Qt's is not reachable without private headers,
// and both talk to the same server.
Display *display() {
    static Display *dpy = XOpenDisplay(nullptr);
    return dpy;
}

// The child of the root window that contains `w` (the window manager's frame
// for a managed window, the window itself for an unmanaged one).
Window topLevelOf(Display *dpy, Window w) {
    while (w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return w;
        w = parent;
    }
    return 0;
}
} // namespace

bool NativeWindows::topLevelFrameAt(const QPoint &globalPos, WId skip, QRect *frame) {
    Display *dpy = display();
    if (!dpy)
        return false;
    const Window root = DefaultRootWindow(dpy);
    const Window skipTop = skip ? topLevelOf(dpy, static_cast<Window>(skip)) : 0;

    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &rootRet, &parent, &children, &count))
        return false;
    bool found = false;
    // Children come bottom to top: the first hit from the end is on top.
    for (int i = static_cast<int>(count) - 1; i >= 0 && !found; --i) {
        if (children[i] == skipTop)
            continue;
        // Geometry first (one round trip); the attributes (two) only for
        // the few windows that lie under the cursor at all.
        Window geoRoot = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        if (!XGetGeometry(dpy, children[i], &geoRoot, &x, &y, &w, &h, &border, &depth))
            continue;
        const QRect outer(x, y, static_cast<int>(w + 2 * border), static_cast<int>(h + 2 * border));
        if (!outer.contains(globalPos))
            continue;
        XWindowAttributes attr;
        if (!XGetWindowAttributes(dpy, children[i], &attr))
            continue;
        if (attr.map_state != IsViewable || attr.c_class != InputOutput)
            continue;
        if (frame)
            *frame = outer;
        found = true;
    }
    if (children)
        XFree(children);
    return found;
}

void NativeWindows::keepOnTop(WId window) {
    Display *dpy = display();
    if (!dpy || !window)
        return;
    const Window w = static_cast<Window>(window);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    // Asked on every mouse move over the overlay: look the atoms up once.
    static const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    static const Atom above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
    ev.xclient.message_type = state;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1; // _NET_WM_STATE_ADD
    ev.xclient.data.l[1] = static_cast<long>(above);
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = 1; // request from an application
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XRaiseWindow(dpy, w);
    XFlush(dpy);
}
