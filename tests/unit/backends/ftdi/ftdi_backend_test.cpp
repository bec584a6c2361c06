/*
 * Tests the FTDI USB backend against FakeAdapters. It covers the checksum of framed commands, and
 * how opening picks an adapter by description, serial and firmware answer. It also checks the line
 * settings each type gets, the request written for each firmware and channel, how one reply fills
 * every slot on the same adapter, and how data an instrument sends by itself is taken. FtdiTest
 * builds TestDevices lazily from its adapters vector, and the backend works on those vector
 * elements themselves, so tests can change rx, answer or writeLimit after opening.
 */
#include "backends/ftdi/ftdi_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/ftdi/framed_command.h"
#include "devices/catalogue.h"
#include "state/run_state.h"
#include "support/fake_d2xx.h"
#include "support/fake_wait_clock.h"
#include "support/fake_window.h"
#include "support/test_devices.h"

namespace karvelo::ftdi {
namespace {

using devices::ReadOutcome;
using karvelo::testing::FakeAdapter;
using karvelo::testing::FakeAdapters;
using karvelo::testing::FakeWaitClock;
using karvelo::testing::FakeWindow;
using karvelo::testing::NoPorts;
using karvelo::testing::PuFirmware;
using karvelo::testing::TestDevices;
using ::testing::ElementsAre;

// Device type numbers used in the slots; kMax is used only as a channel value.
constexpr int kMahr = 10;
constexpr int kPu11 = 11;
constexpr int kPu60 = 14;
constexpr int kMfp = 17;
constexpr int kMax = 51;

class FtdiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetRunState();
        g_run.DeviceCount = 10;
    }
    // Goes through devices(), so a test that never opened anything still builds an empty set here
    // before closing.
    void TearDown() override { devices().CloseAll(); }

    devices::DeviceSet& devices() {
        if (!devices_)
            devices_ = std::make_unique<TestDevices>(g_run, window, NoPorts(),
                                                     devices::DeviceSet::TextSlotReader{},
                                                     FakeAdapters(adapters, problems));
        return devices_->set;
    }
    // Assumes the backend registered for Transport::FtdiUsb is an FtdiBackend.
    FtdiBackend& backend() {
        return static_cast<FtdiBackend&>(*devices().BackendFor(devices::Transport::FtdiUsb));
    }
    static void Slot(int s, int type, const wchar_t* serial = L"", int channel = 1) {
        g_run.DeviceType[s] = type;
        g_run.SerialNo[s] = serial;
        g_run.Channel[s] = channel;
        g_run.Factor[s] = 1.0;
        g_run.Offset[s] = 0.0;
        g_run.SendMode[s] = SendModeKind::Automatic;
    }
    FakeAdapter& Adapter(std::string description, std::string serial, bool framed = false,
                         std::string reply = {}) {
        FakeAdapter a;
        a.description = std::move(description);
        a.serial = std::move(serial);
        a.answer = PuFirmware(framed, std::move(reply));
        adapters.push_back(std::move(a));
        // The returned reference is valid only until the next push_back into adapters, so each
        // test uses it before adding another adapter.
        return adapters.back();
    }
    void Open() { devices().OpenAll(window); }
    // One acquisition cycle over slots 1..n as the acquisition thread runs it
    // for "autom." slots: request where idle, read what was requested.
    std::vector<ReadOutcome> Cycle(int n) {
        std::vector<ReadOutcome> results;
        for (int s = 1; s <= n; ++s) g_run.SlotState[s] = SlotStage::Idle;
        for (int s = 1; s <= n; ++s) {
            if (g_run.SlotState[s] == SlotStage::Idle) {
                devices().Request(s);
                g_run.SlotState[s] = SlotStage::Requested;
                results.push_back(devices().Read(s, true));
            }
        }
        return results;
    }
    // Writes after the version probe.
    static std::vector<std::string> Requests(const FakeAdapter& a) {
        std::vector<std::string> r;
        for (const std::string& w : a.writes) {
            if (w != "VER\r" && w != "$VER*41\r") r.push_back(w);
        }
        return r;
    }

    FakeWaitClock clock;
    FakeWindow window;
    std::vector<FakeAdapter> adapters;
    std::vector<std::wstring> problems;
    std::unique_ptr<TestDevices> devices_;
};

// A frame is "$", the payload, "*", the XOR of the payload bytes in upper-case hex, then a
// terminator that defaults to "\n\r". For "PRI": 0x50 ^ 0x52 ^ 0x49 = 0x4B. An empty payload gives
// checksum "0" without padding. The byte 0xC1 is a negative char, so it widens to FFFFFFC1.
TEST(FramedCommand, ChecksumIsTheXorOfThePayloadInUpperCaseHex) {
    EXPECT_EQ(FramedCommand("PRI"), "$PRI*4B\n\r");
    EXPECT_EQ(FramedCommand("PRI,5"), "$PRI,5*52\n\r");
    EXPECT_EQ(FramedCommand("i0"), "$i0*59\n\r");
    EXPECT_EQ(FramedCommand("VER", "\r"), "$VER*41\r");
    EXPECT_EQ(FramedCommand("", ""), "$*0");  // no leading zeros
    EXPECT_EQ(FramedCommand("\xC1", ""),
              "$\xC1*FFFFFFC1");  // a byte above 0x7F widens with its sign
    // The PU41/42 serial request is the same frame with a CR.
    EXPECT_EQ(FramedCommand("PRI,0", "\r"), devices::DeviceTypeOf(25).request.bytes);
}

// One adapter serves three slots on channels 1 to 3 of the reply "PRI,1.234,-0.567,0.010,...".
// Slot 2 has factor 2, giving -1.134; slot 3 has offset 1, giving 1.010. The adapter is opened
// once, configured to 57600 baud, and gets a single "PRI" request.
TEST_F(FtdiTest, OneRequestFillsEveryProbeOnTheAdapter) {
    FakeAdapter& pu =
        Adapter("PU 60 interface", "FT4A21B0", false, "PRI,1.234,-0.567,0.010,0,0,0\r\n");
    Slot(1, kPu60, L"FT4A21B0", 1);
    Slot(2, kPu60, L"FT4A21B0", 2);
    Slot(3, kPu60, L"FT4A21B0", 3);
    g_run.Factor[2] = 2.0;
    g_run.Offset[3] = 1.0;
    Open();
    EXPECT_EQ(pu.opens, 1);
    EXPECT_THAT(pu.events, ElementsAre("baud 57600", "data 8 0 0", "timeouts 250 250"));

    EXPECT_THAT(Cycle(3), ElementsAre(ReadOutcome::Shown));
    EXPECT_THAT(Requests(pu), ElementsAre("PRI\n\r"));
    EXPECT_DOUBLE_EQ(g_run.Value[1], 1.234);
    EXPECT_DOUBLE_EQ(g_run.Value[2], -1.134);
    EXPECT_DOUBLE_EQ(g_run.Value[3], 1.010);
    for (int s = 1; s <= 3; ++s) {
        EXPECT_TRUE(g_run.ValueReady[s]) << s;
        EXPECT_FALSE(g_run.ValueError[s]) << s;
    }
    // The "\n" after the "\r" must be consumed too, or it would sit in front of the next reply.
    EXPECT_TRUE(pu.rx.empty()) << "line ends left behind";
}

// Channels 1 and 5 send plain "PRI", while kMax and 53 send "PRI,5". Framed firmware adds "$" and
// the checksum. kMfp slots always send the framed "i0", whatever the firmware.
TEST_F(FtdiTest, RequestFollowsFirmwareAndChannel) {
    struct Case {
        int type;
        bool framed;
        int channel;
        const char* request;
    } cases[] = {
        {kPu60, false, 1, "PRI\n\r"},       {kPu60, false, kMax, "PRI,5\n\r"},
        {kPu60, false, 53, "PRI,5\n\r"},  // max-min
        {kPu60, false, 5, "PRI\n\r"},       {kPu60, true, 1, "$PRI*4B\n\r"},
        {kPu60, true, 52, "$PRI,5*52\n\r"}, {kMfp, false, 1, "$i0*59\n\r"},  // MFP always frames
    };
    for (const Case& c : cases) {
        // Each case re-runs SetUp and drops the adapters and the set, so every case opens fresh
        // and closes before the next.
        SetUp();
        adapters.clear();
        devices_.reset();
        const char* description = c.type == kMfp ? "MFP Control" : "PU60";
        Adapter(description, "S1", c.framed, "PRI,1,2,3,4,5,0\r");
        Slot(1, c.type, L"", c.channel);
        Open();
        Cycle(1);
        EXPECT_THAT(Requests(adapters[0]), ElementsAre(c.request)) << c.channel;
        devices().CloseAll();
    }
}

// With offset 0.25, channel 2 of the first reply gives 2.5 + 0.25 = 2.75, and a final field of 1
// or 2 becomes the send flag. In "PRI,7.25,1" the 1 is the flag, so channel 1 reads 7.25 + 0.25 =
// 7.5. An E05 field stores just the offset with status "error". Channel 4 on a two-value reply is
// "invalid" and keeps the old 9.0.
TEST_F(FtdiTest, ReplyFieldsAndSendFlag) {
    // Slot 1 has offset 0.25 and held 9.0 before the cycle.
    struct Case {
        const char* reply;
        int channel;
        ReadOutcome result;
        double value;
        bool error;
        const wchar_t* status;
    } cases[] = {
        {"PRI,1.5,2.5,3.5,0,0,0\r", 2, ReadOutcome::Shown, 2.75, false, L""},
        {"PRI,1.5,2.5,3.5,0,0,1\r", 1, ReadOutcome::SendFlag1, 1.75, false, L""},
        {"PRI,1.5,2.5,3.5,0,0,2\r", 1, ReadOutcome::SendFlag2, 1.75, false, L""},
        // A short reply: its last field is the send flag.
        {"PRI,7.25,1\r", 1, ReadOutcome::SendFlag1, 7.5, false, L""},
        {"PRI,4.5,2.5,3.5,0,0,0\r", kMax, ReadOutcome::Shown, 4.75, false, L""},
        // The marker is blanked; the text before the first comma is never a field.
        {"PRI A+B: 1.5,2.5\r", 1, ReadOutcome::Shown, 2.75, false, L""},
        {"$PRI A-B:,-0.5,1,0,0,0,0*00\r\n", 1, ReadOutcome::Shown, -0.25, false, L""},
        // The instrument's error mark: Value is the offset, the slot shows the word.
        {"PRI,E05,2.5,3.5,0,0,0\r", 1, ReadOutcome::StatusShown, 0.25, true, L"error"},
        {"PRI 1.5\r", 1, ReadOutcome::StatusShown, 0.0, true, L"unavailable"},  // no comma
        {"", 1, ReadOutcome::StatusShown, 0.0, true, L"unavailable"},           // silent
        // A channel the reply does not carry: no old value shown as new.
        {"PRI,1.5,2.5\r", 4, ReadOutcome::StatusShown, 9.0, true, L"invalid"},
    };
    for (const Case& c : cases) {
        SetUp();
        adapters.clear();
        devices_.reset();
        Adapter("PU 60", "S1", false, c.reply);
        Slot(1, kPu60, L"", c.channel);
        g_run.Offset[1] = 0.25;
        Open();
        // Set after Open so the 9.0 is what the read finds.
        g_run.Value[1] = 9.0;
        EXPECT_THAT(Cycle(1), ElementsAre(c.result)) << c.reply;
        EXPECT_EQ(g_run.StatusText[1].str(), c.status) << c.reply;
        EXPECT_EQ(g_run.ValueError[1].load(), c.error) << c.reply;
        EXPECT_DOUBLE_EQ(g_run.Value[1], c.value) << c.reply;
        devices().CloseAll();
    }
}

// Slot 1's read fills slot 2 from the same reply, so the cycle has one outcome. Slot 2's field is
// E05, so it gets ValueError, ValueReady, Value equal to its offset 0.5, and "error".
TEST_F(FtdiTest, ErrorFieldMarksTheSiblingsItReaches) {
    Adapter("PU 60", "S1", false, "PRI,1.5,E05,3.5,0,0,0\r");
    Slot(1, kPu60, L"S1", 1);
    Slot(2, kPu60, L"S1", 2);
    g_run.Offset[2] = 0.5;
    Open();
    EXPECT_THAT(Cycle(2), ElementsAre(ReadOutcome::Shown));
    EXPECT_TRUE(g_run.ValueError[2]);
    EXPECT_TRUE(g_run.ValueReady[2]);
    EXPECT_DOUBLE_EQ(g_run.Value[2], 0.5);
    EXPECT_EQ(g_run.StatusText[2].str(), L"error");
}

// In an MFP reply the second field is the value and the third the send flag. "1.250" shows that a
// value starting with 1 is not taken as the flag. Opening sets 4800 baud, 7 data bits, and parity
// and stop codes 2 and 2.
TEST_F(FtdiTest, MfpSendFlagFollowsTheValue) {
    struct Case {
        const char* reply;
        ReadOutcome result;
        double value;
    } cases[] = {
        {"$i0,+1.250,0*00\r\n", ReadOutcome::Shown, 1.25},
        {"$i0,1.250,0*00\r\n", ReadOutcome::Shown, 1.25},  // a value starting with 1 is no send key
        {"$i0,2.5,0*00\r\n", ReadOutcome::Shown, 2.5},
        {"$i0,+1.250,1*00\r\n", ReadOutcome::SendFlag1, 1.25},
        {"$i0,-0.5,2*00\r\n", ReadOutcome::SendFlag2, -0.5},
    };
    for (const Case& c : cases) {
        SetUp();
        adapters.clear();
        devices_.reset();
        FakeAdapter& a = Adapter("MFP Control", "M1");
        // Captures the case by reference; it lives for the whole iteration, as long as the adapter
        // is used.
        a.answer = [&c](std::string_view) { return std::string(c.reply); };
        Slot(1, kMfp);
        Open();
        EXPECT_THAT(adapters[0].events, ElementsAre("baud 4800", "data 7 2 2", "timeouts 250 250"));
        EXPECT_THAT(Cycle(1), ElementsAre(c.result)) << c.reply;
        EXPECT_DOUBLE_EQ(g_run.Value[1], c.value) << c.reply;
        devices().CloseAll();
    }
}

// No answer to writes: the reading is triggered only by a DTR pulse. Stale bytes are put back
// after Open and must be discarded, so the value comes from the pulse reply: 12.345 * 2 + 1 =
// 25.69. The fake clock shows the 120 pulse plus a closing wait of 200.
TEST_F(FtdiTest, MahrIsTriggeredByADtrPulseAndReadsOneLine) {
    FakeAdapter& mahr = Adapter("MAHR 16EXu", "X");
    mahr.answer = nullptr;
    mahr.pulseReply = "  +12.345\r\n";
    mahr.rx = "stale";
    Slot(1, kMahr);
    g_run.Factor[1] = 2.0;
    g_run.Offset[1] = 1.0;
    Open();
    EXPECT_THAT(mahr.events, ElementsAre("baud 4800", "data 7 2 2", "timeouts 250 250"));
    mahr.rx = "stale";
    clock.ResetElapsed();
    EXPECT_THAT(Cycle(1), ElementsAre(ReadOutcome::Shown));
    EXPECT_THAT(std::vector<std::string>(mahr.events.begin() + 3, mahr.events.end()),
                ElementsAre("dtr 1", "dtr 0"));
    EXPECT_TRUE(mahr.writes.empty());
    EXPECT_DOUBLE_EQ(g_run.Value[1], 25.69);
    EXPECT_EQ(clock.elapsed(), 120u + 200u);  // the pulse and the closing wait
}

// Slot serial "4A" matches adapters 0, 2 and 3 but not FT77. Adapter 0 is opened once and closed
// again; adapter 2 gets the plain then the framed version request and is dropped. Adapter 3
// answers framed and is kept, so slot 1 is marked framed.
TEST_F(FtdiTest, OpenProbesTheFirmwareAndSkipsWhatDoesNotMatch) {
    // Index 0: the wrong model; 1: the right model, wrong serial; 2: refuses
    // both version requests; 3: framed firmware with the serial asked for.
    Adapter("PU 36", "FT4A0001");
    Adapter("PU60", "FT77");
    FakeAdapter& refusing = Adapter("PU60", "FT4A0002");
    refusing.answer = [](std::string_view) { return std::string("ERROR ERROR\r\n"); };
    Adapter("PU 60 USB", "FT4A21B0", true);
    Slot(1, kPu60, L"4A", 1);
    Open();
    EXPECT_EQ(adapters[0].opens, 1);
    EXPECT_FALSE(adapters[0].open);
    EXPECT_FALSE(adapters[1].open);
    EXPECT_FALSE(adapters[2].open);
    EXPECT_THAT(adapters[2].writes, ElementsAre("VER\r", "$VER*41\r"));
    EXPECT_TRUE(adapters[3].open);
    EXPECT_TRUE(backend().adapters().FramedOf(1));
    EXPECT_EQ(backend().adapters().HandleOf(1), &adapters[3]);

    // The dialog's list offers the related PU 36 too, by serial number.
    EXPECT_THAT(backend().ListDevices(devices::DeviceTypeOf(kPu60)),
                ElementsAre(L"FT4A0001", L"FT77", L"FT4A0002"));
}

// When the first adapter stays silent, the search stops before the second adapter is even opened,
// after at least 100 + 51 * 10 on the fake clock. The slot then reads as "usb error" with
// ValueError set.
TEST_F(FtdiTest, SilentFirmwareEndsTheSearch) {
    FakeAdapter& silent = Adapter("PU11", "A");
    silent.answer = [](std::string_view) { return std::string(); };
    Adapter("PU11", "B");
    Slot(1, kPu11);
    clock.ResetElapsed();
    Open();
    EXPECT_EQ(backend().adapters().HandleOf(1), nullptr);
    EXPECT_EQ(adapters[1].opens, 0);
    EXPECT_GE(clock.elapsed(), 100u + 51u * 10u);
    Cycle(1);
    EXPECT_EQ(g_run.StatusText[1].str(), L"usb error");
    EXPECT_TRUE(g_run.ValueError[1]);
}

// Two slots with no serial share adapter A, which is closed only once. After B is added and the
// set rebuilt, slot 1 takes A and slot 2 takes B.
TEST_F(FtdiTest, SlotsOfOneSerialShareAnAdapterOrTakeTheirOwn) {
    Adapter("PU11", "A");
    Slot(1, kPu11);
    Slot(2, kPu11);
    Open();
    EXPECT_EQ(backend().adapters().HandleOf(2), backend().adapters().HandleOf(1));
    devices().CloseAll();
    EXPECT_EQ(adapters[0].closes, 1);  // a shared adapter is closed once

    Adapter("PU11", "B");
    devices_.reset();
    adapters[0].opens = 0;
    Open();
    EXPECT_EQ(backend().adapters().HandleOf(1), &adapters[0]);
    EXPECT_EQ(backend().adapters().HandleOf(2), &adapters[1]);
}

// A write limit of 2 bytes makes the request short. It shows "device error", leaves ValueReady and
// ValueError as they were, and costs 500 on the fake clock.
TEST_F(FtdiTest, ShortWriteShowsDeviceErrorAndKeepsTheFlags) {
    FakeAdapter& pu = Adapter("PU60", "A", false, "PRI,1,0,0,0,0,0\r");
    Slot(1, kPu60);
    Open();
    pu.writeLimit = 2;
    g_run.ValueReady[1] = true;
    g_run.ValueError[1] = false;
    clock.ResetElapsed();
    devices().Request(1);
    EXPECT_EQ(g_run.StatusText[1].str(), L"device error");
    EXPECT_TRUE(g_run.ValueReady[1]);
    EXPECT_FALSE(g_run.ValueError[1]);
    EXPECT_EQ(clock.elapsed(), 500u);
}

// Reading with false on an FKey slot takes only bytes already received, with no timeout wait. Once
// a line is in rx, its final 1 yields SendFlag1 and the value 3.5.
TEST_F(FtdiTest, PollingReadsOnlyWhatTheInstrumentSent) {
    FakeAdapter& pu = Adapter("PU60", "A", false, "");
    Slot(1, kPu60);
    g_run.SendMode[1] = SendModeKind::FKey;
    Open();
    g_run.SlotState[1] = SlotStage::Idle;
    EXPECT_EQ(devices().Read(1, false), ReadOutcome::NothingNew);
    EXPECT_EQ(pu.timeouts, 0) << "polling must not wait for a reply";
    pu.rx = "PRI,3.5,0,0,0,0,1\r\n";
    EXPECT_EQ(devices().Read(1, false), ReadOutcome::SendFlag1);
    EXPECT_DOUBLE_EQ(g_run.Value[1], 3.5);
}

// What the send key sends raises a record, so it counts only in the
// instrument's form; line noise is "invalid" and raises none.
TEST_F(FtdiTest, SentByItselfOnlyTheInstrumentsFormIsAReading) {
    struct Case {
        int type;
        const char* description;
        const char* sent;
        ReadOutcome result;
        double value;  // when shown
    } cases[] = {
        {kPu60, "PU60", "PRI,3.5,0,0,0,0,1\r\n", ReadOutcome::SendFlag1, 3.5},
        {kPu60, "PU60", "PRI A+B: -1.25 mm,0,1*3F\r\n", ReadOutcome::SendFlag1, 0.0},
        {kPu60, "PU60", "PRI,3.5,E05,0,0,0,1\r\n", ReadOutcome::SendFlag1, 3.5},
        {kPu60, "PU60", "PRI,7\xfa\xfa,0,1\r\n", ReadOutcome::StatusShown, 0.0},
        {kPu60, "PU60", "PRI,3.5,\x01,1\r\n", ReadOutcome::StatusShown, 0.0},
        {kMfp, "MFP Control", "$i0,-0.5,1*00\r\n", ReadOutcome::SendFlag1, -0.5},
        {kMfp, "MFP Control", "$i0,7=7,1*00\r\n", ReadOutcome::StatusShown, 0.0},
        {kMahr, "MAHR 16EXu", "  +12.345\r\n", ReadOutcome::Shown, 12.345},
        {kMahr, "MAHR 16EXu",
         "\xfa"
         "7\xfa\r\n",
         ReadOutcome::StatusShown, 0.0},
        {kMahr, "MAHR 16EXu", "1.2.3\r\n", ReadOutcome::StatusShown, 0.0},
    };
    for (const Case& c : cases) {
        SetUp();
        adapters.clear();
        devices_.reset();
        FakeAdapter& a = Adapter(c.description, "A");
        if (c.type == kMahr) a.answer = nullptr;  // triggered by a pulse, not asked
        Slot(1, c.type);
        g_run.SendMode[1] = SendModeKind::FKeyPrint;
        Open();
        g_run.SlotState[1] = SlotStage::Idle;
        a.rx = c.sent;
        EXPECT_EQ(devices().Read(1, false), c.result) << c.sent;
        if (c.result == ReadOutcome::StatusShown) {
            EXPECT_EQ(g_run.StatusText[1].str(), L"invalid") << c.sent;
        } else if (c.value != 0.0) {
            EXPECT_DOUBLE_EQ(g_run.Value[1], c.value) << c.sent;
        }
        devices().CloseAll();
    }
}

// The adapter problem is shown in one message only when a slot found no adapter. After adapter A
// is added and the set rebuilt, no message appears.
TEST_F(FtdiTest, AdapterProblemsAreShownWhenASlotFoundNone) {
    problems = {L"USB adapter 0403:6001 cannot be opened: permission denied."};
    Slot(1, kPu60);
    Open();
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_THAT(window.messages[0], ::testing::HasSubstr(L"permission denied"));

    // Slots that all found their adapter hear nothing of other adapters.
    window.messages.clear();
    devices_.reset();
    Adapter("PU60", "A");
    Open();
    EXPECT_TRUE(window.messages.empty());
}

// The loader runs only once an FTDI slot exists: opening with only a type 1 slot loads nothing,
// and the second OpenAll, after a kPu60 slot is added, loads it.
TEST_F(FtdiTest, NoFtdiSlotLoadsNoLibrary) {
    bool loaded = false;
    auto set = std::make_unique<TestDevices>(g_run, window, NoPorts(),
                                             devices::DeviceSet::TextSlotReader{}, [&loaded] {
                                                 loaded = true;
                                                 return NoAdapters();
                                             });
    Slot(1, 1);
    set->set.OpenAll(window);
    EXPECT_FALSE(loaded);
    Slot(2, kPu60);
    set->set.OpenAll(window);
    EXPECT_TRUE(loaded);
}

}  // namespace
}  // namespace karvelo::ftdi
