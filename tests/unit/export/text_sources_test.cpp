/*
 * Tests for reading text from a semicolon-separated list file. SplitTextLine is checked on its own
 * first, using 1-based field numbers, a 255-character cut and the line end kept with the last
 * field. ReadIdText and ReadSlotText are then run against a real file in a temporary folder, with
 * a FakeWindow recording which fields are set and which problems are reported. The global g_run is
 * reset before each test, and the entries are pointed at the file through TextSource, TextPath and
 * TextFile. The tests then check TextLast, ValueReady, ValueError and TextSourceProblem.
 */
#include "export/text_sources.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>
#include <ostream>

#include <filesystem>
#include <optional>
#include <string>

#include "export/csv_export.h"
#include "export/record.h"
#include "export/text_source_file.h"
#include "state/control_ids.h"
#include "state/run_state.h"
#include "state/window_port.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace karvelo::exports {
namespace {

using karvelo::testing::FakeWindow;
using karvelo::testing::TempDir;

// Turns each char into one wide character with the same code, without decoding any multibyte text.
std::wstring W(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

struct SplitCase {
    const char* name;
    std::wstring line;
    // The field number is 1-based, so index 0 of the split result is never checked here.
    int field;
    std::wstring expected;
};

// Test listings name the case, not its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Field) {
    const SplitCase& c = GetParam();
    // The result needs an entry at every index used below, up to 10, even past the line's last
    // field: FifthIsEmpty reads index 5 of a four-field line.
    EXPECT_EQ(SplitTextLine(c.line)[static_cast<std::size_t>(c.field)], c.expected);
}

// For "4711;Lot 5;A-3;\n" the fields are 1 "4711", 2 "Lot 5", 3 "A-3", 4 the bare "\n" and 5
// empty. Without a trailing separator, the "\n" stays on field 3. CutAt255 keeps 255 of the 300
// x's, and the next case shows field 2 is still "y", so the cut does not shift the following
// field.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(
        SplitCase{"Second", L"4711;Lot 5;A-3;\n", 2, L"Lot 5"},
        SplitCase{"Third", L"4711;Lot 5;A-3;\n", 3, L"A-3"},
        SplitCase{"LineEndIsTheFourth", L"4711;Lot 5;A-3;\n", 4, L"\n"},
        SplitCase{"FifthIsEmpty", L"4711;Lot 5;A-3;\n", 5, L""},
        SplitCase{"LineEndStaysWithTheLast", L"4711;Lot 5;A-3\n", 3, L"A-3\n"},
        SplitCase{"NoLineEnd", L"4711;Lot 5", 2, L"Lot 5"},
        SplitCase{"EmptyBetweenSeparators", L"a;;c", 2, L""},
        SplitCase{"TenthEndsAtTheTenthSeparator", L"1;2;3;4;5;6;7;8;9;10;11;12", 10, L"10"},
        SplitCase{"CutAt255", std::wstring(300, L'x') + L";y", 1, std::wstring(255, L'x')},
        SplitCase{"NextFieldAfterALongOne", std::wstring(300, L'x') + L";y", 2, L"y"}),
    [](const auto& p) { return std::string(p.param.name); });

class TextSourceTest : public ::testing::Test {
  protected:
    // g_run is global, so each test starts from the reset state and not from what an earlier test
    // left behind.
    void SetUp() override { ResetRunState(); }

    // Entry e reads field n of the file "list.csv".
    void UseFile(int entry, int n) {
        g_run.TextSource[entry] = n;
        // The trailing slash makes TextPath plus TextFile the full path, which is the one
        // UnreadableTest expects in the problem text.
        g_run.TextPath[entry] = W(dir.path().string() + "/");
        g_run.TextFile[entry] = L"list.csv";
    }

    // The temporary folder that holds list.csv, removed with the fixture.
    TempDir dir;
    // Records the texts written to window fields and the list-file problems reported to the
    // window.
    FakeWindow window;
};

// What the ID reader makes of a list file's contents.
struct IdCase {
    const char* name;
    std::string file;  // the list file's bytes
    // The 1-based field number the ID entry reads.
    int source;
    std::wstring text;                  // TextLast[0] afterwards
    std::optional<std::wstring> field;  // the ID field afterwards; nullopt: not set
};

// Test listings name the case, not its bytes.
void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.name;
}

class IdFromFileTest : public TextSourceTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(IdFromFileTest, Reads) {
    const IdCase& c = GetParam();
    // The bytes are written unchanged, so CR, NUL and Latin-1 bytes reach the reader as given.
    dir.Write("list.csv", c.file);
    UseFile(kIdEntry, c.source);
    ReadIdText(window);
    EXPECT_EQ(g_run.TextLast[kIdEntry].str(), c.text);
    if (c.field) {
        EXPECT_EQ(window.texts[kIdField], *c.field);
    } else {
        // count is used because operator[] would insert an empty entry and hide whether the field
        // was written. The cases leave the field untouched whenever the text has at most one
        // character.
        EXPECT_EQ(window.texts.count(kIdField), 0u);
    }
    // A file that was read counts as ready and not as an error, even when it has fewer fields than
    // the source asks for.
    EXPECT_TRUE(g_run.ValueReady[kIdEntry]);
    EXPECT_FALSE(g_run.ValueError[kIdEntry]);
}

// The line's "\r\n" arrives as "\n", each Latin-1 byte becomes one wide character (0xfc becomes
// U+00FC), and reading stops at a NUL. For the long line, eight fields of 120 plus eight
// separators make 968 characters before the ninth field, and 1022 minus 968 leaves 54.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdFromFileTest,
    ::testing::Values(
        IdCase{"Second", "4711;Lot 5;A-3;\n", 2, L"Lot 5", L"Lot 5"},
        IdCase{"CrLfReadsAsLf", "4711;Lot 5;A-3\r\n", 3, L"A-3\n", L"A-3\n"},
        IdCase{"OnlyTheLineEndIsTakenNotShown", "4711;Lot 5;A-3;\r\n", 4, L"\n", std::nullopt},
        IdCase{"OneCharacterIsTakenNotShown", "7;Lot 5\n", 1, L"7", std::nullopt},
        IdCase{"FewerFieldsGiveEmpty", "4711;Lot 5;A-3;\n", 5, L"", std::nullopt},
        IdCase{"OnlyTheFirstLine", "first;x\nsecond;y\n", 1, L"first", L"first"},
        IdCase{"Latin1", "M\xfcller;x\n", 1, L"M\u00fcller", L"M\u00fcller"},
        IdCase{"EndsAtNul", std::string("ab\0cd;x\n", 8), 1, L"ab", L"ab"},
        // Nine fields of 120 characters: the line is read up to its 1022nd
        // character, which leaves 54 of the ninth.
        IdCase{"LineReadUpTo1022Characters",
               std::string(120, 'a') + ";" + std::string(120, 'b') + ";" + std::string(120, 'c') +
                   ";" + std::string(120, 'd') + ";" + std::string(120, 'e') + ";" +
                   std::string(120, 'f') + ";" + std::string(120, 'g') + ";" +
                   std::string(120, 'h') + ";" + std::string(120, 'i') + ";\n",
               9, std::wstring(54, L'i'), std::wstring(54, L'i')}),
    [](const auto& p) { return std::string(p.param.name); });

// A file that gives no line changes nothing: not the text, its field, the
// flags or the ID file name.
struct UnreadableCase {
    const char* name;
    // Puts the folder into the state under test before any reading.
    void (*prepare)(const TempDir& dir);
    // Compared within the problem text, so it must match the reader's wording exactly.
    const wchar_t* why;  // the reason the station gives
};

// Test listings name the case, not its bytes.
void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableTest : public TextSourceTest,
                       public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableTest, IdAndSlotStayAsTheyWere) {
    GetParam().prepare(dir);
    // An ID export type would refresh the file name field on a good read, so "old.csv" surviving
    // shows that nothing was refreshed.
    g_run.ExportType = ExportKind::IdCsvSingle;
    // Old values are seeded so the checks below can tell "unchanged" apart from "cleared".
    window.texts[kIdField] = L"old id";
    window.texts[kFileNameField] = L"old.csv";
    g_run.TextLast[kIdEntry] = L"old id";
    g_run.TextLast[2] = L"old text";
    // The ID entry and slot 2 both read field 1 of the same missing or unusable file.
    UseFile(kIdEntry, 1);
    UseFile(2, 1);

    ReadIdText(window);
    // ReadSlotText reports the failed read through its false result.
    EXPECT_FALSE(ReadSlotText(2, window));

    EXPECT_EQ(g_run.TextLast[kIdEntry].str(), L"old id");
    EXPECT_EQ(window.texts[kIdField], L"old id");
    EXPECT_EQ(window.texts[kFileNameField], L"old.csv");
    // A failed read clears readiness even though the old text stays.
    EXPECT_FALSE(g_run.ValueReady[kIdEntry]);
    EXPECT_EQ(g_run.TextLast[2].str(), L"old text");
    EXPECT_FALSE(g_run.ValueReady[2]);

    // Which file and why, for the window and for every record.
    const std::wstring problem =
        L"the list file " + W(dir.file("list.csv")) + L" cannot be read (" + GetParam().why + L")";
    EXPECT_EQ(g_run.TextSourceProblem[kIdEntry].str(), problem);
    EXPECT_EQ(g_run.TextSourceProblem[2].str(), problem);
    using Told = std::pair<int, std::wstring>;
    // Each entry reports its own problem to the window, in call order: the ID entry first, then
    // slot 2.
    EXPECT_EQ(window.textSourceProblems, (std::vector<Told>{{kIdEntry, problem}, {2, problem}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableTest,
    ::testing::Values(
        UnreadableCase{"Missing", [](const TempDir&) {}, L"No such file or directory"},
        UnreadableCase{"Empty", [](const TempDir& d) { d.Write("list.csv", ""); }, L"it is empty"},
        UnreadableCase{
            "Folder",
            [](const TempDir& d) { std::filesystem::create_directory(d.path() / "list.csv"); },
            L"a folder, not a file"}),
    [](const auto& p) { return std::string(p.param.name); });

// The window hears when a list file stops and starts being readable, not at
// every reading; an ID typed in again has no list file to fail.
TEST_F(TextSourceTest, TheWindowIsToldWhenAListFileFailsAndWhenItReadsAgain) {
    // No list.csv has been written yet, so this first read fails.
    UseFile(kIdEntry, 1);
    ReadIdText(window);
    ReadIdText(window);
    // Two failing reads in a row give only one report.
    ASSERT_EQ(window.textSourceProblems.size(), 1u);
    EXPECT_NE(window.textSourceProblems[0].second, L"");

    dir.Write("list.csv", "ORD-778;\n");
    ReadIdText(window);
    ReadIdText(window);
    ASSERT_EQ(window.textSourceProblems.size(), 2u);
    // An empty problem text tells the window that the file reads again.
    EXPECT_EQ(window.textSourceProblems[1], (std::pair<int, std::wstring>{kIdEntry, L""}));
    EXPECT_EQ(g_run.TextLast[kIdEntry].str(), L"ORD-778");

    std::filesystem::remove(dir.path() / "list.csv");
    ReadIdText(window);
    // Source 0 takes the ID from the window's field instead of a file, as the keyboard test shows.
    g_run.TextSource[kIdEntry] = 0;
    ReadIdText(window);
    // Reports three and four are the renewed failure and then the clearing that comes with leaving
    // the file.
    ASSERT_EQ(window.textSourceProblems.size(), 4u);
    EXPECT_EQ(window.textSourceProblems[3].second, L"");
    EXPECT_EQ(g_run.TextSourceProblem[kIdEntry].str(), L"");
}

TEST_F(TextSourceTest, FileLockedByItsWriterIsStillRead) {
    dir.Write("list.csv", "4711;Lot 5;\n");
    const int writer = ::open(dir.file("list.csv").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // flock locks are advisory, so the reader must neither wait for nor take a conflicting lock. A
    // blocking shared lock would hang here.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    UseFile(kIdEntry, 2);
    ReadIdText(window);
    ::close(writer);
    EXPECT_EQ(g_run.TextLast[kIdEntry].str(), L"Lot 5");
}

TEST_F(TextSourceTest, KeyboardTakesTheIdFieldAndRefreshesTheFileName) {
    g_run.TextSource[kIdEntry] = 0;
    g_run.ExportType = ExportKind::IdCsvMulti;
    // The field holds 7 plus 300, that is 307 characters.
    window.texts[kIdField] = L"AB 12/3" + std::wstring(300, L'x');
    ReadIdText(window);
    EXPECT_EQ(g_run.TextLast[kIdEntry].str(),
              (L"AB 12/3" + std::wstring(300, L'x')).substr(0, 254));
    EXPECT_EQ(window.texts[kFileNameField], IdFileName(window.texts[kIdField]));
    // The space and the slash of "AB 12/3" become underscores in the file name.
    EXPECT_EQ(window.texts[kFileNameField].substr(0, 8), L"AB_12_3x");
    EXPECT_TRUE(g_run.ValueReady[kIdEntry]);
}

// An ID from a list file that holds a NUL is the text before it, and the file
// the window names is the one the record goes to.
TEST_F(TextSourceTest, IdBeforeANulNamesTheFileTheRecordGoesTo) {
    g_run.ExportType = ExportKind::IdCsvMulti;
    g_run.ExportPath = W(dir.path().string() + "/");
    window.texts[kIdField] = L"";
    // The explicit length of 8 makes the written bytes include the NUL and what follows it.
    dir.Write("list.csv", std::string("A\0B-7;x\n", 8));
    UseFile(kIdEntry, 1);
    ReadIdText(window);
    EXPECT_EQ(g_run.TextLast[kIdEntry].str(), L"A");
    EXPECT_EQ(window.texts[kFileNameField], L"A.csv");
    // The record's target is built from ExportPath and the same ID, so the window names the file
    // the record is written to.
    EXPECT_EQ(RecordTargetPath(g_run, g_run.ExportType, g_run.TextLast[kIdEntry].str()),
              W(dir.path().string() + "/A.csv"));
}

TEST_F(TextSourceTest, FileNameFieldFollowsOnlyForIdExportTypes) {
    // CsvMulti is not an ID export type, so the file name field is never written.
    g_run.ExportType = ExportKind::CsvMulti;
    window.texts[kIdField] = L"P-17";
    ReadIdText(window);
    EXPECT_EQ(window.texts.count(kFileNameField), 0u);
}

TEST_F(TextSourceTest, IdSourceAboveNineGivesAnEmptyText) {
    // The file does have a tenth field, yet the ID entry still yields empty text; slots read field
    // 10, as the slot cases show.
    dir.Write("list.csv", "1;2;3;4;5;6;7;8;9;10;\n");
    UseFile(kIdEntry, 10);
    // Seeded so the test shows that the empty result overwrites the old text.
    g_run.TextLast[kIdEntry] = L"old";
    ReadIdText(window);
    EXPECT_EQ(g_run.TextLast[kIdEntry].str(), L"");
    EXPECT_TRUE(g_run.ValueReady[kIdEntry]);
}

struct SlotCase {
    const char* name;
    int source;
    std::wstring text;                  // TextLast[3] afterwards
    std::optional<std::wstring> field;  // slot 3's text field afterwards
};

// Test listings name the case, not its bytes.
void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << c.name;
}

class SlotTextTest : public TextSourceTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotTextTest, Reads) {
    const SlotCase& c = GetParam();
    // A line of eleven fields, so sources 10 and 11 are both present in the file.
    dir.Write("list.csv", "1;22;3;4;5;6;7;8;9;tenth;eleventh\n");
    UseFile(3, c.source);
    g_run.TextLast[3] = L"old";
    // A file that gives a line makes ReadSlotText return true, even for a source it does not take.
    EXPECT_TRUE(ReadSlotText(3, window));
    EXPECT_EQ(g_run.TextLast[3].str(), c.text);
    // Slot 3's text field sits two after kSlotTextFirst.
    const int fieldId = kSlotTextFirst + 2;
    if (c.field) {
        EXPECT_EQ(window.texts[fieldId], *c.field);
    } else {
        EXPECT_EQ(window.texts.count(fieldId), 0u);
    }
    EXPECT_TRUE(g_run.ValueReady[3]);
    EXPECT_FALSE(g_run.ValueError[3]);
}

// Source 11 leaves "old" in place and sets no field, yet the slot is still ready. A one-character
// text is kept but not shown.
INSTANTIATE_TEST_SUITE_P(Cases, SlotTextTest,
                         ::testing::Values(SlotCase{"Second", 2, L"22", L"22"},
                                           SlotCase{"OneCharacterNotShown", 1, L"1", std::nullopt},
                                           SlotCase{"TenthOnlyForSlots", 10, L"tenth", L"tenth"},
                                           SlotCase{"SourceBeyondTenLeavesTheText", 11, L"old",
                                                    std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace karvelo::exports
