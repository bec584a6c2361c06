/*
 * Loads libmarposs_zento.so and resolves MarpossInit and MarpossReadValue. LoadedMarposs holds the
 * library handle along with both addresses and forwards Init and ReadValue to them. Null comes
 * back whenever the load does not report ready.
 */
#include "backends/marposs/marposs_library.h"

#include <utility>

#include "platform/vendor_library.h"

namespace karvelo::marposs {
namespace {

constexpr const char* kLibraryName = "libmarposs_zento.so";

using InitFn = int (*)(int);
using ReadValueFn = double (*)(int);

class LoadedMarposs : public MarpossLibrary {
  public:
    LoadedMarposs(platform::SharedLibrary library, InitFn init, ReadValueFn read)
        : library_(std::move(library)), init_(init), read_(read) {}

    int Init(int mode) override { return init_(mode); }
    double ReadValue(int channel) override { return read_(channel); }

  private:
    platform::SharedLibrary library_;
    InitFn init_;
    ReadValueFn read_;
};

}  // namespace

std::unique_ptr<MarpossLibrary> LoadMarpossLibrary(const std::string& folder) {
    // Start null; the load fills them by name, and they are used only after it reports ready.
    InitFn init = nullptr;
    ReadValueFn read = nullptr;
    // No box at all is the usual case; a broken copy or a missing call is
    // worth a word.
    platform::VendorLibrary lib = platform::LoadVendorLibrary(
        kLibraryName, folder, {{"MarpossInit", init}, {"MarpossReadValue", read}},
        {.unusableCopy = true, .missingTail = ": the Marposs box stays unavailable"});
    if (!lib.ready()) return nullptr;
    return std::make_unique<LoadedMarposs>(std::move(lib.library), init, read);
}

}  // namespace karvelo::marposs
