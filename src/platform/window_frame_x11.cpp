// Asked on a connection of our own, so that the toolkit's event queue is
// never touched: the window manager answers by setting a property, and any
// client may watch any window's properties.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <vector>

#include "platform/window_frame.h"

namespace karvelo::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Connection {
  public:
    Connection() : display_(XOpenDisplay(nullptr)) {}
    ~Connection() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

  private:
    Display* display_;
};

// The CARDINAL values of a property; empty when it is not there.
std::vector<long> Cardinals(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(d, w, property, 0, 64, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && data != nullptr) {
        const auto* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

std::optional<FrameExtents> ExtentsOf(Display* d, Window w, Atom property) {
    const std::vector<long> v = Cardinals(d, w, property);
    if (v.size() != 4) return std::nullopt;
    const auto fair = [](long n) { return static_cast<int>(std::clamp<long>(n, 0, 500)); };
    return FrameExtents{fair(v[0]), fair(v[1]), fair(v[2]), fair(v[3])};
}

// An X error (the window gone meanwhile) ends the question, not the process.
int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// A window manager that answers the question says so on the root window;
// without one, waiting for an answer would only delay the window.
bool WillAnswer(Display* d, Atom request) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool supported = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTED", False), 0,
                           4096, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_ATOM && format == 32 && data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        supported = std::find(atoms, atoms + count, request) != atoms + count;
    }
    if (data != nullptr) XFree(data);
    return supported;
}

std::optional<FrameExtents> Ask(Display* d, Window w, std::chrono::milliseconds wait) {
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    if (!WillAnswer(d, request)) return ExtentsOf(d, w, extents);
    const auto previous = XSetErrorHandler(&IgnoreErrors);
    XSelectInput(d, w, PropertyChangeMask);
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = w;
    ask.xclient.message_type = request;
    ask.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ask);
    XSync(d, False);
    std::optional<FrameExtents> answer = ExtentsOf(d, w, extents);
    const auto until = Clock::now() + wait;
    while (!answer) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
        }
        answer = ExtentsOf(d, w, extents);
        if (answer) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    XSelectInput(d, w, NoEventMask);
    XSync(d, False);
    XSetErrorHandler(previous);
    return answer;
}

}  // namespace

std::optional<FrameExtents> AskFrameExtents(unsigned long window, std::chrono::milliseconds wait) {
    Connection c;
    if (c.get() == nullptr) return std::nullopt;
    return Ask(c.get(), window, wait);
}

}  // namespace karvelo::platform
