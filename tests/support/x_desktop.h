#pragma once
// The operator's hands on a private X server: find a window by its title,
// wait until it is drawn or has the focus, click into it, press a key, and
// take its picture.

// gtest (if any) first: the X11 headers define macros (None, Bool, ...).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace karvelo::testing {

// Windows come and go while a test looks at them (a dialog closing, a tooltip,
// a window manager's frame): a request about one that has just gone fails with
// BadWindow, BadDrawable or BadMatch, which is no fault of the test. Xlib's own
// handler would end the test process for it; any other error still does.
inline int TolerateVanishedWindows(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch) {
        return 0;
    }
    char text[256] = {};
    XGetErrorText(d, e->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s (request %d)\n", text, e->request_code);
    std::abort();
}

inline void TolerateVanishedWindows() {
    static const bool installed = [] {
        XSetErrorHandler(&TolerateVanishedWindows);
        return true;
    }();
    (void)installed;
}

// The first window below `w` whose name starts with `prefix`; 0 when none.
inline Window FindWindow(Display* d, Window w, const char* prefix) {
    TolerateVanishedWindows();
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool match = std::strncmp(name, prefix, std::strlen(prefix)) == 0;
        XFree(name);
        if (match) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) found = FindWindow(d, children[i], prefix);
    if (children) XFree(children);
    return found;
}

inline Window WaitForWindow(Display* d, const char* prefix, bool mapped = true) {
    for (int i = 0; i < 100; ++i) {
        const Window w = FindWindow(d, DefaultRootWindow(d), prefix);
        XWindowAttributes a{};
        if (w && XGetWindowAttributes(d, w, &a) && (a.map_state == IsViewable) == mapped) {
            return w;
        }
        if (!w && !mapped) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return mapped ? 0 : 1;
}

// The window's pixels as the screen shows them; empty when it is not viewable.
inline std::vector<unsigned long> Picture(Display* d, Window w) {
    TolerateVanishedWindows();
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return {};
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<unsigned long> pixels;
    pixels.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) pixels.push_back(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return pixels;
}

// Waits until the window shows more than one colour: drawn into, on a server
// whose root is plain black (Xvfb(true)), where a window nothing has drawn
// into yet shows black only.
inline bool WaitForDrawn(Display* d, Window w,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitUntil(
        [&] {
            const std::vector<unsigned long> p = Picture(d, w);
            for (const unsigned long pixel : p) {
                if (pixel != p.front()) return true;
            }
            return false;
        },
        limit);
}

// Waits until the rectangle (in window coordinates) shows dark pixels, as
// text written into an empty white field does.
inline bool WaitForTextIn(Display* d, Window w, int x, int y, int width, int height,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitUntil(
        [&] {
            XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), AllPlanes, ZPixmap);
            if (!image) return false;
            bool dark = false;
            for (int row = 0; row < height && !dark; ++row) {
                for (int col = 0; col < width && !dark; ++col) {
                    const unsigned long p = XGetPixel(image, col, row);
                    dark =
                        ((p >> 16) & 0xff) < 0x80 && ((p >> 8) & 0xff) < 0x80 && (p & 0xff) < 0x80;
                }
            }
            XDestroyImage(image);
            return dark;
        },
        limit);
}

// Window `w` has the keyboard focus, itself or one of its children.
inline bool HasFocus(Display* d, Window w) {
    TolerateVanishedWindows();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    for (Window at = focus; at > PointerRoot;) {
        if (at == w) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, at, &root, &parent, &children, &n)) return false;
        if (children) XFree(children);
        at = parent == root ? 0 : parent;
    }
    return false;
}

// Gives `w` the keyboard focus, as a click on its title bar would, and waits
// until the server has it there.
inline bool FocusOn(Display* d, Window w,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitUntil(
        [&] {
            if (HasFocus(d, w)) return true;
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            XSync(d, False);
            return HasFocus(d, w);
        },
        limit);
}

// Waits until some window (not the root, not none) has the keyboard focus.
inline bool WaitForSomeFocus(Display* d,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitUntil(
        [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            return focus > PointerRoot;
        },
        limit);
}

inline void Click(Display* d, Window w, int x, int y) {
    TolerateVanishedWindows();
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

inline void Press(Display* d, KeySym key) {
    const KeyCode code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}

inline void WritePpm(Display* d, Window w, const std::string& path) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << a.width << " " << a.height << "\n255\n";
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const char rgb[3] = {static_cast<char>((p >> 16) & 0xff),
                                 static_cast<char>((p >> 8) & 0xff), static_cast<char>(p & 0xff)};
            out.write(rgb, 3);
        }
    }
    XDestroyImage(image);
}

}  // namespace karvelo::testing
