/*
 * Loads libcbw.so from the given folder and wraps its cbAIn call as an AnalogLibrary. The wrapper
 * owns the loaded library, so the call's pointer stays valid as long as the wrapper lives.
 */
#include "backends/analog/analog_library.h"

#include <utility>

#include "backends/analog/cbw_api.h"
#include "platform/vendor_library.h"

namespace karvelo::analog {
namespace {

constexpr const char* kLibraryName = "libcbw.so";

class LoadedAnalogLibrary : public AnalogLibrary {
  public:
    LoadedAnalogLibrary(platform::SharedLibrary library, cbAInFn aIn)
        : library_(std::move(library)), aIn_(aIn) {}

    int AIn(int board, int channel, int range, std::uint16_t* value) override {
        return aIn_(board, channel, range, value);
    }

  private:
    // Held only to keep the library loaded for aIn_.
    platform::SharedLibrary library_;
    cbAInFn aIn_;
};

}  // namespace

std::unique_ptr<AnalogLibrary> LoadAnalogLibrary(const std::string& folder) {
    cbAInFn aIn = nullptr;
    platform::VendorLibrary lib =
        platform::LoadVendorLibrary(kLibraryName, folder, {{"cbAIn", aIn}});
    // A library without the call is no module library.
    if (!lib.ready()) return nullptr;
    // The library handle moves into the wrapper together with the pointer resolved from it.
    return std::make_unique<LoadedAnalogLibrary>(std::move(lib.library), aIn);
}

}  // namespace karvelo::analog
