// The window under a real window manager (openbox on a private X server):
// placed once with the frame it gets, wholly on the screen, and never moved
// afterwards.

// gtest first: the X11 headers define macros (None, Bool, ...) that clash with it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/installation.h"
#include "support/station_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/x_desktop.h"
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace karvelo {
namespace {

using karvelo::testing::Installation;
using karvelo::testing::Station;
using namespace std::chrono_literals;

// openbox on the display, until the object goes; running() once it manages
// the screen.
class WindowManager {
  public:
    WindowManager(Display* desk, const std::string& display) {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        const Atom check = XInternAtom(desk, "_NET_SUPPORTING_WM_CHECK", False);
        running_ = karvelo::testing::WaitUntil(
            [&] {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0;
                unsigned long after = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(desk, DefaultRootWindow(desk), check, 0, 1, False, XA_WINDOW,
                                   &type, &format, &count, &after, &data);
                if (data != nullptr) XFree(data);
                return count == 1;
            },
            10s);
    }
    ~WindowManager() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool running() const { return running_; }

  private:
    pid_t pid_ = -1;
    bool running_ = false;
};

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The window manager's frame around `client`: the root's child that holds it.
Box FrameOf(Display* d, Window client) {
    Window w = client;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) break;
        w = parent;
    }
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    return {a.x, a.y, a.width, a.height};
}

Box ClientOf(Display* d, Window client) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, client, &a);
    return {0, 0, a.width, a.height};
}

struct Bench {
    explicit Bench(const char* screen) : xvfb(false, screen) {}
    karvelo::testing::Xvfb xvfb;
    Installation install;
};

TEST(WindowFits, PlacedOnceWithItsFrameAndNeverMoved) {
    Bench bench("1280x1024x24");
    if (!bench.xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    Display* desk = XOpenDisplay(bench.xvfb.display().c_str());
    ASSERT_NE(desk, nullptr);
    WindowManager wm(desk, bench.xvfb.display());
    if (!wm.running()) GTEST_SKIP() << "openbox is not available";
    // Ten slots from the saved corner reach below the screen's bottom edge
    // unless the frame is counted.
    bench.install.Write("karvelo.cfg", "[MAIN]\ncfg=0\n[WINDOW]\nmaxno=10\nX=663\nY=405\n");
    Station station(bench.install, {"DISPLAY=" + bench.xvfb.display()}, {"--batch"});
    const Window main = karvelo::testing::WaitForWindow(desk, "KARVELO");
    ASSERT_NE(main, 0u) << bench.install.Read("station.err");
    ASSERT_TRUE(karvelo::testing::WaitForDrawn(desk, main)) << bench.install.Read("station.err");

    const Box first = FrameOf(desk, main);
    EXPECT_GT(first.height, ClientOf(desk, main).height) << "the window manager framed it";
    EXPECT_GE(first.y, 0);
    EXPECT_LE(first.y + first.height, 1024) << "the frame's bottom edge is on the screen";
    EXPECT_EQ(first.x, 663) << "moved up, not sideways";

    // A set switch lays the window out again: it stays where it is, so that
    // the next click lands where the operator aims.
    karvelo::testing::Click(desk, main, 100 + 12, 135 + 61 * 10 + 12);  // set "1."
    ASSERT_TRUE(karvelo::testing::WaitUntil([&] { return ClientOf(desk, main).height < 805; }, 10s))
        << "set 1 has one slot: " << bench.install.Read("station.err");
    const Box after = FrameOf(desk, main);
    EXPECT_EQ(after.x, first.x);
    EXPECT_EQ(after.y, first.y);
    XCloseDisplay(desk);
}

}  // namespace
}  // namespace karvelo
