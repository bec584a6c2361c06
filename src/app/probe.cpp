/*
 * Checks one slot of the loaded configuration. InUse decides from g_run whether the slot holds an
 * instrument that needs a transport. ProbeSlot then opens every device, requests and reads that
 * slot, and collects report lines for it and for any other slot the same read filled.
 */
#include "app/probe.h"

#include "app/state_report.h"
#include "devices/catalogue.h"
#include "platform/text_encoding.h"
#include "state/run_state.h"

namespace karvelo::app {

namespace {

// Example: with DeviceCount 5, slot 7 is not in use even when DeviceType[7] names an instrument. A
// code whose catalogue transport is None is also not in use.
bool InUse(int s) {
    const int code = g_run.DeviceType[s];
    return s <= g_run.DeviceCount && devices::IsInstrumentCode(code) &&
           devices::DeviceTypeOf(code).transport != devices::Transport::None;
}

}  // namespace

int ProbeExitStatus(const ProbeOutcome& outcome) {
    return outcome.inUse && !outcome.portProblem ? 0 : 1;
}

ProbeOutcome ProbeSlot(int s, WindowPort& window, devices::DeviceSet& devices) {
    ProbeOutcome out;
    if (!InUse(s)) {
        out.inUse = false;
        out.report = "Slot" + std::to_string(s) + ".Device=not in use\n";
        return out;
    }
    devices.OpenAll(window);
    // Every slot state goes back to Idle, index 0 included. The loop below then lists only the
    // slots this one read marked Read.
    for (int d = 0; d <= kMaxSlots; ++d) g_run.SlotState[d] = SlotStage::Idle;

    if (devices::IsInstrumentCode(g_run.DeviceType[s])) {
        devices.Request(s);
        g_run.SlotState[s] = SlotStage::Requested;
    }
    // The true flag reads the slot as right after a request. ResultNumber turns what Read returns
    // into the number the report shows.
    out.result = devices::ResultNumber(devices.Read(s, true));

    out.report = "Slot" + std::to_string(s) + ".Result=" + std::to_string(out.result) + "\n";
    // Why the slot's port could not be used, where that was the trouble.
    const std::wstring problem = g_run.PortProblem[s].str();
    // A non-empty port problem makes the exit status 1 even when a result came back.
    out.portProblem = !problem.empty();
    out.report +=
        "Slot" + std::to_string(s) + ".PortProblem=" + platform::WideToUtf8(problem) + "\n";
    out.report += SlotResultReport(s);
    // A reader may fill the other slots served by the same reply.
    for (int d = 1; d <= kMaxSlots; ++d) {
        if (d == s || g_run.SlotState[d] != SlotStage::Read) continue;
        out.report += SlotResultReport(d);
    }
    // Devices are closed only on this path: the not-in-use return above never opened them.
    devices.CloseAll();
    return out;
}

}  // namespace karvelo::app
