// The station started by an ordinary user from a program folder that anyone
// may write: a karvelo.cfg and a vendor library another user planted there are
// never used, and the station says why.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace karvelo {
namespace {

namespace fs = std::filesystem;
using karvelo::testing::ProcessResult;
using karvelo::testing::ReportFields;
using karvelo::testing::RunProcess;
using karvelo::testing::TempDir;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
// The user who planted the files.
constexpr uid_t kPlanter = 4321;

// One analog input of the module simulator; read, it logs beside itself.
constexpr const char* kAnalogSlot =
    "[WINDOW]\nmaxno=1\n[DEVICE1]\ntyp=41\nport=0\nsn=2\nch=3\nformat=4\n";

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class UntrustedProgramFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the station as another user";
        if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is not installed";
        const passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr) GTEST_SKIP() << "there is no user nobody";
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;

        // The test's folder is root's and safe; the program folder in it is
        // one anyone may write, and the user's home is their own.
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        program = top.file("program");
        home = top.file("home");
        fs::create_directories(program);
        fs::create_directories(home);
        ASSERT_EQ(::chmod(program.c_str(), 0777), 0);
        ASSERT_EQ(::chown(home.c_str(), uid_, gid_), 0);
        fs::copy_file(KARVELO_BINARY, program + "/karvelo");

        Plant("karvelo.cfg", std::string("[DATABASE]\nstation=planted\n") + kAnalogSlot);
        fs::copy_file(std::string(KARVELO_SIM_DIR) + "/libcbw.so", program + "/libcbw.so");
        ASSERT_EQ(::chown((program + "/libcbw.so").c_str(), kPlanter, kPlanter), 0);
        Plant("cbw-sim.ini", "[in]\nboard=2\nchannel=3\nrange=bip5\nraw=49152\n");
    }

    void Plant(const std::string& name, const std::string& text) {
        top.Write("program/" + name, text);
        ASSERT_EQ(::chown((program + "/" + name).c_str(), kPlanter, kPlanter), 0);
    }

    // The station as user nobody, started in their home.
    ProcessResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kSetpriv, "--reuid=" + std::to_string(uid_),
                                         "--regid=" + std::to_string(gid_), "--clear-groups",
                                         program + "/karvelo"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r =
            RunProcess(argv, home, {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"});
        if (r.err.rfind("setpriv:", 0) == 0) {
            setprivFailed_ = true;
            std::cerr << r.err;
        }
        return r;
    }

    std::string UserFolder() const { return home + "/.config/karvelo/"; }
    std::string Distrust() const {
        return "bad ownership or modes for directory " + program + " (writable by others)";
    }
    // Why a planted file is refused, up to the planter's name.
    std::string Planted(const std::string& name) const {
        return "bad ownership or modes for file " + program + "/" + name + " (owned by ";
    }

    TempDir top;
    std::string program;
    std::string home;
    bool setprivFailed_ = false;
    uid_t uid_ = 0;  // nobody's
    gid_t gid_ = 0;
};

TEST_F(UntrustedProgramFolderTest, ThePlantedConfigurationIsNotReadNorCopied) {
    const ProcessResult r = Run({"--show-config"});
    if (setprivFailed_) GTEST_SKIP() << "cannot become user nobody here";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> f = ReportFields(r.out);
    EXPECT_EQ(f["ConfigDir"], UserFolder());
    EXPECT_NE(f["StationName"], "planted");
    EXPECT_EQ(f["Slot1.DeviceType"], "0");
    EXPECT_EQ(Count(r.err, "karvelo: not using " + program + " as the configuration folder: " +
                               Distrust() + "; using " + UserFolder() + " instead\n"),
              1u)
        << r.err;
    EXPECT_EQ(Count(r.err, "karvelo: not copying default settings from " + program + ": " +
                               Planted("karvelo.cfg")),
              1u)
        << r.err;
    EXPECT_TRUE(fs::is_directory(UserFolder())) << "the user's own folder is made";
    EXPECT_FALSE(fs::exists(UserFolder() + "karvelo.cfg"));
}

TEST_F(UntrustedProgramFolderTest, ThePlantedLibraryIsNotLoaded) {
    // The user's own configuration asks for the analog input the planted
    // library would answer.
    fs::create_directories(UserFolder());
    top.Write("home/.config/karvelo/karvelo.cfg", kAnalogSlot);
    for (const char* path :
         {"home/.config", "home/.config/karvelo", "home/.config/karvelo/karvelo.cfg"})
        ASSERT_EQ(::chown(top.file(path).c_str(), uid_, gid_), 0);

    const ProcessResult r = Run({"--batch", "--probe", "1"});
    if (setprivFailed_) GTEST_SKIP() << "cannot become user nobody here";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> f = ReportFields(r.out);
    // The user's analog slot reads as without a library.
    EXPECT_EQ(f["Slot1.StatusText"], "usb error");
    EXPECT_EQ(f["Slot1.ValueError"], "1");
    EXPECT_EQ(
        Count(r.err, "karvelo: not loading " + program + "/libcbw.so: " + Planted("libcbw.so")), 1u)
        << r.err;
    EXPECT_FALSE(fs::exists(program + "/cbw-sim.log")) << "the simulator never ran";
}

}  // namespace
}  // namespace karvelo
