// The journal's storage on its own: records survive closing, read back in
// the order they were taken, chosen by their UTC date.

#include "export/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "export/record.h"
#include "export/record_journal.h"
#include "support/temp_dir.h"

namespace karvelo::exports {
namespace {

using karvelo::testing::TempDir;

JournalRecord RecordAt(const std::string& utc, const std::string& idText) {
    JournalRecord r;
    r.id = NewRecordId();
    r.station = "bench-1";
    r.configSet = 3;
    r.utc = utc;
    r.localDate = "09.12.2026";
    r.localTime = "08:05:03";
    r.idText = idText;
    r.slots.push_back({1, "Sylvac", "Bohrung \xc3\x98 5", 1.25, "1.250", ""});
    r.slots.push_back({3, "Sylvac", "", std::nullopt, "", "unavailable"});
    return r;
}

struct RangeCase {
    const char* from;
    const char* to;
    const char* ids;  // the ID texts read, in order
};

const RangeCase kRanges[] = {
    {"", "", "a b c d e"},
    {"2026-12-09", "", "b c d"},
    {"2026-12-09", "2026-12-09", "b c"},
    {"", "2026-12-08", "a e"},
    {"2026-12-10", "2026-12-10", "d"},
    {"2027-01-01", "", ""},
    {"2026-12-01", "2026-12-07", ""},
};

TEST(RecordJournal, ReopenedJournalKeepsItsRowsAndReadsByUtcDate) {
    TempDir dir;
    const std::string path = dir.file("records.sqlite");
    std::vector<JournalRecord> written = {
        RecordAt("2026-12-08T23:59:59Z", "a"), RecordAt("2026-12-09T00:00:00Z", "b"),
        // Taken later on the same day, but journaled earlier: the order is the journal's.
        RecordAt("2026-12-09T10:00:00Z", "c"), RecordAt("2026-12-10T00:00:01Z", "d"),
        // The clock set back a day: the record still belongs to its own date.
        RecordAt("2026-12-08T12:00:00Z", "e")};
    {
        std::string problem;
        auto journal = RecordJournal::Open(path, false, problem);
        ASSERT_NE(journal, nullptr) << problem;
        for (const JournalRecord& r : written) ASSERT_TRUE(journal->Append(r, problem)) << problem;
        // The same id again (a kept record committed a second time after a
        // commit whose end was never seen) keeps the first and adds nothing.
        JournalRecord twin = RecordAt("2026-12-11T00:00:00Z", "twin");
        twin.id = written[0].id;
        EXPECT_TRUE(journal->Append(twin, problem)) << problem;
    }
    std::string problem;
    auto journal = RecordJournal::Open(path, true, problem);
    ASSERT_NE(journal, nullptr) << problem;
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(std::string(c.from) + ".." + c.to);
        std::vector<JournalRecord> read;
        ASSERT_TRUE(journal->Read(c.from, c.to, read, problem)) << problem;
        std::string ids;
        for (const JournalRecord& r : read) ids += (ids.empty() ? "" : " ") + r.idText;
        EXPECT_EQ(ids, c.ids);
    }
    std::vector<JournalRecord> all;
    ASSERT_TRUE(journal->Read({}, {}, all, problem));
    ASSERT_EQ(all.size(), written.size());
    const JournalRecord& r = all[0];
    EXPECT_EQ(r.id, written[0].id);
    EXPECT_EQ(r.idText, "a");
    EXPECT_EQ(r.station, "bench-1");
    EXPECT_EQ(r.configSet, 3);
    EXPECT_EQ(r.localDate, "09.12.2026");
    EXPECT_EQ(r.localTime, "08:05:03");
    ASSERT_EQ(r.slots.size(), 2u);
    EXPECT_EQ(r.slots[0].title, "Bohrung \xc3\x98 5");
    EXPECT_EQ(r.slots[0].value, 1.25);
    EXPECT_EQ(r.slots[1].slot, 3);
    EXPECT_EQ(r.slots[1].value, std::nullopt);
    EXPECT_EQ(r.slots[1].status, "unavailable");
}

// A journal from before the index of dates keeps its records and gets the
// index when the station opens it.
TEST(RecordJournal, AJournalWithoutTheDateIndexGetsItWhenOpened) {
    TempDir dir;
    const std::string path = dir.file("records.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE records(id TEXT PRIMARY KEY, station TEXT,"
                           " config_set INTEGER, utc TEXT, local_date TEXT, local_time TEXT,"
                           " id_text TEXT, sent INTEGER DEFAULT 0);"
                           "CREATE TABLE slots(record_id TEXT REFERENCES records(id), slot"
                           " INTEGER, type_name TEXT, title TEXT, value REAL, text TEXT,"
                           " status TEXT, PRIMARY KEY(record_id, slot));"
                           "INSERT INTO records VALUES('old-1', 'bench-1', 1,"
                           " '2026-03-02T10:00:00Z', '02.03.2026', '11:00:00', 'P-1', 1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::string problem;
    ASSERT_NE(RecordJournal::Open(path, false, problem), nullptr) << problem;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT count(*) FROM sqlite_master WHERE type = 'index'"
                                 " AND tbl_name = 'records' AND sql LIKE '%(utc)%'",
                                 -1, &query, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(query, 0), 1);
    sqlite3_finalize(query);
    sqlite3_close(db);
    auto reader = RecordJournal::Open(path, true, problem);
    ASSERT_NE(reader, nullptr) << problem;
    std::vector<JournalRecord> read;
    ASSERT_TRUE(reader->Read("2026-03-02", "2026-03-02", read, problem)) << problem;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].idText, "P-1");
}

// The lines read back one at a time are those of the records read whole:
// from the payload where it decodes, else from the slots (journals from
// before the payload, a damaged one).
TEST(RecordJournal, LinesReadOneAtATimeAreThoseOfTheWholeRecords) {
    TempDir dir;
    const std::string path = dir.file("records.sqlite");
    std::string problem;
    auto journal = RecordJournal::Open(path, false, problem);
    ASSERT_NE(journal, nullptr) << problem;
    Record taken;
    taken.utc = 1796371503;  // 2026-12-04
    taken.localDate = L"04.12.2026";
    taken.localTime = L"09:05:03";
    taken.idText = L"=P-1";
    taken.slots[0].kind = SlotKind::Instrument;
    taken.slots[0].inUse = true;
    taken.slots[0].value = 1.25;
    taken.slots[0].field = L"1.250";
    taken.slots[3].kind = SlotKind::Text;
    taken.slots[3].inUse = true;
    taken.slots[3].field = L"lot 4";
    for (const char* payload : {"whole", "", "not a record"}) {
        taken.id = NewRecordId();
        JournalRecord row = JournalRowOf(taken);
        if (std::string(payload) != "whole") row.payload = payload;
        ASSERT_TRUE(journal->Append(row, problem)) << problem;
    }
    std::vector<JournalRecord> whole;
    ASSERT_TRUE(journal->Read("", "", whole, problem)) << problem;
    ASSERT_EQ(whole.size(), 3u);
    std::vector<std::string> lines;
    ASSERT_TRUE(ForEachJournalCsvLine(
        *journal, "2026-12-04", "2026-12-04",
        [&](const std::string& line) {
            lines.push_back(line);
            return true;
        },
        problem))
        << problem;
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i], JournalCsvLine(whole[i]));
        EXPECT_EQ(lines[i], "'=P-1;04.12.2026;09:05:03;1.250;;;lot 4;;;;;;;\r\n");
    }
    // Stopping early reads no further.
    int seen = 0;
    ASSERT_TRUE(ForEachJournalCsvLine(
        *journal, "", "", [&](const std::string&) { return ++seen < 2; }, problem));
    EXPECT_EQ(seen, 2);
}

TEST(RecordJournal, ReadingNeverCreatesAJournal) {
    TempDir dir;
    std::string problem;
    EXPECT_EQ(RecordJournal::Open(dir.file("records.sqlite"), true, problem), nullptr);
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("records.sqlite")));
}

// Version 7: the first 48 bits are the Unix milliseconds, so ids taken later
// sort later and the journal's key index grows at its end.
TEST(RecordJournal, RecordIdsAreTimeOrderedVersion7Uuids) {
    const auto ms = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    std::set<std::string> ids;
    std::string previous;
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t before = ms();
        const std::string id = NewRecordId();
        const std::uint64_t after = ms();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '7');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        const std::uint64_t stamp = std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        EXPECT_GE(id.substr(0, 13), previous.substr(0, std::min<std::size_t>(13, previous.size())));
        previous = id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

// The count kept between the forwarder's passes reads only what was journaled
// since; records deleted under it (retention) make it count afresh, even when
// new records have taken their rowids again.
TEST(RecordJournal, AKeptUnsentCountFollowsNewRecordsAndSurvivesDeletions) {
    TempDir dir;
    std::string problem;
    auto journal = RecordJournal::Open(dir.file("records.sqlite"), false, problem);
    ASSERT_NE(journal, nullptr) << problem;
    const auto append = [&](int count) {
        std::vector<JournalRecord> records;
        for (int i = 0; i < count; ++i) {
            records.push_back(RecordAt("2026-12-09T00:00:00Z", "r" + std::to_string(i)));
            EXPECT_TRUE(journal->Append(records.back(), problem)) << problem;
        }
        return records;
    };
    UnsentTally tally;
    ASSERT_TRUE(journal->CountUnsent(tally, problem)) << problem;
    EXPECT_EQ(tally.count, 0);
    std::vector<JournalRecord> first = append(5);
    ASSERT_TRUE(journal->CountUnsent(tally, problem)) << problem;
    EXPECT_EQ(tally.count, 5);
    const std::vector<JournalRecord> more = append(3);
    first.insert(first.end(), more.begin(), more.end());
    ASSERT_TRUE(journal->CountUnsent(tally, problem)) << problem;
    EXPECT_EQ(tally.count, 8);

    ASSERT_TRUE(journal->MarkSent(first, problem)) << problem;
    tally = {};
    ASSERT_TRUE(journal->CountUnsent(tally, problem)) << problem;
    EXPECT_EQ(tally.count, 0);
    int deleted = 0;
    ASSERT_TRUE(journal->DeleteDone("9999", true, 100, deleted, problem)) << problem;
    ASSERT_EQ(deleted, 8);
    // Rowids 1 to 10 again: the anchor's rowid is there, but another record.
    append(10);
    ASSERT_TRUE(journal->CountUnsent(tally, problem)) << problem;
    EXPECT_EQ(tally.count, 10);
    long long all = -1;
    ASSERT_TRUE(journal->CountUnsent(all, problem)) << problem;
    EXPECT_EQ(all, 10);
}

TEST(RecordJournal, UtcTextIsIso8601) {
    EXPECT_EQ(UtcText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(UtcText(1796371503), "2026-12-04T08:05:03Z");
}

}  // namespace
}  // namespace karvelo::exports
