#pragma once
// The wiring check a technician runs before a shift: open the devices of the
// active configuration, request and read one slot once, report what came back.

#include <string>

#include "devices/device_set.h"
#include "state/window_port.h"

namespace karvelo::app {

struct ProbeOutcome {
    bool inUse = true;         // false: the slot has no instrument, nothing was opened
    int result = 0;            // the read dispatch's result for the slot
    bool portProblem = false;  // the slot's port could not be used
    std::string report;        // "Slot<s>.<Field>=value" lines
};

// The exit status of the probe: 0 when the slot was read through its port, 1
// when it is not in use or its port could not be used (missing, busy, not
// permitted), so that a wiring check in a script fails where a person would.
int ProbeExitStatus(const ProbeOutcome& outcome);

// Loads nothing: the configuration must be loaded. A slot beyond the active
// set's slot count, or with no instrument type (none, a free code, a text
// slot), is "not in use": the report says so and no device is opened.
// Otherwise opens all devices, requests
// slot s with its closing wait, reads it as right after a request, formats the
// record text of every slot the read filled, closes all devices.
ProbeOutcome ProbeSlot(int slot, WindowPort& window, devices::DeviceSet& devices);

}  // namespace karvelo::app
