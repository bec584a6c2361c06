// Records into a live LibreOffice Calc window, end to end: the real program on
// a private X server with "visible" on, a simulated gauge and the send key.
// The first record starts Calc with the workbook in a window; the test clicks
// a cell through UNO (as the operator would with the mouse), and the next
// record lands there. Then the office crashes: that record is reported "not
// written", and the next one starts Calc again and writes both.
//
// With KARVELO_CALC_SHOT set to a file name, a picture of the screen (the
// station beside the Calc window) is written there as a PPM image once the
// record is in (how docs/calc-live.png is made).

// The UNO headers before the X11 ones, whose macros (None, Bool, ...) clash.
#include "calc/calc_office.h"

#include <com/sun/star/text/XTextRange.hpp>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/installation.h"
#include "support/sim_process.h"
#include "support/station_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/workbook_tool.h"
#include "support/x_desktop.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace karvelo {
namespace {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;
using karvelo::testing::Installation;
using karvelo::testing::Office;
using karvelo::testing::SimProcess;
using karvelo::testing::Station;
using karvelo::testing::TempDir;
using karvelo::testing::WaitUntil;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace wb = karvelo::testing::workbook;

// A cold office start on a loaded machine.
constexpr auto kOfficeStart = 120s;

// An office with windows and Calc's window parts (not a -nogui package).
bool OfficeHasWindows() {
    std::error_code error;
    if (!fs::exists(KARVELO_OFFICE_PROGRAM "/libscuilo.so", error)) return false;
    for (const auto& entry : fs::directory_iterator(KARVELO_OFFICE_PROGRAM, error)) {
        if (entry.path().filename().string().rfind("libvclplug_", 0) == 0) return true;
    }
    return false;
}

// The office processes (soffice.bin) serving `pipe`.
std::vector<pid_t> OfficeProcesses(const std::string& pipe) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        if (cmdline.find("soffice.bin") != std::string::npos &&
            cmdline.find("name=" + pipe + ";") != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

double Number(const Reference<css::frame::XModel>& document, const std::string& address) {
    return Reference<css::table::XCell>(Office::Cell(document, address), UNO_QUERY_THROW)
        ->getValue();
}

// Waits until the office on `pipe` has `book` open with the number `value` in
// cell `address`; the document then.
Reference<css::frame::XModel> WaitForNumber(const std::string& pipe, const std::string& book,
                                            const std::string& address, double value,
                                            std::chrono::milliseconds limit) {
    Office office(pipe);
    Reference<css::frame::XModel> document;
    const bool there = WaitUntil(
        [&] {
            try {
                document = office.Document(book);
                return document.is() && Number(document, address) == value;
            } catch (const css::uno::Exception&) {
                // Still starting, or loading the workbook.
                return false;
            }
        },
        limit, 200ms);
    return there ? document : Reference<css::frame::XModel>();
}

class CalcLiveTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Whatever office the station left behind goes with the test.
        for (pid_t office : OfficeProcesses(pipe_)) ::kill(office, SIGKILL);
    }

    std::string station_ = "calc-live-" + std::to_string(::getpid());
    // The station's pipe: its own per user and station.
    std::string pipe_ = exports::calc::StationCalcOptions(station_).pipeName;
};

TEST_F(CalcLiveTest, RecordsGoIntoTheCalcWindowAtTheCellClicked) {
    if (!OfficeHasWindows())
        GTEST_SKIP() << "LibreOffice with windows (libreoffice-calc) is not installed";
    karvelo::testing::Xvfb xvfb(/*blackRoot*/ false, "1280x800x24");
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";

    Installation install;
    fs::copy_file(KARVELO_CALC_LIBRARY, install.file("libkarvelo_calc.so"));
    const std::string book = install.file("demo.xlsx");
    ASSERT_EQ(
        std::system(("'" KARVELO_SOURCE_DIR "/scripts/make-demo-workbook' '" + book + "'").c_str()),
        0);
    TempDir bench;
    SimProcess sim(bench.path(),
                   "[gauge]\nlink=" + bench.file("ttyGauge") + "\ntype=1\nvalues=12.345\n");
    ASSERT_TRUE(sim.ready()) << sim.Log();
    // F9 sends (Calc only recalculates on it); reference mode 0, "current
    // cell:"; the workbook's stored selection is A2.
    install.Write("karvelo.cfg", "[PORTS]\nCOM3=" + bench.file("ttyGauge") +
                                     "\n[DATABASE]\nstation=" + station_ +
                                     "\n[WINDOW]\nX=0\nY=0\nmaxno=1\n[IDNR]\ntextlast=LOT-9\n"
                                     "[EXPORT]\nexporttype=5\npath=\nfile_xls=demo.xlsx\n"
                                     "[EXCEL]\nrefmode=0\nsendkey=9\n"
                                     "[DEVICE1]\ntyp=1\nport=3\nsendmode=1\nformat=3\n");
    // LibreOffice's profile in a home of the test's own.
    const std::string home = install.file("home");
    fs::create_directories(home);
    Station station(
        install,
        {"DISPLAY=" + xvfb.display(), "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"},
        {"--batch"});

    Display* desk = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(desk, nullptr);
    const Window main = karvelo::testing::WaitForWindow(desk, "KARVELO");
    ASSERT_NE(main, 0u) << install.Read("station.err");
    ASSERT_TRUE(karvelo::testing::WaitForSomeFocus(desk, 10s)) << install.Read("station.err");
    const KeyCode f9 = XKeysymToKeycode(desk, XK_F9);
    const auto send = [&] {
        XTestFakeKeyEvent(desk, f9, True, CurrentTime);
        XTestFakeKeyEvent(desk, f9, False, CurrentTime);
        XSync(desk, False);
    };

    // The first record starts Calc, which shows the workbook in a window.
    send();
    Reference<css::frame::XModel> document = WaitForNumber(pipe_, book, "A2", 1, kOfficeStart);
    ASSERT_TRUE(document.is()) << install.Read("station.err");
    Window calcWindow = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            calcWindow =
                karvelo::testing::FindWindow(desk, DefaultRootWindow(desk), "demo.xlsx - ");
            XWindowAttributes a{};
            return calcWindow != 0 && XGetWindowAttributes(desk, calcWindow, &a) &&
                   a.map_state == IsViewable;
        },
        20s))
        << "the workbook is shown in a window";
    EXPECT_NE(install.Read("station.err").find("workbook records go to LibreOffice Calc"),
              std::string::npos)
        << install.Read("station.err");

    // A record is done once the selection has moved on and the window takes
    // input again.
    const auto done = [&](const char* next) {
        return WaitUntil(
            [&] {
                return Office::Selected(document) == next && !document->hasControllersLocked() &&
                       Office::InputEnabled(document);
            },
            20s);
    };
    ASSERT_TRUE(done("A3")) << install.Read("station.err");

    // The operator clicks C7; the next record lands there and the selection
    // moves one row down.
    Office::Select(document, "C7");
    send();
    ASSERT_TRUE(done("C8")) << install.Read("station.err");
    EXPECT_EQ(Number(document, "C7"), 2);
    EXPECT_EQ(Number(document, "F7"), 12.345);
    EXPECT_EQ(Reference<css::text::XTextRange>(Office::Cell(document, "E7"), UNO_QUERY_THROW)
                  ->getString()
                  .getLength(),
              8)
        << "the time as text";

    if (const char* shot = std::getenv("KARVELO_CALC_SHOT")) {
        // Calc beside the station's window, then the screen once it stands still.
        XWindowAttributes beside{};
        XGetWindowAttributes(desk, main, &beside);
        const int x = beside.x + beside.width + 8;
        XMoveResizeWindow(desk, calcWindow, x, 0, static_cast<unsigned>(1280 - x), 800);
        XSync(desk, False);
        std::vector<unsigned long> last;
        WaitUntil(
            [&] {
                const auto now = karvelo::testing::Picture(desk, DefaultRootWindow(desk));
                const bool still = now == last;
                last = now;
                return still;
            },
            10s, 500ms);
        karvelo::testing::WritePpm(desk, DefaultRootWindow(desk), shot);
    }

    // The office crashes: the next record is not written and says so ...
    document.clear();
    const std::vector<pid_t> offices = OfficeProcesses(pipe_);
    ASSERT_FALSE(offices.empty());
    for (pid_t office : offices) ::kill(office, SIGKILL);
    send();
    ASSERT_TRUE(karvelo::testing::WaitForText(install, "station.err", "not written", 20s))
        << install.Read("station.err");
    EXPECT_NE(install.Read("station.err").find("has been closed or has ended"), std::string::npos)
        << install.Read("station.err");
    // ... and the one after starts Calc again, which takes both, from the
    // cell the last save left selected.
    send();
    ASSERT_TRUE(WaitForNumber(pipe_, book, "C9", 4, kOfficeStart).is())
        << install.Read("station.err");
    XCloseDisplay(desk);
    EXPECT_EQ(station.Stop(SIGTERM, 30s), 0) << install.Read("station.err");

    const auto cells = wb::ReadCells(book, "Tabelle1");
    EXPECT_EQ(cells.at("A2"), (wb::Cell{'n', "1"}));
    EXPECT_EQ(cells.at("C7"), (wb::Cell{'n', "2"}));
    EXPECT_EQ(cells.at("C8"), (wb::Cell{'n', "3"})) << "the record the crash held back";
    EXPECT_EQ(cells.at("C9"), (wb::Cell{'n', "4"}));
    EXPECT_EQ(cells.at("F9"), (wb::Cell{'n', "12.345"}));
    EXPECT_EQ(cells.count("C10"), 0u);
    EXPECT_TRUE(WaitUntil([&] { return OfficeProcesses(pipe_).empty(); }, 20s))
        << "the office the station started ends with it";
}

}  // namespace
}  // namespace karvelo
