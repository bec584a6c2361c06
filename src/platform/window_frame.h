#pragma once
// What the window manager does to a window before it is shown: the frame it
// puts around it (_NET_FRAME_EXTENTS, asked with _NET_REQUEST_FRAME_EXTENTS),
// and the part of the screen that panels leave free (_NET_WORKAREA). Known
// before mapping, the window is placed once, frame included, and never moves.

#include <chrono>
#include <optional>

#include "platform/window_placement.h"

namespace karvelo::platform {

struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

// The frame the window manager gives `window` (an X window id, mapped or
// not), waiting up to `wait` for its answer. None without an X display, a
// window manager that announces frames, or an answer in time.
std::optional<FrameExtents> AskFrameExtents(unsigned long window, std::chrono::milliseconds wait);

struct DesktopFrame {
    ScreenRect available;               // the work area of the current desktop
    std::optional<FrameExtents> frame;  // for a new normal window
};

// The desktop as a new window would find it, asked with a window of our own
// that is never shown. None without an X display.
std::optional<DesktopFrame> AskDesktopFrame(std::chrono::milliseconds wait);

}  // namespace karvelo::platform
