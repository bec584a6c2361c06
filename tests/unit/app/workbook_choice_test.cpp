// Which application workbook records go to, where LibreOffice Calc cannot
// show them: the workbook engine, and standard error says why, once.

#include "app/workbook_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "state/run_state.h"

namespace karvelo::app {
namespace {

// Sets an environment variable for the test, or removes it (nullopt).
class ScopedEnv {
  public:
    // Reads the old value before changing anything, so the destructor can put it back. It is
    // copied into a std::string because setenv may overwrite the storage that getenv's pointer
    // refers to.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable twice, so copying is deleted.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Each case clears WAYLAND_DISPLAY, so only the "visible" flag and DISPLAY decide the choice.
// DISPLAY ":87" is set yet still gives "there is no display", the same reason as an unset DISPLAY.
TEST(WorkbookChoice, EngineWhenTheWorkbookCannotBeShown) {
    struct Case {
        const char* name;
        bool visible;
        std::optional<std::string> display;
        const char* reason;
    };
    const Case cases[] = {
        {"visible off", false, ":0", "\"visible\" is off"},
        {"no display", true, std::nullopt, "there is no display"},
        {"display unreachable", true, ":87", "there is no display"},
    };
    for (const Case& c : cases) {
        // Resets per case so one case's ExcelVisible cannot leak into the next.
        ResetRunState();
        g_run.ExcelVisible = c.visible;
        // Declared inside the loop, so DISPLAY is restored at the end of every iteration.
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        const WorkbookChoice choice = ChooseWorkbookApplication();
        EXPECT_EQ(choice.application, WorkbookApplication::Engine) << c.name;
        EXPECT_EQ(choice.reason, c.reason) << c.name;
    }
    ResetRunState();
}

// The factory is called twice but stderr must hold exactly one line: the reason is said once per
// factory, not once per call.
TEST(WorkbookChoice, SaysOnceWhereRecordsGo) {
    ResetRunState();
    g_run.ExcelVisible = false;
    auto factory = WorkbookApplicationFactory();
    ::testing::internal::CaptureStderr();
    EXPECT_NE(factory(L"Excel.Application"), nullptr);
    EXPECT_NE(factory(L"Excel.Application"), nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "karvelo: workbook records go to the workbook engine (\"visible\" is off)\n");
    ResetRunState();
}

}  // namespace
}  // namespace karvelo::app
