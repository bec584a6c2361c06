/*
 * Reads the Marposs box through a library that is driven from the user-interface thread. OpenAll
 * loads the library once, then records whether Init answered ready. CloseAll only clears that flag
 * and keeps the library. Read posts the library call to the window with WindowPort::PostToUi and
 * waits on an atomic flag. The Box and each Answer are shared with the posted call, so both stay
 * alive however late it runs.
 */
#include "backends/marposs/marposs_backend.h"

#include <atomic>
#include <memory>

#include "devices/catalogue.h"
#include "platform/wait.h"

namespace karvelo::marposs {
namespace {

// The wait is polled in 100 ms steps, at most 1000 of them.
constexpr int kWaitMs = 100;
constexpr int kWaits = 1000;  // about 100 s
// Init's argument and its answer for a box that is ready.
constexpr int kInitMode = 1;
constexpr int kInitReady = 1;

// Scans slots 1 to the lower of DeviceCount and kMaxSlots; with no devices it is false and the
// open does nothing.
bool AnyMarpossSlot(const RunState& run) {
    for (int s = 1; s <= run.DeviceCount && s <= kMaxSlots; ++s) {
        if (devices::DeviceTypeOf(run.DeviceType[s]).transport == devices::Transport::Marposs) {
            return true;
        }
    }
    return false;
}

}  // namespace

MarpossBackend::MarpossBackend(RunState& run, WindowPort& window, MarpossLoader load)
    : run_(run), window_(window), load_(std::move(load)), box_(std::make_shared<Box>()) {}

MarpossBackend::~MarpossBackend() {
    CloseAll();
}

void MarpossBackend::OpenAll(WindowPort&) {
    // Starting from a closed box means an open that fails at any step below leaves `ready` false.
    CloseAll();
    if (!AnyMarpossSlot(run_)) return;
    // Loaded only while no library is held; later opens reuse it, even after a close.
    if (!box_->library && load_) box_->library = load_();
    // No library: not ready, every read answers "error".
    if (!box_->library) return;
    // Any answer other than 1 leaves the box not ready, and reads then answer the error marker.
    box_->ready = box_->library->Init(kInitMode) == kInitReady;
}

void MarpossBackend::CloseAll() {
    box_->ready = false;
}

devices::Reading MarpossBackend::Read(int s, bool requested, const devices::DeviceType&) {
    using devices::Reading;
    using devices::SlotChange;
    if (!requested) return Reading::Failed(devices::kNoAnswer, SlotChange::Clear);

    struct Answer {
        std::atomic<bool> done{false};
        bool ready = false;
        double value = 0.0;
    };
    auto answer = std::make_shared<Answer>();
    // The channel is read now, on the acquisition thread, and copied into the posted call.
    window_.PostToUi([box = box_, answer, channel = run_.Channel[s].load()] {
        answer->ready = box->ready;
        if (box->ready) answer->value = box->library->ReadValue(channel);
        // Release pairs with the acquire loads below, so `ready` and `value` are visible once
        // `done` is seen.
        answer->done.store(true, std::memory_order_release);
    });
    for (int i = 0; i < kWaits && !answer->done.load(std::memory_order_acquire); ++i)
        platform::PumpWait(kWaitMs);
    // A window that never answered: the slot is left as it was.
    if (!answer->done.load(std::memory_order_acquire)) return Reading::Kept(devices::kNotOpen);
    // The box was not ready when the posted call ran, so no library call was made.
    if (!answer->ready) return Reading::Failed(devices::kErrorMarker, SlotChange::Clear);
    return Reading::Value(answer->value);
}

}  // namespace karvelo::marposs
