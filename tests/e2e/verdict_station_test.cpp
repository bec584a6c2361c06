// The real station with limits on its gauge: every record is judged, the
// journal and the plant server hold the verdicts and the limits, the CSV
// lines are those of a station without limits, and `karvelo --stats` gives
// the figures of the journal's readings.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export/journal.h"
#include "export/record_journal.h"
#include "export/slot_statistics.h"
#include "support/installation.h"
#include "support/postgres_server.h"
#include "support/process.h"
#include "support/sim_process.h"
#include "support/station_process.h"
#include "support/temp_dir.h"

namespace karvelo {
namespace {

using karvelo::testing::Installation;
using karvelo::testing::Lines;
using karvelo::testing::PostgresServer;
using karvelo::testing::RunProcess;
using karvelo::testing::SimProcess;
using karvelo::testing::Station;
using karvelo::testing::TempDir;
using namespace std::chrono_literals;

// Polls `done` every 100 ms until it holds or `limit` runs out, then asks once more, so a
// condition met during the last sleep still counts; a 60 s limit gives about 600 polls plus that
// last one.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// Splits on any run of whitespace, so a line without blanks is one word. The CSV check below
// relies on this, and so does reading the --stats columns by position.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(VerdictStation, RecordsAreJudgedIntoTheJournalAndThePlantServerAndStatsSumThemUp) {
    std::string problem;
    // When no server can be started, Start returns null and explains why in `problem`; the test
    // then skips instead of failing.
    auto server = PostgresServer::Start(problem);
    if (server == nullptr) GTEST_SKIP() << problem;
    Installation install;
    TempDir bench;
    // The gauge reads 12.345 and 12.350 in turn: in and above the band.
    SimProcess sim(bench.path(),
                   "[gauge]\nlink=" + bench.file("ttyGauge") + "\ntype=1\nvalues=12.345 12.350\n");
    ASSERT_TRUE(sim.ready()) << sim.Log();
    // The gauge's band is 12.340 to 12.348. Of the simulator's two values, 12.345 lies inside it
    // and 12.350 lies above it. The text slot gets an upper key as well, which the loop below
    // expects to judge nothing.
    install.Write("karvelo.cfg",
                  "[PORTS]\r\nCOM3=" + bench.file("ttyGauge") +
                      "\r\n[WINDOW]\r\nmaxno=2\r\n[IDNR]\r\ntextlast=LOT-7\r\n"
                      "[DATABASE]\r\nstation=bench-12\r\nurl=" +
                      server->ConnectionString() +
                      "\r\n[EXPORT]\r\nexporttype=2\r\npath=" + install.path().string() +
                      "/\r\nfile_csv=records.csv\r\n"
                      "[DEVICE1]\r\ntyp=1\r\nport=3\r\nsendmode=3\r\nsendtime=0.1\r\nformat=3\r\n"
                      "lower=12.340\r\nupper=12.348\r\nnominal=12.344\r\nwarn=10\r\n"
                      "[DEVICE2]\r\ntyp=0\r\ntextlast=operator\r\nupper=1\r\n");
    // Returns 0 until the station has created karvelo_records, so polling can start before the
    // table exists. A count reply that is not exactly one row also reads as 0.
    const auto serverCount = [&] {
        if (server->Query("SELECT to_regclass('karvelo_records') IS NOT NULL") !=
            std::vector<std::string>{"t"}) {
            return std::size_t{0};
        }
        const auto rows = server->Query("SELECT count(*) FROM karvelo_records");
        return rows.size() == 1 ? std::stoul(rows[0]) : 0;
    };
    {
        Station station(install);
        // Waiting for eight server rows leaves room for both simulated values to be recorded
        // several times. The journal may hold more records than the server, namely those taken
        // after the last batch went out.
        ASSERT_TRUE(WaitFor([&] { return serverCount() >= 8; }, 60s))
            << install.Read("station.err") << sim.Log();
        EXPECT_EQ(station.Stop(SIGTERM, 30s), 0) << install.Read("station.err");
    }

    std::vector<exports::JournalRecord> records;
    {
        auto journal = exports::RecordJournal::Open(install.file("records.sqlite"), true, problem);
        ASSERT_NE(journal, nullptr) << problem;
        ASSERT_TRUE(journal->Read({}, {}, records, problem)) << problem;
    }
    ASSERT_GE(records.size(), 8u);
    std::vector<double> values;
    long long above = 0;
    for (const auto& r : records) {
        SCOPED_TRACE(r.id);
        ASSERT_EQ(r.slots.size(), 2u);
        const auto& gauge = r.slots[0];
        ASSERT_TRUE(gauge.value);
        values.push_back(*gauge.value);
        // The simulated values never fall below 12.340, so only the upper limit decides. 12.345 is
        // in, and 12.350 gets verdict "NOK: 1".
        const bool in = *gauge.value < 12.348;
        above += in ? 0 : 1;
        EXPECT_EQ(r.verdict, in ? "OK" : "NOK: 1");
        EXPECT_EQ(gauge.lower, 12.340);
        EXPECT_EQ(gauge.upper, 12.348);
        EXPECT_EQ(gauge.inTolerance, in);
        // The text slot's limit keys judge nothing.
        EXPECT_EQ(r.slots[1].upper, std::nullopt);
        EXPECT_EQ(r.slots[1].inTolerance, std::nullopt);
    }
    // These checks need at least one reading above the band and at least one inside it. Without
    // that mix, `above` and the Cpk figure below would test only one case.
    ASSERT_GT(above, 0);
    ASSERT_LT(above, static_cast<long long>(records.size()));

    // The CSV lines carry no verdict: the same as without limits.
    for (const std::string& line : Lines(install.Read("records.csv"))) {
        EXPECT_TRUE(line.starts_with("LOT-7;")) << line;
        EXPECT_EQ(Words(line).size(), 1u) << line;
        EXPECT_EQ(line.find("OK"), std::string::npos) << line;
    }

    // The server holds each record's verdict and the gauge's limits as journaled.
    for (const auto& r : records) {
        const auto rows = server->Query(
            "SELECT r.verdict, s.lower, s.upper, s.in_tolerance FROM karvelo_records r JOIN"
            " karvelo_slots s ON s.record_id = r.id WHERE s.slot = 1 AND r.id = '" +
            r.id + "'");
        if (rows.empty()) continue;  // taken after the last batch went
        EXPECT_EQ(rows, std::vector<std::string>{r.verdict + "|12.34|12.348|" +
                                                 (r.slots[0].inTolerance == true ? "t" : "f")});
    }

    // --stats: worked out here from the journal's values.
    double sum = 0;
    for (const double v : values) sum += v;
    // This is the sample standard deviation, divided by n−1; n is at least 8 here. Eight readings,
    // half 12.345 and half 12.350, give a mean of 12.3475. Each deviation is ±0.0025, so the sum
    // of squares is 5e-5 and s = sqrt(5e-5/7) ≈ 0.00267.
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0;
    for (const double v : values) squares += (v - mean) * (v - mean);
    const double s = std::sqrt(squares / static_cast<double>(values.size() - 1));
    const auto stats = RunProcess({install.file("karvelo"), "--stats"}, bench.path().string());
    ASSERT_EQ(stats.exitCode, 0) << stats.err;
    const auto lines = Lines(stats.out);
    // The header line plus one line for slot 1.
    ASSERT_EQ(lines.size(), 2u) << stats.out << " (the text slot has no figures)";
    EXPECT_EQ(Words(lines[0]),
              (std::vector<std::string>{"slot", "n", "mean", "s", "min", "max", "lower", "upper",
                                        "Cp", "Cpk", "out", "title"}));
    const auto w = Words(lines[1]);
    // The row splits into 11 words against the header's 12. Positions 0 to 10 are read as slot
    // through out.
    ASSERT_EQ(w.size(), 11u) << lines[1];
    EXPECT_EQ(w[0], "1");
    EXPECT_EQ(w[1], std::to_string(values.size()));
    EXPECT_NEAR(std::stod(w[2]), mean, 1e-5);
    EXPECT_NEAR(std::stod(w[3]), s, 1e-5 * s);
    EXPECT_EQ(w[4], "12.345");
    EXPECT_EQ(w[5], "12.35");
    EXPECT_EQ(w[6], "12.34");
    EXPECT_EQ(w[7], "12.348");
    // Cp is the band width over 6s. With s ≈ 0.00267 that is 0.008/0.016 ≈ 0.5. Cpk takes the
    // nearer limit instead: 0.0005/(3·0.00267) ≈ 0.06. The 0.006 tolerance allows for the printed
    // rounding.
    EXPECT_NEAR(std::stod(w[8]), 0.008 / (6 * s), 0.006);
    EXPECT_NEAR(std::stod(w[9]), std::min(12.348 - mean, mean - 12.340) / (3 * s), 0.006);
    EXPECT_EQ(w[10], std::to_string(above));

    // A day with no records: the column names alone.
    const auto none = RunProcess({install.file("karvelo"), "--stats", "2000-01-01", "2000-01-02"},
                                 bench.path().string());
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(Lines(none.out).size(), 1u) << none.out;
}

}  // namespace
}  // namespace karvelo
