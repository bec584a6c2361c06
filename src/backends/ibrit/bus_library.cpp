/*
 * Loads the IBRit bus driver's shared library and wraps its five calls in a BusDriver, so the
 * back-end uses one interface for the driver. LoadBusDriver looks each call up by name in the
 * given folder and fills a Calls record. The resulting object keeps the library and forwards each
 * method straight to the matching stored call.
 */
#include "backends/ibrit/bus_library.h"

#include <utility>

#include "platform/vendor_library.h"

namespace karvelo::ibrit {
namespace {

constexpr const char* kLibraryName = "libibr_ddk.so";

// The calls of a loaded libibr_ddk.so.
class LibraryBusDriver : public BusDriver {
  public:
    // LoadVendorLibrary fills these through the references handed to it, keyed by the exported
    // names.
    struct Calls {
        Device_InitFn init;
        Device_DeInitFn deInit;
        Device_SetupFn setup;
        Device_LatchFn latch;
        Device_CollectFn collect;
    };

    LibraryBusDriver(platform::SharedLibrary library, const Calls& calls)
        : library_(std::move(library)), c_(calls) {}

    std::int16_t Init(std::int32_t mode, const char* path, std::int32_t a,
                      std::int32_t b) override {
        return c_.init(mode, path, a, b);
    }
    void DeInit() override { c_.deInit(); }
    // The 20 in the parameter is not checked: the array decays to a pointer, and BusBackend::Setup
    // passes a buffer of kSetupBufferBytes.
    std::int16_t Setup(std::int32_t mode, const char* path, std::uintptr_t parentWindow,
                       char buffer[20]) override {
        return c_.setup(mode, path, parentWindow, buffer);
    }
    std::int16_t Latch(std::int32_t bus) override { return c_.latch(bus); }
    std::int16_t Collect(std::int32_t bus, std::int32_t* channel, double* value) override {
        return c_.collect(bus, channel, value);
    }

  private:
    platform::SharedLibrary library_;
    Calls c_;
};

}  // namespace

std::unique_ptr<BusDriver> LoadBusDriver(const std::string& folder) {
    LibraryBusDriver::Calls c{};
    platform::VendorLibrary lib = platform::LoadVendorLibrary(kLibraryName, folder,
                                                              {{"Device_Init", c.init},
                                                               {"Device_DeInit", c.deInit},
                                                               {"Device_Setup", c.setup},
                                                               {"Device_Latch", c.latch},
                                                               {"Device_Collect", c.collect}});
    // A library without one of the calls is no driver at all.
    if (!lib.ready()) return nullptr;
    // The library moves into the driver together with the calls read from it, so the two are kept
    // and dropped together.
    return std::make_unique<LibraryBusDriver>(std::move(lib.library), c);
}

}  // namespace karvelo::ibrit
