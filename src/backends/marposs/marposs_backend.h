#pragma once
// The Marposs EasyBox. Its library may only be called on the user-interface
// thread, so a read posts the library call to the window and waits for the
// answer. The open initialises the library on the user-interface thread; reads
// go to the box only while it reports ready, until the close.

#include <memory>

#include "backends/marposs/marposs_library.h"
#include "devices/backend.h"
#include "state/run_state.h"

namespace karvelo::marposs {

class MarpossBackend : public devices::Backend {
  public:
    // `window` carries the library calls of a read to its own thread and must
    // outlive the back-end.
    MarpossBackend(RunState& run, WindowPort& window, MarpossLoader load);
    ~MarpossBackend() override;
    MarpossBackend(const MarpossBackend&) = delete;
    MarpossBackend& operator=(const MarpossBackend&) = delete;

    devices::Transport transport() const override { return devices::Transport::Marposs; }
    void OpenAll(WindowPort& window) override;
    void CloseAll() override;
    devices::RequestOutcome Request(int, const devices::DeviceType&) override {
        return devices::RequestOutcome::Sent;
    }
    devices::Reading Read(int slot, bool requested, const devices::DeviceType& type) override;

  private:
    // What the user-interface thread reads through. Shared with the posted
    // reads, so that one still queued when the back-end goes finds it alive.
    struct Box {
        // Loaded at the first open that needs it and kept: the wrapper is
        // meant to stay in the process once it is there.
        std::unique_ptr<MarpossLibrary> library;
        bool ready = false;  // Init reported ready; user-interface thread only
    };

    RunState& run_;
    WindowPort& window_;
    MarpossLoader load_;
    std::shared_ptr<Box> box_;
};

}  // namespace karvelo::marposs
