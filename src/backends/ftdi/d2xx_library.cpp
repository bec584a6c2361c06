/*
 * Provides the D2xx calls the adapter code uses, from one of three sources: a libftd2xx.so found
 * through the vendor loader, the implementation MakeLibFtdiD2xx gives when no such file is found,
 * or NoD2xx, which opens nothing and may carry one problem text. LoadD2xx chooses among them from
 * the loader's outcome. LoadD2xxFile accepts only a library at one exact path. LibraryD2xx keeps
 * the loaded library beside its table of calls, so the resolved pointers stay valid while the
 * object lives.
 */
#include "backends/ftdi/d2xx_library.h"

#include <string_view>
#include <utility>

#include "backends/ftdi/libftdi_d2xx.h"
#include "platform/text_encoding.h"
#include "platform/vendor_library.h"

namespace karvelo::ftdi {
namespace {

constexpr const char* kLibraryName = "libftd2xx.so";

// Every call of a library missing: nothing can be opened, and the reason is
// told once.
class NoD2xx : public D2xx {
  public:
    // An empty problem, as NoAdapters gives, makes TakeProblems report nothing.
    explicit NoD2xx(std::wstring problem = {}) : problem_(std::move(problem)) {}

    // A null handle and "not found" for every index make callers' adapter searches skip all of
    // them. The other calls can never get a real handle, so they refuse it.
    FT_STATUS Open(int, FT_HANDLE* handle) override {
        if (handle) *handle = nullptr;
        return FT_DEVICE_NOT_FOUND;
    }
    FT_STATUS Close(FT_HANDLE) override { return FT_INVALID_HANDLE; }
    FT_STATUS Read(FT_HANDLE, void*, DWORD, DWORD* got) override {
        if (got) *got = 0;
        return FT_INVALID_HANDLE;
    }
    FT_STATUS Write(FT_HANDLE, const void*, DWORD, DWORD* written) override {
        if (written) *written = 0;
        return FT_INVALID_HANDLE;
    }
    FT_STATUS SetBaudRate(FT_HANDLE, ULONG) override { return FT_INVALID_HANDLE; }
    FT_STATUS SetDataCharacteristics(FT_HANDLE, UCHAR, UCHAR, UCHAR) override {
        return FT_INVALID_HANDLE;
    }
    FT_STATUS SetDtr(FT_HANDLE) override { return FT_INVALID_HANDLE; }
    FT_STATUS ClrDtr(FT_HANDLE) override { return FT_INVALID_HANDLE; }
    FT_STATUS SetTimeouts(FT_HANDLE, ULONG, ULONG) override { return FT_INVALID_HANDLE; }
    FT_STATUS GetQueueStatus(FT_HANDLE, DWORD* waiting) override {
        if (waiting) *waiting = 0;
        return FT_INVALID_HANDLE;
    }
    FT_STATUS GetDeviceInfo(FT_HANDLE, ULONG*, DWORD*, char*, char*) override {
        return FT_INVALID_HANDLE;
    }
    // The text is handed out once and cleared, so a second call returns an empty list.
    std::vector<std::wstring> TakeProblems() override {
        if (problem_.empty()) return {};
        return {std::exchange(problem_, std::wstring())};
    }

  private:
    std::wstring problem_;
};

// The calls of a loaded libftd2xx.so.
class LibraryD2xx : public D2xx {
  public:
    // Filled by LoadVendorLibrary through references; all eleven are used only when the load was
    // Ready.
    struct Calls {
        FT_OpenFn open;
        FT_CloseFn close;
        FT_ReadFn read;
        FT_WriteFn write;
        FT_SetBaudRateFn setBaudRate;
        FT_SetDataCharacteristicsFn setDataCharacteristics;
        FT_SetDtrFn setDtr;
        FT_ClrDtrFn clrDtr;
        FT_SetTimeoutsFn setTimeouts;
        FT_GetQueueStatusFn getQueueStatus;
        FT_GetDeviceInfoFn getDeviceInfo;
    };

    // The library is moved in so that it outlives every call through c_.
    LibraryD2xx(platform::SharedLibrary library, const Calls& calls)
        : library_(std::move(library)), c_(calls) {}

    FT_STATUS Open(int index, FT_HANDLE* handle) override { return c_.open(index, handle); }
    FT_STATUS Close(FT_HANDLE h) override { return c_.close(h); }
    FT_STATUS Read(FT_HANDLE h, void* buffer, DWORD count, DWORD* got) override {
        return c_.read(h, buffer, count, got);
    }
    FT_STATUS Write(FT_HANDLE h, const void* bytes, DWORD count, DWORD* written) override {
        // The library's prototype takes a non-const buffer but never writes to it.
        return c_.write(h, const_cast<void*>(bytes), count, written);
    }
    FT_STATUS SetBaudRate(FT_HANDLE h, ULONG baud) override { return c_.setBaudRate(h, baud); }
    FT_STATUS SetDataCharacteristics(FT_HANDLE h, UCHAR bits, UCHAR stop, UCHAR parity) override {
        return c_.setDataCharacteristics(h, bits, stop, parity);
    }
    FT_STATUS SetDtr(FT_HANDLE h) override { return c_.setDtr(h); }
    FT_STATUS ClrDtr(FT_HANDLE h) override { return c_.clrDtr(h); }
    FT_STATUS SetTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs) override {
        return c_.setTimeouts(h, readMs, writeMs);
    }
    FT_STATUS GetQueueStatus(FT_HANDLE h, DWORD* waiting) override {
        return c_.getQueueStatus(h, waiting);
    }
    FT_STATUS GetDeviceInfo(FT_HANDLE h, ULONG* device, DWORD* id, char* serial,
                            char* description) override {
        // The library's call takes a sixth argument that this interface does not expose; it is
        // passed as null.
        return c_.getDeviceInfo(h, device, id, serial, description, nullptr);
    }

  private:
    platform::SharedLibrary library_;
    Calls c_;
};

// The eleven calls of `fileName` in `folder`; a library that lacks one opens
// no adapter and says which call is missing.
platform::VendorLibrary LoadCalls(std::string_view fileName, const std::string& folder,
                                  LibraryD2xx::Calls& c) {
    // Each pair names an exported symbol and the field that receives its address.
    return platform::LoadVendorLibrary(fileName, folder,
                                       {{"FT_Open", c.open},
                                        {"FT_Close", c.close},
                                        {"FT_Read", c.read},
                                        {"FT_Write", c.write},
                                        {"FT_SetBaudRate", c.setBaudRate},
                                        {"FT_SetDataCharacteristics", c.setDataCharacteristics},
                                        {"FT_SetDtr", c.setDtr},
                                        {"FT_ClrDtr", c.clrDtr},
                                        {"FT_SetTimeouts", c.setTimeouts},
                                        {"FT_GetQueueStatus", c.getQueueStatus},
                                        {"FT_GetDeviceInfo", c.getDeviceInfo}});
}

// For example, a libftd2xx.so lacking FT_SetDtr yields "libftd2xx.so has no FT_SetDtr: no USB
// adapter can be opened through it.", with the full path in front.
std::unique_ptr<D2xx> MissingCall(const platform::VendorLibrary& lib) {
    return std::make_unique<NoD2xx>(platform::Utf8ToWide(lib.path) + L" has no " +
                                    platform::Utf8ToWide(lib.missing) +
                                    L": no USB adapter can be opened through it.");
}

}  // namespace

std::unique_ptr<D2xx> LoadD2xx(const std::string& folder) {
    // Zero-initialised, so any call the loader does not resolve stays null.
    LibraryD2xx::Calls c{};
    platform::VendorLibrary lib = LoadCalls(kLibraryName, folder, c);
    // Ready wraps the library. Incomplete and Unusable both become a NoD2xx with a reason, so a
    // broken file is reported, not replaced. Only Absent falls through to the other
    // implementation.
    switch (lib.outcome) {
        case platform::VendorLoad::Ready:
            return std::make_unique<LibraryD2xx>(std::move(lib.library), c);
        case platform::VendorLoad::Incomplete:
            return MissingCall(lib);
        case platform::VendorLoad::Unusable:
            // A copy the user put beside the program but that cannot be used:
            // say so rather than quietly using another implementation.
            return std::make_unique<NoD2xx>(platform::Utf8ToWide(lib.error));
        case platform::VendorLoad::Absent:
            break;
    }
    // Reached for Absent, and for any outcome the switch does not return on.
    return MakeLibFtdiD2xx();
}

std::unique_ptr<D2xx> LoadD2xxFile(const std::string& path) {
    // The path is split at its last slash: "/opt/lib/libftd2xx.so" gives folder "/opt/lib" and
    // file "libftd2xx.so". A path without a slash yields null.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return nullptr;
    LibraryD2xx::Calls c{};
    platform::VendorLibrary lib = LoadCalls(path.substr(slash + 1), path.substr(0, slash), c);
    // Only this very file: one of the same name on the library path is not it.
    if (lib.path != path) return nullptr;
    // A missing call still gives a NoD2xx with its reason. Every other failure gives null, leaving
    // the caller to decide.
    if (lib.outcome == platform::VendorLoad::Incomplete) return MissingCall(lib);
    if (!lib.ready()) return nullptr;
    return std::make_unique<LibraryD2xx>(std::move(lib.library), c);
}

// A NoD2xx without a problem: every call fails, and TakeProblems stays silent.
std::unique_ptr<D2xx> NoAdapters() {
    return std::make_unique<NoD2xx>();
}

}  // namespace karvelo::ftdi
