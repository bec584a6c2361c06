// What one record costs when it goes into a live LibreOffice Calc instead of
// the workbook engine: a record of ten cells (no., date, time and seven
// values, reference cell moving down), save off, through the real export.
// The office is a headless one started by the Calc library itself on a
// private pipe and profile; its start (seconds) is outside the measurement.
//
// BM_CalcRecordCells reports, besides its own time per record, the engine's
// time for the same record (engine_ms, measured beforehand in the same
// process) and the difference (beyond_engine_ms): the price of the live
// window, which should stay under 50 ms. Being wall time across two
// processes, it grows with whatever else the machine runs; office_cpu_ms, the
// CPU time the office spent per record, does much less so.
//
// Skipped where LibreOffice is not installed.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/null_window.h"
#include "bench_clock.h"
#include "bench_folder.h"
#include "export/calc/calc_application.h"
#include "export/excel_export.h"
#include "export/record.h"
#include "export/workbook_application.h"
#include "state/run_state.h"

namespace {

using namespace karvelo;
namespace fs = std::filesystem;

using karvelo::bench::BenchFolder;
using karvelo::bench::MsSince;

constexpr int kValues = 7;  // with no., date and time: ten cells
constexpr int kEngineRecords = 200;

bool MakeWorkbook(const fs::path& file) {
    const std::string command =
        "'" KARVELO_SOURCE_DIR "/scripts/make-demo-workbook' '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
}

void SetUpStation(const fs::path& folder, const std::wstring& file) {
    ResetRunState();
    g_run.ExportType = ExportKind::Workbook;
    g_run.ExportPath = folder.wstring() + L"/";
    g_run.XlsFileName = file;
    g_run.ExcelVisible = g_run.ExcelEdit = g_run.ExcelOpen = g_run.ExcelClose = true;
    g_run.ExcelSave = false;
    for (int n = 1; n <= kExcelItems; ++n) {
        g_run.ExcelValueOn[n] = n <= 3 + kValues;
        g_run.ExcelRelative[n] = true;
        g_run.ExcelColumn[n] = n - 1;
    }
    g_run.ExcelSheet = L"Tabelle1";
    g_run.ExcelRefMode = 1;  // the defined cell, moved on after every record
    g_run.ExcelRefAddress = L"A2";
    g_run.ExcelShiftMode = 1;
    g_run.ExcelAutoShiftRow = 1;
    g_run.DeviceCount = kValues;
    for (int s = 1; s <= kMaxSlots; ++s) {
        g_run.DeviceType[s] = 1;
        g_run.ValueReady[s] = true;
        g_run.Value[s] = 12.345 + s;
    }
}

// CPU milliseconds (user and system) of the office serving `pipe` so far; -1
// when it cannot be found.
double OfficeCpuMs(const std::string& pipe) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(cmd)),
                                  std::istreambuf_iterator<char>());
        if (cmdline.find("soffice.bin") == std::string::npos ||
            cmdline.find("name=" + pipe + ";") == std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the command's closing parenthesis; utime and
        // stime are the 12th and 13th of them.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i >= 12) ticks += std::stod(field);
        }
        return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return -1;
}

exports::Record Now() {
    return exports::CaptureRecord(g_run, exports::StampNow(), exports::NewRecordId());
}

// The engine's milliseconds per record of the same shape, save off.
double EngineRecordMs(const fs::path& folder) {
    SetUpStation(folder, L"engine.xlsx");
    app::NullWindow window;
    exports::ExcelLink link(window, exports::WorkbookEngineFactory());
    link.OpenExcel();
    const exports::Record record = Now();
    link.WriteExcelRecord(record, true);  // the sheet is read with the first record
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kEngineRecords; ++i) link.WriteExcelRecord(record, true);
    const double ms = MsSince(t0) / kEngineRecords;
    link.EndSequence();
    return ms;
}

void BM_CalcRecordCells(benchmark::State& state) {
    const std::string office = KARVELO_OFFICE_PROGRAM;
    if (!fs::exists(office + "/soffice")) {
        state.SkipWithError("LibreOffice (soffice) is not installed");
        return;
    }
    BenchFolder folder;
    if (folder.path().empty() || !MakeWorkbook(fs::path(folder.path()) / "engine.xlsx") ||
        !MakeWorkbook(fs::path(folder.path()) / "calc.xlsx")) {
        state.SkipWithError("the workbooks could not be made");
        return;
    }
    const double engineMs = EngineRecordMs(folder.path());

    exports::calc::CalcOptions options;
    options.officeProgram = office;
    options.pipeName = "karvelo-calc-bench-" + std::to_string(::getpid());
    options.profileUrl = "file://" + folder.path() + "/profile";
    options.headless = true;
    SetUpStation(folder.path(), L"calc.xlsx");
    app::NullWindow window;
    exports::ExcelLink link(window, exports::calc::CalcFactory(options));
    link.OpenExcel();  // starts the office
    const exports::Record record = Now();
    if (link.WriteExcelRecord(record, true) != exports::WorkbookWrite::Written) {
        link.EndSequence();
        state.SkipWithError("LibreOffice Calc did not take the first record");
        return;
    }
    int written = 0;
    const double cpu0 = OfficeCpuMs(options.pipeName);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (link.WriteExcelRecord(record, true) == exports::WorkbookWrite::Written) ++written;
    }
    const double calcMs = MsSince(t0) / static_cast<double>(state.iterations());
    const double officeCpuMs =
        (OfficeCpuMs(options.pipeName) - cpu0) / static_cast<double>(state.iterations());
    link.EndSequence();  // closes the workbook and ends the office
    ResetRunState();
    if (written != static_cast<int>(state.iterations())) {
        state.SkipWithError("LibreOffice Calc did not take every record");
        return;
    }
    state.counters["engine_ms"] = engineMs;
    state.counters["calc_ms"] = calcMs;
    state.counters["beyond_engine_ms"] = calcMs - engineMs;
    if (cpu0 >= 0) state.counters["office_cpu_ms"] = officeCpuMs;
    state.counters["goal_ms"] = 50;
}

// Wall time: the work is done in the office's process.
BENCHMARK(BM_CalcRecordCells)->UseRealTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
