/*
 * Tests UntrustedReason, which returns an empty string when a path could be changed by no one but
 * the user it is checked for. Otherwise it returns a reason such as "bad ownership or modes for
 * file|directory|symbolic link P (...)" or "cannot check P: ". The file itself and every folder
 * above it must belong to that user, or to root in these tests, and be writable by neither group
 * nor others. A sticky folder writable by all is accepted only as a parent. Symbolic links are
 * followed, and the folders they lead to are checked too.
 */
#include "platform/trusted_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace karvelo::platform {
namespace {

using karvelo::testing::TempDir;

// Another user: a file of theirs is one they could have planted.
constexpr uid_t kOther = 65534;

// Giving files to another uid needs root.
TEST(TrustedPath, OnlyWhatNobodyElseCouldChangeIsTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    struct Case {
        const char* what;
        // Lays the files out in `d` and names the one to check.
        std::function<std::string(const TempDir& d)> layOut;
        // The start of the reason; empty: trusted.
        std::function<std::string(const TempDir& d)> reason;
        // The uid the path is checked for; a case that does not set it checks for root.
        uid_t user = 0;
    };
    // chmod after writing, so the mode does not depend on the process umask.
    const auto file = [](const TempDir& d, const std::string& name, mode_t mode) {
        d.Write(name, "x");
        EXPECT_EQ(::chmod(d.file(name).c_str(), mode), 0);
        return d.file(name);
    };
    const auto folder = [](const TempDir& d, const std::string& name, mode_t mode) {
        std::filesystem::create_directories(d.file(name));
        EXPECT_EQ(::chmod(d.file(name).c_str(), mode), 0);
    };
    const auto none = [](const TempDir&) { return std::string(); };
    const Case cases[] = {
        {"own file in own folder",
         [&](const TempDir& d) {
             folder(d, "p", 0755);
             return file(d, "p/libcbw.so", 0755);
         },
         none},
        {"file of another user",
         [&](const TempDir& d) {
             const std::string f = file(d, "libcbw.so", 0644);
             EXPECT_EQ(::chown(f.c_str(), kOther, kOther), 0);
             return f;
         },
         [](const TempDir& d) {
             return "bad ownership or modes for file " + d.file("libcbw.so") + " (owned by ";
         }},
        {"file of the user it is checked for",
         [&](const TempDir& d) {
             const std::string f = file(d, "karvelo.cfg", 0644);
             EXPECT_EQ(::chown(f.c_str(), kOther, kOther), 0);
             return f;
         },
         none, kOther},
        {"file writable by its group",
         [&](const TempDir& d) { return file(d, "karvelo.cfg", 0664); },
         [](const TempDir& d) {
             return "bad ownership or modes for file " + d.file("karvelo.cfg") +
                    " (writable by its group)";
         }},
        {"file writable by others", [&](const TempDir& d) { return file(d, "karvelo.cfg", 0646); },
         [](const TempDir& d) {
             return "bad ownership or modes for file " + d.file("karvelo.cfg") +
                    " (writable by others)";
         }},
        {"folder writable by others",
         [&](const TempDir& d) {
             folder(d, "p", 0777);
             return file(d, "p/libcbw.so", 0755);
         },
         [](const TempDir& d) {
             return "bad ownership or modes for directory " + d.file("p") + " (writable by others)";
         }},
        {"folder writable by its group",
         [&](const TempDir& d) {
             folder(d, "p", 0775);
             return d.file("p");
         },
         [](const TempDir& d) {
             return "bad ownership or modes for directory " + d.file("p") +
                    " (writable by its group)";
         }},
        {"folder of another user",
         [&](const TempDir& d) {
             folder(d, "p", 0755);
             EXPECT_EQ(::chown(d.file("p").c_str(), kOther, kOther), 0);
             return file(d, "p/karvelo.cfg", 0644);
         },
         [](const TempDir& d) {
             return "bad ownership or modes for directory " + d.file("p") + " (owned by ";
         }},
        {"sticky parent writable by all, like /tmp",
         [&](const TempDir& d) {
             // 01777 sets the sticky bit, as on /tmp, so others cannot replace a file they do not
             // own; the parent is accepted.
             folder(d, "t", 01777);
             return file(d, "t/libcbw.so", 0644);
         },
         none},
        {"a sticky folder itself is no safe place",
         [&](const TempDir& d) {
             // As the target itself, the sticky folder is still refused as writable by others.
             folder(d, "t", 01777);
             return d.file("t");
         },
         [](const TempDir& d) {
             return "bad ownership or modes for directory " + d.file("t") + " (writable by others)";
         }},
        {"another user's file in a sticky folder",
         [&](const TempDir& d) {
             folder(d, "t", 01777);
             const std::string f = file(d, "t/libcbw.so", 0644);
             EXPECT_EQ(::chown(f.c_str(), kOther, kOther), 0);
             return f;
         },
         [](const TempDir& d) {
             return "bad ownership or modes for file " + d.file("t/libcbw.so") + " (owned by ";
         }},
        {"untrusted grand-parent",
         [&](const TempDir& d) {
             // The walk climbs past the immediate parent, so a 0777 grandparent refuses a
             // safe-looking file.
             folder(d, "a", 0777);
             folder(d, "a/b", 0755);
             return file(d, "a/b/libcbw.so", 0755);
         },
         [](const TempDir& d) {
             return "bad ownership or modes for directory " + d.file("a") + " (writable by others)";
         }},
        {"link to an untrusted place",
         [&](const TempDir& d) {
             folder(d, "open", 0777);
             file(d, "open/libcbw.so", 0755);
             // The reason names the link's target folder, open, so the check follows the link
             // rather than stopping at program.
             std::filesystem::create_directory_symlink(d.file("open"), d.file("program"));
             return d.file("program/libcbw.so");
         },
         [](const TempDir& d) {
             return "bad ownership or modes for directory " + d.file("open") +
                    " (writable by others)";
         }},
        {"another user's link in a sticky folder",
         [&](const TempDir& d) {
             folder(d, "t", 01777);
             file(d, "karvelo.cfg", 0644);
             std::filesystem::create_symlink(d.file("karvelo.cfg"), d.file("t/karvelo.cfg"));
             // lchown changes the owner of the link itself, not of karvelo.cfg it points to.
             EXPECT_EQ(::lchown(d.file("t/karvelo.cfg").c_str(), kOther, kOther), 0);
             return d.file("t/karvelo.cfg");
         },
         [](const TempDir& d) {
             return "bad ownership or modes for symbolic link " + d.file("t/karvelo.cfg") +
                    " (owned by ";
         }},
        {"own link to a safe place",
         [&](const TempDir& d) {
             folder(d, "real", 0755);
             file(d, "real/libcbw.so", 0755);
             std::filesystem::create_directory_symlink(d.file("real"), d.file("program"));
             return d.file("program/libcbw.so");
         },
         none},
        {"nothing there", [](const TempDir& d) { return d.file("missing.cfg"); },
         [](const TempDir& d) { return "cannot check " + d.file("missing.cfg") + ": "; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        // layOut builds the files and returns the path to check.
        const std::string path = c.layOut(d);
        const std::string expected = c.reason(d);
        const std::string reason = UntrustedReason(path, c.user);
        if (expected.empty()) {
            EXPECT_EQ(reason, "");
        } else {
            // A prefix comparison, so reasons that end in "(owned by " match whatever owner text
            // follows.
            EXPECT_EQ(reason.substr(0, expected.size()), expected) << reason;
        }
    }
}

// Needs no root, since a 0777 folder is refused whoever runs the test.
TEST(TrustedPath, RelativePathsAreCheckedWhereTheyLead) {
    TempDir d;
    std::filesystem::create_directories(d.file("open"));
    ASSERT_EQ(::chmod(d.file("open").c_str(), 0777), 0);
    d.Write("open/karvelo.cfg", "x");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(d.file("open"));
    // "karvelo.cfg" is resolved against the current folder, and the reason names that folder by
    // its absolute path.
    const std::string reason = UntrustedReason("karvelo.cfg");
    // The previous working folder is restored before the result is checked, so later tests start
    // where they expect.
    std::filesystem::current_path(before);
    EXPECT_EQ(reason,
              "bad ownership or modes for directory " + d.file("open") + " (writable by others)");
}

}  // namespace
}  // namespace karvelo::platform
