#pragma once
// What a serial reader works on, and the slot bounds the readers share.

#include "backends/serial/line_settings.h"
#include "backends/serial/port_table.h"
#include "devices/device_type.h"
#include "state/run_state.h"

#include "devices/reading.h"

namespace karvelo::serial {

using devices::kDeviceFault;
using devices::kErrorMarker;
using devices::kMalformed;
using devices::kNoAnswer;
using devices::kNotOpen;
using devices::kOutOfRange;
using devices::kSendFlag2;
using devices::kStoredOrSendFlag1;
using devices::kValueStored;
using devices::ReaderResult;
using devices::Reading;
using devices::SlotChange;

struct ReadContext {
    const RunState& run;              // the slots' settings; readers write no results
    const PortTable& ports;           // the open port of each slot
    const devices::DeviceType& type;  // the row of the type being read

    SerialLine* PortOf(int s) const { return ports.PortOf(s); }
};

namespace readers {

// Entries 0..10 of the per-slot arrays; anything else is never indexed.
inline bool IsSlotEntry(int s) {
    return s >= 0 && s <= kMaxSlots;
}

}  // namespace readers
}  // namespace karvelo::serial
