/*
 * Tests the analog backend: the reduction of four conversions to one sample, the single retry of a
 * failed conversion, how a slot's serial number and channel map to board and channel, and whole
 * readings through DeviceSet and AnalogBackend. FakeAnalogLibrary replays per-input scripts held
 * in FakeModules and records every call. That lets each test check both the values stored in g_run
 * and the exact conversions the backend asked for. AnalogTest builds its device set lazily on
 * first use, so fixture fields such as installed must be set before then.
 */
#include "backends/analog/analog_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "backends/analog/sampling.h"
#include "backends/registry.h"
#include "devices/catalogue.h"
#include "devices/device_set.h"
#include "state/run_state.h"
#include "support/fake_wait_clock.h"
#include "support/fake_window.h"
#include "support/test_devices.h"

namespace karvelo::analog {
namespace {

using devices::ReadOutcome;
using karvelo::testing::FakeWaitClock;
using karvelo::testing::FakeWindow;
using karvelo::testing::NoPorts;
using karvelo::testing::TestDevices;

// One conversion the fake answers: a raw value, or a failure code.
struct Conversion {
    // A result of 0 is success and raw is the value; any other result is returned as the failure
    // code and raw is ignored.
    int result = 0;
    std::uint16_t raw = 0;
};
constexpr Conversion Fails{1, 0};
constexpr Conversion Raw(std::uint16_t r) {
    return {0, r};
}

// Modules whose inputs answer scripted conversions in order; an input without
// a script, or past its end, fails. Every call is recorded.
struct FakeModules {
    // Keyed by (board, channel). Looking up an unscripted input through operator[] creates an
    // empty script, which then fails.
    std::map<std::pair<int, int>, std::deque<Conversion>> inputs;  // (board, channel)
    // The call is recorded before the script is consulted, so failed conversions are counted too.
    std::vector<std::tuple<int, int, int>> calls;                  // board, channel, range
};

class FakeAnalogLibrary : public AnalogLibrary {
  public:
    explicit FakeAnalogLibrary(FakeModules& m) : m_(m) {}
    int AIn(int board, int channel, int range, std::uint16_t* value) override {
        m_.calls.emplace_back(board, channel, range);
        std::deque<Conversion>& script = m_.inputs[{board, channel}];
        // An unscripted or exhausted input fails with code 1, the same as a scripted Fails.
        if (script.empty()) return 1;
        const Conversion c = script.front();
        script.pop_front();
        // On failure *value is left untouched.
        if (c.result == 0) *value = c.raw;
        return c.result;
    }

  private:
    // Held by reference: the FakeModules must outlive every library made from it, which the
    // fixture member does.
    FakeModules& m_;
};

// Worked case: {1000, 1001, 1002, 1400} drops 1400 and averages 3003 / 3 = 1001. With {100, 100,
// 200, 200} no value stands out, so all four are kept: 600 / 4 = 150. With {1000, 1001, 1001,
// 1400} the three kept give 3002 / 3, and the expected 1000 shows the fraction is cut off.
TEST(SampleOfFour, DropsTheConversionFarthestFromTheOthers) {
    struct Case {
        FourConversions c;
        double m;
    } cases[] = {
        {{1000, 1001, 1002, 1400}, 1001.0},  // the fourth is dropped
        {{1400, 1000, 1001, 1002}, 1001.0},  // the first is dropped
        {{1000, 1400, 1001, 1002}, 1001.0},  // the second
        {{1000, 1001, 600, 1002}, 1001.0},   // the third, from below
        {{500, 500, 500, 500}, 500.0},       // equal: m unchanged
        {{100, 100, 200, 200}, 150.0},       // equally distant: all kept
        {{10, 20, 30, 40}, 25.0},            // two outermost tie: kept
        {{1000, 1001, 1001, 1400}, 1000.0},  // (1000 + 1001 + 1001) / 3 drops its fraction
        {{0, 0, 0, 65535}, 0.0},
        {{65535, 65535, 65535, 0}, 65535.0},
    };
    // Exact double comparison is fine because every expected mean here is a whole number.
    for (const Case& c : cases) {
        EXPECT_EQ(SampleOfFour(c.c), c.m)
            << c.c[0] << " " << c.c[1] << " " << c.c[2] << " " << c.c[3];
    }
}

// First call: Fails, then the retry gets 7, two AIn calls. Second call: Fails twice, giving
// nullopt after two more calls. That makes four calls in total, and no third attempt.
TEST(Conversions, AFailedConversionIsTriedOnceMore) {
    FakeModules m;
    FakeAnalogLibrary lib(m);
    m.inputs[{0, 0}] = {Fails, Raw(7), Fails, Fails};
    EXPECT_EQ(Convert(lib, {0, 0, 1}), std::optional<std::uint16_t>(7));
    EXPECT_EQ(Convert(lib, {0, 0, 1}), std::nullopt);
    EXPECT_EQ(m.calls.size(), 4u);
}

// Leading spaces are skipped and trailing junk is ignored (" 7x" gives 7). Non-numeric, empty and
// negative serials give board 0. Only the first 15 characters count, so "0000000000000012" reads
// as 1.
TEST(SlotInput, BoardAndChannelFromTheSlot) {
    struct BoardCase {
        const wchar_t* sn;
        int board;
    } boards[] = {{L"2", 2},   {L"", 0},
                  {L"abc", 0}, {L"-3", 0},
                  {L" 7x", 7}, {L"0000000000000012", 1}};  // only 15 characters are read
    for (const BoardCase& c : boards) EXPECT_EQ(BoardOf(c.sn), c.board);
    struct ChannelCase {
        int ch;
        int channel;
    } channels[] = {{3, 3}, {-1, 0}, {65539, 3}, {32768, 0}, {32767, 32767}};
    for (const ChannelCase& c : channels) EXPECT_EQ(ChannelOf(c.ch), c.channel) << c.ch;
}

class AnalogTest : public ::testing::Test {
  protected:
    // Ten devices so that slots 1 and 2 used below are in range of the run state.
    void SetUp() override {
        ResetRunState();
        g_run.DeviceCount = 10;
    }

    // Built once, on first call; installed is read only at that moment. When it is false, the
    // loader from TestDevices::Sources stays in place, which the usb error test relies on.
    devices::DeviceSet& devices() {
        if (!set_) {
            backends::DeviceSources sources = TestDevices::Sources(NoPorts());
            if (installed) {
                // Each load makes a new FakeAnalogLibrary over the same modules, so scripts and
                // the call record are shared with the test.
                sources.loadAnalog = [this]() -> std::unique_ptr<AnalogLibrary> {
                    return std::make_unique<FakeAnalogLibrary>(modules);
                };
            }
            set_ = std::make_unique<devices::DeviceSet>(
                g_run, backends::StationBackends(g_run, window, std::move(sources)));
            set_->OpenAll(window);
        }
        return *set_;
    }
    // Factor 1 and offset 0 make the stored value the converted value unless a test changes them.
    static void Slot(int s, int type, const wchar_t* serial = L"", int channel = 0) {
        g_run.DeviceType[s] = type;
        g_run.SerialNo[s] = serial;
        g_run.Channel[s] = channel;
        g_run.Factor[s] = 1.0;
        g_run.Offset[s] = 0.0;
    }
    // Appends to any existing script for that input, so repeated calls queue samples in order.
    void Script(int board, int channel, int count, std::uint16_t raw) {
        for (int i = 0; i < count; ++i) modules.inputs[{board, channel}].push_back(Raw(raw));
    }
    // Mirrors the acquisition thread: request, mark the slot Requested, then read with true (after
    // a request).
    ReadOutcome Measure(int s) {
        devices().Request(s);
        g_run.SlotState[s] = SlotStage::Requested;
        return devices().Read(s, true);
    }

    FakeWaitClock clock;
    FakeWindow window;
    FakeModules modules;
    bool installed = true;

  private:
    std::unique_ptr<devices::DeviceSet> set_;
};

// Each row gives a type, the slot's serial and channel, the board, channel and range the backend
// must use, how many conversions one reading takes, and the expected value. Types 40 to 43 read 20
// conversions and the others 4.
TEST_F(AnalogTest, EveryTypeReadsItsInputWithItsRangeAndConversion) {
    struct Case {
        int type;
        const wchar_t* sn;
        int ch;
        int board, channel, range, conversions;
        std::uint16_t raw;
        double value;
    } cases[] = {
        {40, L"1", 2, 1, 2, 1, 20, 49152, 5.0},
        {41, L"2", 3, 2, 3, 0, 20, 49152, 2.5},
        {42, L"0", 0, 0, 0, 14, 20, 16384, -1.0},
        {43, L"0", 1, 0, 1, 4, 20, 32768, 0.0},
        {44, L"0", 0, 0, 0, 1, 4, 2048, 0.0},
        {45, L"3", 5, 3, 5, 0, 4, 3072, 2.5},
        {46, L"0", 0, 0, 0, 14, 4, 0, -2.0},
        {47, L"0", 0, 0, 0, 4, 4, 4095, 2047.0 / 2048},
        {51, L"5", 6, 0, 0, 4, 4, 2248, 1.0},
        {52, L"5", 6, 0, 0, 0, 4, 2148, 1.0},
        {53, L"5", 6, 0, 0, 14, 4, 33768, 1000 * (0.77 / 1000)},
        {54, L"5", 6, 0, 0, 1, 4, 32668, -100 * (1.54 / 1000)},
    };
    // The fixture SetUp runs once per test, so each case resets the run state and the modules
    // itself. It builds its own AnalogBackend rather than going through devices().
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ResetRunState();
        g_run.DeviceCount = 10;
        modules = FakeModules{};
        Slot(1, c.type, c.sn, c.ch);
        Script(c.board, c.channel, c.conversions, c.raw);
        AnalogBackend backend(g_run,
                              [this] { return std::make_unique<FakeAnalogLibrary>(modules); });
        backend.OpenAll(window);
        EXPECT_EQ(karvelo::testing::ReadThrough(backend, 1, true, devices::DeviceTypeOf(c.type)),
                  devices::kValueStored);
        EXPECT_EQ(g_run.Value[1], c.value);
        // Every conversion of one reading must go to the same board, channel and range.
        EXPECT_EQ(modules.calls.size(), static_cast<std::size_t>(c.conversions));
        for (const auto& call : modules.calls) {
            EXPECT_EQ(call, std::make_tuple(c.board, c.channel, c.range));
        }
        EXPECT_EQ(g_run.SlotState[1], SlotStage::Read);
        EXPECT_TRUE(g_run.ValueReady[1]);
    }
}

// Exact equality pins each multiplier to the double a quotient such as 0.77 / 1000 yields; that is
// why the type 53 and 54 rows above write their expected values as quotients.
TEST_F(AnalogTest, TheUmpkFactorsAreTheDoublesOfTheirQuotients) {
    EXPECT_EQ(devices::DeviceTypeOf(53).analog.multiplier, 0.0007700000000000001);
    EXPECT_EQ(devices::DeviceTypeOf(54).analog.multiplier, 0.0015400000000000001);
}

// Each sample is four equal conversions, so the samples are 32768 .. 32772. After scaling, factor
// 2.0 and offset 0.5 are applied: 2 / 32768 * 10 * 2.0 + 0.5.
TEST_F(AnalogTest, RedLab16AveragesFiveSamplesThenScales) {
    // Five samples 32768 .. 32772 average to 32770: (2 / 32768) * 10 volts.
    for (int i = 0; i < 5; ++i) Script(0, 0, 4, static_cast<std::uint16_t>(32768 + i));
    Slot(1, 40);
    g_run.Factor[1] = 2.0;
    g_run.Offset[1] = 0.5;
    EXPECT_EQ(Measure(1), ReadOutcome::Shown);
    EXPECT_DOUBLE_EQ(g_run.Value[1], 2.0 / 32768 * 10 * 2.0 + 0.5);
    EXPECT_EQ(g_run.StatusText[1].str(), L"");
}

TEST_F(AnalogTest, AConversionFailingOnceIsRepeated) {
    // The failed second conversion is retried once and succeeds, so a four-conversion reading
    // takes five calls.
    modules.inputs[{0, 0}] = {Raw(2248), Fails, Raw(2248), Raw(2248), Raw(2248)};
    Slot(1, 51);
    EXPECT_EQ(Measure(1), ReadOutcome::Shown);
    EXPECT_EQ(g_run.Value[1], 1.0);
    EXPECT_EQ(modules.calls.size(), 5u);
}

// Two failures in a row abort the reading with kNoAnswer; later conversions are never asked for.
// In the type 40 row, one full sample of four plus one conversion succeed, then two failures:
// seven calls.
TEST_F(AnalogTest, AConversionFailingTwiceEndsTheReadingAndKeepsTheOldResult) {
    struct Case {
        int type;
        std::deque<Conversion> script;
        std::size_t calls;
    } cases[] = {
        {44, {Fails, Fails}, 2},                        // module not attached
        {44, {Raw(2048), Raw(2048), Fails, Fails}, 4},  // in the middle of one sample
        {40, {Raw(1), Raw(1), Raw(1), Raw(1), Raw(1), Fails, Fails}, 7},  // in the second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ResetRunState();
        g_run.DeviceCount = 10;
        modules = FakeModules{};
        modules.inputs[{0, 0}] = c.script;
        Slot(1, c.type);
        // A previous value and ready flag are set up so the test can show a failed reading leaves
        // them and the Requested state unchanged.
        g_run.Value[1] = 4.25;
        g_run.ValueReady[1] = true;
        g_run.SlotState[1] = SlotStage::Requested;
        AnalogBackend backend(g_run,
                              [this] { return std::make_unique<FakeAnalogLibrary>(modules); });
        backend.OpenAll(window);
        EXPECT_EQ(karvelo::testing::ReadThrough(backend, 1, true, devices::DeviceTypeOf(c.type)),
                  devices::kNoAnswer);
        EXPECT_EQ(g_run.Value[1], 4.25);
        EXPECT_TRUE(g_run.ValueReady[1]);
        EXPECT_EQ(g_run.SlotState[1], SlotStage::Requested);
        EXPECT_EQ(modules.calls.size(), c.calls);
    }
}

// No script is given, so every conversion fails; after a request this shows "unavailable" and sets
// ValueError.
TEST_F(AnalogTest, AFailedReadingAfterARequestIsUnavailable) {
    Slot(1, 41, L"2", 3);
    EXPECT_EQ(Measure(1), ReadOutcome::StatusShown);
    EXPECT_EQ(g_run.StatusText[1].str(), L"unavailable");
    EXPECT_TRUE(g_run.ValueError[1]);
}

TEST_F(AnalogTest, APollWithoutRequestClearsTheSlotWithoutAConversion) {
    Slot(1, 52);
    // Opens the set first, so the values set below are what Read finds.
    devices();
    g_run.Value[1] = 3.0;
    g_run.ValueReady[1] = true;
    g_run.StatusText[1] = L"unavailable";
    // Reading with false (no request) clears Value and ValueReady but leaves the status text, and
    // asks for no conversion.
    EXPECT_EQ(devices().Read(1, false), ReadOutcome::NothingNew);
    EXPECT_EQ(g_run.Value[1], 0.0);
    EXPECT_FALSE(g_run.ValueReady[1]);
    EXPECT_EQ(g_run.StatusText[1].str(), L"unavailable");
    EXPECT_TRUE(modules.calls.empty());
}

TEST_F(AnalogTest, RedLabRequestsOnlyWaitAndUmpkIsNotRequested) {
    Slot(1, 44);
    Slot(2, 51);
    devices();
    g_run.StatusText[1] = L"unavailable";
    g_run.StatusText[2] = L"unavailable";
    // Reset after opening, so only waits caused by the requests are measured.
    clock.ResetElapsed();
    devices().Request(1);
    // A type 44 request waits 200 on the fake clock and clears the status. The type 51 request
    // adds no wait, keeps its status and converts nothing.
    EXPECT_EQ(clock.elapsed(), 200u);
    EXPECT_EQ(g_run.StatusText[1].str(), L"");
    devices().Request(2);
    EXPECT_EQ(clock.elapsed(), 200u);
    EXPECT_EQ(g_run.StatusText[2].str(), L"unavailable");
    EXPECT_TRUE(modules.calls.empty());
}

TEST_F(AnalogTest, WithoutTheLibraryTheSlotShowsUsbError) {
    // Must be set before the first devices() call, which is where the loader is chosen.
    installed = false;
    Slot(1, 45);
    EXPECT_EQ(Measure(1), ReadOutcome::StatusShown);
    EXPECT_EQ(g_run.StatusText[1].str(), L"usb error");
}

}  // namespace
}  // namespace karvelo::analog
