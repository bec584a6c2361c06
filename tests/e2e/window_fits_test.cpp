// The window under a real window manager (openbox on a private X server):
// placed once with the frame it gets, wholly on the screen, and never moved
// afterwards; drawn smaller where ten slots with the frame are taller than
// the screen.

// gtest first: the X11 headers define macros (None, Bool, ...) that clash with it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>

#include "support/installation.h"
#include "support/sim_process.h"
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

bool Inside(const Box& inner, const Box& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

std::string Describe(const Box& b) {
    return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
           std::to_string(b.height);
}

// Where the window's client area is on the root window.
Box ClientOnScreen(Display* d, Window client) {
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(d, client, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    const Box size = ClientOf(d, client);
    return {x, y, size.width, size.height};
}

// A rectangle of the designed layout as the window draws it at `factor`:
// edges rounded to whole pixels.
Box Scaled(double factor, int x, int y, int width, int height) {
    const auto at = [factor](int v) { return static_cast<int>(std::lround(v * factor)); };
    return {at(x), at(y), at(x + width) - at(x), at(y + height) - at(y)};
}

TEST(WindowFits, TenSlotsOnA768LineScreenAreDrawnSmallerNotCut) {
    Bench bench("1366x768x24");
    if (!bench.xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    Display* desk = XOpenDisplay(bench.xvfb.display().c_str());
    ASSERT_NE(desk, nullptr);
    WindowManager wm(desk, bench.xvfb.display());
    if (!wm.running()) GTEST_SKIP() << "openbox is not available";
    // Ten slots, the first a gauge that answers when SEND asks; the band
    // tells the record.
    karvelo::testing::TempDir devices;
    karvelo::testing::SimProcess sim(
        devices.path(), "[gauge]\nlink=" + devices.file("ttyGauge") + "\ntype=1\nvalues=4.321\n");
    ASSERT_TRUE(sim.ready()) << sim.Log();
    bench.install.Write("karvelo.cfg", "[PORTS]\nCOM3=" + devices.file("ttyGauge") +
                                           "\n[MAIN]\ncfg=0\n[WINDOW]\nmaxno=10\nX=500\nY=300\n"
                                           "[EXPORT]\nexporttype=2\npath=" +
                                           bench.install.path().string() +
                                           "/\nfile_csv=fits.csv\n"
                                           "[DEVICE1]\ntyp=1\nport=3\nsendmode=1\nformat=3\n");
    Station station(bench.install, {"DISPLAY=" + bench.xvfb.display()}, {"--batch"});
    const Window main = karvelo::testing::WaitForWindow(desk, "KARVELO");
    ASSERT_NE(main, 0u) << bench.install.Read("station.err");
    ASSERT_TRUE(karvelo::testing::WaitForDrawn(desk, main)) << bench.install.Read("station.err");

    const Box screen{0, 0, 1366, 768};
    const Box first = FrameOf(desk, main);
    EXPECT_GT(first.height, ClientOf(desk, main).height) << "the window manager framed it";
    EXPECT_TRUE(Inside(first, screen)) << Describe(first);
    EXPECT_EQ(first.x, 500) << "moved up, not sideways";

    // The whole layout, 805 pixels high, in the client area that fits.
    const Box client = ClientOnScreen(desk, main);
    const double factor = client.height / 805.0;
    ASSERT_LT(factor, 1.0);
    EXPECT_GT(factor, 0.9) << "no smaller than the screen needs";
    EXPECT_NEAR(client.width, 355 * factor, 1.0) << "the same layout, not a cut one";
    const auto onScreen = [&](Box b) {
        return Box{client.x + b.x, client.y + b.y, b.width, b.height};
    };
    const int bottom = 61 * 10;  // the first line below the slot rows
    const Box band = Scaled(factor, 5, bottom + 163, 345, 26);
    EXPECT_TRUE(Inside(onScreen(band), screen)) << "the status band: " << Describe(onScreen(band));
    for (int n = 0; n <= 5; ++n) {
        const Box set = Scaled(factor, 70 + 30 * n, bottom + 135, n == 5 ? 200 : 25, 25);
        EXPECT_TRUE(Inside(onScreen(set), screen)) << "set button " << n;
    }

    // SEND at its scaled place takes a record, and the band says so there.
    const Box send = Scaled(factor, 10, bottom + 45, 320, 25);
    karvelo::testing::Click(desk, main, send.x + send.width / 2, send.y + send.height / 2);
    ASSERT_TRUE(karvelo::testing::WaitForLines(bench.install, "fits.csv", 1, 10s))
        << bench.install.Read("station.err");
    EXPECT_TRUE(karvelo::testing::WaitForTextIn(desk, main, band.x + 2, band.y + 2, band.width - 4,
                                                band.height - 4))
        << "the band's text, drawn inside the window";

    // The set button "1." at its scaled place switches to set 1 (one slot,
    // which fits unscaled), and the window stays where it was shown.
    const Box setOne = Scaled(factor, 100, bottom + 135, 25, 25);
    karvelo::testing::Click(desk, main, setOne.x + 6, setOne.y + setOne.height / 2);
    ASSERT_TRUE(
        karvelo::testing::WaitUntil([&] { return ClientOf(desk, main).height == 256; }, 10s))
        << "set 1 has one slot: " << bench.install.Read("station.err");
    const Box after = FrameOf(desk, main);
    EXPECT_EQ(after.x, first.x);
    EXPECT_EQ(after.y, first.y);
    XCloseDisplay(desk);
}

}  // namespace
}  // namespace karvelo
