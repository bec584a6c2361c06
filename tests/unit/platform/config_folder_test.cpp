/*
 * Tests how the configuration folder is chosen and filled. ConfigFolderFor maps a FolderFacts
 * value (the program folder, whether it is writable, XDG_CONFIG_HOME and the home folder) to one
 * folder path that ends in a slash. PrepareConfigFolder makes a user folder and copies named
 * default files into it from a list of source folders, returning an empty string or a description
 * of what went wrong. The root-only tests give files to another user so that CurrentFolderFacts
 * records distrust of the program folder. They then check that KeepsConfigBesideProgram,
 * ConfigFolderFor and RefusedProgramFolderNotice agree about refusing it.
 */
#include "platform/config_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace karvelo::platform {
namespace {

using karvelo::testing::TempDir;

// The program folder is used when it is writable and is not an installed location such as /usr/bin
// or /usr/local/bin. Otherwise karvelo/ is appended to an absolute XDG_CONFIG_HOME, or else to
// home/.config. With no home at all, the program folder is used even when read-only, so /usr/bin
// gives "/usr/bin/". The last case checks that a folder whose name merely begins with the
// characters /usr is still used.
TEST(ConfigFolder, BesideAWritableProgramElseTheUsersFolder) {
    // what labels a failing case through SCOPED_TRACE; folder is the exact string ConfigFolderFor
    // must return, including its trailing slash.
    struct Case {
        const char* what;
        FolderFacts facts;
        const char* folder;
    };
    // A trailing slash on XDG_CONFIG_HOME is not doubled: "/srv/cfg/" gives "/srv/cfg/karvelo/". A
    // relative value such as "cfg" is passed over for the home folder.
    const Case cases[] = {
        {"portable install, writable",
         {"/opt/bench/karvelo", true, "", "/home/qs"},
         "/opt/bench/karvelo/"},
        {"read-only program folder",
         {"/opt/bench/karvelo", false, "", "/home/qs"},
         "/home/qs/.config/karvelo/"},
        {"installed, even for root who may write it",
         {"/usr/bin", true, "", "/root"},
         "/root/.config/karvelo/"},
        {"installed under /usr/local",
         {"/usr/local/bin", true, "", "/home/qs"},
         "/home/qs/.config/karvelo/"},
        {"XDG_CONFIG_HOME", {"/usr/bin", false, "/srv/cfg", "/home/qs"}, "/srv/cfg/karvelo/"},
        {"XDG_CONFIG_HOME with a slash",
         {"/usr/bin", false, "/srv/cfg/", "/home/qs"},
         "/srv/cfg/karvelo/"},
        {"a relative XDG_CONFIG_HOME is ignored",
         {"/usr/bin", false, "cfg", "/home/qs"},
         "/home/qs/.config/karvelo/"},
        {"no home at all", {"/usr/bin", false, "", ""}, "/usr/bin/"},
        {"a folder that only starts like /usr",
         {"/usrdata/karvelo", true, "", "/home/qs"},
         "/usrdata/karvelo/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ConfigFolderFor(c.facts), c.folder);
    }
}

// Each file name is looked up in the source folders in the order given, and the first copy found
// wins. A name found in no source is skipped without a problem being reported.
TEST(ConfigFolder, DefaultsAreCopiedOnceAndNeverOverwritten) {
    TempDir dir;
    const std::string program = dir.file("program");
    const std::string site = dir.file("etc");
    // Only the source folders are made here. The user folder, two levels below home, is left for
    // PrepareConfigFolder to create.
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(site);
    dir.Write("program/karvelo.cfg", "[WINDOW]\nmaxno=3\n");
    dir.Write("etc/karvelo.cfg", "[WINDOW]\nmaxno=9\n");
    dir.Write("etc/karvelo2.cfg", "[WINDOW]\nmaxno=2\n");
    const std::string user = dir.file("home/.config/karvelo");
    const std::vector<std::string> files = {"karvelo.cfg", "karvelo1.cfg", "karvelo2.cfg"};

    // An empty result means no problems; the user folder did not exist before this call.
    EXPECT_EQ(PrepareConfigFolder(user, {program, site}, files), "");
    // Beside the program comes first; the site's file fills what is missing.
    EXPECT_EQ(dir.Read("home/.config/karvelo/karvelo.cfg"), "[WINDOW]\nmaxno=3\n");
    EXPECT_EQ(dir.Read("home/.config/karvelo/karvelo2.cfg"), "[WINDOW]\nmaxno=2\n");
    // karvelo1.cfg is in neither source, so nothing is created for it.
    EXPECT_FALSE(std::filesystem::exists(user + "/karvelo1.cfg"));

    // The user changes one and removes another; the next start keeps both so.
    dir.Write("home/.config/karvelo/karvelo.cfg", "[WINDOW]\nmaxno=7\n");
    std::filesystem::remove(user + "/karvelo2.cfg");
    // The second start reports no problem and leaves the edited file as the user wrote it.
    EXPECT_EQ(PrepareConfigFolder(user, {program, site}, files), "");
    EXPECT_EQ(dir.Read("home/.config/karvelo/karvelo.cfg"), "[WINDOW]\nmaxno=7\n");
    // The removed default is not copied back, so a missing file alone does not cause a copy.
    EXPECT_FALSE(std::filesystem::exists(user + "/karvelo2.cfg"));
}

// A regular file named blocked stands where a parent folder must go, so blocked/karvelo cannot be
// created. The message must contain that path; streaming it prints the message on failure.
TEST(ConfigFolder, AFolderThatCannotBeMadeSaysWhy) {
    TempDir dir;
    dir.Write("blocked", "a file where a folder should be");
    const std::string problem =
        PrepareConfigFolder(dir.file("blocked/karvelo"), {}, {"karvelo.cfg"});
    EXPECT_NE(problem.find(dir.file("blocked/karvelo")), std::string::npos) << problem;
}

// Another user: a file of theirs is one they could have planted.
constexpr uid_t kOther = 65534;

// The names whose ownership and modes are checked. ibr.ddk shows that a name outside the
// karvelo*.cfg pattern is checked as well.
const std::vector<std::string> kSettings = {"karvelo.cfg",  "karvelo1.cfg", "karvelo2.cfg",
                                            "karvelo3.cfg", "karvelo4.cfg", "karvelo5.cfg",
                                            "ibr.ddk"};

// Chowning to another uid needs root. Each case lays out d/program, reads the real facts with
// CurrentFolderFacts, then overrides xdgConfigHome and home so the fallback folder is known in
// advance.
TEST(ConfigFolder, AProgramFolderOthersMayChangeHoldsNoConfiguration) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    struct Case {
        const char* what;
        std::function<void(const TempDir& d)> layOut;  // the program folder is d/program
        // Without a home the fallback is /etc/karvelo/ instead of home/.config/karvelo/.
        bool withHome;
        // The start of the reason the program folder is not used; empty: used.
        std::function<std::string(const TempDir& d)> reason;
    };
    // Gives both the owning user and the group to kOther. The path is streamed so a failed chown
    // shows which one.
    const auto chown = [](const std::string& path) {
        EXPECT_EQ(::chown(path.c_str(), kOther, kOther), 0) << path;
    };
    // An empty reason marks a case where the program folder is kept.
    const auto none = [](const TempDir&) { return std::string(); };
    const Case cases[] = {
        {"a folder of its own", [](const TempDir& d) { d.Write("program/karvelo.cfg", "x"); }, true,
         none},
        {"a folder anyone may write",
         [](const TempDir& d) { ::chmod(d.file("program").c_str(), 0777); }, true,
         [](const TempDir& d) {
             // Only the start of the notice is compared, so a reason may stop partway, as the
             // "(owned by " cases do.
             return "bad ownership or modes for directory " + d.file("program") +
                    " (writable by others)";
         }},
        {"a karvelo.cfg another user planted",
         [&](const TempDir& d) {
             d.Write("program/karvelo.cfg", "x");
             chown(d.file("program/karvelo.cfg"));
         },
         true,
         [](const TempDir& d) {
             return "bad ownership or modes for file " + d.file("program/karvelo.cfg") +
                    " (owned by ";
         }},
        {"a further set its group may write",
         [](const TempDir& d) {
             // karvelo3.cfg is not a default copied anywhere here, yet being group-writable alone
             // refuses the folder.
             d.Write("program/karvelo3.cfg", "x");
             ::chmod(d.file("program/karvelo3.cfg").c_str(), 0664);
         },
         true,
         [](const TempDir& d) {
             return "bad ownership or modes for file " + d.file("program/karvelo3.cfg") +
                    " (writable by its group)";
         }},
        {"the bus driver's settings of another user",
         [&](const TempDir& d) {
             d.Write("program/ibr.ddk", "x");
             chown(d.file("program/ibr.ddk"));
         },
         true,
         [](const TempDir& d) {
             return "bad ownership or modes for file " + d.file("program/ibr.ddk") + " (owned by ";
         }},
        {"a folder anyone may write, and no home",
         [](const TempDir& d) { ::chmod(d.file("program").c_str(), 0777); }, false,
         [](const TempDir& d) {
             return "bad ownership or modes for directory " + d.file("program") +
                    " (writable by others)";
         }},
    };
    // A fresh TempDir per case keeps one layout's modes and owners from reaching the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        std::filesystem::create_directories(d.file("program"));
        c.layOut(d);
        // CurrentFolderFacts fills programDirDistrust from the files named in kSettings.
        FolderFacts facts = CurrentFolderFacts(d.file("program"), kSettings);
        facts.xdgConfigHome.clear();
        facts.home = c.withHome ? d.file("home") : "";
        const std::string reason = c.reason(d);
        // The folder expected when the program folder is refused.
        const std::string user =
            c.withHome ? d.file("home") + "/.config/karvelo/" : "/etc/karvelo/";
        // A trusted folder must satisfy all four checks together: no distrust, kept, chosen, and
        // no notice.
        if (reason.empty()) {
            EXPECT_EQ(facts.programDirDistrust, "");
            EXPECT_TRUE(KeepsConfigBesideProgram(facts));
            EXPECT_EQ(ConfigFolderFor(facts), d.file("program") + "/");
            EXPECT_EQ(RefusedProgramFolderNotice(facts), "");
            continue;
        }
        // The notice reads "not using P as the configuration folder: REASON ...; using U instead",
        // and its head and tail are checked separately.
        EXPECT_FALSE(KeepsConfigBesideProgram(facts));
        EXPECT_EQ(ConfigFolderFor(facts), user);
        const std::string notice = RefusedProgramFolderNotice(facts);
        const std::string start =
            "not using " + d.file("program") + " as the configuration folder: " + reason;
        EXPECT_EQ(notice.substr(0, start.size()), start) << notice;
        const std::string end = "; using " + user + " instead";
        // Without this guard, notice.size() - end.size() would wrap around and substr would throw
        // std::out_of_range.
        ASSERT_GE(notice.size(), end.size()) << notice;
        EXPECT_EQ(notice.substr(notice.size() - end.size()), end) << notice;

        // A program folder the user could not have used anyway is not worth a word.
        facts.programDirWritable = false;
        if (c.withHome) {
            EXPECT_EQ(RefusedProgramFolderNotice(facts), "");
        }
    }
}

// A source folder others may write is refused as a whole with a single problem line. The next
// source still supplies the files it holds.
TEST(ConfigFolder, DefaultsOthersMayHaveChangedAreNotCopied) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    TempDir dir;
    const std::string program = dir.file("program");
    const std::string site = dir.file("etc");
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(site);
    dir.Write("program/karvelo.cfg", "[WINDOW]\nmaxno=9\n");
    dir.Write("program/karvelo2.cfg", "[WINDOW]\nmaxno=9\n");
    dir.Write("etc/karvelo.cfg", "[WINDOW]\nmaxno=3\n");
    ASSERT_EQ(::chmod(program.c_str(), 0777), 0);

    const std::string user = dir.file("home/.config/karvelo");
    // The program folder is 0777 here, and only the site holds karvelo.cfg.
    const std::string problems = PrepareConfigFolder(user, {program, site}, kSettings);
    // One line for the folder, not one per file; the site's file stands in.
    EXPECT_EQ(problems, "not copying default settings from " + program +
                            ": bad ownership or modes for directory " + program +
                            " (writable by others)");
    // The site's maxno=3 is used rather than the program folder's maxno=9.
    EXPECT_EQ(dir.Read("home/.config/karvelo/karvelo.cfg"), "[WINDOW]\nmaxno=3\n");
    // karvelo2.cfg exists only in the refused folder, so no copy is made from anywhere.
    EXPECT_FALSE(std::filesystem::exists(user + "/karvelo2.cfg"));

    // A safe folder, but one file of another user's.
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    // The folder is safe again, but one file now belongs to another user, so only that file is
    // distrusted.
    ASSERT_EQ(::chown((program + "/karvelo2.cfg").c_str(), kOther, kOther), 0);
    // A new user folder, so nothing the first call wrote affects this one.
    const std::string other = dir.file("other/karvelo");
    const std::string said = PrepareConfigFolder(other, {program, site}, kSettings);
    // rfind(prefix, 0) == 0 tests that said starts with the prefix; the owner text after "(owned
    // by " is not compared.
    EXPECT_EQ(
        said.rfind("not copying default settings from " + program +
                       ": bad ownership or modes for file " + program + "/karvelo2.cfg (owned by ",
                   0),
        0u)
        << said;
    // Exactly one problem is reported, with no second line.
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    // The program folder's own karvelo.cfg is still trusted and copied, with maxno=9, even though
    // a sibling file was refused.
    EXPECT_EQ(dir.Read("other/karvelo/karvelo.cfg"), "[WINDOW]\nmaxno=9\n");
    EXPECT_FALSE(std::filesystem::exists(other + "/karvelo2.cfg"));
}

}  // namespace
}  // namespace karvelo::platform
