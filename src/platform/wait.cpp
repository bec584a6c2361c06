/*
 * Every wait goes through one process-wide test clock, which may be absent, and two per-thread
 * hooks. SleepMs and PumpWait first run the thread's before-wait hook when ms is above 0. PumpWait
 * then either sleeps once, when there is no pump, or mixes single dispatches with 10 ms sleeps
 * until TickCount shows ms have passed.
 */
#include "platform/wait.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace karvelo::platform {
namespace {

// A release store in SetWaitClock pairs with acquire loads, so a thread that sees the pointer also
// sees the finished clock.
std::atomic<WaitClock*> g_clock{nullptr};
thread_local std::function<bool()> t_pump;
thread_local std::function<void()> t_beforeWait;

void BeforeWait(int ms) {
    if (ms > 0 && t_beforeWait) t_beforeWait();
}

bool DispatchOne() {
    return t_pump ? t_pump() : false;
}

}  // namespace

std::uint32_t TickCount() {
    if (WaitClock* c = g_clock.load(std::memory_order_acquire)) return c->TickCount();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SleepMs(int ms) {
    // A negative ms becomes 0, so it skips the hook and does a zero-length sleep.
    if (ms < 0) ms = 0;
    BeforeWait(ms);
    if (WaitClock* c = g_clock.load(std::memory_order_acquire)) {
        c->Sleep(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void PumpWait(int ms) {
    // A thread without window events (the acquisition thread) has nothing to
    // keep flowing: one sleep, not a wake-up every 10 ms.
    if (!t_pump) {
        SleepMs(ms);
        return;
    }
    BeforeWait(ms);
    if (ms <= 0) {
        DispatchOne();
        return;
    }
    // For example, ms 30 means one 30 ms sleep followed by one dispatch.
    if (ms < 50) {
        SleepMs(ms);
        DispatchOne();
        return;
    }
    const std::uint32_t start = TickCount();
    // Unsigned difference: the tick counter's wrap-around is harmless.
    while (static_cast<std::uint32_t>(TickCount() - start) < static_cast<std::uint32_t>(ms)) {
        // Pending events are dispatched back to back; it sleeps only when the queue is empty.
        if (!DispatchOne()) SleepMs(10);
    }
}

void SetThreadEventPump(std::function<bool()> dispatchOne) {
    t_pump = std::move(dispatchOne);
}

void SetThreadWaitHook(std::function<void()> beforeWait) {
    t_beforeWait = std::move(beforeWait);
}

void SetWaitClock(WaitClock* clock) {
    g_clock.store(clock, std::memory_order_release);
}

}  // namespace karvelo::platform
