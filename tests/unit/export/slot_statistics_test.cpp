// The figures of --stats and the trend window against figures worked out
// beforehand for known data (sample standard deviation, n - 1).

#include "export/slot_statistics.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace karvelo::exports {
namespace {

// 2 4 4 4 5 5 7 9: mean 5, squares about it 32, s = sqrt(32 / 7).
constexpr double kS = 2.138089935299395;
// Every case with limits is worked from these values. With limits 0 and 12, Cp is 12 / (6s) and
// Cpk is min(12 − 5, 5 − 0) / (3s) = 5 / (3s). With -10 and 6, Cpk is 1 / (3s), and 7 and 9 are
// out, which gives 2.
const std::vector<double> kKnown = {2, 4, 4, 4, 5, 5, 7, 9};

std::vector<SlotReading> Readings(const std::vector<double>& values, std::optional<double> lower,
                                  std::optional<double> upper) {
    std::vector<SlotReading> readings;
    for (const double v : values) {
        std::optional<bool> in;
        // Readings are judged only when a limit exists, and otherwise carry no judgment. With only
        // a lower limit of 4.5, the values 2, 4, 4 and 4 are out, so out is 4.
        if (lower || upper) in = (!lower || v >= *lower) && (!upper || v <= *upper);
        readings.push_back({v, lower, upper, in});
    }
    return readings;
}

struct Case {
    const char* name;
    std::vector<double> values;
    std::optional<double> lower, upper;
    double mean, min, max;
    std::optional<double> sd, cp, cpk;
    long long out;
};

TEST(SlotStatistics, FiguresOfKnownData) {
    const Case cases[] = {
        {"both limits", kKnown, 0.0, 12.0, 5, 2, 9, kS, 12 / (6 * kS), 5 / (3 * kS), 0},
        {"the mean nearer the upper limit", kKnown, -10.0, 6.0, 5, 2, 9, kS, 16 / (6 * kS),
         1 / (3 * kS), 2},
        {"an upper limit only: no Cp, Cpk against it", kKnown, std::nullopt, 6.0, 5, 2, 9, kS,
         std::nullopt, 1 / (3 * kS), 2},
        {"a lower limit only", kKnown, 4.5, std::nullopt, 5, 2, 9, kS, std::nullopt, 0.5 / (3 * kS),
         4},
        {"no limits", kKnown, std::nullopt, std::nullopt, 5, 2, 9, kS, std::nullopt, std::nullopt,
         0},
        {"far from zero the spread keeps its digits",
         {1e9 + 2, 1e9 + 4, 1e9 + 4, 1e9 + 4, 1e9 + 5, 1e9 + 5, 1e9 + 7, 1e9 + 9},
         1e9,
         1e9 + 12,
         1e9 + 5,
         1e9 + 2,
         1e9 + 9,
         kS,
         12 / (6 * kS),
         5 / (3 * kS),
         0},
        {"s = 0: no capability",
         {10, 10, 10},
         9.0,
         11.0,
         10,
         10,
         10,
         0.0,
         std::nullopt,
         std::nullopt,
         0},
        {"one reading: no s",
         {10.5},
         9.0,
         10.0,
         10.5,
         10.5,
         10.5,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto readings = Readings(c.values, c.lower, c.upper);
        // The "far from zero" case is kKnown shifted by 1e9. It must still give kS to within 1e-9,
        // which checks that the spread is not lost against the size of the values.
        const SlotStatistics f = StatisticsOfReadings(readings);
        EXPECT_EQ(f.n, static_cast<long long>(c.values.size()));
        EXPECT_DOUBLE_EQ(f.mean, c.mean);
        EXPECT_EQ(f.min, c.min);
        EXPECT_EQ(f.max, c.max);
        ASSERT_EQ(f.sd.has_value(), c.sd.has_value());
        if (c.sd) {
            EXPECT_NEAR(*f.sd, *c.sd, 1e-9);
        }
        ASSERT_EQ(f.cp.has_value(), c.cp.has_value());
        if (c.cp) {
            EXPECT_NEAR(*f.cp, *c.cp, 1e-9);
        }
        ASSERT_EQ(f.cpk.has_value(), c.cpk.has_value());
        if (c.cpk) {
            EXPECT_NEAR(*f.cpk, *c.cpk, 1e-9);
        }
        EXPECT_EQ(f.out, c.out);
    }
}

// Out of tolerance is each reading as it was judged; Cp and Cpk use the
// newest limits; failed readings and text slots bring no value.
TEST(SlotStatistics, FromJournalRecords) {
    // Three values count: 1, 3 and 2. That gives a mean of 2 and s = sqrt((1 + 1 + 0) / 2) = 1.
    // The newest limits, 0 and 4, give Cp = 4/6 and Cpk = min(4 − 2, 2 − 0) / 3. Out is 1 because
    // 3.0 was judged false against 0 to 2, though it lies inside 0 to 4.
    std::vector<JournalRecord> records;
    const auto add = [&](std::optional<double> value, std::optional<double> lower,
                         std::optional<double> upper, std::optional<bool> in) {
        JournalRecord r;
        r.slots.push_back({1, "Sylvac", "Height", value, "", "", lower, upper, in});
        r.slots.push_back({2, "TEXT input", "Operator", std::nullopt, "Mia", ""});
        records.push_back(r);
    };
    add(1.0, std::nullopt, std::nullopt, std::nullopt);  // before limits were set
    add(3.0, 0.0, 2.0, false);
    add(std::nullopt, 0.0, 2.0, std::nullopt);  // a failed reading
    add(2.0, 0.0, 4.0, true);                   // limits widened since
    const auto figures = StatisticsOf(records);
    ASSERT_EQ(figures.size(), 1u) << "a text slot has no figures";
    const SlotStatistics& f = figures[0];
    EXPECT_EQ(f.slot, 1);
    EXPECT_EQ(f.title, "Height");
    EXPECT_EQ(f.n, 3);
    EXPECT_DOUBLE_EQ(f.mean, 2.0);
    EXPECT_EQ(f.sd, 1.0);
    EXPECT_EQ(f.lower, 0.0);
    EXPECT_EQ(f.upper, 4.0);
    EXPECT_EQ(f.out, 1);
    ASSERT_TRUE(f.cp && f.cpk);
    EXPECT_DOUBLE_EQ(*f.cp, 4.0 / 6.0);
    EXPECT_DOUBLE_EQ(*f.cpk, 2.0 / 3.0);
}

// Cp is 12 / (6 × 2.13809) = 0.935, printed as 0.94, and Cpk is 0.7795, printed as 0.78. The flat
// slot has s = 0, so Cp and Cpk show '-'. A single reading has no s, and a slot with no limits
// shows '-' under out. A row without a title ends after out.
TEST(SlotStatistics, TableSaysWhatHasNoValueWithADash) {
    SlotStatistics judged = StatisticsOfReadings(Readings(kKnown, 0.0, 12.0));
    judged.slot = 1;
    judged.title = "Bohrung \xc3\x98 5";
    SlotStatistics flat = StatisticsOfReadings(Readings({10, 10, 10}, 9.0, 11.0));
    flat.slot = 3;
    SlotStatistics plain = StatisticsOfReadings(Readings({0.00125}, std::nullopt, std::nullopt));
    plain.slot = 10;
    plain.title = "Depth";
    EXPECT_EQ(
        StatisticsTable({judged, flat, plain}),
        "slot  n     mean        s      min      max  lower  upper    Cp   Cpk  out  title\n"
        "   1  8        5  2.13809        2        9      0     12  0.94  0.78    0  Bohrung "
        "\xc3\x98 5\n"
        "   3  3       10        0       10       10      9     11     -     -    0\n"
        "  10  1  0.00125        -  0.00125  0.00125      -      -     -     -    -  Depth\n");
}

}  // namespace
}  // namespace karvelo::exports
