// The workbook export's logic against an application in memory: where each
// item of a record lands, how the reference cell moves on, which slots take
// part, the order of the calls, and what the operator is told; and the copy a
// workbook keeps of what a run writes over, also with the workbook engine on
// real .xlsx files.

#include "export/excel_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/csv_export.h"
#include "export/workbook_application.h"
#include "platform/text_encoding.h"
#include "state/control_ids.h"
#include "state/run_state.h"
#include "support/fake_excel.h"
#include "support/fake_window.h"
#include "support/noon_clock.h"
#include "support/temp_dir.h"
#include "support/workbook_tool.h"

namespace karvelo::exports {
namespace {

using karvelo::testing::FakeExcel;
using karvelo::testing::FakeExcelState;
using karvelo::testing::FakeWindow;
using karvelo::testing::TempDir;

constexpr int kSylvac = 1;  // any instrument code
constexpr int kTextSlot = 0;

// Each test builds on one temp folder holding book.xlsx, a fake window that collects boxes, shown
// buttons and reported records, and a fake application state. The state is shared through
// FakeExcel::Factory, so a test can both seed cells and read back what the link wrote. Members are
// initialised in declaration order, and link_ uses window_ and state_, so those two must stay
// declared above it.
class ExcelExportTest : public ::testing::Test {
  protected:
    void SetUp() override { Configure(dir_); }
    // The settings' defaults, for the workbook book.xlsx in `dir`.
    static void Configure(const TempDir& dir) {
        // g_run is global, so the settings are reset first; otherwise a switch set by an earlier
        // test or case would leak into this one.
        ResetRunState();
        // The fixed clock makes every record's time column read "12:00:00" and gives copy names
        // their fixed stamp, which is why kNoonCopy can be spelled out in full.
        SetLocalClock(&karvelo::testing::NoonClock);
        // The workbook file has to exist on disk; with no file the link reports "Excel file
        // missing" before any application call, as in the missing-workbook tests.
        dir.Write("book.xlsx", "stand-in");
        // The trailing slash matters because the file name is appended directly: the logged Open
        // call is ExportPath followed by "book.xlsx".
        g_run.ExportPath = std::wstring(dir.path().wstring()) + L"/";
        g_run.XlsFileName = L"book.xlsx";
        g_run.ExportType = ExportKind::Workbook;
        g_run.ExcelVisible = true;
        g_run.ExcelEdit = true;
        g_run.ExcelOpen = true;
        g_run.ExcelClose = true;
        g_run.ExcelSave = true;
        // Item n lands n - 1 columns right of the reference cell, on its row. Item 1 is the record
        // number in A, item 2 the date in B, item 3 the time in C, and items 4 onward the slots
        // from D, so slot 1 lands in D and slot 10 in M.
        for (int n = 1; n <= kExcelItems; ++n) {
            g_run.ExcelValueOn[n] = true;
            g_run.ExcelRelative[n] = true;
            g_run.ExcelColumn[n] = n - 1;
            g_run.ExcelColumnText[n] = std::to_wstring(n - 1);
            g_run.ExcelRow[n] = 0;
            g_run.ExcelRowText[n] = L"0";
        }
        g_run.ExcelSheet = L"Tabelle1";
        // In reference mode 1 the start cell comes from ExcelRefAddress.
        // DefaultsFillARowAndMoveDown shows that the text "0" starts the first record at A1, after
        // which the setting holds "A2".
        g_run.ExcelRefMode = 1;
        g_run.ExcelRefAddress = L"0";
        // With shift mode 1, a row shift of 1 and a column shift of 0, the reference cell moves
        // one row down after each written record: A1, then A2, then A3.
        g_run.ExcelShiftMode = 1;
        g_run.ExcelAutoShiftColumn = 0;
        g_run.ExcelAutoShiftRow = 1;
        // Ten slots fill D1 to M1, which is why the default test expects N1 to stay empty.
        SetSlots(10);
    }
    // The clock is unset and the globals cleared again, so no other suite inherits the fixed clock
    // or these settings.
    void TearDown() override {
        SetLocalClock(nullptr);
        ResetRunState();
    }

    // `count` slots in use, slot s measuring s + 0.5.
    static void SetSlots(int count) {
        // Every one of the kMaxSlots slots gets a ready reading, but only DeviceCount says how
        // many are in use. Tests that lower the count therefore show that the count, not
        // readiness, limits which slots are written.
        g_run.DeviceCount = count;
        for (int s = 1; s <= kMaxSlots; ++s) {
            g_run.DeviceType[s] = kSylvac;
            g_run.ValueReady[s] = true;
            g_run.ValueError[s] = false;
            // For example slot 1 measures 1.5 and the export writes it as "1.500000", with six
            // decimals. Slot 10 measures 10.5 and is written as "10.500000".
            g_run.Value[s] = s + 0.5;
        }
    }

    // The record of this moment, as the acquisition thread takes it.
    static Record Now() { return CaptureRecord(g_run, StampNow(), NewRecordId()); }

    // Reads the fake's cell text, on Tabelle1 unless another sheet is named. A cell never written
    // reads back as an empty string, which is how the tests show that untouched cells stay empty.
    std::wstring Cell(const std::wstring& address, const std::wstring& sheet = L"Tabelle1") {
        return state_->Cell(sheet, address);
    }
    // Looks for an exact entry in the fake's call log. "Value E1=" with nothing after the '=' is a
    // write of empty text, which is different from E1 never being touched at all.
    bool Logged(const std::wstring& call) const {
        return std::find(state_->log.begin(), state_->log.end(), call) != state_->log.end();
    }

    TempDir dir_;
    FakeWindow window_;
    std::shared_ptr<FakeExcelState> state_ = std::make_shared<FakeExcelState>();
    // The link is given the fixed clock too, so the copies it makes carry the same stamp as
    // kNoonCopy.
    ExcelLink link_{window_, FakeExcel::Factory(state_), &karvelo::testing::NoonClock};
};

// The copies of workbooks kept in `dir`, by name.
std::vector<std::string> Copies(const TempDir& dir) {
    // Keeps only names containing ".before-", so the workbook itself and other files are left out.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".before-") != std::string::npos) names.push_back(name);
    }
    // The names are sorted so tests can compare whole lists. Because '-' sorts before '.',
    // "book.before-…-120000-2.xlsx" comes before "book.before-…-120000.xlsx", which is the order
    // EachAttachmentKeepsItsOwnCopy expects.
    std::sort(names.begin(), names.end());
    return names;
}

// The copy name the fixed clock gives book.xlsx: the stem, then ".before-" and the clock's stamp,
// then the original extension.
constexpr char kNoonCopy[] = "book.before-20261209-120000.xlsx";

// Columns are 1-based. Column 52 gives AZ: (52 - 1) / 26 = 1 gives A, and the remainder 25 gives
// Z. Column 16384 is XFD, the last column. The out-of-range columns 0 and 16385 both come out as
// column A.
TEST(CellAddressFromPosition, LettersThenRow) {
    struct Case {
        int column;
        int row;
        const wchar_t* address;
    };
    // Past Z the letters go on as the sheet's columns do: a record shifted to
    // column 27 must not land on column A again, over the first records.
    for (const Case& c :
         {Case{2, 7, L"B7"}, Case{26, 1, L"Z1"}, Case{27, 3, L"AA3"}, Case{52, 1, L"AZ1"},
          Case{16384, 2, L"XFD2"}, Case{0, 5, L"A5"}, Case{16385, 5, L"A5"}}) {
        EXPECT_EQ(CellAddressFromPosition(c.column, c.row), c.address) << c.column;
    }
}

// One record with the defaults fills A1 to M1. Afterwards the stored reference is A2 and the sheet
// selection is (row 2, column 1). The second record then lands on row 2 and reuses the same
// application.
TEST_F(ExcelExportTest, DefaultsFillARowAndMoveDown) {
    link_.WriteExcelRecord(Now(), true);
    const std::vector<std::wstring> row1 = {
        L"1",        L"09.12.2026", L"12:00:00", L"1.500000", L"2.500000", L"3.500000", L"4.500000",
        L"5.500000", L"6.500000",   L"7.500000", L"8.500000", L"9.500000", L"10.500000"};
    // FakeExcelState::Address takes the row first and then the column, so (1, 4) is D1.
    for (int c = 0; c < 13; ++c) {
        EXPECT_EQ(Cell(FakeExcelState::Address(1, c + 1)), row1[c]) << c;
    }
    EXPECT_EQ(Cell(L"N1"), L"");
    EXPECT_EQ(g_run.ExcelRefAddress.str(), L"A2");
    EXPECT_EQ(state_->sheets[L"Tabelle1"].selection, std::make_pair(2, 1));
    EXPECT_TRUE(g_run.ExcelConnected);

    // Slot 1 now reads a negative value, and the second record writes it as "-0.250000"; the other
    // slots are unchanged.
    g_run.Value[1] = -0.25;
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(Cell(L"A2"), L"2");
    EXPECT_EQ(Cell(L"D2"), L"-0.250000");
    EXPECT_EQ(Cell(L"M2"), L"10.500000");
    // After two records only one application has been created, so each record reuses the one the
    // link already holds.
    EXPECT_EQ(state_->created, 1);
    EXPECT_TRUE(window_.messages.empty());
}

// With one slot only four cells are written: the number, the date, the time and D1.
TEST_F(ExcelExportTest, OneSlotWritesFourCells) {
    SetSlots(1);
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(Cell(L"D1"), L"1.500000");
    EXPECT_EQ(Cell(L"E1"), L"");
    EXPECT_FALSE(Logged(L"Value E1="));  // slots beyond the count are not touched
}

// The full call sequence for one record with one slot. Visible, Interactive and UserControl are
// set on while the workbook opens. User control and interaction are switched off from opening the
// sheet until after Save, and then switched back on. The number goes through Value2 as an integer,
// while the other items go through Value as text. Finally ActiveCell and Select move the selection
// to the next reference cell, A2.
TEST_F(ExcelExportTest, CallsInOrder) {
    SetSlots(1);
    link_.WriteExcelRecord(Now(), true);
    const std::vector<std::wstring> expected = {L"Visible=1",
                                                L"Interactive=1",
                                                L"UserControl=1",
                                                L"Workbooks",
                                                L"Open " + g_run.ExportPath.str() + L"book.xlsx",
                                                L"Worksheets",
                                                L"UserControl=0",
                                                L"Interactive=0",
                                                L"Item Tabelle1",
                                                L"Activate Tabelle1",
                                                L"Range A1",
                                                L"Select A1",
                                                L"Value2 A1=1",
                                                L"Value B1=09.12.2026",
                                                L"Value C1=12:00:00",
                                                L"Value D1=1.500000",
                                                L"ActiveCell",
                                                L"Select A2",
                                                L"Save",
                                                L"Interactive=1",
                                                L"UserControl=1"};
    EXPECT_EQ(state_->log, expected);
}

// A measured value is shown with its slot's decimals (25.010, not 25.01),
// unless a format was chosen for the cell; texts and failed readings get none.
TEST_F(ExcelExportTest, ValuesShowTheSlotsDecimals) {
    // Four slots, each showing one rule about number formats.
    SetSlots(4);
    g_run.Value[1] = 25.01;
    // The slot's last text has three decimals, so D1 gets the format "0.000". The value itself is
    // still written with six decimals, as "25.010000".
    g_run.TextLast[1] = L"25.010";  // the value with the slot's decimals
    g_run.TextLast[2] = L"2.500";
    // E1 already has the format "0.0", and that chosen format is left as it is.
    state_->sheets[L"Tabelle1"].formats[{1, 5}] = L"0.0";  // E1, slot 2's cell
    // A slot of type kTextSlot gets no number format; the test checks that no "NumberFormat F1=0"
    // call is made.
    g_run.DeviceType[3] = kTextSlot;
    g_run.TextLast[3] = L"LOT-7";
    // A slot in error leaves G1 without a format.
    g_run.ValueError[4] = true;
    link_.WriteExcelRecord(Now(), true);
    auto& formats = state_->sheets[L"Tabelle1"].formats;
    EXPECT_EQ(Cell(L"D1"), L"25.010000");
    EXPECT_EQ((formats[{1, 4}]), L"0.000");
    EXPECT_EQ((formats[{1, 5}]), L"0.0") << "a chosen format stays";
    EXPECT_FALSE(Logged(L"NumberFormat F1=0")) << "a text slot";
    EXPECT_EQ(formats.count({1, 6}), 0u);
    EXPECT_EQ(formats.count({1, 7}), 0u) << "no reading, no number";
}

// In reference mode 2 the setting names a cell, and that cell holds the start address. Here Z1
// holds "C5", so the number goes to C5 and slot 1 goes three columns right, to F5. After the
// record, Z1 is updated to "C6", while the setting itself stays "Z1".
TEST_F(ExcelExportTest, AddressHeldInACell) {
    g_run.ExcelRefMode = 2;
    g_run.ExcelRefAddress = L"Z1";
    // Cells are keyed by (row, column), so {1, 26} is Z1.
    state_->sheets[L"Tabelle1"].cells[{1, 26}] = L"C5";
    SetSlots(1);
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(Cell(L"C5"), L"1");
    EXPECT_EQ(Cell(L"F5"), L"1.500000");
    EXPECT_EQ(Cell(L"Z1"), L"C6");
    EXPECT_EQ(g_run.ExcelRefAddress.str(), L"Z1");  // only the cell moves on
}

// In reference mode 0 the record starts at the current selection. Here that is (row 4, column 3),
// so the number goes to C4, slot 1 to F4, and the selection then moves down to row 5.
TEST_F(ExcelExportTest, ActiveCellModeStartsAtTheSelection) {
    g_run.ExcelRefMode = 0;
    state_->sheets[L"Tabelle1"].selection = {4, 3};
    SetSlots(1);
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(Cell(L"C4"), L"1");
    EXPECT_EQ(Cell(L"F4"), L"1.500000");
    EXPECT_EQ(state_->sheets[L"Tabelle1"].selection, std::make_pair(5, 3));
}

TEST_F(ExcelExportTest, FixedItemAlwaysInItsCell) {
    // Item 4 is no longer placed relative to the reference cell. Its column text "F" and row text
    // "3" name the fixed cell F3, which both records write. D1 stays empty, while the number still
    // moves on to A2.
    g_run.ExcelRelative[4] = false;
    g_run.ExcelColumnText[4] = L"F";
    g_run.ExcelRowText[4] = L"3";
    SetSlots(1);
    link_.WriteExcelRecord(Now(), true);
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(Cell(L"F3"), L"1.500000");
    EXPECT_EQ(Cell(L"D1"), L"");
    EXPECT_EQ(Cell(L"A2"), L"2");
}

// E1 starts out holding "old" so the test can see it being cleared.
TEST_F(ExcelExportTest, FailedReadingsClearTheirCells) {
    state_->sheets[L"Tabelle1"].cells[{1, 5}] = L"old";
    g_run.ValueError[2] = true;   // an error word
    g_run.ValueReady[3] = false;  // no reading
    // A slot in error and a slot with no reading both have their cells written with empty text.
    // That clears "old" from E1 and leaves F1 empty.
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(Cell(L"D1"), L"1.500000");
    EXPECT_TRUE(Logged(L"Value E1="));
    EXPECT_EQ(Cell(L"E1"), L"");
    EXPECT_EQ(Cell(L"F1"), L"");
}

// With the second argument true, DeviceCount limits the slots: slot 2 is a text slot written as
// "LOT-7", and slot 3 is beyond the count, so F1 stays empty.
TEST_F(ExcelExportTest, TextSlotsOnlyWithTypeFive) {
    SetSlots(2);
    g_run.DeviceType[2] = kTextSlot;
    g_run.TextLast[2] = L"LOT-7";
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(Cell(L"E1"), L"LOT-7");
    EXPECT_EQ(Cell(L"F1"), L"");  // slot 3 is beyond the count

    // Without text slots the count does not limit the instruments.
    link_.WriteExcelRecord(Now(), false);
    // With the second argument false, the text slot is skipped, and every instrument slot is
    // written even beyond the count of 2: F2 and M2 both get values.
    EXPECT_EQ(Cell(L"D2"), L"1.500000");
    EXPECT_FALSE(Logged(L"Value E2=LOT-7"));
    EXPECT_EQ(Cell(L"F2"), L"3.500000");
    EXPECT_EQ(Cell(L"M2"), L"10.500000");
}

// Here the reference cell moves one column right instead of one row down.
TEST_F(ExcelExportTest, ShiftPastColumnZ) {
    g_run.ExcelAutoShiftColumn = 1;
    g_run.ExcelAutoShiftRow = 0;
    g_run.ExcelRefAddress = L"Z1";
    // Only item 1 stays on, so each record writes a single cell and the column shift is the only
    // movement.
    for (int n = 2; n <= kExcelItems; ++n) g_run.ExcelValueOn[n] = false;
    link_.WriteExcelRecord(Now(), true);
    // Z1 moves to AA1, not to A1. A wrap back to A1 would overwrite the first records.
    EXPECT_EQ(g_run.ExcelRefAddress.str(), L"AA1");
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(Cell(L"Z1"), L"1");
    EXPECT_EQ(Cell(L"AA1"), L"2");
    EXPECT_EQ(Cell(L"A1"), L"");
}

// Two bad file names report a missing file, and an empty factory reports a missing application. In
// every case the link is not connected, and the close button is not left showing.
TEST_F(ExcelExportTest, MissingWorkbookOrApplication) {
    struct Case {
        const wchar_t* fileName;
        bool factory;
        const wchar_t* message;
    };
    for (const Case& c : {Case{L"ab", true, L"ERROR: Excel file missing!"},
                          Case{L"absent.xlsx", true, L"ERROR: Excel file missing!"},
                          Case{L"book.xlsx", false, L"ERROR: Microsoft Office Excel missing!"}}) {
        FakeWindow window;
        auto state = std::make_shared<FakeExcelState>();
        // A default-constructed ApplicationFactory is an empty function, so no application can be
        // made.
        ExcelLink link(window, c.factory ? FakeExcel::Factory(state) : excel::ApplicationFactory{});
        g_run.XlsFileName = c.fileName;
        link.OpenExcel();
        ASSERT_FALSE(window.messages.empty()) << c.fileName;
        EXPECT_EQ(window.messages.front(), c.message);
        EXPECT_FALSE(g_run.ExcelConnected);
        // "close" is never left showing for a workbook that is not attached.
        EXPECT_FALSE(window.shown.count(kExcelCloseButton) && window.shown[kExcelCloseButton])
            << c.fileName;
    }
}

// A missing workbook: the box once for each new state, and every record that
// is not written names the file, not a workbook that was merely not opened.
TEST_F(ExcelExportTest, AMissingWorkbookIsToldOnceAndNamedWithEveryRecord) {
    // The same missing file is hit by two records. Only one box appears, but each record that is
    // not written sets exportProblem and prints a "karvelo: " line naming the full path.
    g_run.ExcelOpen = true;
    g_run.XlsFileName = L"absent.xlsx";
    ::testing::internal::CaptureStderr();
    link_.WriteExcelRecord(Now(), true);
    link_.WriteExcelRecord(Now(), true);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(window_.messages, std::vector<std::wstring>{L"ERROR: Excel file missing!"});
    const std::wstring why =
        L"Record not written: Excel file missing: " + ExportFolder() + L"absent.xlsx";
    EXPECT_EQ(window_.exportProblem.substr(0, why.size()), why);
    const std::string line = "karvelo: " + platform::WideToUtf8(why);
    EXPECT_NE(said.find(line), std::string::npos) << said;
    // The second search starts after the first match, so it only succeeds if the line was printed
    // once for each of the two records.
    EXPECT_NE(said.find(line, said.find(line) + 1), std::string::npos) << "once for every record";

    // Another state is told again.
    g_run.XlsFileName = L"ab";
    // A different problem, the name "ab", brings a second box.
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(window_.messages.size(), 2u);
}

// A missing file still leaves the link holding the application it created.
TEST_F(ExcelExportTest, ApplicationKeptWhenTheFileWasMissing) {
    g_run.XlsFileName = L"absent.xlsx";
    link_.OpenExcel();
    EXPECT_TRUE(link_.HoldsApplication());
    g_run.XlsFileName = L"book.xlsx";
    // The next open finds the file and reuses the application that is already held, so the fake's
    // created count stays at 1. The buttons swap: close is shown and open is hidden.
    link_.OpenExcel();
    EXPECT_TRUE(g_run.ExcelConnected);
    EXPECT_EQ(state_->created, 1);
    EXPECT_TRUE(window_.shown[kExcelCloseButton]);
    EXPECT_FALSE(window_.shown[kExcelOpenButton]);
}

// With ExcelOpen off and nothing attached, the record makes no application call at all.
TEST_F(ExcelExportTest, NotWrittenWhenNotAttached) {
    g_run.ExcelOpen = false;
    link_.WriteExcelRecord(Now(), true);
    EXPECT_TRUE(state_->log.empty());
    // RecordNumber stays 0, so a record that is not written does not use up a number.
    EXPECT_EQ(g_run.RecordNumber, 0);
    EXPECT_NE(window_.exportProblem.find(L"not written"), std::wstring::npos);
}

// A sheet that does not exist stops the record at the Item call. There is a box, no Save, and
// exportProblem names the missing sheet.
TEST_F(ExcelExportTest, ErrorSkipsTheRestOfTheRecord) {
    g_run.ExcelSheet = L"Missing";
    link_.WriteExcelRecord(Now(), true);
    ASSERT_EQ(window_.messages.size(), 1u);
    EXPECT_NE(window_.messages[0].find(L"no sheet Missing"), std::wstring::npos);
    EXPECT_FALSE(Logged(L"Save"));
    // Because the record stops at Item, the calls that would switch Interactive and UserControl
    // back on are never reached.
    EXPECT_EQ(state_->log.back(), L"Item Missing");  // edit stays off
    EXPECT_NE(window_.exportProblem.find(L"no sheet Missing"), std::wstring::npos);

    g_run.ExcelSheet = L"Tabelle1";
    // With the right sheet, the next record is numbered 1 in A1, since the failed one was not
    // counted, and exportProblem is cleared again.
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(Cell(L"A1"), L"1");
    EXPECT_EQ(window_.exportProblem, L"");
}

// Only records that reach the workbook are reported. Each report carries the time text and the
// workbook's full path.
TEST_F(ExcelExportTest, OnlyRecordsThatReachTheWorkbookAreReported) {
    g_run.ExcelSheet = L"Missing";
    link_.WriteExcelRecord(Now(), true);
    EXPECT_TRUE(window_.recordsWritten.empty());

    g_run.ExcelSheet = L"Tabelle1";
    link_.WriteExcelRecord(Now(), true);
    ASSERT_EQ(window_.recordsWritten.size(), 1u);
    EXPECT_EQ(window_.recordsWritten[0].when, L"12:00:00");
    EXPECT_EQ(window_.recordsWritten[0].where, g_run.ExportPath.str() + L"book.xlsx");
}

// A failed Open shows the application's message in a box and leaves the link not connected. The
// link still holds the application, so the close button stays shown.
TEST_F(ExcelExportTest, OpenErrorKeepsTheApplication) {
    state_->failOpen = L"not a workbook";
    link_.OpenExcel();
    ASSERT_EQ(window_.messages.size(), 1u);
    EXPECT_NE(window_.messages[0].find(L"not a workbook"), std::wstring::npos);
    EXPECT_FALSE(g_run.ExcelConnected);
    EXPECT_TRUE(link_.HoldsApplication());
    EXPECT_TRUE(window_.shown[kExcelCloseButton]);
}

// EndSequence saves only when ExcelSave is set. It closes and quits when ExcelClose is set, and
// also whenever the application is not visible.
TEST_F(ExcelExportTest, EndSequence) {
    struct Case {
        bool visible;
        bool close;
        bool save;
        std::vector<std::wstring> tail;  // the calls of the end
    };
    // The fourth case logs no call at all, yet the link still lets go of the application and the
    // fake reports it no longer alive.
    const Case cases[] = {
        {true, true, true, {L"Save", L"Close", L"Quit"}},
        {true, false, true, {L"Save"}},  // the workbook is left with the application
        {false, false, false, {L"Close", L"Quit"}},
        {true, false, false, {}},
    };
    // Each case gets its own window and fake state, so one case's log cannot mix into the next.
    for (const Case& c : cases) {
        FakeWindow window;
        auto state = std::make_shared<FakeExcelState>();
        {
            // The inner block ends the link's life with each case, before the next one starts.
            ExcelLink link(window, FakeExcel::Factory(state));
            g_run.ExcelVisible = c.visible;
            g_run.ExcelClose = c.close;
            g_run.ExcelSave = c.save;
            link.OpenExcel();
            // Only the calls logged after the open are compared, which gives the tail of the end
            // sequence.
            const std::size_t before = state->log.size();
            link.EndSequence();
            EXPECT_EQ(std::vector<std::wstring>(state->log.begin() + before, state->log.end()),
                      c.tail);
            EXPECT_FALSE(g_run.ExcelConnected);
            EXPECT_FALSE(link.HoldsApplication());
            EXPECT_FALSE(state->applicationAlive);
        }
    }
}

// A save that fails inside EndSequence is shown to the operator in a box, with the application's
// message.
TEST_F(ExcelExportTest, SaveFailureAtTheEndIsReported) {
    link_.OpenExcel();
    state_->failSave = L"disk full";
    // Close is switched off so that Save is the only end call made.
    g_run.ExcelClose = false;
    link_.EndSequence();
    ASSERT_FALSE(window_.messages.empty());
    EXPECT_NE(window_.messages[0].find(L"disk full"), std::wstring::npos);
}

// A save that fails keeps the record in the cells, to go with the next save;
// unless the application has ended, taking the cells with it: then the record
// is to be written again.
TEST_F(ExcelExportTest, SaveFailureKeepsTheRecordOnlyWhileTheApplicationLives) {
    // When the save fails, the outcome depends on whether the application is still running. While
    // it runs, the result is NotSaved and the record stays in the cells for the next save. Once it
    // has ended, the result is NotWritten.
    struct Case {
        const char* name;
        bool gone;
        WorkbookWrite result;
    };
    const Case cases[] = {
        {"application still there", false, WorkbookWrite::NotSaved},
        {"application ended", true, WorkbookWrite::NotWritten},
    };
    // Both cases use the same fixture link_, one after the other.
    for (const Case& c : cases) {
        state_->failSave = L"the save failed";
        state_->saveFailsGone = c.gone;
        // In both outcomes, exportProblem carries the failed save's message.
        EXPECT_EQ(link_.WriteExcelRecord(Now(), true), c.result) << c.name;
        EXPECT_NE(window_.exportProblem.find(L"the save failed"), std::wstring::npos) << c.name;
    }
}

// With ExcelOpen set on every record, the workbook is opened only once while it stays attached;
// the count of Open calls does not grow with the second record.
TEST_F(ExcelExportTest, OpenEveryRecordOnlySwapsButtonsOnceAttached) {
    link_.WriteExcelRecord(Now(), true);
    const std::size_t opens =
        std::count_if(state_->log.begin(), state_->log.end(),
                      [](const std::wstring& l) { return l.starts_with(L"Open"); });
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(std::count_if(state_->log.begin(), state_->log.end(),
                            [](const std::wstring& l) { return l.starts_with(L"Open"); }),
              static_cast<std::ptrdiff_t>(opens));
    EXPECT_EQ(Cell(L"A2"), L"2");

    // "close", then the next record attaches again and counts from 1.
    link_.CloseExcel();
    EXPECT_FALSE(g_run.ExcelConnected);
    link_.WriteExcelRecord(Now(), true);
    EXPECT_EQ(state_->created, 2);
    EXPECT_EQ(Cell(L"A3"), L"1");
}

// The first record of an attachment writes over a filled cell, D1, so the file's earlier bytes are
// first copied to kNoonCopy. This is reported as one stderr line, and the reported record names
// the copy. exportProblem stays empty.
TEST_F(ExcelExportTest, FirstRecordOverFilledCellsKeepsTheWorkbookAsItWas) {
    dir_.Write("book.xlsx", "the earlier run's workbook");
    state_->sheets[L"Tabelle1"].cells[{1, 4}] = L"7.250000";
    SetSlots(1);
    ::testing::internal::CaptureStderr();
    // The record is still written in full after the copy; D1 now holds slot 1's value.
    ASSERT_EQ(link_.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
    const std::string told = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(Copies(dir_), std::vector<std::string>{kNoonCopy});
    EXPECT_EQ(dir_.Read(kNoonCopy), "the earlier run's workbook");
    EXPECT_EQ(Cell(L"D1"), L"1.500000");
    // One line, naming the copy.
    EXPECT_TRUE(told.starts_with("karvelo: ")) << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_NE(told.find(dir_.file(kNoonCopy)), std::string::npos) << told;
    ASSERT_EQ(window_.recordsWritten.size(), 1u);
    EXPECT_NE(window_.recordsWritten[0].where.find(L"book.before-20261209-120000.xlsx"),
              std::wstring::npos);
    EXPECT_EQ(window_.exportProblem, L"");  // news, not a problem

    // The same run goes on over filled cells (the file has been saved since):
    // nothing more is copied or told.
    dir_.Write("book.xlsx", "saved with the first record");
    state_->sheets[L"Tabelle1"].cells[{2, 4}] = L"8.000000";
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(link_.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Copies(dir_), std::vector<std::string>{kNoonCopy});
    EXPECT_EQ(dir_.Read(kNoonCopy), "the earlier run's workbook");
    EXPECT_EQ(window_.recordsWritten.back().where, g_run.ExportPath.str() + L"book.xlsx");
}

// Whether a copy is made depends only on the cells this record writes.
TEST_F(ExcelExportTest, OnlyTheCellsTheRecordWritesCount) {
    struct Case {
        const char* name;
        std::function<void(FakeExcelState::Sheet&)> setup;
        bool copied;
    };
    // A filled cell counts only if it is one the record writes. N1 sits beside the record, E1
    // belongs to a slot beyond the count, and Z1 is the address cell of mode 2; none of these
    // makes a copy. A1, M1, E1 cleared by a failed reading, and the fixed cell F3 each do make
    // one.
    const Case cases[] = {
        {"empty cells", [](FakeExcelState::Sheet&) {}, false},
        {"a filled cell beside the record",
         [](auto& s) {
             s.cells[{1, 14}] = L"note";
         },
         false},
        {"a filled cell of a slot beyond the count",
         [](auto& s) {
             // This runs after Configure has set ten slots, so it lowers the count to 1. E1 then
             // belongs to a slot the record does not write.
             SetSlots(1);
             s.cells[{1, 5}] = L"old";
         },
         false},
        {"the address cell of reference mode 2",
         [](auto& s) {
             g_run.ExcelRefMode = 2;
             g_run.ExcelRefAddress = L"Z1";
             s.cells[{1, 26}] = L"C5";
         },
         false},
        {"the number's cell",
         [](auto& s) {
             s.cells[{1, 1}] = L"3";
         },
         true},
        {"the last slot's cell",
         [](auto& s) {
             s.cells[{1, 13}] = L"x";
         },
         true},
        {"a cell a failed reading clears",
         [](auto& s) {
             // Clearing a cell counts as writing over it: E1 is written with empty text, so its
             // "old" content causes a copy.
             g_run.ValueReady[2] = false;
             s.cells[{1, 5}] = L"old";
         },
         true},
        {"a fixed cell",
         [](auto& s) {
             g_run.ExcelRelative[4] = false;
             g_run.ExcelColumnText[4] = L"F";
             g_run.ExcelRowText[4] = L"3";
             s.cells[{3, 6}] = L"last value";
         },
         true},
    };
    // Each case calls Configure on a fresh folder, so settings changed in one case's setup cannot
    // reach the next.
    for (const Case& c : cases) {
        TempDir dir;
        Configure(dir);
        FakeWindow window;
        auto state = std::make_shared<FakeExcelState>();
        c.setup(state->sheets[L"Tabelle1"]);
        ExcelLink link(window, FakeExcel::Factory(state), &karvelo::testing::NoonClock);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written) << c.name;
        const std::string told = ::testing::internal::GetCapturedStderr();
        // A copy and a stderr line are expected together: either both happen or neither does.
        EXPECT_EQ(Copies(dir).size(), c.copied ? 1u : 0u) << c.name;
        EXPECT_EQ(told.empty(), !c.copied) << c.name << ": " << told;
    }
}

// The copy name is built from the stem and the extension of the workbook name. "line.2.xlsx"
// splits at its last dot and keeps "line.2" as the stem, and ".xlsm" is kept as it is. When the
// plain name and "-2" already exist, the next copy is "-3", and the earlier copies are left
// untouched.
TEST_F(ExcelExportTest, CopyNameKeepsTheExtensionAndNeverReplacesACopy) {
    struct Case {
        const char* file;
        std::vector<std::string> before;  // copies already there
        const char* copy;
    };
    const Case cases[] = {
        {"book.xlsx", {}, "book.before-20261209-120000.xlsx"},
        {"form.xlsm", {}, "form.before-20261209-120000.xlsm"},
        {"line.2.xlsx", {}, "line.2.before-20261209-120000.xlsx"},
        {"book.xlsx",
         {"book.before-20261209-120000.xlsx", "book.before-20261209-120000-2.xlsx"},
         "book.before-20261209-120000-3.xlsx"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Configure(dir);
        dir.Write(c.file, "as it was");
        for (const std::string& name : c.before) dir.Write(name, "an earlier copy");
        g_run.XlsFileName = platform::Utf8ToWide(c.file);
        FakeWindow window;
        auto state = std::make_shared<FakeExcelState>();
        // A filled A1 makes the first record write over a cell, so a copy is due.
        state->sheets[L"Tabelle1"].cells[{1, 1}] = L"1";
        ExcelLink link(window, FakeExcel::Factory(state), &karvelo::testing::NoonClock);
        ::testing::internal::CaptureStderr();
        link.WriteExcelRecord(Now(), true);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(dir.Read(c.copy), "as it was") << c.copy;
        for (const std::string& name : c.before) EXPECT_EQ(dir.Read(name), "an earlier copy");
        EXPECT_EQ(Copies(dir).size(), c.before.size() + 1) << c.copy;
    }
}

// Each attachment keeps its own copy. After CloseExcel the next record attaches again and makes
// another copy within the same clock second, so it gets "-2". One copy keeps "first" and the other
// keeps "second".
TEST_F(ExcelExportTest, EachAttachmentKeepsItsOwnCopy) {
    dir_.Write("book.xlsx", "first");
    state_->sheets[L"Tabelle1"].cells[{1, 1}] = L"earlier";
    ::testing::internal::CaptureStderr();
    link_.WriteExcelRecord(Now(), true);

    // "close" (a set switch does the same), and the next run writes over
    // cells again.
    link_.CloseExcel();
    dir_.Write("book.xlsx", "second");
    state_->sheets[L"Tabelle1"].cells[{2, 1}] = L"earlier";
    link_.WriteExcelRecord(Now(), true);
    ::testing::internal::GetCapturedStderr();
    // The listing is sorted, which is why the "-2" name comes first.
    const std::vector<std::string> expected = {"book.before-20261209-120000-2.xlsx", kNoonCopy};
    EXPECT_EQ(Copies(dir_), expected);
    EXPECT_EQ(dir_.Read(kNoonCopy), "first");
    EXPECT_EQ(dir_.Read("book.before-20261209-120000-2.xlsx"), "second");
}

TEST_F(ExcelExportTest, ACopyThatCannotBeMadeIsToldAndTheRecordStillWritten) {
    // A workbook name so long that the copy's name, with ".before-...", is
    // more than the file system takes (root may write anywhere, so no
    // permission can make the copy fail).
    const std::string name = std::string(245, 'w') + ".xlsx";
    // The name is 245 + 5 = 250 characters. The copy would add ".before-" (8), a 15-character
    // stamp and the extension, making 273 characters, past the common 255-byte limit for a name.
    dir_.Write(name, "as it was");
    g_run.XlsFileName = platform::Utf8ToWide(name);
    state_->sheets[L"Tabelle1"].cells[{1, 4}] = L"7.250000";
    SetSlots(1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(link_.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Cell(L"D1"), L"1.500000");
    // No copy exists, yet the record is written and returns Written. The problem is printed and
    // put in exportProblem, without a box.
    EXPECT_TRUE(Copies(dir_).empty());
    EXPECT_TRUE(told.starts_with("karvelo: ")) << told;
    EXPECT_NE(told.find("no copy"), std::string::npos) << told;
    EXPECT_NE(window_.exportProblem.find(L"no copy"), std::wstring::npos) << window_.exportProblem;
    EXPECT_TRUE(window_.messages.empty());  // nobody may be there to answer a box
    ASSERT_EQ(window_.recordsWritten.size(), 1u);
}

// The fake application, except that no cell can be read back.
class WriteOnlyRange : public excel::Range {
  public:
    // Wraps a range and passes every call through except GetValue2, which throws. The export
    // therefore cannot read back whether a cell is filled.
    explicit WriteOnlyRange(std::unique_ptr<excel::Range> r) : r_(std::move(r)) {}
    void Select() override { r_->Select(); }
    // A range reached by Offset is wrapped too, so no cell reached from here can be read.
    std::unique_ptr<excel::Range> Offset(std::int16_t row, std::int16_t column) override {
        return std::make_unique<WriteOnlyRange>(r_->Offset(row, column));
    }
    void PutValue(std::wstring_view text) override { r_->PutValue(text); }
    excel::Variant GetValue2() override { throw excel::AutomationError(L"not implemented"); }
    void PutValue2(std::int32_t value) override { r_->PutValue2(value); }
    std::wstring GetNumberFormat() override { return r_->GetNumberFormat(); }
    void PutNumberFormat(std::wstring_view code) override { r_->PutNumberFormat(code); }
    std::int32_t Column() override { return r_->Column(); }
    std::int32_t Row() override { return r_->Row(); }

  private:
    std::unique_ptr<excel::Range> r_;
};

// Each layer wraps what it returns, so every range the export reaches from the application is a
// WriteOnlyRange.
class WriteOnlySheet : public excel::Worksheet {
  public:
    explicit WriteOnlySheet(std::shared_ptr<excel::Worksheet> s) : s_(std::move(s)) {}
    void Activate() override { s_->Activate(); }
    std::unique_ptr<excel::Range> GetRange(std::wstring_view address) override {
        return std::make_unique<WriteOnlyRange>(s_->GetRange(address));
    }

  private:
    std::shared_ptr<excel::Worksheet> s_;
};

class WriteOnlySheets : public excel::Worksheets {
  public:
    explicit WriteOnlySheets(std::shared_ptr<excel::Worksheets> s) : s_(std::move(s)) {}
    std::shared_ptr<excel::Worksheet> Item(std::wstring_view name) override {
        return std::make_shared<WriteOnlySheet>(s_->Item(name));
    }

  private:
    std::shared_ptr<excel::Worksheets> s_;
};

class WriteOnlyBook : public excel::Workbook {
  public:
    explicit WriteOnlyBook(std::shared_ptr<excel::Workbook> b) : b_(std::move(b)) {}
    std::shared_ptr<excel::Worksheets> GetWorksheets() override {
        return std::make_shared<WriteOnlySheets>(b_->GetWorksheets());
    }
    void Save() override { b_->Save(); }

  private:
    std::shared_ptr<excel::Workbook> b_;
};

class WriteOnlyBooks : public excel::Workbooks {
  public:
    explicit WriteOnlyBooks(std::shared_ptr<excel::Workbooks> b) : b_(std::move(b)) {}
    std::shared_ptr<excel::Workbook> Open(std::wstring_view name) override {
        return std::make_shared<WriteOnlyBook>(b_->Open(name));
    }
    void Close() override { b_->Close(); }

  private:
    std::shared_ptr<excel::Workbooks> b_;
};

// ActiveCell is wrapped as well, since reference mode 0 and the final Select go through it.
class WriteOnlyApplication : public excel::Application {
  public:
    explicit WriteOnlyApplication(std::shared_ptr<excel::Application> a) : a_(std::move(a)) {}
    void PutVisible(bool v) override { a_->PutVisible(v); }
    void PutInteractive(bool v) override { a_->PutInteractive(v); }
    void PutUserControl(bool v) override { a_->PutUserControl(v); }
    std::shared_ptr<excel::Workbooks> GetWorkbooks() override {
        return std::make_shared<WriteOnlyBooks>(a_->GetWorkbooks());
    }
    std::unique_ptr<excel::Range> ActiveCell() override {
        return std::make_unique<WriteOnlyRange>(a_->ActiveCell());
    }
    void Quit() override { a_->Quit(); }

  private:
    std::shared_ptr<excel::Application> a_;
};

// D1 is filled, but the throwing reads hide that. The record is still Written and D1 overwritten,
// with no problem reported and no copy made.
TEST_F(ExcelExportTest, CellsThatCannotBeReadBackDoNotCostTheRecord) {
    state_->sheets[L"Tabelle1"].cells[{1, 4}] = L"7.250000";
    SetSlots(1);
    // The fake factory is wrapped rather than replaced, so the same state_ still records what is
    // written.
    const excel::ApplicationFactory fake = FakeExcel::Factory(state_);
    ExcelLink link(window_,
                   [fake](std::wstring_view progId) -> std::shared_ptr<excel::Application> {
                       auto application = fake(progId);
                       // A null application from the fake is passed through as null, so the link's
                       // handling of a missing application still applies.
                       if (application == nullptr) return nullptr;
                       return std::make_shared<WriteOnlyApplication>(std::move(application));
                   });
    EXPECT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written);
    EXPECT_EQ(Cell(L"D1"), L"1.500000");
    EXPECT_EQ(window_.exportProblem, L"");
    EXPECT_TRUE(Copies(dir_).empty());
}

// The workbook engine on real workbooks, made and read by openpyxl.
TEST_F(ExcelExportTest, WorkbookEngineKeepsTheFileAsItWas) {
    namespace wb = karvelo::testing::workbook;
    // Real workbooks: a filled sheet is copied and an empty sheet is not, and in both the file
    // ends up with the new values.
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        bool copied;
    };
    // The comment on the first case names the cells MakeRich fills; D2 holding 2 is what the copy
    // is checked for later.
    const Case cases[] = {
        // "header" in A1, numbers in C1 and D1 to D3.
        {"a filled sheet", [](const std::string& path) { wb::MakeRich(path); }, true},
        {"an empty sheet", [](const std::string& path) { wb::Make(path, {"Tabelle1"}); }, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Configure(dir);
        const std::string path = dir.file("book.xlsx");
        c.make(path);
        const std::string before = dir.Read("book.xlsx");
        SetSlots(1);
        FakeWindow window;
        {
            // The link runs on the workbook engine over the real file. The inner block ends it
            // before the file is read back.
            ExcelLink link(window, WorkbookEngineFactory(), &karvelo::testing::NoonClock);
            ::testing::internal::CaptureStderr();
            ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written) << c.name;
            // The second record writes D2, which holds 2 in the filled sheet.
            ASSERT_EQ(link.WriteExcelRecord(Now(), true), WorkbookWrite::Written) << c.name;
            ::testing::internal::GetCapturedStderr();
            // EndSequence saves the workbook, because ExcelSave is set, so the new values reach
            // the file.
            link.EndSequence();
        }
        // The second record wrote slot 1's 1.5 into D2, and the engine stores it as the number
        // 1.5.
        EXPECT_EQ(wb::ReadCells(path, "Tabelle1").at("D2").value, "1.5") << c.name;
        if (!c.copied) {
            EXPECT_TRUE(Copies(dir).empty()) << c.name;
            continue;
        }
        // The copy is byte for byte the file before the run. It keeps "header" as a string in A1
        // and 2 as a number in D2.
        ASSERT_EQ(Copies(dir), std::vector<std::string>{kNoonCopy}) << c.name;
        EXPECT_EQ(dir.Read(kNoonCopy), before);
        const auto kept = wb::ReadCells(dir.file(kNoonCopy), "Tabelle1");
        EXPECT_EQ(kept.at("A1"), (wb::Cell{'s', "header"}));
        EXPECT_EQ(kept.at("D2"), (wb::Cell{'n', "2"}));
        // The workbook itself now has the record number, 1, in A1, over the former "header".
        EXPECT_EQ(wb::ReadCells(path, "Tabelle1").at("A1").value, "1");
    }
}

}  // namespace
}  // namespace karvelo::exports
