// "Trend…" in the real program on a private X server. Qt Charts and the
// trend library are not in the process at start (they cost start-up time
// and memory); the first "Trend…" loads them and the window opens. Without
// the library beside the program, the operator is told so and the station
// goes on recording.

// gtest first: the X11 headers define macros (None, Bool, ...) that clash with it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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
using karvelo::testing::SimProcess;
using karvelo::testing::Station;
using karvelo::testing::TempDir;
using karvelo::testing::WaitUntil;
using namespace std::chrono_literals;

// Checks that the trend window's library and Qt Charts are mapped into the station only after the
// first "Trend…", and that without the library the station reports it and keeps recording. Maps
// reads /proc/<pid>/maps to see what shared objects a process holds. FindByNetName finds a
// viewable top-level window by its UTF-8 title, and ChooseTrend drives slot 1's context menu with
// fake XTest input, using KeyboardHeldByAnother to know when the menu is open. Bench sets up the
// simulated gauge, an installation writing records.csv, and a private Xvfb display. Each test
// checks that the CSV keeps growing after the trend attempt.
std::string Maps(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plain substring search over the whole maps text, so either a bare library name or a full path
// can be looked for.
bool Maps(pid_t pid, const char* library) {
    return Maps(pid).find(library) != std::string::npos;
}

// A top-level window whose _NET_WM_NAME (UTF-8; the trend window's title has
// an en dash, which WM_NAME cannot carry as Latin-1) starts with `prefix`.
Window FindByNetName(Display* d, const std::string& prefix) {
    karvelo::testing::TolerateVanishedWindows();
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    // Only the root window's direct children are searched; a failed query counts as no window
    // found.
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length 256 is in 32-bit units, so titles up to 1024 bytes are read; a property of
        // another type than UTF8_STRING brings no data.
        if (XGetWindowProperty(d, children[i], netName, 0, 256, False, utf8, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            // For 8-bit data count is the byte length, and the property need not end in a NUL,
            // hence the explicit length.
            const std::string name(reinterpret_cast<const char*>(data), count);
            XWindowAttributes a{};
            // Only a mapped, viewable window counts, so a trend window that exists but is not
            // shown yet is not taken.
            if (name.rfind(prefix, 0) == 0 && XGetWindowAttributes(d, children[i], &a) &&
                a.map_state == IsViewable) {
                found = children[i];
            }
        }
        if (data != nullptr) XFree(data);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// The context menu holds the keyboard while it is open: a grab of ours fails.
bool KeyboardHeldByAnother(Display* d) {
    const int result =
        XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    // Our own grab is released at once, and XSync makes sure the server has handled it before the
    // menu gets its keys.
    if (result == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    return result == AlreadyGrabbed;
}

// A right click into slot 1's row, then its menu's second entry, "Trend…",
// chosen with the arrow keys.
bool ChooseTrend(Display* d, Window main) {
    int rx = 0, ry = 0;
    Window child = 0;
    // (150, 70) in the main window's coordinates is turned into root coordinates because the fake
    // motion is absolute on the screen.
    XTranslateCoordinates(d, main, DefaultRootWindow(d), 150, 70, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
    XTestFakeButtonEvent(d, 3, True, CurrentTime);
    XTestFakeButtonEvent(d, 3, False, CurrentTime);
    XSync(d, False);
    // Keys pressed before the menu holds the keyboard would go to the main window instead of the
    // menu.
    if (!WaitUntil([&] { return KeyboardHeldByAnother(d); }, 10s)) return false;
    karvelo::testing::Press(d, XK_Down);
    karvelo::testing::Press(d, XK_Down);
    karvelo::testing::Press(d, XK_Return);
    return true;
}

struct Bench {
    // sim is built from gauge's path, which is valid because gauge is declared first and members
    // are constructed in declaration order.
    Bench()
        : sim(gauge.path(),
              "[gauge]\nlink=" + gauge.file("ttyGauge") + "\ntype=1\nvalues=12.345 12.347\n") {
        // The window is placed at 0/0, records come every 0.2 s, and slot 1 has lower and upper
        // limits of 12.340 and 12.350.
        install.Write("karvelo.cfg", "[PORTS]\r\nCOM3=" + gauge.file("ttyGauge") +
                                         "\r\n[WINDOW]\r\nmaxno=1\r\nX=0\r\nY=0\r\n[EXPORT]\r\n"
                                         "exporttype=2\r\npath=" +
                                         install.path().string() +
                                         "/\r\nfile_csv=records.csv\r\n"
                                         "[DEVICE1]\r\ntyp=1\r\nport=3\r\nsendmode=3\r\n"
                                         "sendtime=0.2\r\nformat=3\r\nlower=12.340\r\n"
                                         "upper=12.350\r\n");
    }
    TempDir gauge;
    SimProcess sim;
    Installation install;
    karvelo::testing::Xvfb xvfb;
};

// Counts lines with getline; a records.csv that does not exist yet counts as 0.
std::size_t CsvLines(const Installation& install) {
    std::ifstream in(install.file("records.csv"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

TEST(TrendLibrary, LoadedOnTheFirstTrendOnlyAndTheWindowOpens) {
#ifndef KARVELO_TREND_LIBRARY
    GTEST_SKIP() << "built without the window";
#else
    Bench b;
    if (!b.xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(b.sim.ready()) << b.sim.Log();
    // The library is copied beside the program; the second test leaves this out so that the
    // library is missing there.
    std::filesystem::copy_file(KARVELO_TREND_LIBRARY, b.install.file("libkarvelo_trend.so"));
    Display* desk = XOpenDisplay(b.xvfb.display().c_str());
    ASSERT_NE(desk, nullptr);
    Station station(b.install, {"DISPLAY=" + b.xvfb.display()}, {"--batch"});
    const Window main = karvelo::testing::WaitForWindow(desk, "KARVELO");
    ASSERT_NE(main, 0u) << b.install.Read("station.err");
    ASSERT_TRUE(karvelo::testing::WaitForDrawn(desk, main)) << b.install.Read("station.err");
    // Two records first show that acquisition runs before the library checks.
    ASSERT_TRUE(WaitUntil([&] { return CsvLines(b.install) >= 2; }, 30s))
        << b.install.Read("station.err");

    EXPECT_FALSE(Maps(station.pid(), "libQt6Charts")) << "Qt Charts is loaded at start";
    EXPECT_FALSE(Maps(station.pid(), "libQt6OpenGL")) << "Qt's OpenGL module is loaded at start";
    EXPECT_FALSE(Maps(station.pid(), "libkarvelo_trend.so"));

    ASSERT_TRUE(ChooseTrend(desk, main)) << "no context menu on slot 1";
    Window trend = 0;
    // The lambda stores the window it found in trend, so the next check can use it.
    ASSERT_TRUE(WaitUntil([&] { return (trend = FindByNetName(desk, "Trend")) != 0; }, 20s))
        << b.install.Read("station.err");
    EXPECT_TRUE(karvelo::testing::WaitForDrawn(desk, trend));
    // The full path of the copy is looked for, so the library mapped is the one beside the
    // program.
    EXPECT_TRUE(Maps(station.pid(), b.install.file("libkarvelo_trend.so").c_str()));
    EXPECT_TRUE(Maps(station.pid(), "libQt6Charts"));

    // The station records on beside it.
    const std::size_t lines = CsvLines(b.install);
    // New records after the window opened show that acquisition goes on while the trend is shown.
    EXPECT_TRUE(WaitUntil([&] { return CsvLines(b.install) > lines; }, 30s));
    EXPECT_EQ(station.Stop(SIGTERM, 30s), 0) << b.install.Read("station.err");
    XCloseDisplay(desk);
#endif
}

TEST(TrendLibrary, AMissingLibraryIsSaidAndTheStationGoesOn) {
#ifndef KARVELO_TREND_LIBRARY
    GTEST_SKIP() << "built without the window";
#endif
    // Without the #else of the first test, this body is compiled in any build but runs only when
    // the library path is defined.
    Bench b;
    if (!b.xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(b.sim.ready()) << b.sim.Log();
    Display* desk = XOpenDisplay(b.xvfb.display().c_str());
    ASSERT_NE(desk, nullptr);
    Station station(b.install, {"DISPLAY=" + b.xvfb.display()}, {"--batch"});
    const Window main = karvelo::testing::WaitForWindow(desk, "KARVELO");
    ASSERT_NE(main, 0u) << b.install.Read("station.err");
    ASSERT_TRUE(karvelo::testing::WaitForDrawn(desk, main)) << b.install.Read("station.err");

    ASSERT_TRUE(ChooseTrend(desk, main)) << "no context menu on slot 1";
    // --batch writes the message box to standard error.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return b.install.Read("station.err")
                       .find("Trend: The trend window cannot be opened: its library is missing") !=
                   std::string::npos;
        },
        20s))
        << b.install.Read("station.err");
    // The message also names the file it looked for.
    EXPECT_NE(b.install.Read("station.err").find("libkarvelo_trend.so"), std::string::npos);
    const std::size_t lines = CsvLines(b.install);
    // The station still adds records after the failed open.
    EXPECT_TRUE(WaitUntil([&] { return CsvLines(b.install) > lines; }, 30s));
    EXPECT_EQ(station.Stop(SIGTERM, 30s), 0) << b.install.Read("station.err");
    XCloseDisplay(desk);
}

}  // namespace
}  // namespace karvelo
