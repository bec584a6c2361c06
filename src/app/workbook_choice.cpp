/*
 * Picks, for each workbook the export opens, the application that writes its cells: the Calc
 * library's factory when "visible" is set, a display is found and the library loads with its
 * entry, and the workbook engine otherwise. The library is loaded at most once, on first need, and
 * kept loaded, because the objects its factory makes live in its code. StationCalc turns the
 * loaded entry into a factory for the station's name. ChooseWorkbookApplication runs the checks in
 * order, and WorkbookApplicationFactory repeats that choice on every call, reporting only changes.
 */
#include "app/workbook_choice.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "export/workbook_application.h"
#include "platform/display.h"
#include "platform/report.h"
#include "platform/shared_library.h"
#include "platform/text_encoding.h"
#include "state/run_state.h"

// Only the entry's type: the library itself is loaded at run time.
#include "export/calc/calc_application.h"

namespace karvelo::app {
namespace {

constexpr const char* kCalcLibrary = "libkarvelo_calc.so";
constexpr const char* kCalcEntry = "karvelo_calc_factory";

struct CalcLibrary {
    platform::SharedLibrary library;
    KarveloCalcFactoryFn make = nullptr;
    std::string problem;
};

CalcLibrary LoadCalc() {
    CalcLibrary calc;
    calc.library = platform::SharedLibrary::LoadOwn(kCalcLibrary);
    if (!calc.library.loaded()) {
        // An empty loader error is read as the support not being installed; any other error text
        // is passed on after a prefix.
        calc.problem = calc.library.error().empty()
                           ? std::string("the station's LibreOffice Calc support is not installed")
                           : "LibreOffice Calc cannot be used: " + calc.library.error();
        return calc;
    }
    // The library stays loaded even when the entry is missing; only the problem text records the
    // failure.
    if (!calc.library.Resolve(kCalcEntry, calc.make)) {
        calc.problem = calc.library.path() + " has no " + kCalcEntry;
    }
    return calc;
}

// Loaded once and kept to the end: the objects it makes live in it.
CalcLibrary& Calc() {
    // A function-local static, so the first caller loads the library under the language's one-time
    // initialisation, and every later call gets the same object.
    static CalcLibrary calc = LoadCalc();
    return calc;
}

// The Calc factory for this station, or why there is none.
std::optional<exports::excel::ApplicationFactory> StationCalc(std::string& problem) {
    CalcLibrary& calc = Calc();
    // Without a resolved entry, the reason recorded at load time is handed back to the caller.
    if (calc.make == nullptr) {
        problem = calc.problem;
        return std::nullopt;
    }
    exports::excel::ApplicationFactory factory;
    std::string station = platform::WideToUtf8(g_run.StationName.str());
    // The station name goes in as UTF-8, and `problem` is passed so the entry can give its own
    // reason when it returns false.
    if (!calc.make(station.c_str(), &factory, &problem)) return std::nullopt;
    return factory;
}

}  // namespace

std::string WorkbookApplicationName(WorkbookApplication application) {
    return application == WorkbookApplication::Calc ? "LibreOffice Calc" : "workbook engine";
}

WorkbookChoice ChooseWorkbookApplication() {
    WorkbookChoice choice;
    // Each check runs only if the one before it passed. With "visible" off or no display,
    // StationCalc is never called, so the library is not loaded.
    if (!g_run.ExcelVisible) {
        choice.reason = "\"visible\" is off";
    } else if (platform::FindDisplay() != platform::DisplayState::Available) {
        choice.reason = "there is no display";
    } else if (StationCalc(choice.reason)) {
        choice.application = WorkbookApplication::Calc;
    }
    return choice;
}

exports::excel::ApplicationFactory WorkbookApplicationFactory() {
    // Shared by every copy of the returned factory. It starts empty, so the first call always
    // reports. For Engine, Engine, then Calc, only the first and third calls report.
    auto said = std::make_shared<std::optional<WorkbookApplication>>();
    return [said](std::wstring_view progId) -> std::shared_ptr<exports::excel::Application> {
        // The choice is made again on every call, so a change of setting or display applies to the
        // next workbook.
        const WorkbookChoice choice = ChooseWorkbookApplication();
        if (!said->has_value() || **said != choice.application) {
            *said = choice.application;
            platform::Report(choice.application == WorkbookApplication::Calc
                                 ? std::string("workbook records go to LibreOffice Calc")
                                 : "workbook records go to the workbook engine (" + choice.reason +
                                       ")");
        }
        if (choice.application == WorkbookApplication::Calc) {
            std::string problem;
            // The Calc factory is made afresh here. If that fails now, the engine is used without
            // a new report.
            if (auto factory = StationCalc(problem)) return (*factory)(progId);
        }
        return exports::WorkbookEngineFactory()(progId);
    };
}

}  // namespace karvelo::app
