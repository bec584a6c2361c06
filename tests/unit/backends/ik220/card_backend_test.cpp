/*
 * Checks the counter-card back-end through a fake card library that scripts each axis's
 * identification number and positions and logs every call. An open finds the card's axes and binds
 * each card slot to the axis whose number matches its serial, writing that axis into the slot's
 * channel. It then initialises the axis and writes the interface settings chosen by the slot's
 * parameter. A request and read then fetch one position through the call that suits the interface
 * and scale it into the run state. Some tests build a CardBackend directly; others go through the
 * station's device set with its lazy, optional library loader.
 */
#include "backends/ik220/card_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/registry.h"
#include "devices/catalogue.h"
#include "devices/device_set.h"
#include "state/run_state.h"
#include "support/fake_wait_clock.h"
#include "support/fake_window.h"
#include "support/test_devices.h"

namespace karvelo::ik220 {
namespace {

using devices::ReadOutcome;
using karvelo::testing::FakeWaitClock;
using karvelo::testing::FakeWindow;
using karvelo::testing::NoPorts;
using karvelo::testing::TestDevices;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kIk220 = 20;
constexpr int kPu11 = 11;

// A card of scripted axes that records every call.
struct FakeCard {
    int found = 1;                              // IK220Find's result
    std::map<int, std::uint32_t> ids;           // axis -> identification number
    std::map<int, std::vector<double>> values;  // axis -> positions, one per read
    // Makes every read report failure, whatever is queued.
    bool readsFail = false;
    std::vector<std::string> calls;
};

class FakeCardLibrary : public CardLibrary {
  public:
    explicit FakeCardLibrary(FakeCard& card) : card_(card) {}

    // Writes only the scripted axes into the table and leaves the other entries as the caller
    // passed them.
    int Find(std::uint32_t table[kAxisTableEntries]) override {
        card_.calls.push_back("find");
        for (const auto& [axis, id] : card_.ids) table[axis] = id;
        return card_.found;
    }
    int Init(std::uint16_t axis) override {
        card_.calls.push_back("init " + std::to_string(axis));
        return 1;
    }
    int WritePar(std::uint16_t axis, std::uint16_t par, std::uint32_t value) override {
        card_.calls.push_back("par " + std::to_string(axis) + " " + std::to_string(par) + "=" +
                              std::to_string(value));
        return 1;
    }
    int Read48(std::uint16_t axis, std::uint16_t latch, double* value) override {
        card_.calls.push_back("read48 " + std::to_string(axis) + " " + std::to_string(latch));
        return Next(axis, value);
    }
    int ReadEn(std::uint16_t axis, std::uint32_t* status, double* value,
               std::uint32_t* alarm) override {
        card_.calls.push_back("readEn " + std::to_string(axis));
        *status = 0xFFFFFFFF;  // the words are the library's: written, never looked at
        *alarm = 0xFFFFFFFF;
        return Next(axis, value);
    }

  private:
    // Returns 0 as a failed read when reads fail or the axis's queue is empty. Otherwise it hands
    // out the front position and removes it, so each read sees the next value.
    int Next(std::uint16_t axis, double* value) {
        std::vector<double>& v = card_.values[axis];
        if (card_.readsFail || v.empty()) return 0;
        *value = v.front();
        v.erase(v.begin());
        return 1;
    }
    FakeCard& card_;
};

class CardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetRunState();
        g_run.DeviceCount = 10;
    }

    // The set is built on first use so that installed can be set first; without it the card loader
    // stays unset. loads counts how often the loader runs.
    devices::DeviceSet& devices() {
        if (!set_) {
            backends::DeviceSources sources = TestDevices::Sources(NoPorts());
            if (installed) {
                sources.loadCard = [this]() -> std::unique_ptr<CardLibrary> {
                    ++loads;
                    return std::make_unique<FakeCardLibrary>(card);
                };
            }
            set_ = std::make_unique<devices::DeviceSet>(
                g_run, backends::StationBackends(g_run, window, std::move(sources)));
        }
        return *set_;
    }
    devices::Backend& backend() { return *devices().BackendFor(devices::Transport::CounterCard); }

    // TypeText is the catalogue name widened character by character, and PortText is "PCI"; both
    // appear in the slot's summary row.
    static void Slot(int s, int type, const wchar_t* serial, int parameter = 0, int channel = 1) {
        g_run.DeviceType[s] = type;
        g_run.TypeText[s] = std::wstring(devices::DeviceTypeOf(type).name.begin(),
                                         devices::DeviceTypeOf(type).name.end());
        g_run.PortText[s] = L"PCI";
        g_run.SerialNo[s] = serial;
        g_run.Channel[s] = channel;
        g_run.Parameter[s] = parameter;
        g_run.Factor[s] = 1.0;
        g_run.Offset[s] = 0.0;
    }
    void Open() { devices().OpenAll(window); }
    // The request and the read of one cycle, as the acquisition thread runs them.
    ReadOutcome Measure(int s) {
        devices().Request(s);
        g_run.SlotState[s] = SlotStage::Requested;
        return devices().Read(s, true);
    }

    FakeWaitClock clock;
    FakeWindow window;
    FakeCard card;
    bool installed = true;
    int loads = 0;

  private:
    std::unique_ptr<devices::DeviceSet> set_;
};

// Serial "12345.9" matches the number on axis 3, not axis 0, so the slot's channel becomes 3.
// Parameters 0 to 3 write their settings after the axis's init, while 4 and -1 write none.
TEST_F(CardTest, BindsByIdentificationNumberAndSetsUpTheInterface) {
    struct Case {
        int parameter;
        std::vector<std::string> writes;
    } cases[] = {
        {0, {"par 3 1=0", "par 3 2=1"}},  // 1Vss
        {1, {"par 3 1=0", "par 3 2=0"}},  // 11µA
        {2, {"par 3 1=1"}},               // EnDat
        {3, {"par 3 1=2"}},               // SSI
        {4, {}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        // Each case starts from fresh run state and a fresh card, so the call log holds only this
        // open.
        ResetRunState();
        g_run.DeviceCount = 10;
        card = FakeCard{};
        card.ids = {{0, 777}, {3, 12345}};
        Slot(1, kIk220, L"12345.9", c.parameter);
        CardBackend backend(g_run, [this] { return std::make_unique<FakeCardLibrary>(card); });
        backend.OpenAll(window);
        EXPECT_EQ(g_run.Channel[1], 3);
        std::vector<std::string> expected = {"find", "init 3"};
        expected.insert(expected.end(), c.writes.begin(), c.writes.end());
        EXPECT_EQ(card.calls, expected);
    }
}

// A serial is parsed as a number from its leading text and compared with the axis number in its
// low 32 bits. For example, 4294979641 is 2^32 + 12345 and -4294954951 is -2^32 + 12345, so both
// match axis 3. Serials that match nothing, parse to nothing or parse to 1e30 leave channel -1.
TEST_F(CardTest, SerialNumbersAreReadAsNumbersAndComparedInTheirLow32Bits) {
    struct Case {
        const wchar_t* serial;
        int channel;
    } cases[] = {
        {L"12345", 3},  {L"12345.9", 3}, {L" 12345abc", 3}, {L"4294979641", 3}, {L"1.2345e4", 3},
        {L"12346", -1}, {L"", -1},       {L"abc", -1},      {L"1e30", -1},      {L"-4294954951", 3},
    };
    card.ids = {{3, 12345}};
    for (const Case& c : cases) {
        // Slot resets the channel to 1 each time, so a -1 can only come from the open.
        Slot(1, kIk220, c.serial);
        CardBackend backend(g_run, [this] { return std::make_unique<FakeCardLibrary>(card); });
        backend.OpenAll(window);
        EXPECT_EQ(g_run.Channel[1], c.channel)
            << std::string(c.serial, c.serial + wcslen(c.serial));
    }
}

// Both slots with serial 42 bind to axis 5 after a single find, and each runs its own init and
// parameter write in slot order. The PU 11 slot between them keeps its channel 3.
TEST_F(CardTest, TwoSlotsOnOneAxisEachSetItUpAndOtherSlotsKeepTheirChannel) {
    card.ids = {{5, 42}};
    Slot(1, kIk220, L"42", 2);
    Slot(2, kPu11, L"", 0, 3);
    Slot(3, kIk220, L"42", 3);
    Open();
    EXPECT_EQ(g_run.Channel[1], 5);
    EXPECT_EQ(g_run.Channel[2], 3);
    EXPECT_EQ(g_run.Channel[3], 5);
    EXPECT_THAT(card.calls, ElementsAre("find", "init 5", "par 5 1=1", "init 5", "par 5 1=2"));
}

// The summary row joins type, port and serial with " / " and appends the channel, which is -1 for
// a serial that no axis carries. A non-card slot shows its configured channel.
TEST_F(CardTest, TheRowOfEverySlotShowsItsChannelAfterTheOpen) {
    card.ids = {{2, 900}};
    Slot(1, kIk220, L"900");
    Slot(2, kIk220, L"901");
    Slot(3, kPu11, L"P11A", 0, 4);
    Open();
    EXPECT_EQ(g_run.DeviceSummary[1].str(), L"IK220 / PCI / 900 C:2");
    EXPECT_EQ(g_run.DeviceSummary[2].str(), L"IK220 / PCI / 901 C:-1");
    EXPECT_EQ(g_run.DeviceSummary[3].str(), L"PU 11 / PCI / P11A C:4");
}

// The only card slot lies beyond DeviceCount, so the library is neither loaded nor called and the
// slot's channel stays as configured.
TEST_F(CardTest, NoCardSlotInUseLeavesTheCardAlone) {
    card.ids = {{0, 1}};
    Slot(4, kIk220, L"1");
    g_run.DeviceCount = 3;
    Open();
    EXPECT_THAT(card.calls, IsEmpty());
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(g_run.Channel[4], 1);
}

TEST_F(CardTest, ReadsThroughTheCallOfTheInterfaceAndScalesTheValue) {
    struct Case {
        int parameter;
        std::string call;
    } cases[] = {{0, "read48 1 0"}, {1, "read48 1 0"}, {2, "readEn 1"}, {3, "readEn 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        card = FakeCard{};
        card.ids = {{1, 55}};
        card.values[1] = {2.5};
        Slot(1, kIk220, L"55", c.parameter);
        g_run.Factor[1] = 0.001;
        g_run.Offset[1] = 1.0;
        CardBackend backend(g_run, [this] { return std::make_unique<FakeCardLibrary>(card); });
        backend.OpenAll(window);
        const devices::DeviceType& type = devices::DeviceTypeOf(kIk220);
        EXPECT_EQ(karvelo::testing::ReadThrough(backend, 1, true, type), devices::kValueStored);
        EXPECT_EQ(card.calls.back(), c.call);
        EXPECT_DOUBLE_EQ(g_run.Value[1], 1.0025);
        EXPECT_TRUE(g_run.ValueReady[1]);
        EXPECT_EQ(g_run.SlotState[1], SlotStage::Read);
    }
}

// Parameter 7 gets no settings written and no read call, and the read shows "invalid".
TEST_F(CardTest, AnUnknownInterfaceReadsNothingAndIsInvalid) {
    card.ids = {{1, 55}};
    card.values[1] = {2.5};
    Slot(1, kIk220, L"55", 7);
    Open();
    EXPECT_EQ(Measure(1), ReadOutcome::StatusShown);
    EXPECT_EQ(g_run.StatusText[1].str(), L"invalid");
    EXPECT_THAT(card.calls, ElementsAre("find", "init 1"));
}

// A read the card reports as failed shows "error", clears the earlier 9.0 and sets ValueError.
TEST_F(CardTest, AFailedReadClearsTheSlotAndShowsError) {
    card.ids = {{1, 55}};
    card.readsFail = true;
    Slot(1, kIk220, L"55");
    Open();
    g_run.Value[1] = 9.0;
    EXPECT_EQ(Measure(1), ReadOutcome::StatusShown);
    EXPECT_EQ(g_run.StatusText[1].str(), L"error");
    EXPECT_EQ(g_run.Value[1], 0.0);
    EXPECT_TRUE(g_run.ValueError[1]);
}

// With serial 56 and only 55 on the card, no axis is initialised. The request marks the slot "pci
// error" with ValueError, and the read then shows "invalid".
TEST_F(CardTest, AnIdentificationNumberNoAxisCarriesIsAPciErrorOnRequestAndInvalidOnRead) {
    card.ids = {{1, 55}};
    Slot(1, kIk220, L"56");
    Open();
    devices().Request(1);
    EXPECT_EQ(g_run.StatusText[1].str(), L"pci error");
    EXPECT_TRUE(g_run.ValueError[1]);
    EXPECT_EQ(devices().Read(1, true), ReadOutcome::StatusShown);
    EXPECT_EQ(g_run.StatusText[1].str(), L"invalid");
    EXPECT_EQ(card.calls, std::vector<std::string>{"find"});
}

// Without a card a slot binds to nothing: its configured channel would name an
// axis it never asked for.
TEST_F(CardTest, WithoutACardNoAxisIsReadAndTheSlotShowsPciError) {
    struct Case {
        const char* what;
        bool installed;
        int found;
    } cases[] = {{"no library", false, 1}, {"find fails", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetRunState();
        g_run.DeviceCount = 10;
        card = FakeCard{};
        card.found = c.found;
        card.ids = {{1, 55}};
        card.values[1] = {2.5};
        Slot(1, kIk220, L"55");
        // The loader returns null when the library is not installed. With found set to 0, Find
        // runs but the slot is still left unbound.
        CardBackend backend(g_run, [this, &c]() -> std::unique_ptr<CardLibrary> {
            if (!c.installed) return nullptr;
            return std::make_unique<FakeCardLibrary>(card);
        });
        backend.OpenAll(window);
        const devices::DeviceType& type = devices::DeviceTypeOf(kIk220);
        EXPECT_EQ(g_run.Channel[1], -1);
        EXPECT_EQ(backend.Request(1, type), devices::RequestOutcome::DeviceMissing);
        EXPECT_EQ(karvelo::testing::ReadThrough(backend, 1, true, type), devices::kNotOpen);
        EXPECT_EQ(backend.ListDevices(type), std::vector<std::wstring>{});
        // Find may have been called, but no logged call may start with "read".
        for (const std::string& call : card.calls)
            EXPECT_EQ(call.rfind("read", 0), std::string::npos);
    }
}

// After one measured read of 2.5, a poll without a request clears the slot without asking the
// card: 3.5 stays queued and the last call is still the first read.
TEST_F(CardTest, APollWithoutRequestClearsTheSlotAndChangesNoWord) {
    card.ids = {{1, 55}};
    card.values[1] = {2.5, 3.5};
    Slot(1, kIk220, L"55");
    Open();
    Measure(1);
    EXPECT_EQ(g_run.Value[1], 2.5);
    EXPECT_EQ(devices().Read(1, false), ReadOutcome::NothingNew);
    EXPECT_EQ(g_run.Value[1], 0.0);
    EXPECT_FALSE(g_run.ValueReady[1]);
    EXPECT_EQ(card.calls.back(), "read48 1 0");
    EXPECT_EQ(card.calls.size(), 5u);  // find, init, two parameters, one read
}

// A reopen runs find again and rebinds the slot to the axis that now carries 55, here 6, with init
// and settings for it, while the loader runs only once.
TEST_F(CardTest, ReopeningFindsTheAxesAgainAndTheLibraryIsLoadedOnce) {
    card.ids = {{1, 55}};
    Slot(1, kIk220, L"55");
    Open();
    devices().CloseAll();
    card.ids = {{6, 55}};
    Open();
    EXPECT_EQ(g_run.Channel[1], 6);
    EXPECT_EQ(loads, 1);
    EXPECT_THAT(card.calls, ElementsAre("find", "init 1", "par 1 1=0", "par 1 2=1", "find",
                                        "init 6", "par 6 1=0", "par 6 2=1"));
}

// Listing works without an open and gives the numbers in axis order as decimal text. The 99
// written for axis 9 is not among them, and the PU 11 type lists nothing.
TEST_F(CardTest, ListsTheIdentificationNumbersOfTheAxes) {
    card.ids = {{0, 7}, {4, 4294967295u}, {7, 12345}, {9, 99}};
    EXPECT_THAT(backend().ListDevices(devices::DeviceTypeOf(kIk220)),
                ElementsAre(L"7", L"4294967295", L"12345"));
    EXPECT_THAT(backend().ListDevices(devices::DeviceTypeOf(kPu11)), IsEmpty());
}

}  // namespace
}  // namespace karvelo::ik220
