// The trend window on a journal of known readings: the points, the limit,
// nominal and mean lines, the readings out of tolerance marked, the figures
// of --stats, new records followed, and the picture written.

#include <gtest/gtest.h>

#include <QImage>
#include <QLineSeries>
#include <QScatterSeries>
#include <string>
#include <vector>

#include "export/journal.h"
#include "export/record_journal.h"
#include "state/run_state.h"
#include "station_window_fixture.h"
#include "support/temp_dir.h"
#include "ui/trend/trend_opener.h"
#include "ui/trend/trend_window.h"

namespace karvelo::testing {
namespace {

using exports::JournalRecord;
using ui::TrendWindow;

// Slot 2 carries the value, and with limits also 9 and 11 and an in-tolerance flag: 12.0 gives
// false, 10.0 gives true. Without limits all three stay empty.
JournalRecord Reading(double value, bool withLimits) {
    JournalRecord r;
    r.id = exports::NewRecordId();
    r.station = "bench-1";
    r.utc = "2026-12-10T08:00:00Z";
    std::optional<bool> in;
    // Both limits count as in tolerance: 9.0 and 11.0 are in.
    if (withLimits) in = value >= 9.0 && value <= 11.0;
    r.slots.push_back({2, "Sylvac", "Height", value, "", "",
                       withLimits ? 9.0 : std::optional<double>(),
                       withLimits ? 11.0 : std::optional<double>(), in});
    // A constant 100 in slot 3, so a trend that mixed slots would show it among slot 2's points.
    r.slots.push_back({3, "Sylvac", "Other", 100.0, "", ""});
    return r;
}

// The run state is reset on both sides, so no test sees another's state.
class TrendTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetRunState(); }
    void TearDown() override { ResetRunState(); }
    // Opens a writer on each call, so a test can add records after its window has read the
    // journal. A failed ASSERT here returns only from this helper, not from the test.
    void Journal(const std::vector<JournalRecord>& records) {
        std::string problem;
        auto journal =
            exports::RecordJournal::Open(path, exports::RecordJournal::Access::Writer, problem);
        ASSERT_NE(journal, nullptr) << problem;
        ASSERT_TRUE(journal->AppendAll(records, problem)) << problem;
    }
    ui::TrendSetup Setup(int slot, std::optional<double> nominal = {}) const {
        return {slot, nominal, std::make_shared<ui::JournalFileForTrend>(path)};
    }
    // Copies into std::vector, so EXPECT_EQ compares and prints whole point lists.
    static std::vector<QPointF> Points(const QXYSeries* s) {
        const auto list = s->points();
        return {list.begin(), list.end()};
    }
    TempDir dir;
    // Initialised from dir, which has to be declared above it for that.
    const std::string path = dir.file("records.sqlite");
};

TEST_F(TrendTest, DrawsTheReadingsLimitsMeanAndOutOfTolerance) {
    Journal({Reading(10.0, true), Reading(12.0, true), Reading(9.5, true), Reading(8.5, true)});
    // The nominal is given here, not taken from a configuration.
    TrendWindow trend(Setup(2, 10.0));
    EXPECT_EQ(Points(trend.line("readings")),
              (std::vector<QPointF>{{1, 10.0}, {2, 12.0}, {3, 9.5}, {4, 8.5}}));
    // 12.0 and 8.5 lie outside 9 to 11; their x stays their place among all readings.
    EXPECT_EQ(Points(trend.outPoints()), (std::vector<QPointF>{{2, 12.0}, {4, 8.5}}));
    // Limit lines run from the first x to the last, not one point per reading.
    EXPECT_EQ(Points(trend.line("lower")), (std::vector<QPointF>{{1, 9.0}, {4, 9.0}}));
    EXPECT_EQ(Points(trend.line("upper")), (std::vector<QPointF>{{1, 11.0}, {4, 11.0}}));
    EXPECT_EQ(Points(trend.line("nominal")), (std::vector<QPointF>{{1, 10.0}, {4, 10.0}}));
    // Mean 40 / 4 = 10. With s = 1.47196 the figures below agree with Cp = (11 - 9) / (6 s) ≈
    // 0.2265 and Cpk = min(11 - 10, 10 - 9) / (3 s), equal to Cp because the mean is centred.
    EXPECT_EQ(Points(trend.line("mean")), (std::vector<QPointF>{{1, 10.0}, {4, 10.0}}));
    // The figures --stats prints: 10 12 9.5 8.5, mean 10, s = sqrt(6.5 / 3).
    EXPECT_EQ(trend.figuresText().toStdString(),
              "n 4   mean 10   s 1.47196   min 8.5   max 12   Cp 0.23   Cpk 0.23   out 2");
}

TEST_F(TrendTest, FollowsNewRecordsAndKeepsTheNewest500) {
    std::vector<JournalRecord> many;
    for (int i = 0; i < 600; ++i) many.push_back(Reading(i, false));
    Journal(many);
    TrendWindow trend(Setup(2));
    ASSERT_EQ(trend.readings().size(), 500u);
    // Values 0 to 599; the newest 500 begin at 100.
    EXPECT_EQ(trend.readings().front().value, 100.0);
    EXPECT_TRUE(trend.line("lower")->points().isEmpty()) << "no limits, no lines";
    EXPECT_EQ(trend.figuresText().toStdString().find("Cp"), std::string::npos);

    Journal({Reading(1000.0, false), Reading(1001.0, false)});
    // True here because two records were added since the window read the journal.
    ASSERT_TRUE(trend.TakeNewRecords());
    ASSERT_EQ(trend.readings().size(), 500u);
    EXPECT_EQ(trend.readings().back().value, 1001.0);
    // x keeps counting from the first load: that held 500 points numbered 1 to 500, and the two
    // new ones are 501 and 502 while the two oldest drop off.
    EXPECT_EQ(trend.line("readings")->points().back(), QPointF(502, 1001.0));

    // A range of days is read as it is and not followed.
    ASSERT_TRUE(trend.ShowDays("2026-12-10", "2026-12-10"));
    // Every record carries the same day, so all 602 come back, without the cap of 500.
    EXPECT_EQ(trend.readings().size(), 602u);
    // Starting a day after the records' day, with an open end, finds nothing.
    ASSERT_TRUE(trend.ShowDays("2026-12-11", ""));
    EXPECT_TRUE(trend.readings().empty());
}

TEST_F(TrendTest, SavePictureWritesThePng) {
    Journal({Reading(10.0, true), Reading(12.0, true)});
    TrendWindow trend(Setup(2));
    trend.show();
    const QString png = QString::fromStdString(dir.file("trend.png"));
    ASSERT_TRUE(trend.SavePicture(png));
    QImage image;
    ASSERT_TRUE(image.load(png, "PNG"));
    EXPECT_GE(image.width(), 600);
    // The out-of-tolerance marks are there in red.
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Counts only strong red pixels, so the dark grid and the line colours do not count.
            red += qRed(p) > 200 && qGreen(p) < 40 && qBlue(p) < 40;
        }
    }
    EXPECT_GT(red, 30);
    // A folder that does not exist makes the save fail rather than create it.
    EXPECT_FALSE(trend.SavePicture(QString::fromStdString(dir.file("no/such/folder/t.png"))));
}

TEST_F(TrendTest, AJournalThatCannotBeReadIsSaid) {
    // Built without Setup because the path differs from the fixture's journal.
    TrendWindow trend(
        {2, {}, std::make_shared<ui::JournalFileForTrend>(dir.file("missing.sqlite"))});
    EXPECT_FALSE(trend.problem().isEmpty());
    EXPECT_NE(trend.figuresText().toStdString().find("The journal cannot be read"),
              std::string::npos);
}

// "Trend…" in the station's window goes through the trend library's entry,
// as the program does, with the slot's nominal value from the configuration.
class TrendCommand : public StationWindowTest {};

// The configuration gives slot 2 the limits 9 and 11 and the nominal 10.5, and the records go to
// the program's own journal path.
TEST_F(TrendCommand, OpensTheSlotsTrendWindowWithTheConfiguredNominal) {
    Open(
        "[WINDOW]\r\nmaxno=2\r\n[DEVICE2]\r\ntyp=1\r\nformat=3\r\nlower=9\r\nupper=11\r\n"
        "nominal=10.5\r\n");
    {
        std::string problem;
        auto journal = exports::RecordJournal::Open(
            exports::JournalFilePath(), exports::RecordJournal::Access::Writer, problem);
        ASSERT_NE(journal, nullptr) << problem;
        ASSERT_TRUE(journal->AppendAll({Reading(10.0, true), Reading(12.0, true)}, problem))
            << problem;
    }
    // dynamic_cast gives null for any other widget type, which the ASSERT below catches.
    auto* trend = dynamic_cast<TrendWindow*>(window->OpenTrend(2));
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isWindow());
    EXPECT_TRUE(trend->isVisible());
    const auto list = trend->line("readings")->points();
    EXPECT_EQ(std::vector<QPointF>(list.begin(), list.end()),
              (std::vector<QPointF>{{1, 10.0}, {2, 12.0}}));
    const auto nominal = trend->line("nominal")->points();
    EXPECT_EQ(std::vector<QPointF>(nominal.begin(), nominal.end()),
              (std::vector<QPointF>{{1, 10.5}, {2, 10.5}}));
    // Slot 0 opens no window.
    EXPECT_EQ(window->OpenTrend(0), nullptr);
}

}  // namespace
}  // namespace karvelo::testing
