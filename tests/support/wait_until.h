#pragma once
// Waiting for something a test can see (a line in a file, a window, a text in
// a log): checked every `step` until it holds or `limit` has passed.

#include <chrono>
#include <thread>

namespace karvelo::testing {

template <typename Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(step);
    }
}

}  // namespace karvelo::testing
