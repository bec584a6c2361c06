/*
 * Tests LoadVendorLibrary, which loads a shared library by name, trying a copy in the given
 * program folder, and resolves named calls into function pointers passed by reference. The
 * returned VendorLibrary reports outcome, path, error and missing, and whether it is ready().
 * Problems go to standard error, prefixed "karvelo: ", and each loop of two loads expects its
 * message only once. libm's cos and sin stand in for a vendor's calls.
 */
#include "platform/vendor_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace karvelo::platform {
namespace {

using karvelo::testing::TempDir;
using CosFn = double (*)(double);

// The C library's maths library stands in for a vendor's: it is on every
// system's library path.
constexpr const char* kLibm = "libm.so.6";

TEST(VendorLibrary, EveryCallIsFoundOrNoneIsKept) {
    TempDir empty;
    CosFn cos = nullptr;
    // The folder is empty, so libm comes from the system's library path, and cos is bound to its
    // cos.
    VendorLibrary lib = LoadVendorLibrary(kLibm, empty.path().string(), {{"cos", cos}});
    ASSERT_TRUE(lib.ready()) << lib.error;
    ASSERT_NE(cos, nullptr);
    EXPECT_EQ(cos(0.0), 1.0);
    EXPECT_TRUE(lib.library.loaded());

    CosFn sin = nullptr;
    ::testing::internal::CaptureStderr();
    // Two loads, to check that the missing-call message is not repeated.
    for (int load = 0; load < 2; ++load) {
        lib = LoadVendorLibrary(kLibm, empty.path().string(),
                                {{"cos", cos}, {"karvelo_no_such_call", sin}, {"sin", sin}},
                                {.missingTail = ": the box stays unavailable"});
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lib.outcome, VendorLoad::Incomplete);
    EXPECT_EQ(lib.missing, "karvelo_no_such_call");
    // Because one call was missing, every pointer is reset, including cos from the earlier load,
    // and the library is unloaded.
    EXPECT_EQ(cos, nullptr) << "nothing may be called through a half-found library";
    EXPECT_EQ(sin, nullptr);
    EXPECT_FALSE(lib.library.loaded());
    EXPECT_EQ(said,
              "karvelo: " + lib.path + " has no karvelo_no_such_call: the box stays unavailable\n");
}

TEST(VendorLibrary, ABrokenCopyBesideTheProgramIsSaidOnceNoLibraryIsNot) {
    TempDir dir;
    dir.Write(kLibm, "not a library");
    CosFn cos = nullptr;
    ::testing::internal::CaptureStderr();
    VendorLibrary lib;
    for (int load = 0; load < 2; ++load) {
        // unusableCopy asks for a copy that exists but cannot be loaded to be reported.
        lib = LoadVendorLibrary(kLibm, dir.path().string(), {{"cos", cos}}, {.unusableCopy = true});
    }
    // A library found nowhere is Absent and prints nothing, so the capture still holds only the
    // one line.
    VendorLibrary none = LoadVendorLibrary("libkarvelo-none.so", dir.path().string(),
                                           {{"cos", cos}}, {.unusableCopy = true});
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lib.outcome, VendorLoad::Unusable);
    EXPECT_NE(lib.error, "");
    EXPECT_EQ(cos, nullptr);
    EXPECT_EQ(said, "karvelo: libm.so.6 cannot be used: " + lib.error + "\n");
    EXPECT_EQ(none.outcome, VendorLoad::Absent);
}

// A copy another user could have put beside the program is passed over as if
// it were not there: the one on the system's library path is loaded instead.
TEST(VendorLibrary, ACopyOthersMayChangeIsNotLoaded) {
    TempDir dir;
    // A 0777 folder makes any copy in it one that others may have placed there.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    dir.Write(kLibm, "planted");
    const std::string planted = dir.file(kLibm);
    CosFn cos = nullptr;
    ::testing::internal::CaptureStderr();
    VendorLibrary lib;
    for (int load = 0; load < 2; ++load) {
        lib = LoadVendorLibrary(kLibm, dir.path().string(), {{"cos", cos}}, {.unusableCopy = true});
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lib.ready()) << lib.error;
    // The bare name shows the library came from the system's library path, not from the folder.
    EXPECT_EQ(lib.path, kLibm);
    EXPECT_EQ(said, "karvelo: not loading " + planted + ": bad ownership or modes for directory " +
                        dir.path().string() + " (writable by others)\n");
}

}  // namespace
}  // namespace karvelo::platform
