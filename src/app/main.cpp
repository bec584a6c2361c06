// The karvelo program: the station and its command-line tools.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/configuration.h"
#include "app/history.h"
#include "app/null_window.h"
#include "app/probe.h"
#include "app/state_report.h"
#include "app/station_devices.h"
#include "app/version.h"
#include "export/record_journal.h"
#include "platform/report.h"
#include "platform/service_notifier.h"
#include "platform/text_encoding.h"
#include "state/run_state.h"
#include "state/window_port.h"
#ifdef KARVELO_WITH_WINDOW
#include "ui/station/station_app.h"
#endif

namespace {

using namespace karvelo;

// Loads the active configuration set into g_run as the station would, but with a NullWindow, so
// any load message goes to standard error as "CAPTION: text". It then prints the configuration
// report and returns 1 only when standard output cannot be flushed.
int ShowConfig() {
    app::NullWindow window;
    app::DeriveProgramPaths();
    ClearRunTimeFields();
    app::LoadConfiguration(window);
    const std::string report = app::ConfigurationReport();
    std::fwrite(report.data(), 1, report.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Loads the configuration the same way as ShowConfig and builds the station's devices from g_run
// before probing one slot. The report is printed even for a slot that is not in use.
int Probe(int slot) {
    app::NullWindow window;
    app::DeriveProgramPaths();
    ClearRunTimeFields();
    app::LoadConfiguration(window);
    const auto devices = app::MakeStationDevices(g_run, window);
    const app::ProbeOutcome outcome = app::ProbeSlot(slot, window, *devices);
    std::fwrite(outcome.report.data(), 1, outcome.report.size(), stdout);
    if (!outcome.inUse) {
        platform::Report("slot " + std::to_string(slot) + " is not in use in the active set");
    }
    // A failed flush of standard output gives 1. Otherwise the probe decides the status: 0 only
    // for an in-use slot with no port problem.
    return std::fflush(stdout) == 0 ? app::ProbeExitStatus(outcome) : 1;
}

// No configuration set is loaded here. Only the program paths are derived, before the journal's
// path is asked for.
int History(const std::string& from, const std::string& to) {
    app::DeriveProgramPaths();
    return app::PrintHistory(exports::JournalFilePath(), from, to, stdout);
}

int Stats(const std::string& from, const std::string& to) {
    app::DeriveProgramPaths();
    return app::PrintStatistics(exports::JournalFilePath(), from, to, stdout);
}

}  // namespace

// Exit statuses are 2 for a command-line error (usage goes to standard error), 0 for help and
// version, and the tool's own status for every other mode.
int main(int argc, char** argv) {
    // Before any thread: the service manager's variables leave the
    // environment, so that no program started later answers in our name.
    const platform::ServiceEnvironment service = platform::TakeServiceEnvironment();
    const std::vector<std::string> args(argv, argv + argc);
    const app::CommandLine cl = app::ParseCommandLine(args);
    switch (cl.mode) {
        case app::RunMode::Error:
            platform::Report(cl.error + "\n");
            std::fputs(app::UsageText().c_str(), stderr);
            return 2;
        case app::RunMode::Help:
            std::fputs(app::UsageText().c_str(), stdout);
            return 0;
        case app::RunMode::Version:
            std::printf("%s\n", platform::WideToUtf8(app::kVersionBanner).c_str());
            return 0;
        case app::RunMode::ShowConfig:
            return ShowConfig();
        case app::RunMode::Probe:
            return Probe(cl.probeSlot);
        case app::RunMode::History:
            return History(cl.historyFrom, cl.historyTo);
        case app::RunMode::Stats:
            return Stats(cl.historyFrom, cl.historyTo);
        case app::RunMode::Station:
            // Only the station mode hands the service environment taken at start, with this
            // process id, to the notifier. A build without a window reports and returns 1 instead.
            platform::ProcessServiceNotifier().Configure(service, static_cast<long>(getpid()));
#ifdef KARVELO_WITH_WINDOW
            return app::RunStation(argc, argv, cl.batch, cl.platformChosen);
#else
            platform::Report("this build has no window; use --show-config or --probe N");
            return 1;
#endif
    }
    // Reached only when cl.mode holds none of the listed modes.
    return 0;
}
