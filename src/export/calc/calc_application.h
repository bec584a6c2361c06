#pragma once
// LibreOffice Calc behind the automation interface (export/excel_automation.h),
// over UNO. Built as a library of its own (karvelo_calc) that the program
// loads only when records go to Calc.
//
// The application is an office process reached on a named pipe: the one
// already answering on that pipe, else one started for it (an operator's
// running LibreOffice takes the start request over, and is then the one used).
// Every UNO call runs on a worker thread and is given up after a time limit,
// so that an office that stops answering never holds the caller for longer.
// An office that has gone (closed by the operator, crashed, or given up) fails
// the call that finds it gone; the next call that needs the workbook starts
// or reaches an office again and opens the workbook anew.
//
// Reaching or starting the office and loading the workbook take seconds (a
// cold start 5-15 s, more under load). With `background` on, that runs on the
// worker while the caller goes on: a call that needs the workbook meanwhile
// fails at once with AutomationFailure::Starting, and the notice given to
// Application::WhenStarted runs once the start has ended.

#include <chrono>
#include <string>

#include "export/excel_automation.h"

#define KARVELO_CALC_EXPORT __attribute__((visibility("default")))

namespace karvelo::exports::calc {

struct CalcOptions {
    // LibreOffice's program folder, which holds soffice and fundamentalrc.
    std::string officeProgram;
    // The pipe the office accepts connections on.
    std::string pipeName;
    // The office's user profile as a file URL; empty: the user's own profile,
    // so that a LibreOffice the operator runs takes the start request over.
    std::string profileUrl;
    // No window at all (tests, servers).
    bool headless = false;
    // Start in the background (the station); off: a call that needs the
    // workbook waits for the start.
    bool background = false;
    // The longest any one call may take; storing or closing a workbook may
    // take `fileLimit`. A start may take `startLimit` to reach the office and
    // `fileLimit` more to load the workbook.
    std::chrono::milliseconds callLimit{5000};
    std::chrono::milliseconds fileLimit{10000};
    std::chrono::milliseconds startLimit{45000};
};

// The options the station uses: the installed office, a pipe of its own per
// user and station (`station` names the station's configuration).
KARVELO_CALC_EXPORT CalcOptions StationCalcOptions(const std::string& station);

// Creates Calc for "Excel.Application" and nothing for the other identifiers.
KARVELO_CALC_EXPORT excel::ApplicationFactory CalcFactory(CalcOptions options);

}  // namespace karvelo::exports::calc

// The entry the program looks up when it loads the library: the factory for
// station `station` into `factory`, true; false with the reason in `problem`
// when LibreOffice Calc cannot be used (not installed).
extern "C" KARVELO_CALC_EXPORT bool karvelo_calc_factory(
    const char* station, karvelo::exports::excel::ApplicationFactory* factory,
    std::string* problem);
using KarveloCalcFactoryFn = bool (*)(const char*, karvelo::exports::excel::ApplicationFactory*,
                                      std::string*);
