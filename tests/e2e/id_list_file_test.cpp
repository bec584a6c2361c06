// An ID taken from a list file that another program keeps: while the file
// cannot be read, records carry the ID read before, and every one of them says
// so on standard error with the file and the reason. The real program, a
// record a second from the send timer.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/installation.h"
#include "support/station_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace karvelo {
namespace {

using karvelo::testing::Installation;
using karvelo::testing::Lines;
using karvelo::testing::Station;
using karvelo::testing::TempDir;
using karvelo::testing::WaitForLines;
using karvelo::testing::WaitUntil;
using namespace std::chrono_literals;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(IdListFileTest, AnUnreadableListFileIsSaidWithEveryRecordUntilItReadsAgain) {
    Installation install;
    TempDir bench;
    install.Write("order.csv", "ORD-777;x\r\n");
    install.Write("karvelo.cfg",
                  "[PORTS]\r\nCOM3=" + bench.file("ttyNobody") +
                      "\r\n[WINDOW]\r\nmaxno=1\r\n"
                      "[IDNR]\r\ntextsource=1\r\ntextpath=" +
                      install.path().string() +
                      "/\r\ntextfile=order.csv\r\n"
                      "[EXPORT]\r\nexporttype=2\r\npath=" +
                      install.path().string() +
                      "/\r\nfile_csv=records.csv\r\n"
                      "[DEVICE1]\r\ntyp=1\r\nport=3\r\nsendmode=3\r\nsendtime=1\r\n");
    Station station(install);
    ASSERT_TRUE(WaitForLines(install, "records.csv", 1, 15s)) << install.Read("station.err");

    std::filesystem::rename(install.path() / "order.csv", install.path() / "order.old");
    const std::string said = "carries the ID \"ORD-777\" read before: the list file " +
                             install.file("order.csv") +
                             " cannot be read (No such file or directory)";
    // Once for every record, not once for the whole outage.
    ASSERT_TRUE(WaitUntil([&] { return Count(install.Read("station.err"), said) >= 3; }, 20s))
        << install.Read("station.err");

    install.Write("order.csv", "ORD-778;x\r\n");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto lines = Lines(install.Read("records.csv"));
            return !lines.empty() && lines.back().rfind("ORD-778;", 0) == 0;
        },
        20s))
        << install.Read("records.csv");
    const std::size_t saidBefore = Count(install.Read("station.err"), said);
    const std::size_t records = Lines(install.Read("records.csv")).size();
    ASSERT_TRUE(WaitForLines(install, "records.csv", records + 2, 15s));
    EXPECT_EQ(station.Stop(SIGTERM), 0) << install.Read("station.err");
    EXPECT_EQ(Count(install.Read("station.err"), said), saidBefore)
        << "nothing said once the file reads again";
    for (const std::string& line : Lines(install.Read("records.csv"))) {
        EXPECT_TRUE(line.rfind("ORD-777;", 0) == 0 || line.rfind("ORD-778;", 0) == 0) << line;
    }
}

}  // namespace
}  // namespace karvelo
