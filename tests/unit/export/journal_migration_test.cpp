// A journal written by an older station is opened by this one: its records
// stay as they were, unjudged, and new records beside them carry their limits
// and verdict. Read-only, it is read as it is.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/journal.h"
#include "support/temp_dir.h"

namespace karvelo::exports {
namespace {

using karvelo::testing::TempDir;

// The two layouts journals have had before limits: the first one, and the one
// with the export file's columns.
const char* const kOldLayouts[] = {
    "CREATE TABLE records(id TEXT PRIMARY KEY, station TEXT, config_set INTEGER, utc TEXT,"
    " local_date TEXT, local_time TEXT, id_text TEXT, sent INTEGER DEFAULT 0);"
    "CREATE TABLE slots(record_id TEXT REFERENCES records(id), slot INTEGER, type_name TEXT,"
    " title TEXT, value REAL, text TEXT, status TEXT, PRIMARY KEY(record_id, slot));"
    "INSERT INTO records VALUES('old-1', 'bench-1', 1, '2026-12-01T08:00:00Z', '01.12.2026',"
    " '09:00:00', 'LOT-1', 1);"
    "INSERT INTO slots VALUES('old-1', 1, 'Sylvac', 'Height', 12.5, '12.500', '');",
    "CREATE TABLE records(id TEXT PRIMARY KEY, station TEXT, config_set INTEGER, utc TEXT,"
    " local_date TEXT, local_time TEXT, id_text TEXT, sent INTEGER DEFAULT 0,"
    " export_type INTEGER DEFAULT 0, target TEXT DEFAULT '', written INTEGER DEFAULT 1,"
    " payload TEXT);"
    "CREATE TABLE slots(record_id TEXT REFERENCES records(id), slot INTEGER, type_name TEXT,"
    " title TEXT, value REAL, text TEXT, status TEXT, PRIMARY KEY(record_id, slot));"
    "INSERT INTO records VALUES('old-1', 'bench-1', 1, '2026-12-01T08:00:00Z', '01.12.2026',"
    " '09:00:00', 'LOT-1', 1, 1, '/data/ro.csv', 1, 'r1');"
    "INSERT INTO slots VALUES('old-1', 1, 'Sylvac', 'Height', 12.5, '12.500', '');",
};

void MakeOldJournal(const std::string& path, const char* layout) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, layout, nullptr, nullptr, &error);
    const std::string why = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
}

JournalRecord Judged() {
    JournalRecord r;
    r.id = NewRecordId();
    r.station = "bench-1";
    r.utc = "2026-12-02T08:00:00Z";
    r.idText = "LOT-2";
    r.verdict = "NOK: 1";
    r.slots.push_back({1, "Sylvac", "Height", 13.0, "13.000", "", 12.0, 12.8, false});
    r.slots.push_back(
        {2, "Sylvac", "Width", 4.0, "4.000", "", std::nullopt, std::nullopt, std::nullopt});
    return r;
}

TEST(JournalMigration, OldRecordsStayAndNewOnesAreJudged) {
    for (const char* layout : kOldLayouts) {
        TempDir dir;
        const std::string path = dir.file("records.sqlite");
        MakeOldJournal(path, layout);
        const JournalRecord judged = Judged();
        std::string problem;
        {
            auto journal = RecordJournal::Open(path, RecordJournal::Access::Writer, problem);
            ASSERT_NE(journal, nullptr) << problem;
            ASSERT_TRUE(journal->Append(judged, problem)) << problem;
        }
        auto journal = RecordJournal::Open(path, RecordJournal::Access::Reader, problem);
        ASSERT_NE(journal, nullptr) << problem;
        std::vector<JournalRecord> all;
        ASSERT_TRUE(journal->Read({}, {}, all, problem)) << problem;
        ASSERT_EQ(all.size(), 2u);
        const JournalRecord& old = all[0];
        EXPECT_EQ(old.id, "old-1");
        EXPECT_EQ(old.idText, "LOT-1");
        EXPECT_EQ(old.verdict, "") << "a record from before verdicts has none";
        ASSERT_EQ(old.slots.size(), 1u);
        EXPECT_EQ(old.slots[0].value, 12.5);
        EXPECT_EQ(old.slots[0].lower, std::nullopt);
        EXPECT_EQ(old.slots[0].inTolerance, std::nullopt);

        const JournalRecord& now = all[1];
        EXPECT_EQ(now.verdict, "NOK: 1");
        ASSERT_EQ(now.slots.size(), 2u);
        EXPECT_EQ(now.slots[0].lower, 12.0);
        EXPECT_EQ(now.slots[0].upper, 12.8);
        EXPECT_EQ(now.slots[0].inTolerance, false);
        EXPECT_EQ(now.slots[1].lower, std::nullopt);
        EXPECT_EQ(now.slots[1].inTolerance, std::nullopt);
    }
}

// Reading (--history, --stats) never changes a journal, so an old one, or a
// copy handed to quality, is read as it is.
// Both layouts, the first one without the export file's columns too.
TEST(JournalMigration, AnOldJournalIsReadAsItIs) {
    for (const char* layout : kOldLayouts) {
        TempDir dir;
        const std::string path = dir.file("records.sqlite");
        MakeOldJournal(path, layout);
        std::string problem;
        auto journal = RecordJournal::Open(path, RecordJournal::Access::Reader, problem);
        ASSERT_NE(journal, nullptr) << problem;
        std::vector<JournalRecord> all;
        ASSERT_TRUE(journal->Read({}, {}, all, problem)) << problem;
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].idText, "LOT-1");
        ASSERT_EQ(all[0].slots.size(), 1u);
        EXPECT_EQ(all[0].slots[0].value, 12.5);
        EXPECT_EQ(all[0].verdict, "");
        std::vector<JournalRecord> latest;
        ASSERT_TRUE(journal->ReadLatest(5, latest, problem)) << problem;
        EXPECT_EQ(latest.size(), 1u);
        // Reading left the file as it was: still without the added columns.
        journal.reset();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_NE(sqlite3_prepare_v2(db, "SELECT verdict FROM records", -1, &st, nullptr),
                  SQLITE_OK);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}

}  // namespace
}  // namespace karvelo::exports
