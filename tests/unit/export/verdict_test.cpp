// A record's verdict, from the configuration file's keys through the scaling
// of a reading to the record: each case loads the slots' sections as the
// station does, delivers raw readings (factor and offset applied on the way)
// and takes the record.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devices/catalogue.h"
#include "devices/delivery.h"
#include "export/record.h"
#include "platform/profile.h"
#include "platform/text_encoding.h"
#include "state/limits.h"
#include "state/slot_settings.h"

namespace karvelo::exports {
namespace {

// Given to every slot whose section has no "typ" key, so those slots measure.
constexpr int kCard = 20;     // a measuring type with one value per read
constexpr int kTextType = 0;  // "TEXT input"

struct Delivered {
    int slot;
    // Slot numbers start at 1.
    std::optional<double> raw;  // none: the reading failed
};

struct Case {
    const char* name;
    std::string sections;  // [DEVICEn] sections; slots without a "typ" key measure
    std::vector<Delivered> readings;
    const wchar_t* verdict;
    // Counted only over readings that have a raw value, in the order they were delivered.
    std::vector<Zone> zones;  // of slots 1.. in order, for those delivered a value
};

Record Take(const Case& c) {
    ResetRunState();
    const auto doc = platform::ProfileDocument::Parse(c.sections);
    // With three devices, slots 4 and above are left out of the verdict, as the device-count case
    // checks.
    g_run.DeviceCount = 3;
    // Every slot from 1 to kMaxSlots is loaded from its section, as the station does, so slots
    // without a section get no limits.
    for (int s = 1; s <= kMaxSlots; ++s) {
        LoadSlotSettings(g_run, doc, s);
        if (!doc.Find(SettingsSection(s), L"typ")) g_run.DeviceType[s] = kCard;
    }
    for (const Delivered& d : c.readings) {
        const auto& type = devices::DeviceTypeOf(g_run.DeviceType[d.slot]);
        if (d.raw) {
            devices::Deliver(g_run, d.slot, type, devices::Reading::Value(*d.raw));
        } else {
            // A failed reading is delivered as not open, with the slot's value cleared.
            devices::Deliver(
                g_run, d.slot, type,
                devices::Reading::Failed(devices::kNotOpen, devices::SlotChange::Clear));
        }
    }
    // A zero stamp with empty texts and a fixed ID, since only the verdict and the zones are
    // checked.
    return CaptureRecord(g_run, RecordStamp{0, L"", L""}, "id");
}

TEST(Verdict, OfRecordsTakenWithLimits) {
    // Band 9.9 to 10.1. With factor 2 and offset 0.5, raw 5.0 gives 10.5 (OutHigh) and raw 4.75
    // gives 10.0 (In). In doubles, 0.1 times 3 is slightly above 0.3, yet the case expects In, so
    // the comparison must tolerate that rounding.
    const std::string tight = "[DEVICE1]\nlower=9.9\nupper=10.1\n";
    // With warn=10 on a band from 0 to 10, the cases put 0.5 and 10.0 in Warn and 9.0 in In. A
    // failed slot with limits voids the verdict, while one without limits is ignored. Text slots,
    // slots beyond the device count, lower above upper, and keys that are not numbers judge
    // nothing.
    const Case cases[] = {
        {"no limits anywhere", "", {{1, 10.0}, {2, 99.0}}, L"no verdict", {Zone::NoLimits}},
        {"inside the band", tight, {{1, 10.0}}, L"OK", {Zone::In}},
        {"on the lower limit", tight, {{1, 9.9}}, L"OK", {Zone::In}},
        {"on the upper limit", tight, {{1, 10.1}}, L"OK", {Zone::In}},
        {"below", tight, {{1, 9.8999}}, L"NOK: 1", {Zone::OutLow}},
        {"above", tight, {{1, 10.1001}}, L"NOK: 1", {Zone::OutHigh}},
        {"factor and offset take an in-band raw value out",
         tight + "factor=2\noffset=0.5\n",
         {{1, 5.0}},
         L"NOK: 1",
         {Zone::OutHigh}},
        {"factor and offset bring an out-of-band raw value in",
         tight + "factor=2\noffset=0.5\n",
         {{1, 4.75}},
         L"OK",
         {Zone::In}},
        {"a value scaled onto the limit is on it (0.1 * 3 against 0.3)",
         "[DEVICE1]\nlower=0.1\nupper=0.3\nfactor=3\n",
         {{1, 0.1}},
         L"OK",
         {Zone::In}},
        {"warning zone near the lower limit",
         "[DEVICE1]\nlower=0\nupper=10\nwarn=10\n",
         {{1, 0.5}},
         L"OK",
         {Zone::Warn}},
        {"warning zone near the upper limit, on the limit",
         "[DEVICE1]\nlower=0\nupper=10\nwarn=10\n",
         {{1, 10.0}},
         L"OK",
         {Zone::Warn}},
        {"the warning zone's inner edge is green",
         "[DEVICE1]\nlower=0\nupper=10\nwarn=10\n",
         {{1, 9.0}},
         L"OK",
         {Zone::In}},
        {"only an upper limit",
         "[DEVICE1]\nupper=5\n",
         {{1, -1000.0}, {2, 7.0}},
         L"OK",
         {Zone::In, Zone::NoLimits}},
        {"only a lower limit, value below",
         "[DEVICE1]\nlower=5\nwarn=10\n",
         {{1, 4.0}},
         L"NOK: 1",
         {Zone::OutLow}},
        {"two slots out are both named",
         "[DEVICE1]\nupper=1\n[DEVICE2]\nlower=0\nupper=1\n[DEVICE3]\nlower=5\n",
         {{1, 2.0}, {2, 0.5}, {3, 4.0}},
         L"NOK: 1, 3",
         {Zone::OutHigh, Zone::In, Zone::OutLow}},
        {"a failed reading of a slot with limits: no verdict, even beside one out",
         "[DEVICE1]\nupper=1\n[DEVICE2]\nupper=1\n",
         {{1, 2.0}, {2, std::nullopt}},
         L"no verdict",
         {Zone::OutHigh}},
        {"a failed reading of a slot without limits does not matter",
         "[DEVICE1]\nupper=1\n",
         {{1, 0.5}, {2, std::nullopt}},
         L"OK",
         {Zone::In}},
        {"a text slot's limit keys judge nothing",
         "[DEVICE1]\nupper=1\n[DEVICE2]\ntyp=0\nupper=1\n",
         {{1, 0.5}},
         L"OK",
         {Zone::In}},
        {"a slot beyond the device count is not judged",
         "[DEVICE1]\nupper=1\n[DEVICE5]\nupper=1\n",
         {{1, 0.5}, {5, 3.0}},
         L"OK",
         {Zone::In, Zone::OutHigh}},
        {"lower above upper judges nothing",
         "[DEVICE1]\nlower=2\nupper=1\n",
         {{1, 5.0}},
         L"no verdict",
         {Zone::NoLimits}},
        {"a limit that is no number is none",
         "[DEVICE1]\nlower=abc\nupper=1,5\nnominal=x\n",
         {{1, 5.0}},
         L"no verdict",
         {Zone::NoLimits}},
        {"empty keys are none", "[DEVICE1]\nlower=\nupper=\n", {{1, 5.0}}, L"no verdict", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Record record = Take(c);
        EXPECT_EQ(VerdictText(VerdictOfRecord(record)), c.verdict);
        // Steps through c.zones only for readings that delivered a value.
        std::size_t z = 0;
        for (const Delivered& d : c.readings) {
            // Failed readings have no zone, and "empty keys" lists none at all.
            if (!d.raw || z >= c.zones.size()) continue;
            // The zone is computed from the run's limits and the slot's value after factor and
            // offset.
            EXPECT_EQ(ZoneOf(LimitsOf(g_run, d.slot), g_run.Value[d.slot]), c.zones[z])
                << "slot " << d.slot;
            ++z;
        }
        // The journal row carries the limits and the judgement of each slot.
        const JournalRecord row = JournalRowOf(record);
        // The journal row carries the verdict in UTF-8.
        EXPECT_EQ(row.verdict, platform::WideToUtf8(c.verdict));
        for (const JournalSlot& s : row.slots) {
            const SlotLimits limits =
                LimitsOfSlot(record.slots[static_cast<std::size_t>(s.slot - 1)]);
            EXPECT_EQ(s.lower, limits.lower);
            EXPECT_EQ(s.upper, limits.upper);
            // A judgement is stored only when the slot's limits judge and the slot has a value.
            EXPECT_EQ(s.inTolerance.has_value(), limits.Judges() && s.value.has_value());
        }
    }
    // Resets the global state so this test's slots do not leak into later tests.
    ResetRunState();
}

TEST(Verdict, TextSlotsCarryNoLimits) {
    const Record record = Take({"", "[DEVICE2]\ntyp=0\nlower=0\nupper=1\n", {}, L"", {}});
    // slots[1] is slot 2, the text slot.
    EXPECT_EQ(record.slots[1].kind, SlotKind::Text);
    EXPECT_FALSE(record.slots[1].lower || record.slots[1].upper);
    ResetRunState();
}

// A sign, a leading or trailing point, an exponent and surrounding spaces are accepted. A decimal
// comma, a unit, a bare sign or point, an unfinished exponent, inf, nan and an out-of-range 1e999
// all give no limit.
TEST(Limits, ParseTakesNumbersOnly) {
    const struct {
        const wchar_t* text;
        std::optional<double> value;
    } cases[] = {
        {L"12.5", 12.5},
        {L" -0.25 ", -0.25},
        {L"+3", 3.0},
        {L"1e-3", 0.001},
        {L".5", 0.5},
        {L"5.", 5.0},
        {L"", std::nullopt},
        {L"12,5", std::nullopt},
        {L"12.5 mm", std::nullopt},
        {L"abc", std::nullopt},
        {L"-", std::nullopt},
        {L".", std::nullopt},
        {L"1e", std::nullopt},
        {L"inf", std::nullopt},
        {L"nan", std::nullopt},
        {L"1e999", std::nullopt},
    };
    for (const auto& c : cases) {
        // On failure, the text is printed as UTF-8 so the case can be recognised.
        EXPECT_EQ(ParseLimit(c.text), c.value) << platform::WideToUtf8(c.text);
    }
}

}  // namespace
}  // namespace karvelo::exports
