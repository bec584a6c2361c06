// FTDI instruments end to end: the real program in a folder of its own with
// the adapter simulator beside it as libftd2xx.so, as a user puts FTDI's
// library there, and the simulated adapters in ftdi-sim.ini.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/installation.h"
#include "support/process.h"
#include "support/station_process.h"
#include "support/temp_dir.h"

namespace karvelo {
namespace {

using karvelo::testing::Installation;
using karvelo::testing::Lines;
using karvelo::testing::RunProcess;
using karvelo::testing::Station;
using karvelo::testing::TempDir;
using karvelo::testing::WaitForLines;
using namespace std::chrono_literals;

// One adapter of every FTDI model; each slot below picks its own by serial.
constexpr const char* kAdapters =
    "[mahr]\ndescription=MAHR 16EXu\nserial=MH0001\nprotocol=16exu\nvalues=12.345\n"
    "[pu11]\ndescription=PU11\nserial=P11A\nprotocol=pu\nvalues=1.111\n"
    "[pu23]\ndescription=PU 23\nserial=P23A\nprotocol=pu\nvalues=2.323\n"
    "[pu25]\ndescription=PU25 interface\nserial=P25A\nprotocol=pu\nvalues=2.525\n"
    "[pu60]\ndescription=PU 60\nserial=FT4A21B0\nprotocol=pu\nvalues=1.234/-0.567/0.010\n"
    "[pu300]\ndescription=PU300\nserial=P300A\nprotocol=pu\nfirmware=framed\nvalues=3.003\n"
    "[puxxx]\ndescription=PU 99 custom\nserial=PXXA\nprotocol=pu\nvalues=9.9\n"
    "[mfp]\ndescription=MFP Control\nserial=MFP1\nprotocol=mfp\nvalues=0.125\n"
    "[pu36]\ndescription=PU 36\nserial=P36A\nprotocol=pu\nfirmware=framed\nvalues=3.636\n";

// Each test gets its own Installation, a folder holding the program, so no configuration, scenario
// or simulator log passes from one test to another.
class FtdiStationTest : public ::testing::Test {
  protected:
    void SetUp() override { install.AddLibrary("libftd2xx.so"); }
    // Replaces ftdi-sim.ini beside the program with the given scenario.
    void Adapters(const std::string& scenario) { install.Write("ftdi-sim.ini", scenario); }

    // Runs the program once for one slot and parses its standard output into "SlotN.Field" keys. A
    // nonzero exit counts only as a non-fatal failure, so the fields are still returned and
    // checked. A key the report lacks reads as "" through operator[].
    std::map<std::string, std::string> Probe(int slot) {
        const auto r =
            RunProcess({install.file("karvelo"), "--batch", "--probe", std::to_string(slot)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return karvelo::testing::ReportFields(r.out);
    }
    std::string SimLog() { return install.Read("ftdi-sim.log"); }

    Installation install;
};

TEST_F(FtdiStationTest, ProbeReadsEveryFtdiType) {
    struct Case {
        int type;
        const char* serial;
        const char* value;
    } cases[] = {
        {10, "MH0001", "12.345"}, {11, "P11A", "1.111"}, {12, "P23A", "2.323"},
        {13, "P25A", "2.525"},    {14, "4A21", "1.234"}, {15, "P300A", "3.003"},
        {16, "PXXA", "9.9"},      {17, "MFP1", "0.125"}, {18, "P36A", "3.636"},
    };
    // All nine adapters exist at once, so a slot's serial number alone picks its adapter.
    Adapters(kAdapters);
    for (const Case& c : cases) {
        // Each pass rewrites the whole configuration with one slot. Type 14's serial "4A21" is
        // only part of FT4A21B0, and the case expects that adapter's first value, 1.234.
        install.Write("karvelo.cfg", "[WINDOW]\nmaxno=1\n[DEVICE1]\ntyp=" + std::to_string(c.type) +
                                         "\nport=0\nsn=" + c.serial + "\nch=1\nformat=3\n");
        auto f = Probe(1);
        EXPECT_EQ(f["Slot1.Result"], "1") << c.type << "\n" << SimLog();
        EXPECT_EQ(f["Slot1.Value"], c.value) << c.type;
        EXPECT_EQ(f["Slot1.StatusText"], "") << c.type;
        EXPECT_EQ(f["Slot1.ValueError"], "0") << c.type;
    }
}

TEST_F(FtdiStationTest, ProbeFillsEveryProbeOfOneAdapter) {
    Adapters(kAdapters);
    install.Write("karvelo.cfg",
                  "[WINDOW]\nmaxno=4\n"
                  "[DEVICE1]\ntyp=14\nport=0\nsn=FT4A21B0\nch=51\nformat=3\n"
                  "[DEVICE2]\ntyp=14\nport=0\nsn=FT4A21B0\nch=2\nformat=3\n"
                  "[DEVICE3]\ntyp=14\nport=0\nsn=FT4A21B0\nch=3\nformat=3\nfactor=10\n"
                  "[DEVICE4]\ntyp=11\nport=0\nsn=NOSUCH\nch=1\n");
    // Only slot 1 is probed, yet slots 2 and 3 must appear in the same report.
    auto f = Probe(1);
    EXPECT_EQ(f["Slot1.Result"], "1") << SimLog();
    // The reply 1.234/-0.567/0.010 is split at the slashes. The first part goes to the slot on
    // channel 51, the second to the slot on channel 2.
    EXPECT_EQ(f["Slot1.Value"], "1.234");
    EXPECT_EQ(f["Slot2.Value"], "-0.567");
    // Slot 3 applies factor=10 to the third part: 0.010 × 10 = 0.1 as its value, and 0.100 as its
    // text.
    EXPECT_EQ(f["Slot3.Value"], "0.1");
    EXPECT_EQ(f["Slot3.TextLast"], "0.100");
    // "max" asks for the extrema output.
    EXPECT_NE(SimLog().find("PRI,5"), std::string::npos) << SimLog();

    // No adapter with that serial number.
    f = Probe(4);
    EXPECT_EQ(f["Slot4.StatusText"], "usb error");
}

// The flags pair in order with the four replies, so only 1.003/2.003/3.003 is sent. The three
// slots use sendmode=0, and records.csv goes to the installation folder.
TEST_F(FtdiStationTest, SendFlagOfTheInterfaceWritesRecords) {
    // Every fourth reply carries the send flag: one record per pressed key,
    // with the three probes of that reply.
    Adapters(
        "[pu60]\ndescription=PU 60\nserial=FT4A21B0\nprotocol=pu\n"
        "values=1.000/2.000/3.000 1.001/2.001/3.001 1.002/2.002/3.002 1.003/2.003/3.003\n"
        "flag=0 0 0 1\n");
    install.Write("karvelo.cfg",
                  "[WINDOW]\nmaxno=3\n[EXPORT]\nexporttype=2\npath=" + install.path().string() +
                      "/\nfile_csv=records.csv\n"
                      "[DEVICE1]\ntyp=14\nport=0\nsn=FT4A21B0\nch=1\nsendmode=0\nformat=3\n"
                      "[DEVICE2]\ntyp=14\nport=0\nsn=FT4A21B0\nch=2\nsendmode=0\nformat=3\n"
                      "[DEVICE3]\ntyp=14\nport=0\nsn=FT4A21B0\nch=3\nsendmode=0\nformat=3\n");
    // Unlike a probe, the station keeps running until it is stopped. The test waits up to 20
    // seconds for three lines.
    Station station(install);
    ASSERT_TRUE(WaitForLines(install, "records.csv", 3, 20s))
        << install.Read("station.err") << SimLog();
    EXPECT_EQ(station.Stop(SIGTERM), 0) << install.Read("station.err");

    const auto lines = Lines(install.Read("records.csv"));
    ASSERT_GE(lines.size(), 3u);
    // Each line must carry the flagged reply's three values, and no line may hold 1.002 from the
    // reply before it.
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("1.003"), std::string::npos) << line;
        EXPECT_NE(line.find("2.003"), std::string::npos) << line;
        EXPECT_NE(line.find("3.003"), std::string::npos) << line;
        EXPECT_EQ(line.find("1.002"), std::string::npos) << line;
    }
}

// Removing SetUp's copy leaves no libftd2xx.so to load. The slot names no serial.
TEST_F(FtdiStationTest, WithoutAnyLibraryTheSlotSaysUsbError) {
    std::filesystem::remove(install.file("libftd2xx.so"));
    install.Write("karvelo.cfg", "[WINDOW]\nmaxno=1\n[DEVICE1]\ntyp=14\nport=0\nch=1\n");
    auto f = Probe(1);
    EXPECT_EQ(f["Slot1.StatusText"], "usb error");
    EXPECT_EQ(f["Slot1.ValueError"], "1");
}

// A text file under the library's name cannot be loaded. The run still exits 0 and names the file
// on standard error.
TEST_F(FtdiStationTest, BrokenLibraryBesideTheProgramIsReported) {
    install.Write("libftd2xx.so", "not a library");
    install.Write("karvelo.cfg", "[WINDOW]\nmaxno=1\n[DEVICE1]\ntyp=14\nport=0\nch=1\n");
    const auto r = RunProcess({install.file("karvelo"), "--batch", "--probe", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("libftd2xx.so"), std::string::npos) << r.err;
    EXPECT_EQ(karvelo::testing::ReportFields(r.out)["Slot1.StatusText"], "usb error");
}

}  // namespace
}  // namespace karvelo
