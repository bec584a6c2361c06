/*
 * Owns one dlopen handle, move-only: the destructor and move assignment close the handle they
 * hold, and a move leaves the source empty. Load checks the given folder, or the program's, for
 * the file and passes over a copy there that is not trusted. It then dlopens that full path, or
 * else the bare name so the loader searches its own path. LoadOwn retries in the packaged library
 * folder only when nothing trusted was found beside the program.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <utility>

#include "platform/program_path.h"
#include "platform/report.h"
#include "platform/trusted_path.h"

namespace karvelo::platform {

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      foundBeside_(other.foundBeside_),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        foundBeside_ = other.foundBeside_;
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

SharedLibrary SharedLibrary::LoadOwn(std::string_view fileName) {
    SharedLibrary lib = Load(fileName);
    // A trusted but broken copy beside the program keeps its error instead of being masked by the
    // packaged one.
    if (!lib.loaded() && !lib.foundBeside()) {
        lib = Load(fileName, ProgramFolder() + "/../lib/karvelo");
    }
    return lib;
}

SharedLibrary SharedLibrary::Load(std::string_view fileName, std::string folder) {
    SharedLibrary lib;
    if (folder.empty()) folder = ProgramFolder();
    const std::string beside = folder + "/" + std::string(fileName);
    struct stat st {};
    // Only existence is checked here; stat follows links.
    lib.foundBeside_ = !folder.empty() && stat(beside.c_str(), &st) == 0;
    if (lib.foundBeside_) {
        // A copy that another user could have put there or changed would run
        // as whoever starts the station: it is passed over as if it were not
        // there.
        if (const std::string reason = UntrustedReason(beside); !reason.empty()) {
            ReportOnce(beside, "not loading " + beside + ": " + reason);
            lib.foundBeside_ = false;
        }
    }
    const std::string name = lib.foundBeside_ ? beside : std::string(fileName);
    // RTLD_LOCAL: a vendor library's symbols never stand in for ours.
    lib.handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle_ != nullptr) {
        lib.path_ = name;
    } else {
        const char* why = dlerror();
        // dlerror can return null, so a message of its own is made.
        lib.error_ = why ? why : name + ": cannot be loaded";
    }
    return lib;
}

void* SharedLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return dlsym(handle_, name);
}

std::string ProgramFolder() {
    std::string path = FsPath(ProgramFilePath());
    // "/opt/k/bin/karvelo" gives "/opt/k/bin"; a path without '/' gives an empty folder.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);
    return path;
}

}  // namespace karvelo::platform
