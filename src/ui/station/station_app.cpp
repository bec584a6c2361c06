#include "ui/station/station_app.h"

#include <QApplication>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/configuration.h"
#include "platform/display.h"
#include "platform/keystate.h"
#include "platform/report.h"
#include "platform/session_platform.h"
#include "platform/window_frame.h"
#include "state/window_port.h"
#include "ui/station/batch_mode.h"
#include "ui/station/main_dialog.h"
#include "ui/station/termination_signals.h"

namespace karvelo::app {

namespace {

// Under Wayland the window could neither stay on top nor see the send key, so
// it goes through XWayland (see platform/session_platform.h).
void ChooseWindowPlatform(bool platformChosen) {
    switch (platform::ChooseSessionPlatform(platform::CurrentSessionEnvironment(platformChosen))) {
        case platform::SessionPlatform::Toolkit:
            break;
        case platform::SessionPlatform::XWayland:
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            break;
        case platform::SessionPlatform::NoXWayland:
            platform::Report(
                "Wayland session without XWayland (DISPLAY is not set): the window cannot stay "
                "on top and the global send key does not work");
            break;
    }
}

// A screen too low for the window with its frame (ten slots on a 768-pixel
// laptop) shows the same layout scaled down to fit, never cut: chosen once at
// start, for the tallest set, so that a set switch never leaves the screen.
void ScaleToFitTheScreen() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen != nullptr && *chosen != '\0' && std::string_view(chosen) != "xcb") return;
    if (std::getenv("QT_SCALE_FACTOR") != nullptr) return;  // the user's own choice
    constexpr std::chrono::milliseconds kFrameAnswerWait{300};
    const auto desktop = platform::AskDesktopFrame(kFrameAnswerWait);
    if (!desktop) return;
    const int frame = desktop->frame ? desktop->frame->top + desktop->frame->bottom : 0;
    const int height = WindowHeightFor(MostSlotsOfAnySet());
    const double scale = platform::FittingScale(height, frame, desktop->available.height);
    if (scale >= 1.0) return;
    char text[16];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text - 1, scale, std::chars_format::fixed, 2);
    if (ec != std::errc()) return;
    *end = '\0';
    setenv("QT_SCALE_FACTOR", text, 1);
    platform::Report("the screen leaves " + std::to_string(desktop->available.height) +
                     " pixels for a window " + std::to_string(height + frame) +
                     " pixels tall with its frame: it is drawn at " + text + " of its size");
}

}  // namespace

int RunStation(int& argc, char** argv, bool batch, bool platformChosen) {
    SetBatchMode(batch);
    // Without a desktop the toolkit would abort with advice that does not
    // help; unattended, the station needs none.
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (!platformChosen && (chosen == nullptr || *chosen == '\0')) {
        const platform::DisplayState display = platform::FindDisplay();
        if (display != platform::DisplayState::Available) {
            if (!batch) {
                platform::Report(std::string("no display found (") +
                                 (display == platform::DisplayState::NotSet
                                      ? "DISPLAY is not set"
                                      : "the display named by DISPLAY cannot be reached") +
                                 "); start it on a desktop, or without one with \"-platform "
                                 "offscreen\" or \"--batch\"");
                return 1;
            }
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            ChooseWindowPlatform(platformChosen);
        }
    }
    DeriveProgramPaths();
    if (!platformChosen) ScaleToFitTheScreen();

    // Until the window runs, SIGINT and SIGTERM wait; the threads started
    // meanwhile (Qt's and the station's) never take them.
    TerminationSignals::Block(true);
    TerminationSignals::Install();

    // Everything below lives until the process ends: the station's threads are
    // never joined and hold on to the window and the key state.
    auto* application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::KeyState* keys = platform::CreateSystemKeyState().release();
    auto* window = new MainDialog();

    window->LoadInitialState();
    window->StartAcquisition(*keys);
    window->ShowStation();

    new TerminationSignals([window] { window->FinishStation(); }, window);
    TerminationSignals::Block(false);

    const int code = application->exec();
    // The window ends the process itself after FINISH / EXIT; an event loop
    // that ends otherwise must not wait for the station's threads either.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace karvelo::app
