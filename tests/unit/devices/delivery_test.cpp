/*
 * Checks how Deliver turns a Reading into one slot's value, ready and error flags and stage in the
 * global run state, and how FormatRecordText writes a slot's value into its record text. Every
 * case works on slot 2, which SetUp gives a scale (factor 2.0, offset 0.5, three decimals) and
 * leftover value and flags. TearDown resets the run state again.
 */
#include "devices/delivery.h"

#include <gtest/gtest.h>

#include "devices/catalogue.h"
#include "state/run_state.h"

namespace karvelo::devices {
namespace {

constexpr int kCard = 20;  // one value per read, no reply shared by slots

// A snapshot of the four per-slot fields a reading may change; the defaulted == lets EXPECT_EQ
// compare whole snapshots.
struct Slot {
    double value;
    bool ready;
    bool error;
    SlotStage state;
    bool operator==(const Slot&) const = default;
};

Slot SlotOf(int s) {
    return {g_run.Value[s], g_run.ValueReady[s], g_run.ValueError[s], g_run.SlotState[s]};
}

class DeliveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetRunState();
        g_run.DeviceType[2] = kCard;
        g_run.Factor[2] = 2.0;
        g_run.Offset[2] = 0.5;
        g_run.Decimals[2] = 3;
        // What an earlier cycle left, so that kept and cleared differ.
        g_run.Value[2] = 7.0;
        g_run.ValueReady[2] = true;
        g_run.ValueError[2] = true;
    }
    void TearDown() override { ResetRunState(); }
};

// What a reading does to its one slot, whatever the transport.
TEST_F(DeliveryTest, OneSlotReadings) {
    // Exactly what SetUp leaves in slot 2, with the Idle stage that ResetRunState leaves.
    const Slot kept{7.0, true, true, SlotStage::Idle};
    const Slot cleared{0.0, false, false, SlotStage::Idle};
    // 1e308 times the factor 2.0 is above the largest double, so scaling gives infinity.
    Reading tooLarge = Reading::Value(1e308);
    Reading tooLargeKept = Reading::Value(1e308);
    // The same overflow, but the reading asks that the slot be kept instead of cleared.
    tooLargeKept.onBadScale = SlotChange::Keep;
    struct Case {
        const char* name;
        Reading reading;
        ReaderResult code;
        Slot slot;
    };
    // The scale is value times factor plus offset: 1.25 × 2.0 + 0.5 = 3.0.
    const Case cases[] = {
        {"a value is scaled",
         Reading::Value(1.25),
         kValueStored,
         {3.0, true, false, SlotStage::Read}},
        {"a send flag stays with the value",
         Reading::Value(1.25, kSendFlag2),
         kSendFlag2,
         {3.0, true, false, SlotStage::Read}},
        // The scale would make it infinite: no record may carry that.
        {"beyond a double is malformed", tooLarge, kMalformed, cleared},
        {"beyond a double, kept where the type keeps", tooLargeKept, kMalformed, kept},
        {"nothing waiting", Reading::Kept(kNoAnswer), kNoAnswer, kept},
        {"a failure that clears", Reading::Failed(kErrorMarker, SlotChange::Clear), kErrorMarker,
         cleared},
        {"cleared and done for the cycle",
         Reading::Failed(kNoAnswer, SlotChange::ClearDone),
         kNoAnswer,
         {0.0, false, false, SlotStage::Read}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores slot 2 before each case, so no case sees what an earlier one stored or cleared.
        SetUp();
        EXPECT_EQ(Deliver(g_run, 2, DeviceTypeOf(kCard), c.reading), c.code);
        EXPECT_EQ(SlotOf(2), c.slot);
    }
}

TEST_F(DeliveryTest, RecordTextHasTheSlotsDecimals) {
    struct Case {
        int decimals;
        double value;
        const wchar_t* text;
    };
    // Zero decimals rounds -2.6 to -3; nine decimals is expected to give eight places.
    const Case cases[] = {
        {3, 2.5, L"2.500"},
        {0, -2.6, L"-3"},
        {7, 0.1, L"0.1000000"},
        {9, 1.0, L"1.00000000"},
    };
    for (const Case& c : cases) {
        g_run.Decimals[2] = c.decimals;
        g_run.Value[2] = c.value;
        FormatRecordText(g_run, 2);
        EXPECT_EQ(g_run.TextLast[2].str(), c.text) << c.decimals;
    }
    // A text slot keeps its text.
    g_run.DeviceType[4] = 0;
    g_run.TextLast[4] = L"ORD-1";
    FormatRecordText(g_run, 4);
    EXPECT_EQ(g_run.TextLast[4].str(), L"ORD-1");
}

}  // namespace
}  // namespace karvelo::devices
