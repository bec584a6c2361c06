#pragma once
// Puts a reader's reading into the slots: the one place that scales a
// reading, clears a slot, fans one reply out to the slots sharing the
// instrument and makes a slot's record text.

#include "devices/device_type.h"
#include "devices/reading.h"
#include "state/run_state.h"

namespace karvelo::devices {

// Applies `reading` of slot s (type `type`) to the run-time record and returns
// the result code the dispatch shows: the reader's, or the failure the
// delivery found (a value the slot's scale cannot hold, a slot the reply
// carried no channel for).
ReaderResult Deliver(RunState& run, int slot, const DeviceType& type, const Reading& reading);

// TextLast[s] = Value[s] with Decimals[s] digits (0..7; 8 for any other
// setting), "." as decimal point. Text slots keep their text.
void FormatRecordText(RunState& run, int slot);

}  // namespace karvelo::devices
