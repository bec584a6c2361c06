// Records into a live LibreOffice Calc window, end to end: the real program on
// a private X server with "visible" on, a simulated gauge and the send key.
// The station starts Calc with the workbook in a window; the test clicks a
// cell through UNO (as the operator would with the mouse), and the next
// record lands there. Then the office crashes: that record is reported "not
// written", and the next one starts Calc again and writes both. While the
// office starts, the station's window answers and the records taken
// meanwhile wait, then land in order.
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

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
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

// How long the window of `w` takes to answer a _NET_WM_PING, as a window
// manager asks whether a window still answers: its event loop replies to the
// root window. Nothing once `limit` has passed without an answer. The root's
// structure events must be selected on `d`.
std::optional<std::chrono::milliseconds> PingTime(Display* d, Window w,
                                                  std::chrono::milliseconds limit) {
    static long serial = 0;
    const long mine = ++serial;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = CurrentTime;
    e.xclient.data.l[2] = static_cast<long>(w);
    e.xclient.data.l[3] = mine;
    const auto sent = std::chrono::steady_clock::now();
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    const auto deadline = sent + limit;
    for (;;) {
        while (XPending(d) > 0) {
            XEvent got{};
            XNextEvent(d, &got);
            if (got.type == ClientMessage && got.xclient.message_type == protocols &&
                got.xclient.data.l[0] == static_cast<long>(ping) && got.xclient.data.l[3] == mine) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - sent);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd x{ConnectionNumber(d), POLLIN, 0};
        ::poll(&x, 1, static_cast<int>(left.count()));
    }
}

// Stops or continues every process of the office on `pipe`.
void SignalOffice(const std::string& pipe, int signal) {
    for (pid_t office : OfficeProcesses(pipe)) ::kill(office, signal);
}

class CalcLiveTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Whatever office the station left behind goes with the test.
        SignalOffice(pipe_, SIGCONT);
        for (pid_t office : OfficeProcesses(pipe_)) ::kill(office, SIGKILL);
    }

    // Skips unless an office with windows and Xvfb are there; then the
    // station on the demo workbook, reference mode 0 ("current cell:"), with
    // F9 as the send key (Calc only recalculates on it). The workbook's
    // stored selection is A2.
    void StartStation() {
        if (!OfficeHasWindows())
            GTEST_SKIP() << "LibreOffice with windows (libreoffice-calc) is not installed";
        xvfb_ = std::make_unique<karvelo::testing::Xvfb>(/*blackRoot*/ false, "1280x800x24");
        if (!xvfb_->available()) GTEST_SKIP() << "Xvfb is not available";

        fs::copy_file(KARVELO_CALC_LIBRARY, install_.file("libkarvelo_calc.so"));
        book_ = install_.file("demo.xlsx");
        ASSERT_EQ(
            std::system(
                ("'" KARVELO_SOURCE_DIR "/scripts/make-demo-workbook' '" + book_ + "'").c_str()),
            0);
        sim_ =
            std::make_unique<SimProcess>(bench_.path(), "[gauge]\nlink=" + bench_.file("ttyGauge") +
                                                            "\ntype=1\nvalues=12.345\n");
        ASSERT_TRUE(sim_->ready()) << sim_->Log();
        install_.Write("karvelo.cfg", "[PORTS]\nCOM3=" + bench_.file("ttyGauge") +
                                          "\n[DATABASE]\nstation=" + station_ +
                                          "\n[WINDOW]\nX=0\nY=0\nmaxno=1\n[IDNR]\ntextlast=LOT-9\n"
                                          "[EXPORT]\nexporttype=5\npath=\nfile_xls=demo.xlsx\n"
                                          "[EXCEL]\nrefmode=0\nsendkey=9\n"
                                          "[DEVICE1]\ntyp=1\nport=3\nsendmode=1\nformat=3\n");
        // LibreOffice's profile in a home of the test's own.
        const std::string home = install_.file("home");
        fs::create_directories(home);
        station_process_ = std::make_unique<Station>(
            install_,
            std::vector<std::string>{"DISPLAY=" + xvfb_->display(), "HOME=" + home,
                                     "XDG_CONFIG_HOME=" + home + "/.config"},
            std::vector<std::string>{"--batch"});

        desk_ = XOpenDisplay(xvfb_->display().c_str());
        ASSERT_NE(desk_, nullptr);
        main_ = karvelo::testing::WaitForWindow(desk_, "KARVELO");
        ASSERT_NE(main_, 0u) << Err();
        ASSERT_TRUE(karvelo::testing::WaitForSomeFocus(desk_, 10s)) << Err();
        f9_ = XKeysymToKeycode(desk_, XK_F9);
    }

    void Send() {
        XTestFakeKeyEvent(desk_, f9_, True, CurrentTime);
        XTestFakeKeyEvent(desk_, f9_, False, CurrentTime);
        XSync(desk_, False);
    }

    std::string Err() { return install_.Read("station.err"); }

    // How often standard error has said `text`.
    std::size_t Said(const std::string& text) {
        const std::string err = Err();
        std::size_t n = 0;
        for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            ++n;
        return n;
    }

    std::string station_ = "calc-live-" + std::to_string(::getpid());
    // The station's pipe: its own per user and station.
    std::string pipe_ = exports::calc::StationCalcOptions(station_).pipeName;
    std::unique_ptr<karvelo::testing::Xvfb> xvfb_;
    Installation install_;
    TempDir bench_;
    std::string book_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<Station> station_process_;
    Display* desk_ = nullptr;
    Window main_ = 0;
    KeyCode f9_ = 0;
};

TEST_F(CalcLiveTest, RecordsGoIntoTheCalcWindowAtTheCellClicked) {
    StartStation();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string& book = book_;
    Installation& install = install_;
    Station& station = *station_process_;
    Display* desk = desk_;
    const Window main = main_;
    const auto send = [&] { Send(); };

    // The station has started Calc, which shows the workbook in a window; the
    // first record lands at its stored selection.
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

// The office starts with the station and is held still meanwhile, as an office
// slow to start under load: the window answers throughout, the records taken
// meanwhile wait without a box, and once the office is up they land in
// order, each with its own number.
TEST_F(CalcLiveTest, WindowAnswersWhileCalcStartsAndTheRecordsTakenMeanwhileFollowInOrder) {
    StartStation();
    if (IsSkipped() || HasFatalFailure()) return;
    XSelectInput(desk_, DefaultRootWindow(desk_), StructureNotifyMask);
    // The longest the window may take to answer: a few seconds is "frozen".
    constexpr auto kAnswer = 2s;
    std::chrono::milliseconds slowest{0};
    const auto answers = [&] {
        const auto took = PingTime(desk_, main_, kAnswer);
        if (took) slowest = std::max(slowest, *took);
        return took.has_value();
    };

    // The station starts the office ahead of the first record.
    ASSERT_TRUE(WaitUntil([&] { return !OfficeProcesses(pipe_).empty(); }, 30s)) << Err();
    SignalOffice(pipe_, SIGSTOP);
    ASSERT_TRUE(
        WaitForText(install_, "station.err", "waits for the spreadsheet application to start", 20s))
        << Err();

    for (std::size_t k = 1; k <= 3; ++k) {
        Send();
        // Each record's export has had its turn: the window was free for it.
        ASSERT_TRUE(WaitUntil([&] { return Said("The record waits") >= k; }, 20s))
            << "record " << k << "\n"
            << Err();
        EXPECT_TRUE(answers()) << "record " << k;
    }
    EXPECT_TRUE(answers());

    // The office goes on; the window still answers while it loads the
    // workbook, and the three records land in order at A2, A3, A4.
    SignalOffice(pipe_, SIGCONT);
    Reference<css::frame::XModel> document;
    ASSERT_TRUE(WaitUntil(
        [&] {
            EXPECT_TRUE(answers());
            document = WaitForNumber(pipe_, book_, "A4", 3, 1ms);
            return document.is();
        },
        kOfficeStart, 100ms))
        << Err();
    EXPECT_EQ(Number(document, "A2"), 1);
    EXPECT_EQ(Number(document, "D2"), 12.345);
    EXPECT_EQ(Number(document, "A3"), 2);
    EXPECT_EQ(Number(document, "D3"), 12.345);
    EXPECT_EQ(Number(document, "A4"), 3);
    EXPECT_TRUE(WaitForText(install_, "station.err", "The 3 record(s) that waited", 20s)) << Err();
    EXPECT_EQ(Err().find("has been closed or has ended"), std::string::npos) << Err();
    EXPECT_LT(slowest, kAnswer);
    std::printf("the window answered within %lld ms at the slowest\n",
                static_cast<long long>(slowest.count()));
    document.clear();
    XCloseDisplay(desk_);

    EXPECT_EQ(station_process_->Stop(SIGTERM, 30s), 0) << Err();
    const auto cells = wb::ReadCells(book_, "Tabelle1");
    EXPECT_EQ(cells.at("A2"), (wb::Cell{'n', "1"}));
    EXPECT_EQ(cells.at("A3"), (wb::Cell{'n', "2"}));
    EXPECT_EQ(cells.at("A4"), (wb::Cell{'n', "3"}));
    EXPECT_EQ(cells.count("A5"), 0u);
}

}  // namespace
}  // namespace karvelo
