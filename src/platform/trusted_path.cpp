#include "platform/trusted_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace karvelo::platform {
namespace {

namespace fs = std::filesystem;

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "directory";
    if (S_ISLNK(mode)) return "symbolic link";
    return "file";
}

std::string OwnerName(uid_t uid) {
    std::array<char, 1024> buf{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && *found->pw_name != '\0') {
        return std::string("user ") + found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

std::string Bad(mode_t mode, const std::string& path, const std::string& why) {
    return std::string("bad ownership or modes for ") + KindOf(mode) + " " + path + " (" + why +
           ")";
}

// One entry of a chain; `above` when it is a folder above the checked path.
std::string CheckEntry(const std::string& path, bool above, uid_t user) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return "cannot check " + path + ": " + std::strerror(errno);
    }
    if (st.st_uid != user && st.st_uid != 0) {
        return Bad(st.st_mode, path, "owned by " + OwnerName(st.st_uid));
    }
    // A link's own mode means nothing; who may replace it is its folder's
    // business, checked next.
    if (S_ISLNK(st.st_mode)) return {};
    // Others may create in a sticky folder but never replace what is ours.
    if (above && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return {};
    if ((st.st_mode & S_IWOTH) != 0) return Bad(st.st_mode, path, "writable by others");
    if ((st.st_mode & S_IWGRP) != 0) return Bad(st.st_mode, path, "writable by its group");
    return {};
}

// `path` and each folder above it up to "/".
std::string CheckChain(fs::path path, uid_t user) {
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    bool above = false;
    for (;;) {
        std::string reason = CheckEntry(path.string(), above, user);
        if (!reason.empty()) return reason;
        if (!path.has_relative_path()) return {};
        path = path.parent_path();
        above = true;
    }
}

}  // namespace

std::string UntrustedReason(const std::string& path, uid_t user) {
    if (path.empty()) return "no file to check";
    std::error_code ec;
    const fs::path written = fs::absolute(path, ec).lexically_normal();
    if (ec) return "cannot check " + path + ": " + ec.message();
    if (std::string reason = CheckChain(written, user); !reason.empty()) return reason;
    // The links on the way lead elsewhere: that place must be as safe.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) return "cannot check " + path + ": " + std::strerror(errno);
    if (fs::path(real.get()) == written) return {};
    return CheckChain(real.get(), user);
}

std::string UntrustedReason(const std::string& path) {
    return UntrustedReason(path, ::geteuid());
}

}  // namespace karvelo::platform
