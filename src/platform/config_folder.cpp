#include "platform/config_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/trusted_path.h"

namespace karvelo::platform {
namespace {

namespace fs = std::filesystem;

// Folders a package installs into: never a place for one user's settings,
// even for root, who may write them.
constexpr const char* kSystemFolders[] = {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/"};

bool IsSystemFolder(const std::string& dir) {
    const std::string slashed = dir + "/";
    for (const char* prefix : kSystemFolders) {
        if (slashed.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// The program folder would hold the configuration, trusted or not.
bool WantsConfigBesideProgram(const FolderFacts& facts) {
    return facts.programDirWritable && !IsSystemFolder(facts.programDir);
}

// The user's own configuration folder; empty without a home.
std::string UserConfigFolder(const FolderFacts& facts) {
    // A relative $XDG_CONFIG_HOME is invalid and ignored, as the base
    // directory rules say.
    if (!facts.xdgConfigHome.empty() && facts.xdgConfigHome.front() == '/') {
        return WithSlash(facts.xdgConfigHome) + "karvelo/";
    }
    if (!facts.home.empty()) return WithSlash(facts.home) + ".config/karvelo/";
    return {};
}

}  // namespace

FolderFacts CurrentFolderFacts(const std::string& programDir,
                               const std::vector<std::string>& settingsFiles) {
    FolderFacts f;
    f.programDir = programDir;
    f.programDirWritable = !programDir.empty() && ::access(programDir.c_str(), W_OK) == 0;
    if (!programDir.empty()) {
        f.programDirDistrust = UntrustedReason(programDir);
        for (const std::string& name : settingsFiles) {
            if (!f.programDirDistrust.empty()) break;
            const std::string file = programDir + "/" + name;
            struct stat st {};
            if (::lstat(file.c_str(), &st) == 0) f.programDirDistrust = UntrustedReason(file);
        }
    }
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) f.xdgConfigHome = xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        f.home = home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir) {
        f.home = pw->pw_dir;
    }
    return f;
}

bool KeepsConfigBesideProgram(const FolderFacts& facts) {
    return WantsConfigBesideProgram(facts) && facts.programDirDistrust.empty();
}

std::string ConfigFolderFor(const FolderFacts& facts) {
    if (KeepsConfigBesideProgram(facts)) return WithSlash(facts.programDir);
    if (std::string user = UserConfigFolder(facts); !user.empty()) return user;
    // No home at all (a service account): beside the program after all when
    // it may be trusted, else the site's settings (which such a user cannot
    // change, but nobody else could either).
    if (facts.programDirDistrust.empty()) return WithSlash(facts.programDir);
    return WithSlash(kSiteConfigFolder);
}

std::string RefusedProgramFolderNotice(const FolderFacts& facts) {
    if (facts.programDirDistrust.empty() || facts.programDir.empty()) return {};
    if (!WantsConfigBesideProgram(facts) && !UserConfigFolder(facts).empty()) return {};
    return "not using " + facts.programDir +
           " as the configuration folder: " + facts.programDirDistrust + "; using " +
           ConfigFolderFor(facts) + " instead";
}

std::string PrepareConfigFolder(const std::string& folder, const std::vector<std::string>& sources,
                                const std::vector<std::string>& files) {
    std::error_code ec;
    if (fs::exists(folder, ec)) return {};
    fs::create_directories(folder, ec);
    if (ec) return "cannot create " + folder + ": " + ec.message();
    std::string problems;
    const auto say = [&problems](const std::string& problem) {
        // A folder nobody may trust is said once, not once per file.
        if (("\n" + problems + "\n").find("\n" + problem + "\n") != std::string::npos) return;
        if (!problems.empty()) problems += '\n';
        problems += problem;
    };
    for (const std::string& name : files) {
        for (const std::string& source : sources) {
            const fs::path from = fs::path(source) / name;
            if (!fs::is_regular_file(from, ec)) continue;
            if (const std::string reason = UntrustedReason(from.string()); !reason.empty()) {
                say("not copying default settings from " + source + ": " + reason);
                continue;
            }
            fs::copy_file(from, fs::path(folder) / name, fs::copy_options::skip_existing, ec);
            if (ec) say("cannot copy " + from.string() + ": " + ec.message());
            break;
        }
    }
    return problems;
}

}  // namespace karvelo::platform
