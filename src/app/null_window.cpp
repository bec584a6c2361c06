/*
 * Gives the NullWindow members that have bodies. The window rectangle has zero size and sits at
 * the configured WindowX and WindowY. Timers are never started, and a message box becomes one
 * UTF-8 line on standard error.
 */
#include "app/null_window.h"

#include <cstdio>
#include <string>

#include "app/timers.h"
#include "platform/text_encoding.h"
#include "state/control_ids.h"
#include "state/run_state.h"

namespace karvelo::app {

WindowRect NullWindow::GetWindowRect() {
    WindowRect r;
    r.left = g_run.WindowX;
    r.top = g_run.WindowY;
    r.right = r.left;
    r.bottom = r.top;
    return r;
}

void NullWindow::StartTimer(int, int) {}

void NullWindow::MessageBox(std::wstring_view caption, std::wstring_view text, MessageIcon) {
    std::string line = platform::WideToUtf8(caption) + ": " + platform::WideToUtf8(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace karvelo::app
