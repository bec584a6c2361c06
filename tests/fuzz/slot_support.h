#pragma once
// What the reader targets share: a clock that never waits, a slot's results
// as one value to compare before and after a read, and the result codes.

#include <cstdint>

#include "devices/reader.h"
#include "platform/wait.h"
#include "state/run_state.h"

namespace karvelo::fuzz {

// Waits pass at once, so that a target spends its time in the readers.
class NoWaitClock : public platform::WaitClock {
  public:
    std::uint32_t TickCount() override { return now_; }
    void Sleep(int ms) override { now_ += static_cast<std::uint32_t>(ms); }

  private:
    std::uint32_t now_ = 0;
};

struct Snapshot {
    double value;
    bool ready;
    bool error;
    int state;
    bool operator==(const Snapshot&) const = default;
};

inline Snapshot Take(int s) {
    return {g_run.Value[s].load(), g_run.ValueReady[s].load(), g_run.ValueError[s].load(),
            static_cast<int>(g_run.SlotState[s].load())};
}

// The result codes an FTDI reader may give.
inline bool KnownResult(int r) {
    return r == devices::kValueStored || r == devices::kStoredOrSendFlag1 ||
           r == devices::kSendFlag2 || r == devices::kNotOpen || r == devices::kNoAnswer ||
           r == devices::kMalformed || r == devices::kErrorMarker;
}

}  // namespace karvelo::fuzz
