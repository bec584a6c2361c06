#pragma once
// An instrument maker's library as a back-end uses it: the file loaded (beside
// the program first, then from the system's library path) and every call the
// back-end makes looked up at once, so that nothing is ever called through a
// missing entry point.

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/shared_library.h"

namespace karvelo::platform {

// One call of the library: its exported name and the function pointer that
// receives its address (null when the library has none).
class VendorCall {
  public:
    template <typename Fn>
    requires std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>> VendorCall(
        const char* name, Fn& slot)
        : name_(name), slot_(&slot), set_(&Assign<Fn>) {}

    const char* name() const { return name_; }
    void Set(void* address) const { set_(slot_, address); }

  private:
    template <typename Fn>
    static void Assign(void* slot, void* address) {
        *static_cast<Fn*>(slot) = reinterpret_cast<Fn>(address);
    }

    const char* name_;
    void* slot_;
    void (*set_)(void*, void*);
};

// What a back-end has said on standard error about its library; each line is
// said once per file.
struct VendorReports {
    // A copy beside the program that does not load:
    // "<file name> cannot be used: <the loader's message>".
    bool unusableCopy = false;
    // A library without one of the calls: "<path> has no <call><missingTail>";
    // null: not said here (the back-end shows it its own way).
    const char* missingTail = nullptr;
};

enum class VendorLoad {
    Ready,      // loaded, every call found
    Absent,     // neither beside the program nor on the library path
    Unusable,   // a copy beside the program that does not load
    Incomplete  // loaded, but a call is missing; nothing may be called
};

struct VendorLibrary {
    VendorLoad outcome = VendorLoad::Absent;
    // Holds the library while it is Ready; not loaded otherwise.
    SharedLibrary library;
    std::string path;     // the file loaded (Ready, Incomplete)
    std::string error;    // the loader's message (Unusable)
    std::string missing;  // the first call not found, in the order given (Incomplete)

    bool ready() const { return outcome == VendorLoad::Ready; }
};

// Loads `fileName` from `folder` (empty: the program's folder), else from the
// system's library path, and looks up every one of `calls`. Unless it is
// Ready, every slot is null and the library is not kept.
VendorLibrary LoadVendorLibrary(std::string_view fileName, const std::string& folder,
                                std::initializer_list<VendorCall> calls,
                                const VendorReports& reports = {});

}  // namespace karvelo::platform
