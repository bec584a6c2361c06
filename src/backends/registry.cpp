/*
 * Builds the station's back-ends. StationSources gathers a serial port factory and one loader per
 * vendor library, and each loader calls its library's loader with no arguments. StationBackends
 * then creates one back-end per transport in a fixed order and moves each source into the back-end
 * that uses it. Nothing is loaded here: the lambdas run only when a back-end calls its loader.
 */
#include "backends/registry.h"

#include "backends/analog/analog_backend.h"
#include "backends/ftdi/ftdi_backend.h"
#include "backends/ibrit/bus_backend.h"
#include "backends/ik220/card_backend.h"
#include "backends/marposs/marposs_backend.h"
#include "backends/orbit/orbit_backend.h"

namespace karvelo::backends {

// Each loader is a lambda, so a library is touched only when a back-end asks for it, for example
// at an open with a matching slot.
DeviceSources StationSources(const RunState& run) {
    DeviceSources sources;
    sources.openPort = serial::TtyPortFactory(run);
    sources.loadD2xx = [] { return ftdi::LoadD2xx(); };
    sources.loadCard = [] { return ik220::LoadCardLibrary(); };
    sources.loadOrbit = [] { return orbit::LoadOrbitLibrary(); };
    sources.loadMarposs = [] { return marposs::LoadMarpossLibrary(); };
    sources.loadBus = [] { return ibrit::LoadBusDriver(); };
    sources.loadAnalog = [] { return analog::LoadAnalogLibrary(); };
    return sources;
}

// `sources` is taken by value and each member is moved out once, so every back-end owns its own
// loader or factory.
std::vector<std::unique_ptr<devices::Backend>> StationBackends(RunState& run, WindowPort& window,
                                                               DeviceSources sources) {
    std::vector<std::unique_ptr<devices::Backend>> list;
    list.push_back(std::make_unique<serial::SerialBackend>(run, std::move(sources.openPort)));
    list.push_back(std::make_unique<ftdi::FtdiBackend>(run, std::move(sources.loadD2xx)));
    list.push_back(std::make_unique<ik220::CardBackend>(run, std::move(sources.loadCard)));
    list.push_back(std::make_unique<orbit::OrbitBackend>(run, std::move(sources.loadOrbit)));
    // Only the Marposs back-end is handed the window, since its reads post library calls to it.
    list.push_back(
        std::make_unique<marposs::MarpossBackend>(run, window, std::move(sources.loadMarposs)));
    list.push_back(std::make_unique<ibrit::BusBackend>(run, std::move(sources.loadBus)));
    list.push_back(std::make_unique<analog::AnalogBackend>(run, std::move(sources.loadAnalog)));
    return list;
}

}  // namespace karvelo::backends
