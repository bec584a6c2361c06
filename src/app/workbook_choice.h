#pragma once
// Which application records written into workbook cells go to: LibreOffice
// Calc when the workbook is to be seen ("visible"), there is a display, and
// Calc can be used (the station's Calc library loads and LibreOffice is
// installed); the workbook engine otherwise. The Calc library is loaded only
// then, so that the station installs and runs without LibreOffice.

#include <string>

#include "export/excel_automation.h"

namespace karvelo::app {

enum class WorkbookApplication { Engine, Calc };

struct WorkbookChoice {
    WorkbookApplication application = WorkbookApplication::Engine;
    // Why the engine was chosen; empty for Calc.
    std::string reason;
};

// The choice for the current settings. Loads the Calc library the first time
// it is considered; starts nothing.
WorkbookChoice ChooseWorkbookApplication();

// "LibreOffice Calc" or "workbook engine".
std::string WorkbookApplicationName(WorkbookApplication application);

// Creates the chosen application each time the export asks for one (so a
// change of "visible" counts from the next workbook opened), and says on
// standard error which one records go to whenever that changes.
exports::excel::ApplicationFactory WorkbookApplicationFactory();

}  // namespace karvelo::app
