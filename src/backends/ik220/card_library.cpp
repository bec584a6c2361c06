/*
 * Loads libik220.so at run time and wraps it as a CardLibrary. LoadCardLibrary resolves the five
 * entry points by name into a Calls record and hands that record, with the library handle, to
 * LoadedCardLibrary. Each CardLibrary call then goes straight through the matching pointer. The
 * wrapper holds the handle, so the resolved addresses stay mapped for as long as the object lives.
 */
#include "backends/ik220/card_library.h"

#include <utility>

#include "backends/ik220/ik220_api.h"
#include "platform/vendor_library.h"

namespace karvelo::ik220 {
namespace {

constexpr const char* kLibraryName = "libik220.so";

// The calls of a loaded libik220.so.
class LoadedCardLibrary : public CardLibrary {
  public:
    struct Calls {
        IK220FindFn find;
        IK220InitFn init;
        IK220WriteParFn writePar;
        IK220Read48Fn read48;
        IK220ReadEnFn readEn;
    };

    // Takes over the library handle and copies the five resolved addresses; every one has been
    // found before this runs.
    LoadedCardLibrary(platform::SharedLibrary library, const Calls& calls)
        : library_(std::move(library)), c_(calls) {}

    int Find(std::uint32_t table[kAxisTableEntries]) override { return c_.find(table); }
    int Init(std::uint16_t axis) override { return c_.init(axis); }
    int WritePar(std::uint16_t axis, std::uint16_t par, std::uint32_t value) override {
        return c_.writePar(axis, par, value);
    }
    int Read48(std::uint16_t axis, std::uint16_t latch, double* value) override {
        return c_.read48(axis, latch, value);
    }
    int ReadEn(std::uint16_t axis, std::uint32_t* status, double* value,
               std::uint32_t* alarm) override {
        return c_.readEn(axis, status, value, alarm);
    }

  private:
    // Owning the handle keeps the library loaded while `c_` points into it.
    platform::SharedLibrary library_;
    Calls c_;
};

}  // namespace

std::unique_ptr<CardLibrary> LoadCardLibrary(const std::string& folder) {
    // Value-initialised, so each pointer starts null; the load writes the found addresses into
    // these fields through the name pairs, and only then is `c` copied into the wrapper.
    LoadedCardLibrary::Calls c{};
    platform::VendorLibrary lib = platform::LoadVendorLibrary(kLibraryName, folder,
                                                              {{"IK220Find", c.find},
                                                               {"IK220Init", c.init},
                                                               {"IK220WritePar", c.writePar},
                                                               {"IK220Read48", c.read48},
                                                               {"IK220ReadEn", c.readEn}});
    // A library without one of the calls is no card library: it is not used
    // at all rather than called through a null address.
    if (!lib.ready()) return nullptr;
    return std::make_unique<LoadedCardLibrary>(std::move(lib.library), c);
}

}  // namespace karvelo::ik220
