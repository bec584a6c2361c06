/*
 * Loads liborbit_if.so and gives back one of three results. A library with all four entry points
 * becomes a LoadedOrbit, which forwards each call through its resolved address. A library lacking
 * one becomes an UnusableOrbit: it calls nothing, fails every call and reports a Problem text.
 * When no loadable library is found, the result is null. OrbitBackend checks for null and for a
 * non-empty Problem before it connects.
 */
#include "backends/orbit/orbit_library.h"

#include <utility>

#include "platform/text_encoding.h"
#include "platform/vendor_library.h"

namespace karvelo::orbit {
namespace {

constexpr const char* kLibraryName = "liborbit_if.so";

using ConnectFn = std::int32_t (*)(std::int32_t*);
using RstFn = std::int32_t (*)(std::int32_t);
using SetmodeFn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t*, std::int32_t*);
using Read2Fn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t*);

// Any status but 0 and the two out-of-range codes: a failed call.
constexpr std::int32_t kUnusable = -1;

// A library that lacks an entry point: nothing is called through it.
class UnusableOrbit : public OrbitLibrary {
  public:
    explicit UnusableOrbit(std::wstring problem) : problem_(std::move(problem)) {}

    // A null `count` is tolerated; otherwise it is set to 0, so a caller that checks for at least
    // one network finds none.
    std::int32_t ConnectToOrbitNetworks(std::int32_t* count) override {
        if (count) *count = 0;
        return kUnusable;
    }
    std::int32_t OrbitRst(std::int32_t) override { return kUnusable; }
    std::int32_t OrbitSetmode(std::int32_t, std::int32_t, std::int32_t*, std::int32_t*) override {
        return kUnusable;
    }
    std::int32_t OrbitRead2(std::int32_t, std::int32_t, std::int32_t*) override {
        return kUnusable;
    }
    std::wstring Problem() const override { return problem_; }

  private:
    std::wstring problem_;
};

// Forwards each OrbitLibrary call to the address resolved for it; Problem stays the base class's
// empty text.
class LoadedOrbit : public OrbitLibrary {
  public:
    struct Calls {
        ConnectFn connect;
        RstFn rst;
        SetmodeFn setmode;
        Read2Fn read2;
    };

    LoadedOrbit(platform::SharedLibrary library, const Calls& calls)
        : library_(std::move(library)), c_(calls) {}

    std::int32_t ConnectToOrbitNetworks(std::int32_t* count) override { return c_.connect(count); }
    std::int32_t OrbitRst(std::int32_t network) override { return c_.rst(network); }
    std::int32_t OrbitSetmode(std::int32_t network, std::int32_t channel, std::int32_t* code,
                              std::int32_t* value) override {
        return c_.setmode(network, channel, code, value);
    }
    std::int32_t OrbitRead2(std::int32_t network, std::int32_t channel,
                            std::int32_t* reading) override {
        return c_.read2(network, channel, reading);
    }

  private:
    // Owning the handle keeps the four addresses valid while the object lives.
    platform::SharedLibrary library_;
    Calls c_;
};

}  // namespace

std::unique_ptr<OrbitLibrary> LoadOrbitLibrary(const std::string& folder) {
    // The library also exports a network name query and a disconnect; the
    // station calls neither, so only these four must be there.
    LoadedOrbit::Calls c{};
    platform::VendorLibrary lib =
        platform::LoadVendorLibrary(kLibraryName, folder,
                                    {{"ConnectToOrbitNetworks", c.connect},
                                     {"OrbitRst", c.rst},
                                     {"OrbitSetmode", c.setmode},
                                     {"OrbitRead2", c.read2}},
                                    {.unusableCopy = true});
    // The outcome, not the pointers, decides the result, so a partly filled Calls record is never
    // wrapped.
    switch (lib.outcome) {
        case platform::VendorLoad::Ready:
            return std::make_unique<LoadedOrbit>(std::move(lib.library), c);
        // The problem reads as the file's path, then " has no entry point ", then the missing
        // name, both converted from UTF-8.
        case platform::VendorLoad::Incomplete:
            return std::make_unique<UnusableOrbit>(platform::Utf8ToWide(lib.path) +
                                                   L" has no entry point " +
                                                   platform::Utf8ToWide(lib.missing));
        // Both give null, which OrbitBackend reports with its no-library message.
        case platform::VendorLoad::Absent:
        case platform::VendorLoad::Unusable:
            break;
    }
    return nullptr;
}

}  // namespace karvelo::orbit
