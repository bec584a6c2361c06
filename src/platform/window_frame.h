#pragma once
// The frame the window manager puts around a window (_NET_FRAME_EXTENTS,
// asked with _NET_REQUEST_FRAME_EXTENTS) before it is shown: known before
// mapping, the window is placed once, frame included, and never moves.

#include <chrono>
#include <optional>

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

}  // namespace karvelo::platform
