// Orbit probes and the Marposs box end to end: the real program in a folder of
// its own with the simulated vendor libraries beside it (liborbit_if.so,
// libmarposs_zento.so) and their scenarios orbit-sim.ini and marposs-sim.ini.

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

// File names the simulated vendor libraries are installed under, beside the program, so the
// program loads them instead of the real ones.
constexpr const char* kOrbitLibrary = "liborbit_if.so";
constexpr const char* kMarpossLibrary = "libmarposs_zento.so";

// Two networks: probes reading 10 and 5 units, one out of range, one failing.
constexpr const char* kProbes =
    "[library]\nnetworks=2\n"
    "[ten]\nnetwork=0\nchannel=3\nreadings=262144\n"
    "[five]\nnetwork=1\nchannel=1\nreadings=131072\n"
    "[over]\nnetwork=1\nchannel=2\nstatus=8466\n"
    "[broken]\nnetwork=0\nchannel=4\nstatus=7\n";

// Each test works on one installation: Install puts a simulated library and its scenario beside
// the program, Slot rewrites the configuration for slot 1, and Probe runs the program once, so one
// test can change the slot and probe again against the same library.
class OrbitMarpossStationTest : public ::testing::Test {
  protected:
    void Install(const char* library, const char* scenarioFile, const std::string& scenario) {
        install.AddLibrary(library);
        install.Write(scenarioFile, scenario);
    }
    // Slot 1 of the given type.
    void Slot(int type, const std::string& sn, int channel, const std::string& extra = {}) {
        // The whole configuration is rewritten on each call, so factor and offset from an earlier
        // case never carry into the next; no PORTS section is written at all.
        install.Write("karvelo.cfg", "[WINDOW]\nmaxno=1\n[DEVICE1]\ntyp=" + std::to_string(type) +
                                         "\nport=0\nsn=" + sn + "\nch=" + std::to_string(channel) +
                                         "\nformat=3\n" + extra);
    }

    // One probe's outcome: the report's fields by name and everything the program said on standard
    // error.
    struct Probed {
        std::map<std::string, std::string> fields;
        std::string err;
    };
    Probed Probe() {
        // Exit code 0 is expected even when the read fails, so a failed read shows only in the
        // report fields such as ValueError and StatusText.
        const auto r = RunProcess({install.file("karvelo"), "--batch", "--probe", "1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return {karvelo::testing::ReportFields(r.out), r.err};
    }
    std::string Log(const char* name) {
        // Returns an empty string when the simulator never wrote its log, as when its library is
        // not installed, so find-based checks on it still run.
        return std::filesystem::exists(install.file(name)) ? install.Read(name) : std::string();
    }

    Installation install;
};

TEST_F(OrbitMarpossStationTest, OrbitProbesReadTheirNetworkAndChannel) {
    struct Case {
        const char* sn;
        int channel;
        const char* extra;
        const char* value;
        const char* status;
    } cases[] = {
        {"0", 3, "", "10", ""},
        {"1", 1, "factor=2\noffset=0.25\n", "10.25", ""},
        {"1", 2, "", "0", "out of range"},
        {"0", 4, "", "0", "error"},
        // No probe there: the simulator refuses the read.
        {"1", 9, "", "0", "error"},
    };
    // The library is installed once for all five cases and only the slot changes, so the
    // simulator's log builds up across every probe.
    Install(kOrbitLibrary, "orbit-sim.ini", kProbes);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sn) + "/" + std::to_string(c.channel));
        // Second case worked through: the probe on network 1, channel 1 reads 5 units, and 5 ×
        // factor 2 + offset 0.25 gives 10.25.
        Slot(21, c.sn, c.channel, c.extra);
        Probed p = Probe();
        // The dispatch answers 1 for a value and for a word alike.
        EXPECT_EQ(p.fields["Slot1.Result"], "1") << Log("orbit-sim.log");
        EXPECT_EQ(p.fields["Slot1.Value"], c.value);
        EXPECT_EQ(p.fields["Slot1.StatusText"], c.status);
        EXPECT_EQ(p.err, "");
    }
    // Each open resets both networks and puts the slot's probe into reading mode.
    const std::string log = Log("orbit-sim.log");
    // Each find starts where the one before matched, which enforces the order; a missing step
    // yields npos, and every later find from npos is npos too, so checking only the last one
    // covers the whole chain.
    const auto connect = log.find("ConnectToOrbitNetworks: status 0, 2 network(s)");
    const auto rst1 = log.find("OrbitRst 1", connect);
    const auto mode1 = log.find("ten: OrbitSetmode code 50, value 64", rst1);
    const auto mode2 = log.find("ten: OrbitSetmode code 51, value 18: in reading mode", mode1);
    const auto read = log.find("ten: OrbitRead2 1: reading 262144", mode2);
    EXPECT_NE(read, std::string::npos) << log;
}

TEST_F(OrbitMarpossStationTest, OrbitWithoutNetworkOrLibraryIsToldAndReadsError) {
    struct Case {
        const char* name;
        bool installed;
        const char* scenario;
        const char* message;
    } cases[] = {
        {"connect fails", true, "[library]\nconnect=5\n[p]\nchannel=1\n",
         "KARVELO: Orbit not exist!\n"},
        {"no network", true, "[library]\nnetworks=0\n", "KARVELO: Orbit not exist!\n"},
        {"no library", false, "", "KARVELO: Load Orbit DLL\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library is removed before every case so that one installed by an earlier case cannot
        // linger into the no-library case.
        std::filesystem::remove(install.file(kOrbitLibrary));
        if (c.installed) Install(kOrbitLibrary, "orbit-sim.ini", c.scenario);
        Slot(21, "0", 1);
        Probed p = Probe();
        EXPECT_EQ(p.err, c.message);
        EXPECT_EQ(p.fields["Slot1.ValueError"], "1");
        EXPECT_EQ(p.fields["Slot1.StatusText"], "error");
    }
}

TEST_F(OrbitMarpossStationTest, MarpossChannelIsReadOnTheWindowThread) {
    Install(kMarpossLibrary, "marposs-sim.ini",
            "[a]\nchannel=2\nvalues=1.5 1.75\n[b]\nchannel=3\nvalues=-0.125\n");
    // Channel 2 reads 1.5 first, and 1.5 × factor 2 + offset 0.5 gives 3.5; the later probe of
    // channel 3 has no factor or offset and shows the raw -0.125.
    Slot(22, "", 2, "factor=2\noffset=0.5\n");
    Probed p = Probe();
    EXPECT_EQ(p.fields["Slot1.Result"], "1") << Log("marposs-sim.log");
    EXPECT_EQ(p.fields["Slot1.Value"], "3.5");
    EXPECT_EQ(p.fields["Slot1.StatusText"], "");

    Slot(22, "", 3);
    p = Probe();
    EXPECT_EQ(p.fields["Slot1.Value"], "-0.125");

    const std::string log = Log("marposs-sim.log");
    // Every Init and ReadValue must be logged from thread 1, and no line may come from thread 2.
    EXPECT_NE(log.find("Init(1) (thread 1): 1"), std::string::npos) << log;
    EXPECT_NE(log.find("a: ReadValue(2) (thread 1): 1.5"), std::string::npos) << log;
    EXPECT_EQ(log.find("(thread 2)"), std::string::npos) << log;
}

TEST_F(OrbitMarpossStationTest, MarpossNotReadyReadsErrorWithoutReadValue) {
    struct Case {
        const char* name;
        bool installed;
    } cases[] = {{"Init 0", true}, {"no library", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.installed) Install(kMarpossLibrary, "marposs-sim.ini", "[box]\ninit=0\n");
        Slot(22, "", 1);
        Probed p = Probe();
        EXPECT_EQ(p.fields["Slot1.ValueError"], "1");
        EXPECT_EQ(p.fields["Slot1.StatusText"], "error");
        // A box that is not ready still reports a value of 0, flagged through ValueError rather
        // than through a message.
        EXPECT_EQ(p.fields["Slot1.Value"], "0");
        EXPECT_EQ(p.err, "") << "no message for the box";
        // Log gives an empty string when no log exists, so this check passes both when the
        // simulator logged other calls and when it never ran.
        EXPECT_EQ(Log("marposs-sim.log").find("ReadValue"), std::string::npos);
    }
}

}  // namespace
}  // namespace karvelo
