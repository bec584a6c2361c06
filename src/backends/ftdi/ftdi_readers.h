#pragma once
// The readers of the FTDI instruments. One PU reply carries up to five
// channels: the dispatch fills every slot on the same adapter with it, so the
// others need neither a request nor a read of their own in that cycle.

#include "backends/ftdi/adapter_table.h"
#include "backends/ftdi/d2xx.h"
#include "devices/device_type.h"
#include "devices/reading.h"
#include "state/run_state.h"

namespace karvelo::ftdi {

struct ReadContext {
    const RunState& run;              // the slots' settings; readers write no results
    D2xx& api;                        // the adapters' library
    const AdapterTable& adapters;     // the adapter each slot holds
    const devices::DeviceType& type;  // the row of the type being read
};

// "MAHR 16EXu": one reading per line, sent after the DTR pulse.
devices::Reading Read16ExuLine(const ReadContext& context, int slot, bool requested);
// The PU family: "PRI" and five fields; the last field read is the send flag.
devices::Reading ReadPuReply(const ReadContext& context, int slot, bool requested);
// "MFP Control": "i0" and one value, then the send flag.
devices::Reading ReadMfpReply(const ReadContext& context, int slot, bool requested);

}  // namespace karvelo::ftdi
