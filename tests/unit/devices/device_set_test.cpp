/*
 * Tests DeviceSet::Read, which hands a slot to the back-end for its transport and turns the
 * reader's result code into a status word, the ready and error flags and a ReadOutcome. Most cases
 * use scripted back-ends whose reader returns the global g_code and counts calls in g_calls. Text
 * slots ask the callback given to DeviceSet, which returns g_textTaken. Other tests run real
 * readers through TestDevices: a serial gauge on a scripted port, and the Marposs back-end reached
 * through a window that may never run posted work. A last test checks StatusWordFor directly.
 */
#include "devices/device_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/null_window.h"
#include "app/timers.h"
#include "backends/marposs/marposs_backend.h"
#include "devices/catalogue.h"
#include "state/control_ids.h"
#include "state/run_state.h"
#include "support/fake_wait_clock.h"
#include "support/fake_window.h"
#include "support/scripted_port.h"
#include "support/test_devices.h"

namespace karvelo::devices {
namespace {

using karvelo::testing::ScriptedPort;

// Set by each test before a dispatch; every ScriptedBackend returns it, so one value drives
// whichever transport the device type picks.
ReaderResult g_code = kNotOpen;
// SetUp zeroes it, so a test can tell whether the dispatch called the reader at all.
int g_calls = 0;

// A back-end whose reader answers with g_code (and stores a value for a
// positive code).
class ScriptedBackend : public Backend {
  public:
    explicit ScriptedBackend(Transport t) : transport_(t) {}
    Transport transport() const override { return transport_; }
    void OpenAll(WindowPort&) override {}
    void CloseAll() override {}
    RequestOutcome Request(int, const DeviceType&) override { return RequestOutcome::Sent; }
    // A positive code first stores 4.5 and the Read stage, as a reader that stored a value would.
    // It then returns the code as a kept reading, so only the code steers the dispatch.
    Reading Read(int s, bool, const DeviceType&) override {
        ++g_calls;
        if (g_code >= 1) {
            g_run.Value[s] = 4.5;
            g_run.SlotState[s] = SlotStage::Read;
        }
        return Reading::Kept(g_code);
    }

  private:
    Transport transport_;
};

// One scripted back-end for each of the seven transports listed, so the dispatch finds a reader
// whichever transport a type uses.
std::vector<std::unique_ptr<Backend>> ScriptedBackends() {
    std::vector<std::unique_ptr<Backend>> list;
    for (Transport t :
         {Transport::SerialCom, Transport::FtdiUsb, Transport::CounterCard, Transport::Orbit,
          Transport::Marposs, Transport::IbritBus, Transport::AnalogInput}) {
        list.push_back(std::make_unique<ScriptedBackend>(t));
    }
    return list;
}

// The text-source callback's answer; TextSlotsNeverCompleteARecord switches it between dispatches.
bool g_textTaken = false;

struct Case {
    int type;
    bool requested;
    int code;               // what the reader returns
    int result;             // of the dispatch
    const wchar_t* status;  // nullptr: unchanged
    bool ready;
    bool error;
};

class ReadDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetRunState();
        g_calls = 0;
    }
    ReadOutcome ReadDispatch(int s, bool requested) { return devices.Read(s, requested); }

    // A fixture object is built for each test, so each test gets fresh back-ends. The callback
    // ignores the slot number.
    DeviceSet devices{g_run, ScriptedBackends(), [](int) { return g_textTaken; }};
    // Gives slot 3 a known earlier state. A case with a nullptr status then expects "before", not
    // ready and error still set, which shows the dispatch changed nothing.
    void Prime() {
        g_run.StatusText[3] = L"before";
        g_run.ValueReady[3] = false;
        g_run.ValueError[3] = true;
    }
};

TEST_F(ReadDispatchTest, ResultCodesBecomeWordsByTypeGroup) {
    // For example, type 30 with code 2 reports result 1 and the word "stored", while type 25 with
    // code 2 passes 2 on with an empty status. Types 7, -2 and 58 give -1 and leave the slot
    // untouched.
    const Case cases[] = {
        {1, true, 1, 1, L"", true, false},
        {1, true, 0, 1, L"com error", true, true},
        {1, true, -1, 1, L"unavailable", true, true},
        {1, false, -1, -1, nullptr, false, true},  // polling and nothing there
        {1, false, -3, 1, L"invalid", true, true},
        {1, true, -2, 1, L"device error", true, true},
        {1, true, -4, 1, L"error", true, true},
        {1, true, -5, 1, nullptr, false, true},  // not mapped for serial types
        {1, true, 2, 1, nullptr, false, true},   // send flags only for the PU family
        {25, true, 2, 2, L"", true, false},
        {25, true, 3, 3, L"", true, false},
        {10, true, 0, 1, L"usb error", true, true},
        {12, true, 3, 3, L"", true, false},
        {17, false, 2, 2, L"", true, false},
        {20, true, 0, 1, L"pci error", true, true},
        {21, true, -5, 1, L"out of range", true, true},
        {30, true, -1, -1, nullptr, false, true},  // the first bus stays silent
        {30, true, -2, -1, nullptr, false, true},
        {30, true, -3, 1, L"invalid", true, true},
        {30, true, 2, 1, L"stored", true, false},
        {31, true, -1, 1, L"unavailable", true, true},
        {31, true, -2, 1, L"device error", true, true},
        {33, true, 0, 1, L"usb error", true, true},
        {44, true, -4, 1, L"error", true, true},
        {53, true, 0, 1, L"usb error", true, true},
        {7, true, 1, -1, nullptr, false, true},  // free code: nothing
        {-2, true, 1, -1, nullptr, false, true},
        {58, true, 1, -1, nullptr, false, true},
        {1, true, 9, 1, nullptr, false, true},  // unknown code: nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << " code " << c.code << " requested " << c.requested);
        g_run.DeviceType[3] = c.type;
        // The table stores plain ints so that codes the enum may not name, such as 9, can be fed
        // to the reader.
        g_code = static_cast<ReaderResult>(c.code);
        Prime();
        // StoredValue is expected only with a positive code, a positive result and an empty
        // status. Type 25 with code 2 qualifies; type 30 with code 2 does not, because its status
        // is "stored".
        const ReadOutcome r = ReadDispatch(3, c.requested);
        EXPECT_EQ(ResultNumber(r), c.result);
        // Only a stored value may complete a record by itself; status words never do.
        EXPECT_EQ(StoredValue(r),
                  c.result >= 1 && c.code >= 1 && c.status != nullptr && c.status[0] == 0);
        EXPECT_EQ(g_run.StatusText[3].str(), c.status ? c.status : L"before");
        EXPECT_EQ(g_run.ValueReady[3].load(), c.ready);
        EXPECT_EQ(g_run.ValueError[3].load(), c.error);
    }
}

// Type 9 is only read on request: polling returns NothingNew without calling the reader, and a
// request calls it once.
TEST_F(ReadDispatchTest, AlmemoIsNeverReadWhilePolling) {
    g_run.DeviceType[3] = 9;
    g_code = kValueStored;
    Prime();
    EXPECT_EQ(ReadDispatch(3, false), ReadOutcome::NothingNew);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(ReadDispatch(3, true), ReadOutcome::Shown);
    EXPECT_EQ(g_calls, 1);
}

// With source 0 a request still returns NothingNew, yet sets ready and clears error. With source 2
// the callback decides: false changes nothing, true sets ready and clears error, and the outcome
// stays NothingNew.
TEST_F(ReadDispatchTest, TextSlotsNeverCompleteARecord) {
    g_run.DeviceType[3] = 0;
    g_run.TextSource[3] = 0;
    Prime();
    EXPECT_EQ(ReadDispatch(3, true), ReadOutcome::NothingNew);
    EXPECT_TRUE(g_run.ValueReady[3]);
    EXPECT_FALSE(g_run.ValueError[3]);

    g_run.TextSource[3] = 2;
    g_textTaken = false;
    Prime();
    EXPECT_EQ(ReadDispatch(3, false), ReadOutcome::NothingNew);
    EXPECT_FALSE(g_run.ValueReady[3]) << "an unreadable source changes nothing";
    g_textTaken = true;
    EXPECT_EQ(ReadDispatch(3, false), ReadOutcome::NothingNew);
    EXPECT_TRUE(g_run.ValueReady[3]);
    EXPECT_FALSE(g_run.ValueError[3]);
}

// The real reader behind the dispatch: a Sylvac gauge on a scripted port.
TEST(DeviceSetSerial, SerialGaugeThroughItsReader) {
    ResetRunState();
    app::NullWindow window;
    karvelo::testing::TestDevices devices(g_run, window);
    ScriptedPort port;
    devices.ports().SlotPort[3] = &port;
    g_run.DeviceType[3] = 1;
    g_run.Factor[3] = 2.0;
    g_run.Offset[3] = 0.5;
    g_run.StatusText[3] = L"unavailable";
    // The reply is read as 12.345 and scaled to 12.345 × 2.0 + 0.5 = 25.19, and the earlier status
    // word is cleared.
    port.Reply("+012.345\r");
    EXPECT_EQ(devices.set.Read(3, true), ReadOutcome::Shown);
    EXPECT_DOUBLE_EQ(g_run.Value[3], 25.19);
    EXPECT_EQ(g_run.StatusText[3].str(), L"");
    EXPECT_TRUE(g_run.ValueReady[3]);
    EXPECT_FALSE(g_run.ValueError[3]);
    // Polling with nothing waiting keeps what is shown.
    EXPECT_EQ(devices.set.Read(3, false), ReadOutcome::NothingNew);
    EXPECT_DOUBLE_EQ(g_run.Value[3], 25.19);
    // A request without an answer.
    EXPECT_EQ(devices.set.Read(3, true), ReadOutcome::StatusShown);
    EXPECT_EQ(g_run.StatusText[3].str(), L"unavailable");
    // Without a port the same request reports "com error" instead of "unavailable".
    devices.ports().SlotPort[3] = nullptr;
    EXPECT_EQ(devices.set.Read(3, true), ReadOutcome::StatusShown);
    EXPECT_EQ(g_run.StatusText[3].str(), L"com error");
    // A test without a fixture has no TearDown, so the global state is reset by hand.
    ResetRunState();
}

// A window that never runs what is posted to it.
struct DeafWindow final : karvelo::testing::FakeWindow {
    // Counts posted work but never runs it, so the dispatch's wait for the user-interface thread
    // gets no answer.
    void PostToUi(std::function<void()>) override { ++posted; }
    int posted = 0;
};

// The Marposs box is read on the user-interface thread; the dispatch waits
// for that answer.
TEST_F(ReadDispatchTest, MarpossIsReadThroughTheWindow) {
    // The tools' window runs posted work at once, as the station's window
    // does on its own thread.
    app::NullWindow window;
    karvelo::testing::TestDevices station(g_run, window);
    // Type 22 on channel 0, scaled by factor 2.0 and offset 1.0.
    g_run.DeviceType[3] = 22;
    g_run.Channel[3] = 0;
    g_run.Factor[3] = 2.0;
    g_run.Offset[3] = 1.0;

    Prime();
    // The library cannot answer yet, so the request shows the status "error".
    EXPECT_EQ(station.set.Read(3, true), ReadOutcome::StatusShown) << "library not ready";
    EXPECT_EQ(g_run.StatusText[3].str(), L"error");
    EXPECT_EQ(station.set.Read(3, false), ReadOutcome::NothingNew) << "never read while polling";

    // A window that never answers: about 100 s later the slot shows the
    // missing device.
    DeafWindow deaf;
    karvelo::testing::FakeWaitClock clock;
    karvelo::testing::TestDevices unanswered(g_run, deaf);
    Prime();
    // The request posts once to the deaf window. After the wait on the fake clock runs out without
    // an answer, the slot shows "pci error".
    EXPECT_EQ(unanswered.set.Read(3, true), ReadOutcome::StatusShown);
    EXPECT_EQ(g_run.StatusText[3].str(), L"pci error");
    EXPECT_EQ(clock.elapsed(), 100000u);
    EXPECT_EQ(deaf.posted, 1);
}

TEST(StatusWords, ByTypeAndCode) {
    // The same code 0 gives different words by type, and -5 has a word for type 22 but none for
    // type 1.
    EXPECT_EQ(StatusWordFor(DeviceTypeOf(26), 0), "com error");
    EXPECT_EQ(StatusWordFor(DeviceTypeOf(15), 0), "usb error");
    EXPECT_EQ(StatusWordFor(DeviceTypeOf(22), -5), "out of range");
    EXPECT_EQ(StatusWordFor(DeviceTypeOf(1), -5), "");
    EXPECT_EQ(StatusWordFor(DeviceTypeOf(34), 2), "stored");
    EXPECT_EQ(StatusWordFor(DeviceTypeOf(0), 0), "");
}

}  // namespace
}  // namespace karvelo::devices
