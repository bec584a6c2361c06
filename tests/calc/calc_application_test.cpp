// LibreOffice Calc behind the automation interface, against a real headless
// office on a private pipe and profile, started once for the suite. The
// tests look into the office through UNO themselves (the selection, the
// locks) and read the stored files with openpyxl.

#include "export/calc/calc_application.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>

#include "calc/calc_office.h"
#include "export/csv_export.h"
#include "export/excel_export.h"
#include "export/workbook_application.h"
#include "platform/text_encoding.h"
#include "state/run_state.h"
#include "support/fake_window.h"
#include "support/noon_clock.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/workbook_tool.h"

extern char** environ;

namespace karvelo::exports {
namespace {

namespace css = com::sun::star;
namespace wb = karvelo::testing::workbook;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using karvelo::testing::FakeWindow;
using karvelo::testing::Office;
using karvelo::testing::TempDir;
using rtl::OUString;

// Device type given to every slot in SetUp.
constexpr int kSylvac = 1;

// One headless office serves the whole suite through the static members, while each test gets a
// fresh directory, workbook, fake window and global run state. Tests that reach into the office
// use office_ directly; the export side reaches it only through the factory from Calc().
class CalcTest : public ::testing::Test {
  protected:
    // A missing soffice is only noted in skip_, and SetUp then skips every test with that reason.
    // A UNO exception while building the Office fails the suite instead, as does a start that
    // returns false.
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(std::string(KARVELO_OFFICE_PROGRAM) + "/soffice")) {
            skip_ = "LibreOffice (soffice) is not installed";
            return;
        }
        home_ = new TempDir;
        try {
            office_ = new Office(*home_);
        } catch (const css::uno::Exception& error) {
            FAIL() << "UNO cannot start: " << error.Message;
        }
        ASSERT_TRUE(office_->Start()) << "LibreOffice did not start";
    }
    // office_ is stopped and deleted before home_, the directory it was built on, and both are
    // reset to null so a later suite sees no stale pointers.
    static void TearDownTestSuite() {
        if (office_ != nullptr) office_->Stop();
        delete office_;
        delete home_;
        office_ = nullptr;
        home_ = nullptr;
    }

    // Every test starts from the same settings: reference mode 1 at A1, one row down per record,
    // and a new one-sheet book.xlsx. ExportPath is set with a trailing slash and XlsFileName is
    // set separately.
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_NE(office_, nullptr);
        ResetRunState();
        SetLocalClock(&karvelo::testing::NoonClock);
        path_ = dir_.file("book.xlsx");
        wb::Make(path_, {"Tabelle1"});
        g_run.ExportPath = std::wstring(dir_.path().wstring()) + L"/";
        g_run.XlsFileName = L"book.xlsx";
        g_run.ExportType = ExportKind::Workbook;
        g_run.ExcelVisible = true;
        g_run.ExcelEdit = true;
        g_run.ExcelOpen = true;
        g_run.ExcelClose = true;
        g_run.ExcelSave = true;
        // Items 1 to 4 are on, and item n lands n-1 columns right of the reference cell. With the
        // reference at B3, the record number goes to B3 and slot 1 goes to E3.
        for (int n = 1; n <= kExcelItems; ++n) {
            g_run.ExcelValueOn[n] = n <= 4;  // no., date, time, slot 1
            g_run.ExcelRelative[n] = true;
            g_run.ExcelColumn[n] = n - 1;
            g_run.ExcelRow[n] = 0;
        }
        g_run.ExcelSheet = L"Tabelle1";
        // Mode 1 with address A1, shift mode 1, column shift 0 and row shift 1: the first record
        // starts at A1 and each following record starts one row lower.
        g_run.ExcelRefMode = 1;
        g_run.ExcelRefAddress = L"A1";
        g_run.ExcelShiftMode = 1;
        g_run.ExcelAutoShiftColumn = 0;
        g_run.ExcelAutoShiftRow = 1;
        g_run.DeviceCount = 1;
        // Every slot is ready and error-free with the value s + 0.5, so slot 1 always reads 1.5.
        // That is the number the tests look for in the fourth item's column.
        for (int s = 1; s <= kMaxSlots; ++s) {
            g_run.DeviceType[s] = kSylvac;
            g_run.ValueReady[s] = true;
            g_run.ValueError[s] = false;
            g_run.Value[s] = s + 0.5;
        }
    }
    // The clock pointer is cleared so that no later code keeps calling the noon clock.
    void TearDown() override {
        SetLocalClock(nullptr);
        ResetRunState();
    }

    // A record captured from g_run, stamped through StampNow under the noon clock set in SetUp,
    // with a fresh record id.
    static Record Now() { return CaptureRecord(g_run, StampNow(), NewRecordId()); }
    // A factory for applications that talk to the suite's office through its options.
    static excel::ApplicationFactory Calc() { return calc::CalcFactory(office_->options()); }

    static std::string skip_;
    static TempDir* home_;
    static Office* office_;
    // dir_ and window_ are per test. window_ collects the messages and the export problem that the
    // assertions print.
    TempDir dir_;
    std::string path_;
    FakeWindow window_;
};

std::string CalcTest::skip_;
TempDir* CalcTest::home_ = nullptr;
Office* CalcTest::office_ = nullptr;

// What a record's text becomes in a cell: the same with Calc as with the
// engine, so that a workbook does not depend on the application.
TEST_F(CalcTest, CellTextsBecomeWhatTheEngineMakesOfThem) {
    // kind is what both the engine and Calc must make of the text.
    struct Case {
        const wchar_t* text;
        excel::Variant::Kind kind;  // with both applications
    };
    using Kind = excel::Variant::Kind;
    // Among the expected kinds: "1,5" stays text because the comma is not a decimal point here,
    // and "31.02.2026" stays text because it is no real date. "=1+1", "  7 " and "inf" stay text
    // as well, while the empty string leaves the cell empty.
    const Case cases[] = {
        {L"12.5", Kind::Number},       {L"-0.004", Kind::Number}, {L"1e3", Kind::Number},
        {L"0042", Kind::Number},       {L"1,5", Kind::Text},      {L"12:30:05", Kind::Number},
        {L"09.12.2026", Kind::Number}, {L"=1+1", Kind::Text},     {L"abc", Kind::Text},
        {L"31.02.2026", Kind::Text},   {L"", Kind::Empty},        {L"  7 ", Kind::Text},
        {L"inf", Kind::Text},
    };
    // The engine writes to its own copy, so both applications fill the same addresses in separate
    // files.
    const std::string enginePath = dir_.file("engine.xlsx");
    wb::Make(enginePath, {"Tabelle1"});
    auto engine = WorkbookEngineFactory()(L"Excel.Application");
    auto calc = Calc()(L"Excel.Application");
    ASSERT_NE(calc, nullptr);
    auto engineSheet = engine->GetWorkbooks()
                           ->Open(platform::Utf8ToWide(enginePath))
                           ->GetWorksheets()
                           ->Item(L"Tabelle1");
    auto calcBook = calc->GetWorkbooks()->Open(platform::Utf8ToWide(path_));
    auto calcSheet = calcBook->GetWorksheets()->Item(L"Tabelle1");
    // Each case gets its own row in column B. The first case goes to B1, and the eleventh, the
    // empty text, goes to B11.
    int row = 1;
    for (const Case& c : cases) {
        const std::wstring address = L"B" + std::to_wstring(row++);
        engineSheet->GetRange(address)->PutValue(c.text);
        calcSheet->GetRange(address)->PutValue(c.text);
        const excel::Variant e = engineSheet->GetRange(address)->GetValue2();
        const excel::Variant v = calcSheet->GetRange(address)->GetValue2();
        const std::string name = platform::WideToUtf8(c.text);
        EXPECT_EQ(e.kind, c.kind) << name;
        EXPECT_EQ(v.kind, c.kind) << name;
        // Numbers and texts are compared only for the kind expected; an empty cell has neither to
        // compare.
        if (c.kind == Kind::Number) {
            EXPECT_EQ(v.number, e.number) << name;
        }
        if (c.kind == Kind::Text) {
            EXPECT_EQ(v.text, e.text) << name;
        }
        // A date or time is shown as one by both. (Calc marks a text that
        // would read as something else with the text format "@".)
        if (c.kind == Kind::Number) {
            EXPECT_EQ(calcSheet->GetRange(address)->GetNumberFormat(),
                      engineSheet->GetRange(address)->GetNumberFormat())
                << name;
        }
    }
    // The book is saved before the workbooks close, so openpyxl reads what Calc stored.
    calcBook->Save();
    calc->GetWorkbooks()->Close();
    calc->Quit();
    // A formula-like text is stored as text, never as a formula.
    const auto cells = wb::ReadCells(path_, "Tabelle1");
    // B1 holds 12.5 as a numeric cell. The sheet part contains no formula element, so "=1+1" in B8
    // was stored as text. B11, the empty case, has no stored cell at all.
    EXPECT_EQ(cells.at("B1"), (wb::Cell{'n', "12.5"}));
    EXPECT_EQ(wb::Part(path_, "xl/worksheets/sheet1.xml").find("<f"), std::string::npos);
    EXPECT_EQ(cells.count("B11"), 0u);
}

// Reference mode 0: the record lands at the cell the operator selected, and
// the selection moves on.
TEST_F(CalcTest, RecordLandsAtTheSelectedCell) {
    // Mode 0 writes at the cell selected in the document, so the workbook has to be open in the
    // office before the selection is set.
    g_run.ExcelRefMode = 0;
    ExcelLink link(window_, Calc(), &karvelo::testing::NoonClock);
    link.OpenExcel();
    auto document = office_->Document(path_);
    // If the document is missing, the last message the station showed explains why.
    ASSERT_TRUE(document.is()) << (window_.messages.empty()
                                       ? std::string()
                                       : platform::WideToUtf8(window_.messages.back()));
    // The first record goes to C7 and moves the selection to C8; the second goes to C8 and moves
    // it to C9.
    Office::Select(document, "C7");
    ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written)
        << platform::WideToUtf8(window_.exportProblem);
    EXPECT_EQ(Office::Selected(document), "C8");
    ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
    EXPECT_EQ(Office::Selected(document), "C9");
    // With "close" on, EndSequence closes the document, so the office no longer has it open.
    link.EndSequence();
    EXPECT_FALSE(office_->Document(path_).is()) << "closed with \"close\" on";
    const auto cells = wb::ReadCells(path_, "Tabelle1");
    // C7 holds record number 1, and F7, three columns right, holds slot 1's 1.5. C9 was only
    // selected, never written.
    EXPECT_EQ(cells.at("C7"), (wb::Cell{'n', "1"}));
    EXPECT_EQ(cells.at("F7"), (wb::Cell{'n', "1.5"}));
    EXPECT_EQ(cells.at("C8"), (wb::Cell{'n', "2"}));
    EXPECT_EQ(cells.count("C9"), 0u);
}

// Reference modes 1 (a defined cell) and 2 (the address held in a cell).
TEST_F(CalcTest, DefinedCellAndAddressInACell) {
    {
        // The first record lands at B3 and the second at B4. E4 holds the second record's slot
        // value, 1.5.
        g_run.ExcelRefMode = 1;
        g_run.ExcelRefAddress = L"B3";
        ExcelLink link(window_, Calc(), &karvelo::testing::NoonClock);
        ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
        ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
        link.EndSequence();
        const auto cells = wb::ReadCells(path_, "Tabelle1");
        EXPECT_EQ(cells.at("B3"), (wb::Cell{'n', "1"}));
        EXPECT_EQ(cells.at("B4"), (wb::Cell{'n', "2"}));
        EXPECT_EQ(cells.at("E4"), (wb::Cell{'n', "1.5"}));
    }
    {
        g_run.ExcelRefMode = 2;
        g_run.ExcelRefAddress = L"A1";
        // A separate application writes "D10" into A1 and quits before the link starts, so the
        // link reads that address from the stored file.
        auto setup = Calc()(L"Excel.Application");
        setup->GetWorkbooks()
            ->Open(platform::Utf8ToWide(path_))
            ->GetWorksheets()
            ->Item(L"Tabelle1")
            ->GetRange(L"A1")
            ->PutValue(L"D10");
        setup->GetWorkbooks()->Close();
        setup->Quit();
        ExcelLink link(window_, Calc(), &karvelo::testing::NoonClock);
        ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
        ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
        link.EndSequence();
        const auto cells = wb::ReadCells(path_, "Tabelle1");
        EXPECT_EQ(cells.at("D10"), (wb::Cell{'n', "1"}));
        EXPECT_EQ(cells.at("D11"), (wb::Cell{'n', "2"}));
        // After the records at D10 and D11, A1 holds the next start, D12, stored as text.
        EXPECT_EQ(cells.at("A1"), (wb::Cell{'s', "D12"}));
    }
}

// "edit" off: the workbook is locked while a record is written and stays so;
// on: unlocked after each record. Either way the station unlocks it when it
// lets it go.
TEST_F(CalcTest, LockedWhileARecordIsWritten) {
    // Closing is off, so the document stays open in the office and its lock state can be read
    // after the application objects are gone.
    for (bool edit : {true, false}) {
        SCOPED_TRACE(edit ? "edit on" : "edit off");
        g_run.ExcelEdit = edit;
        g_run.ExcelClose = false;
        auto application = Calc()(L"Excel.Application");
        auto workbooks = application->GetWorkbooks();
        workbooks->Open(platform::Utf8ToWide(path_));
        auto document = office_->Document(path_);
        ASSERT_TRUE(document.is());
        // Turning off user control and interactivity is what locks the controllers and disables
        // input. With "edit" on, the locks are undone in reverse order.
        application->PutUserControl(false);
        application->PutInteractive(false);
        EXPECT_TRUE(document->hasControllersLocked());
        EXPECT_FALSE(Office::InputEnabled(document));
        if (edit) {
            application->PutInteractive(true);
            application->PutUserControl(true);
            EXPECT_FALSE(document->hasControllersLocked());
            EXPECT_TRUE(Office::InputEnabled(document));
        }
        // Releasing the workbooks and then the application must leave the document unlocked either
        // way.
        workbooks.reset();
        application.reset();
        EXPECT_FALSE(document->hasControllersLocked());
        EXPECT_TRUE(Office::InputEnabled(document));
        // The document is force-closed so the next pass opens the workbook again from the file.
        Reference<css::util::XCloseable>(document, UNO_QUERY_THROW)->close(true);
    }
}

TEST_F(CalcTest, MissingSheetAndUnopenableFileAsWithTheEngine) {
    dir_.Write("broken.xlsx", "not a workbook");
    // book.xlsx opens but has no sheet "Messwerte", while broken.xlsx cannot be opened at all.
    for (const char* file : {"book.xlsx", "broken.xlsx"}) {
        std::wstring engineText;
        std::wstring calcText;
        for (auto factory : {WorkbookEngineFactory(), Calc()}) {
            // The reference picks engineText while it is still empty, so the engine's pass fills
            // engineText and Calc's pass fills calcText.
            std::wstring& text = engineText.empty() ? engineText : calcText;
            auto application = factory(L"Excel.Application");
            try {
                application->GetWorkbooks()
                    ->Open(platform::Utf8ToWide(dir_.file(file)))
                    ->GetWorksheets()
                    ->Item(L"Messwerte");
                text = L"no error";
            } catch (const excel::AutomationError& error) {
                text = error.text();
            }
            application->Quit();
        }
        EXPECT_EQ(calcText, engineText) << file;
        // Both applications must fail on the file, not just agree with each other.
        EXPECT_NE(engineText, L"no error") << file;
    }
}

// An office that stops answering is given up within the call limit, and the
// next record goes on in the office once it answers again.
TEST_F(CalcTest, OfficeThatStopsAnsweringIsGivenUp) {
    ExcelLink link(window_, Calc(), &karvelo::testing::NoonClock);
    // Saving is off while the office is held, so no save call meets the stopped process.
    g_run.ExcelSave = false;
    ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
    // SIGSTOP freezes the office. The next write has to fail on the call limit within ten seconds
    // and report that the office has not answered.
    office_->Signal(SIGSTOP);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::NotWritten);
    const auto waited = std::chrono::steady_clock::now() - before;
    // The office resumes before the third write, which must be written.
    office_->Signal(SIGCONT);
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_NE(window_.exportProblem.find(L"has not answered"), std::wstring::npos)
        << platform::WideToUtf8(window_.exportProblem);
    ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written)
        << platform::WideToUtf8(window_.exportProblem);
    g_run.ExcelSave = true;
    link.EndSequence();
    // A1 and A2 must both hold numbers after the resumed write.
    const auto cells = wb::ReadCells(path_, "Tabelle1");
    EXPECT_EQ(cells.at("A1").kind, 'n');
    EXPECT_EQ(cells.at("A2").kind, 'n');
}

// The operator's LibreOffice already runs (with the same profile): the start
// request goes to it, the workbook opens there, and the station leaves it
// running when it quits.
TEST_F(CalcTest, OperatorsRunningOfficeIsUsed) {
    // This office runs on its own home and name. The station's options take its profile but a
    // different pipe name, so the station cannot simply attach to the operator's pipe.
    TempDir home;
    Office operators(home, "operator");
    ASSERT_TRUE(operators.Start());
    calc::CalcOptions options = operators.options();
    options.pipeName += "-station";
    auto application = calc::CalcFactory(options)(L"Excel.Application");
    auto workbooks = application->GetWorkbooks();
    workbooks->Open(platform::Utf8ToWide(path_))
        ->GetWorksheets()
        ->Item(L"Tabelle1")
        ->GetRange(L"B2")
        ->PutValue(L"4.25");
    // The value written through the station is read back in the operator's office, which shows the
    // workbook opened there.
    auto document = operators.Document(path_);
    ASSERT_TRUE(document.is()) << "the workbook is open in the operator's office";
    Reference<css::table::XCell> cell(Office::Cell(document, "B2"), UNO_QUERY_THROW);
    EXPECT_EQ(cell->getValue(), 4.25);
    workbooks->Close();
    application->Quit();
    // After the station quits, the operator's office must still accept a connection.
    EXPECT_TRUE(operators.Connect()) << "the operator's office still runs";
    operators.Stop();
}

// In the background, an office that stops answering while the station
// reaches it never holds the caller: every call returns at once, saying the
// office is starting, until the start has taken longer than it may; then it
// is given up and told like any failure.
TEST_F(CalcTest, HeldStartNeverHoldsTheCallerAndIsGivenUp) {
    // The office is started and then frozen, so the station reaches a process that never answers.
    // The background start may take 2 s and a file call 1 s.
    TempDir home;
    Office held(home, "held");
    ASSERT_TRUE(held.Start());
    held.Signal(SIGSTOP);
    calc::CalcOptions options = held.options();
    options.background = true;
    options.startLimit = std::chrono::seconds(2);
    options.fileLimit = std::chrono::seconds(1);
    auto application = calc::CalcFactory(options)(L"Excel.Application");
    std::atomic<int> ended{0};
    // The callback only counts; the held start must never end, so ended stays at 0.
    application->WhenStarted([&] { ++ended; });
    auto workbooks = application->GetWorkbooks();

    std::chrono::steady_clock::duration longest{};
    int starting = 0;
    std::optional<excel::AutomationError> last;
    // Open is tried every 50 ms for up to 30 s. Each call is timed, and every "starting" answer is
    // counted. The loop ends at the first error that is not "starting", which is the give-up.
    const bool givenUp = karvelo::testing::WaitUntil(
        [&] {
            const auto before = std::chrono::steady_clock::now();
            try {
                workbooks->Open(platform::Utf8ToWide(path_));
                last.reset();
            } catch (const excel::AutomationError& error) {
                last = error;
            }
            longest = std::max(longest, std::chrono::steady_clock::now() - before);
            if (last && last->starting()) ++starting;
            return last && !last->starting();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    ASSERT_TRUE(givenUp) << (last ? platform::WideToUtf8(last->text()) : "opened");
    // More than one "starting" answer shows that the calls returned while the start was still
    // pending. No call reaching one second shows that none waited for it.
    EXPECT_GT(starting, 1);
    EXPECT_NE(last->text().find(L"given up"), std::wstring::npos)
        << platform::WideToUtf8(last->text());
    EXPECT_LT(longest, std::chrono::seconds(1)) << "a call waited for the start";
    EXPECT_EQ(ended, 0) << "the held start has not ended";

    // The callback captures locals by reference, so it is removed before the held office is let
    // go.
    application->WhenStarted(nullptr);
    held.Signal(SIGCONT);
    held.Stop();
}

// The office killed mid-run: that record is not written and says so; the next
// one starts an office again and is written. Last: it ends the suite's office.
TEST_F(CalcTest, ZzOfficeKilledMidRun) {
    // This test kills the suite's office outright and is defined last in the suite.
    ExcelLink link(window_, Calc(), &karvelo::testing::NoonClock);
    ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
    // After SIGKILL, the next write fails and reports that the office has closed or ended. The
    // write after that must start an office again and succeed.
    office_->Signal(SIGKILL);
    EXPECT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::NotWritten);
    EXPECT_NE(window_.exportProblem.find(L"has been closed or has ended"), std::wstring::npos)
        << platform::WideToUtf8(window_.exportProblem);
    ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written)
        << platform::WideToUtf8(window_.exportProblem);
    link.EndSequence();
    const auto cells = wb::ReadCells(path_, "Tabelle1");
    // A1 holds record number 1 from before the kill, and A2 holds a number from the write after
    // the office was started again.
    EXPECT_EQ(cells.at("A1"), (wb::Cell{'n', "1"}));
    EXPECT_EQ(cells.at("A2").kind, 'n');
}

}  // namespace
}  // namespace karvelo::exports
