// The counter card end to end: the real program in a folder of its own with
// the card simulator beside it as libik220.so and the axes in ik220-sim.ini.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/installation.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace karvelo {
namespace {

using karvelo::testing::Installation;
using karvelo::testing::RunProcess;
using karvelo::testing::TempDir;

// Five axes, each with its number and encoder interface; the one numbered 31 fails its reads.
constexpr const char* kCard =
    "[length]\naxis=0\nid=12345\ninterface=1vss\nvalues=12.5\n"
    "[current]\naxis=2\nid=777\ninterface=11ua\nvalues=-3.25\n"
    "[endat]\naxis=3\nid=4242\ninterface=endat\nvalues=100.125\n"
    "[ssi]\naxis=7\nid=99\ninterface=ssi\nvalues=7\n"
    "[flaky]\naxis=5\nid=31\nvalues=1\nbehaviour=fail\n";

class Ik220StationTest : public ::testing::Test {
  protected:
    // The library and the full card are in place before each test, and a test may overwrite
    // ik220-sim.ini afterwards.
    void SetUp() override {
        install.AddLibrary("libik220.so");
        install.Write("ik220-sim.ini", kCard);
    }
    // Slot 1 is fixed. Slot 2, the one probed, takes the serial, the parameter and `extra`, which
    // is appended inside [DEVICE2].
    void Slot(const std::string& sn, int parameter, const std::string& extra = {}) {
        install.Write("karvelo.cfg",
                      "[WINDOW]\nmaxno=2\n[DEVICE1]\ntyp=11\nport=0\nch=3\n"
                      "[DEVICE2]\ntyp=20\nport=0\nsn=" +
                          sn + "\nch=1\nparameter=" + std::to_string(parameter) + "\nformat=3\n" +
                          extra);
    }
    // Runs the program for one slot. A nonzero exit counts as a non-fatal failure, and the parsed
    // fields still come back.
    std::map<std::string, std::string> Probe(int slot) {
        const auto r =
            RunProcess({install.file("karvelo"), "--batch", "--probe", std::to_string(slot)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return karvelo::testing::ReportFields(r.out);
    }
    std::string SimLog() { return install.Read("ik220-sim.log"); }

    Installation install;
};

// The serial names the axis by its number, and the parameter chooses the interface the read uses.
TEST_F(Ik220StationTest, ProbeReadsTheAxisOfEveryInterface) {
    struct Case {
        const char* sn;
        int parameter;
        const char* value;
    } cases[] = {
        {"12345", 0, "12.5"},    // 1Vss, Read48
        {"777.9", 1, "-3.25"},   // 11µA, the fraction of the number dropped
        {"4242", 2, "100.125"},  // EnDat, ReadEn
        {"99", 3, "7"},          // SSI
    };
    for (const Case& c : cases) {
        Slot(c.sn, c.parameter);
        auto f = Probe(2);
        EXPECT_EQ(f["Slot2.Result"], "1") << c.sn << "\n" << SimLog();
        EXPECT_EQ(f["Slot2.Value"], c.value) << c.sn << "\n" << SimLog();
        EXPECT_EQ(f["Slot2.StatusText"], "") << c.sn;
        EXPECT_EQ(f["Slot2.ValueError"], "0") << c.sn;
    }
}

// 12.5 × 0.001 + 1 = 1.0125: the factor scales the position, then the offset is added.
TEST_F(Ik220StationTest, FactorAndOffsetTurnThePositionIntoALength) {
    Slot("12345", 0, "factor=0.001\noffset=1\n");
    EXPECT_EQ(Probe(2)["Slot2.Value"], "1.0125") << SimLog();
}

// Each failure is expected as a status word with ValueError 1. An unknown axis number and an
// unsupported parameter both read invalid, while a failing read reads error.
TEST_F(Ik220StationTest, FailuresBecomeTheirWords) {
    struct Case {
        const char* what;
        const char* sn;
        int parameter;
        const char* word;
    } cases[] = {
        {"no axis carries the number", "12346", 0, "invalid"},
        {"the read fails", "31", 0, "error"},
        {"an interface the card has no call for", "12345", 9, "invalid"},
        // The simulated EnDat encoder answers no incremental read.
        {"the wrong interface for the encoder", "4242", 0, "error"},
    };
    for (const Case& c : cases) {
        Slot(c.sn, c.parameter);
        auto f = Probe(2);
        EXPECT_EQ(f["Slot2.StatusText"], c.word) << c.what << "\n" << SimLog();
        EXPECT_EQ(f["Slot2.ValueError"], "1") << c.what;
    }
}

// Two steps: first a card with no axes, then no library at all. Both give pci error.
TEST_F(Ik220StationTest, WithoutTheLibraryOrACardTheSlotSaysPciError) {
    Slot("12345", 0);
    // The file holds only a comment, so the simulated card has no axes.
    install.Write("ik220-sim.ini", "# an empty card\n");
    EXPECT_EQ(Probe(2)["Slot2.StatusText"], "pci error");

    // With the library removed, the second probe finds nothing to load.
    std::filesystem::remove(install.file("libik220.so"));
    auto f = Probe(2);
    EXPECT_EQ(f["Slot2.StatusText"], "pci error");
    EXPECT_EQ(f["Slot2.ValueError"], "1");
}

}  // namespace
}  // namespace karvelo
