/*
 * Defines the process-wide record and the two ways of returning its fields to their start values.
 */
#include "state/run_state.h"

#include <memory>

namespace karvelo {

constinit RunState g_run;

void ResetRunState() {
    // RunState holds atomics and cannot be assigned, so it is destroyed and value-initialised
    // again in place.
    std::destroy_at(&g_run);
    std::construct_at(&g_run);
}

void ClearRunTimeFields() {
    RunState& rs = g_run;
    rs.RecordNumber = 0;
    rs.ExcelConnected = false;
    rs.ConfigPauseRequest = false;
    rs.ExportPauseRequest = false;
    rs.ClosePauseRequest = false;
    rs.KeyTrigger = TriggerStage::Idle;
    rs.SendTrigger = TriggerStage::Idle;
    rs.TimerTrigger = TriggerStage::Idle;
    rs.ExportType = ExportKind::None;
    // The loop starts at 0, so the ID entry's state and texts are cleared as well.
    for (int s = 0; s <= kMaxSlots; ++s) {
        rs.SlotState[s] = SlotStage::Idle;
        rs.ValueReady[s] = false;
        rs.Value[s] = 0.0;
        rs.StatusText[s].Clear();
        rs.DeviceSummary[s].Clear();
        rs.TextLast[s].Clear();
    }
}

}  // namespace karvelo
