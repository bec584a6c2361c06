// One record, three forms: the CSV line, the journal row and the workbook
// cells are made from the same value with one rule for failed readings and
// text slots, so a table of run states checks all three side by side. The
// journal's payload must give the record back exactly, and a damaged payload
// must never give a different record.

#include "export/record.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "export/journal.h"
#include "export/record_journal.h"
#include "platform/text_encoding.h"
#include "state/run_state.h"

namespace karvelo::exports {
namespace {

constexpr std::time_t kUtc = 1796799903;  // 2026-12-09T07:05:03Z
constexpr int kSylvac = 1;                // a measuring type ("Sylvac duplex")
constexpr int kTextType = 0;              // "TEXT input"
constexpr char kId[] = "0190b3c4-0000-7000-8000-000000000001";

// Every case gets this same stamp. The local time is one hour after the UTC instant, so the row
// checks below show that the journal keeps both as given.
RecordStamp Stamp() {
    return RecordStamp{kUtc, L"09.12.2026", L"08:05:03"};
}

// Slot s measured `value`, shown as `text`.
void Measured(int s, double value, const wchar_t* text) {
    // All four reading fields are set so that the slot counts as a good reading. Cases then turn
    // off a single flag, such as ValueError or ValueReady, to build a failed or missing reading
    // from a known good one.
    g_run.DeviceType[s] = kSylvac;
    g_run.ValueReady[s] = true;
    g_run.ValueError[s] = false;
    g_run.Value[s] = value;
    g_run.TextLast[s] = text;
}

// Slot s, a text slot holding `text`; the reading flags are left over from
// elsewhere and must not give it a value.
void TextSlot(int s, const wchar_t* text) {
    // ValueError is left as it is, while ValueReady and a Value of 5.0 are set on purpose. If the
    // capture took a value from a text slot, the journal rows would show 5 instead of NULL.
    g_run.DeviceType[s] = kTextType;
    g_run.ValueReady[s] = true;
    g_run.Value[s] = 5.0;
    g_run.TextLast[s] = text;
}

// to_chars without a precision gives the shortest text that reads back to the same double, so
// 12.345 prints as "12.345". A missing value prints as "NULL", so it can never match 0.
std::string Real(const std::optional<double>& v) {
    if (!v) return "NULL";
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, *v);
    return std::string(buf, r.ptr);
}

struct JournalSlotCase {
    int slot;
    std::string typeName;
    std::string title;
    std::optional<double> value;
    std::string text;
    std::string status;
};

// One slot's six fields are joined with '|' so that a mismatch shows as a readable string
// difference in the test output.
std::string Describe(int slot, const std::string& typeName, const std::string& title,
                     const std::optional<double>& value, const std::string& text,
                     const std::string& status) {
    return std::to_string(slot) + "|" + typeName + "|" + title + "|" + Real(value) + "|" + text +
           "|" + status;
}

// slot -> cell text, for the slots the workbook writes.
using Cells = std::map<int, std::wstring>;

// The map keeps only the slots that WorkbookSlotApplies accepts. An absent key means the workbook
// skips the slot, while an empty string means it writes the cell empty, which is how "no slot in
// use" clears slot 1 but leaves slot 2 alone.
Cells WorkbookCells(const Record& record, bool withTextSlots) {
    Cells cells;
    for (int s = 1; s <= kMaxSlots; ++s) {
        if (WorkbookSlotApplies(record, s, withTextSlots)) cells[s] = WorkbookSlotText(record, s);
    }
    return cells;
}

// Each case runs its slots lambda on top of the shared setup in the test below, then states the
// CSV line, the journal slots and both workbook variants. The default target is the test's
// ConfigDir, relative ExportPath and XlsFileName joined.
struct FormsCase {
    const char* name;
    std::function<void()> slots;  // on top of ID "P-100", one slot in use, type 5
    std::string csv;
    std::vector<JournalSlotCase> journal;
    Cells withTextSlots;     // type 5
    Cells withoutTextSlots;  // type 6
    std::string target = "/cfg/out/book.xlsx";
};

// These are the ID text, local date and local time that lead every expected line. The slot fields
// follow, and each line ends in CRLF.
const std::string kHead = "P-100;09.12.2026;08:05:03;";

std::vector<FormsCase> FormsCases() {
    return {
        {.name = "valid reading",
         .slots =
             [] {
                 // The CSV and journal carry the shown text "12.345". The workbook cell is the
                 // value itself, printed with six decimals.
                 Measured(1, 12.345, L"12.345");
                 g_run.Title[1] = L"Bore";
             },
         .csv = kHead + "12.345;;;;;;;;;;\r\n",
         .journal = {{1, "Sylvac duplex", "Bore", 12.345, "12.345", ""}},
         .withTextSlots = {{1, L"12.345000"}},
         .withoutTextSlots = {{1, L"12.345000"}}},
        {.name = "zeroed gauge reads a valid 0.000",
         .slots = [] { Measured(1, 0.0, L"0.000"); },
         .csv = kHead + "0.000;;;;;;;;;;\r\n",
         .journal = {{1, "Sylvac duplex", "", 0.0, "0.000", ""}},
         .withTextSlots = {{1, L"0.000000"}},
         .withoutTextSlots = {{1, L"0.000000"}}},
        {.name = "failed reading keeps no value, only its status word",
         .slots =
             [] {
                 // ValueError wins over a ready value. The CSV field, the journal text and value,
                 // and the workbook cell are all empty, and only the status word reaches the
                 // journal.
                 Measured(1, 7.5, L"7.500");  // the last good reading's text
                 g_run.ValueError[1] = true;
                 g_run.StatusText[1] = L"com error";
             },
         .csv = kHead + ";;;;;;;;;;\r\n",
         .journal = {{1, "Sylvac duplex", "", std::nullopt, "", "com error"}},
         .withTextSlots = {{1, L""}},
         .withoutTextSlots = {{1, L""}}},
        {.name = "nothing read",
         .slots =
             [] {
                 // A reading that never became ready ends like a failed one, with only
                 // "unavailable" kept as its status.
                 Measured(1, 3.0, L"3.000");
                 g_run.ValueReady[1] = false;
                 g_run.StatusText[1] = L"unavailable";
             },
         .csv = kHead + ";;;;;;;;;;\r\n",
         .journal = {{1, "Sylvac duplex", "", std::nullopt, "", "unavailable"}},
         .withTextSlots = {{1, L""}},
         .withoutTextSlots = {{1, L""}}},
        {.name = "text slot has its text and never a value",
         .slots =
             [] {
                 // A DeviceCount of 2 brings slot 2 into the journal as "TEXT input" with NULL,
                 // although TextSlot set a value. The workbook writes slot 2 only when text slots
                 // are on.
                 g_run.DeviceCount = 2;
                 Measured(1, 12.345, L"12.345");
                 TextSlot(2, L"Lot 4");
             },
         .csv = kHead + "12.345;Lot 4;;;;;;;;;\r\n",
         .journal = {{1, "Sylvac duplex", "", 12.345, "12.345", ""},
                     {2, "TEXT input", "", std::nullopt, "Lot 4", ""}},
         .withTextSlots = {{1, L"12.345000"}, {2, L"Lot 4"}},
         .withoutTextSlots = {{1, L"12.345000"}}},
        {.name = "a text a spreadsheet would run is written as text; a negative value is not",
         .slots =
             [] {
                 // The CSV puts an apostrophe before the formula-like text, but "-12" and the
                 // measured "-0.500" keep their minus sign. The journal and the workbook keep the
                 // text unchanged.
                 g_run.DeviceCount = 3;
                 Measured(1, -0.5, L"-0.500");
                 TextSlot(2, L"=HYPERLINK(\"http://x.invalid\",\"click\")");
                 TextSlot(3, L"-12");
             },
         .csv = kHead + "-0.500;'=HYPERLINK(\"http://x.invalid\",\"click\");-12;;;;;;;;\r\n",
         .journal = {{1, "Sylvac duplex", "", -0.5, "-0.500", ""},
                     {2, "TEXT input", "", std::nullopt,
                      "=HYPERLINK(\"http://x.invalid\",\"click\")", ""},
                     {3, "TEXT input", "", std::nullopt, "-12", ""}},
         // The workbook stores texts as strings, never as formulas.
         .withTextSlots = {{1, L"-0.500000"},
                           {2, L"=HYPERLINK(\"http://x.invalid\",\"click\")"},
                           {3, L"-12"}},
         .withoutTextSlots = {{1, L"-0.500000"}}},
        {.name = "separator and characters beyond ISO 8859-1 in a text",
         .slots =
             [] {
                 // DeviceCount stays 1 and slot 1 is a text slot. The ';' inside the text goes
                 // into the CSV unescaped, so this line has one separator more than the others,
                 // and the workbook without text slots writes nothing.
                 TextSlot(1, L"\u00d8 5;\u20ac 2");
                 g_run.Title[1] = L"Pr\u00fcfer \u03a9";
             },
         // The separator stays as it is; what ISO 8859-1 lacks becomes '?'.
         .csv = kHead + "\xd8 5;? 2;;;;;;;;;;\r\n",
         .journal = {{1, "TEXT input",
                      "Pr\xc3\xbc"
                      "fer \xce\xa9",
                      std::nullopt, "\xc3\x98 5;\xe2\x82\xac 2", ""}},
         .withTextSlots = {{1, L"\u00d8 5;\u20ac 2"}},
         .withoutTextSlots = {}},
        {.name = "slots beyond the count",
         .slots =
             [] {
                 // With DeviceCount 1, the journal and the text-slot workbook see only slot 1. The
                 // CSV still writes slots 2 and 3, and the workbook without text slots also writes
                 // measuring slot 3.
                 Measured(1, 1.25, L"1.250");
                 TextSlot(2, L"old lot");
                 Measured(3, 2.5, L"2.500");
             },
         .csv = kHead + "1.250;old lot;2.500;;;;;;;;\r\n",
         .journal = {{1, "Sylvac duplex", "", 1.25, "1.250", ""}},
         .withTextSlots = {{1, L"1.250000"}},
         // Without text slots every measuring slot is written, as it always was.
         .withoutTextSlots = {{1, L"1.250000"}, {3, L"2.500000"}}},
        {.name = "negative and unknown device types",
         .slots =
             [] {
                 // The type -1 slot gives no CSV field ("stale" is dropped), no workbook cell and
                 // an empty journal type name. Type 99 also has an empty type name but keeps its
                 // value.
                 g_run.DeviceCount = 3;
                 Measured(1, 1.5, L"1.500");
                 g_run.DeviceType[2] = -1;  // a hand-edited "none"
                 g_run.TextLast[2] = L"stale";
                 Measured(3, 4.0, L"4.000");
                 g_run.DeviceType[3] = 99;  // beyond the table: still a measuring slot
             },
         .csv = kHead + "1.500;;4.000;;;;;;;;\r\n",
         .journal = {{1, "Sylvac duplex", "", 1.5, "1.500", ""},
                     {2, "", "", std::nullopt, "", ""},
                     {3, "", "", 4.0, "4.000", ""}},
         .withTextSlots = {{1, L"1.500000"}, {3, L"4.000000"}},
         .withoutTextSlots = {{1, L"1.500000"}, {3, L"4.000000"}}},
        {.name = "no slot in use",
         .slots =
             [] {
                 // With no slot in use, the journal has no slots, yet the CSV still writes both
                 // slots. Only the measuring slot's cell is cleared, and the text slot's cell is
                 // not.
                 g_run.DeviceCount = 0;
                 Measured(1, 1.5, L"1.500");
                 TextSlot(2, L"lot");
             },
         .csv = kHead + "1.500;lot;;;;;;;;;\r\n",
         .journal = {},
         .withTextSlots = {},
         // Nothing was measured: the measuring slots' cells are cleared.
         .withoutTextSlots = {{1, L""}}},
        {.name = "no export type: no file to write",
         .slots =
             [] {
                 // With ExportKind::None the row's target is empty, and the row is checked below
                 // to count as already written.
                 g_run.ExportType = ExportKind::None;
                 Measured(1, 2.0, L"2.000");
             },
         .csv = kHead + "2.000;;;;;;;;;;\r\n",
         .journal = {{1, "Sylvac duplex", "", 2.0, "2.000", ""}},
         .withTextSlots = {{1, L"2.000000"}},
         .withoutTextSlots = {{1, L"2.000000"}},
         .target = ""},
    };
}

// g_run is process-wide state, so the fixture resets it on both sides to keep one test's settings
// out of the next.
class RecordFormsTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetRunState(); }
    void TearDown() override { ResetRunState(); }
};

TEST_F(RecordFormsTest, RecordToCsvLineJournalRowAndWorkbookCells) {
    for (const FormsCase& c : FormsCases()) {
        SCOPED_TRACE(c.name);
        // Each slots lambda sets only what it changes. Resetting here is what makes every case
        // start from the same base, instead of from the previous case's slots.
        ResetRunState();
        g_run.ConfigDir = L"/cfg/";
        g_run.ExportPath = L"out/";
        g_run.XlsFileName = L"book.xlsx";
        g_run.ExportType = ExportKind::Workbook;
        g_run.StationName = L"bench-7";
        g_run.ConfigSet = 2;
        g_run.TextLast[kIdEntry] = L"P-100";
        g_run.DeviceCount = 1;
        c.slots();
        // Every form below is made from this one Record and not from g_run. A form that read g_run
        // directly would still pass a case only by chance.
        const Record record = CaptureRecord(g_run, Stamp(), kId);

        EXPECT_EQ(CsvLineOf(record), c.csv);

        const JournalRecord row = JournalRowOf(record);
        EXPECT_EQ(row.id, kId);
        EXPECT_EQ(row.station, "bench-7");
        EXPECT_EQ(row.configSet, 2);
        EXPECT_EQ(row.utc, "2026-12-09T07:05:03Z");
        EXPECT_EQ(row.localDate, "09.12.2026");
        EXPECT_EQ(row.localTime, "08:05:03");
        EXPECT_EQ(row.idText, "P-100");
        // This compares against g_run's current export type, which the "no export type" case has
        // changed to None.
        EXPECT_EQ(row.exportType, static_cast<int>(g_run.ExportType.load()));
        EXPECT_EQ(row.target, c.target);
        // written is expected to be true exactly when the target is empty. A record with a file to
        // write starts out unwritten.
        EXPECT_EQ(row.written, c.target.empty()) << "only a record without a file is done";
        std::vector<std::string> slots;
        for (const JournalSlot& s : row.slots) {
            slots.push_back(Describe(s.slot, s.typeName, s.title, s.value, s.text, s.status));
        }
        std::vector<std::string> expected;
        for (const JournalSlotCase& s : c.journal) {
            expected.push_back(Describe(s.slot, s.typeName, s.title, s.value, s.text, s.status));
        }
        EXPECT_EQ(slots, expected);

        EXPECT_EQ(WorkbookCells(record, true), c.withTextSlots);
        EXPECT_EQ(WorkbookCells(record, false), c.withoutTextSlots);

        // The payload is the record, and `--history` rebuilds the very line.
        Record decoded;
        // This checks two things. The payload must decode to the captured record, and
        // JournalCsvLine must rebuild the same CSV line from the row alone, with no run state.
        ASSERT_TRUE(DecodeRecord(row.payload, decoded)) << row.payload;
        EXPECT_EQ(decoded, record);
        EXPECT_EQ(JournalCsvLine(row), c.csv);
    }
}

// ---- the one-line encoding ---------------------------------------------------

// A record no run state could hold: every field set, texts with the
// encoding's own characters, doubles at the edges of what text gives back.
Record Awkward() {
    Record r;
    r.id = "id\twith\\tab";
    r.utc = -86401;
    r.localDate = L"";
    r.localTime = L"\\";
    r.station = L"Halle 3\n\u00d8\U0001F600";
    r.configSet = -7;
    r.idText = L"\\t is not a tab\t\\";
    r.exportType = static_cast<ExportKind>(9);  // a number only a hand-edited file holds
    r.target = L"/data/r\u00e9sultats\r\n.xlsx";
    // There are ten values, one per slot (the damaged-lines test counts 10 + 9 × 10 = 100 fields).
    // They include -0.0, denorm_min, max, -infinity and a NULL at slot 6, so every odd double must
    // come back through text.
    const std::optional<double> values[] = {0.1,
                                            -0.0,
                                            1e-300,
                                            std::numeric_limits<double>::denorm_min(),
                                            std::numeric_limits<double>::max(),
                                            -123.456789012345678,
                                            std::nullopt,
                                            1.0 / 3.0,
                                            -std::numeric_limits<double>::infinity(),
                                            0.0};
    for (std::size_t s = 0; s < r.slots.size(); ++s) {
        RecordSlot& slot = r.slots[s];
        // The kind cycles 0, 1, 2 and inUse alternates. The lower limit is set for s = 1, 4, 7
        // from values[9 - s], giving -infinity, -123.456… and 1e-300. The upper limit is set for s
        // = 1, 5, 9 from values[s], giving -0.0, -123.456… and 0.0.
        slot.kind = static_cast<SlotKind>(s % 3);
        slot.inUse = s % 2 == 0;
        slot.typeName = s == 4 ? "" : "type\t" + std::to_string(s);
        slot.title = L"T\\n" + std::to_wstring(s);
        slot.value = values[s];
        slot.field = s == 9 ? L"" : L"a;b\tc\n\\" + std::to_wstring(s);
        slot.status = s == 9 ? L"\\\\" : L"";
        if (s % 3 == 1) slot.lower = values[9 - s];
        if (s % 4 == 1) slot.upper = values[s];
    }
    return r;
}

// bit_cast gives the exact 64-bit pattern. A round trip that changed the sign of zero or the last
// bit of denorm_min passes == but fails here.
std::uint64_t Bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

// The table draws the line: a leading '=', '+', '@', tab or CR, or a lone '-', gets an apostrophe.
// A text that reads as a signed number, including a decimal comma or an exponent, is left alone.
TEST(CsvSafeText, FormulaLikeTextsGetAnApostrophe) {
    struct Case {
        const wchar_t* text;
        const wchar_t* written;
    };
    const Case cases[] = {
        {L"=1+1", L"'=1+1"},
        {L"+cmd|' /C calc'!A0", L"'+cmd|' /C calc'!A0"},
        {L"@SUM(A1:A9)", L"'@SUM(A1:A9)"},
        {L"\t=1", L"'\t=1"},
        {L"\r=1", L"'\r=1"},
        {L"-", L"'-"},
        {L"-12", L"-12"},
        {L"+1.5", L"+1.5"},
        {L"-0,25", L"-0,25"},
        {L"-1e3", L"-1e3"},
        {L"P-100", L"P-100"},
        {L"", L""},
        {L"=", L"'="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CsvSafeText(c.text), c.written) << platform::WideToUtf8(c.text);
    }
}

// Besides the exact decode, re-encoding the decoded record must give the same bytes. So the
// encoding is fully set by the record's content.
TEST(RecordEncoding, RoundTripIsExact) {
    const Record original = Awkward();
    const std::string line = EncodeRecord(original);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "one line";
    Record decoded;
    ASSERT_TRUE(DecodeRecord(line, decoded)) << line;
    EXPECT_EQ(decoded, original);
    // == takes -0.0 for 0.0: the sign must come back too.
    for (std::size_t s = 0; s < original.slots.size(); ++s) {
        ASSERT_EQ(decoded.slots[s].value.has_value(), original.slots[s].value.has_value()) << s;
        if (original.slots[s].value) {
            EXPECT_EQ(Bits(*decoded.slots[s].value), Bits(*original.slots[s].value)) << s;
        }
    }
    EXPECT_EQ(EncodeRecord(decoded), line);
}

// Splitting on raw tabs yields 100 fields, even though Awkward's texts hold tabs. That only works
// if the encoding escapes tabs inside fields. An empty line gives one empty field.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::string Join(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    return line;
}

// A line written before slots had limits (kept in the spool file of an older
// station) still reads, its slots without limits.
TEST(RecordEncoding, ALineWithoutLimitsStillReads) {
    const Record original = Awkward();
    const std::vector<std::string> fields = Split(EncodeRecord(original));
    // The older layout is rebuilt here. The mark becomes "r1", fields 1 to 9 are kept, and from
    // field 10 each slot keeps only the first seven of its nine fields. For example, fields 17 and
    // 18 (slot 0's limits) are dropped, and field 19 starts slot 1.
    std::vector<std::string> old = {"r1"};
    for (std::size_t i = 1; i < fields.size(); ++i) {
        if (i < 10 || (i - 10) % 9 < 7) old.push_back(fields[i]);
    }
    Record decoded;
    ASSERT_TRUE(DecodeRecord(Join(old), decoded));
    // The only expected loss is the limits. Every other field of the older line must decode
    // exactly.
    Record expected = original;
    for (RecordSlot& slot : expected.slots) {
        slot.lower.reset();
        slot.upper.reset();
    }
    EXPECT_EQ(decoded, expected);
}

TEST(RecordEncoding, DamagedLinesAreRefused) {
    const std::string line = EncodeRecord(Awkward());
    const std::vector<std::string> fields = Split(line);
    // Where the fields are: 0 the mark, 2 utc, then nine per slot from 10
    // (kind, in use, type, title, value, field, status, lower, upper).
    constexpr std::size_t kUtcField = 2;
    constexpr std::size_t kFirstKind = 10;
    constexpr std::size_t kFirstValue = 14;
    // Field 26 is slot 1's lower limit. Awkward set it to -infinity, so "low" replaces a real
    // value rather than an empty one.
    constexpr std::size_t kSecondLower = 10 + 9 + 7;
    ASSERT_EQ(fields.size(), 100u);
    const auto with = [&](std::size_t i, const std::string& text) {
        std::vector<std::string> f = fields;
        f.at(i) = text;
        return Join(f);
    };
    std::vector<std::string> fewer = fields;
    // Removing field 40 leaves 99 fields. Every other field still holds valid text, so only the
    // count can make this case fail.
    fewer.erase(fewer.begin() + 40);

    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"a field more", line + "\tx"},
        {"a field less", Join(fewer)},
        {"another mark", with(0, "r3")},
        {"the layout without limits under the mark with them", Join([&] {
             // These are the same fields the older-line test accepts under "r1", but here they sit
             // under the current mark. Refusing them shows the mark decides the layout.
             std::vector<std::string> f;
             for (std::size_t i = 0; i < fields.size(); ++i) {
                 if (i < kFirstKind || (i - kFirstKind) % 9 < 7) f.push_back(fields[i]);
             }
             return f;
         }())},
        {"limit not a number", with(kSecondLower, "low")},
        {"bad escape", with(5, "Halle\\x3")},
        {"escape cut at the end", line + "\\"},
        {"raw line break", with(5, "Halle\n3")},
        {"raw carriage return", with(5, "Halle\r3")},
        {"utc not a number", with(kUtcField, "12x")},
        {"unknown slot kind", with(kFirstKind, "3")},
        {"negative slot kind", with(kFirstKind, "-1")},
        {"value not a number", with(kFirstValue, "1.5.2")},
        {"value with a decimal comma", with(kFirstValue, "0,1")},
    };
    for (const auto& c : cases) {
        Record r;
        EXPECT_FALSE(DecodeRecord(c.text, r)) << c.name;
    }

    // A line cut anywhere before its last separator.
    const std::size_t lastSeparator = line.rfind('\t');
    // Every prefix is refused, from empty up to the one ending in the last tab, so no cut line
    // reads as a shorter record.
    for (std::size_t n = 0; n <= lastSeparator; ++n) {
        Record r;
        EXPECT_FALSE(DecodeRecord(line.substr(0, n), r)) << "cut after " << n << " bytes";
    }
}

}  // namespace
}  // namespace karvelo::exports
