#include "export/journal.h"

#include <sqlite3.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace karvelo::exports {
namespace {

constexpr const char* kMarkWritten = "UPDATE records SET written = 1 WHERE id = ?1";

// A busy journal (a reader holding it, say `--history`) is waited for this
// long at most: measuring must not stall behind it.
constexpr int kBusyTimeoutMs = 200;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS records("
    " id TEXT PRIMARY KEY, station TEXT, config_set INTEGER, utc TEXT,"
    " local_date TEXT, local_time TEXT, id_text TEXT, sent INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS slots("
    " record_id TEXT REFERENCES records(id), slot INTEGER, type_name TEXT,"
    " title TEXT, value REAL, text TEXT, status TEXT,"
    " PRIMARY KEY(record_id, slot));"
    // Finds what the forwarder has still to send without reading the whole journal.
    "CREATE INDEX IF NOT EXISTS records_unsent ON records(sent) WHERE sent = 0;"
    // Finds a range of days without reading the whole journal; journals made
    // before it get it the first time the station opens them.
    "CREATE INDEX IF NOT EXISTS records_utc ON records(utc);";

// Columns added since the first journals; a journal made without them gets
// them when it is opened, its records kept as they are.
struct AddedColumn {
    const char* table;
    const char* name;
    const char* sql;
    // What a reader takes for it in a journal read as it is, without it.
    const char* absent;
};
constexpr AddedColumn kAddedColumns[] = {
    // The export file's columns.
    {"records", "export_type", "ALTER TABLE records ADD COLUMN export_type INTEGER DEFAULT 0", "0"},
    {"records", "target", "ALTER TABLE records ADD COLUMN target TEXT DEFAULT ''", "''"},
    // Records from before the column were exported the old way: done.
    {"records", "written", "ALTER TABLE records ADD COLUMN written INTEGER DEFAULT 1", "1"},
    {"records", "payload", "ALTER TABLE records ADD COLUMN payload TEXT", "NULL"},
    // Tolerance and verdict: NULL for records from before them (not judged).
    {"records", "verdict", "ALTER TABLE records ADD COLUMN verdict TEXT", "NULL"},
    {"slots", "lower", "ALTER TABLE slots ADD COLUMN lower REAL", "NULL"},
    {"slots", "upper", "ALTER TABLE slots ADD COLUMN upper REAL", "NULL"},
    {"slots", "in_tolerance", "ALTER TABLE slots ADD COLUMN in_tolerance INTEGER", "NULL"},
};
constexpr const char* kUnwrittenIndex =
    "CREATE INDEX IF NOT EXISTS records_unwritten ON records(written) WHERE written = 0";

constexpr const char* kHeadColumns[] = {
    "id",          "station", "config_set", "utc",     "local_date", "local_time", "id_text",
    "export_type", "target",  "written",    "payload", "verdict",    "rowid"};
constexpr const char* kSlotColumns[] = {"slot",   "type_name", "title", "value",       "text",
                                        "status", "lower",     "upper", "in_tolerance"};

// The columns to select from `table`, comma-separated: in a journal read as
// it is, an added column it was made without reads as its value for the
// records from before it.
template <std::size_t N>
std::string SelectList(const char* table, const char* const (&names)[N],
                       const std::vector<std::string>* have) {
    std::string list;
    for (const char* name : names) {
        if (!list.empty()) list += ", ";
        const char* chosen = name;
        if (have != nullptr && std::find(have->begin(), have->end(), name) == have->end()) {
            for (const AddedColumn& c : kAddedColumns) {
                if (std::string_view(c.table) == table && std::string_view(c.name) == name) {
                    chosen = c.absent;
                }
            }
        }
        list += chosen;
    }
    return list;
}

std::string SlotQuery(const std::vector<std::string>* have) {
    return "SELECT " + SelectList("slots", kSlotColumns, have) +
           " FROM slots WHERE record_id = ?1 ORDER BY slot";
}

std::string Message(sqlite3* db) {
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

bool Exec(sqlite3* db, const char* sql, std::string& problem) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    problem = Message(db);
    return false;
}

bool RandomBytes(std::uint8_t* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(data + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// A prepared statement, finalized with its scope.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    void Text(int index, std::string_view text) {
        // An empty view may have no data at all, which SQLite would take for NULL.
        sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(),
                          static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // NULL for an empty text.
    void OptionalText(int index, std::string_view text) {
        if (text.empty()) {
            sqlite3_bind_null(stmt_, index);
        } else {
            Text(index, text);
        }
    }
    void Int(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
    void Int64(int index, long long value) { sqlite3_bind_int64(stmt_, index, value); }
    void Real(int index, const std::optional<double>& value) {
        if (value) {
            sqlite3_bind_double(stmt_, index, *value);
        } else {
            sqlite3_bind_null(stmt_, index);
        }
    }
    // Runs a statement that returns no rows, ready to run again.
    bool Run() {
        const int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        return rc == SQLITE_DONE;
    }
    std::string Column(int index) const {
        const unsigned char* text = sqlite3_column_text(stmt_, index);
        return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::string NewRecordId() {
    std::array<std::uint8_t, 16> b{};
    if (!RandomBytes(b.data(), b.size())) {
        // Without the kernel's source the id still has to be unique enough:
        // clock and address bits, never a fixed value.
        const auto t =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto a = reinterpret_cast<std::uintptr_t>(&b);
        for (std::size_t i = 0; i < 8; ++i) {
            b[i] = static_cast<std::uint8_t>(t >> (8 * i));
            b[i + 8] = static_cast<std::uint8_t>(a >> (8 * i));
        }
    }
    const auto ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    for (std::size_t i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x70);  // version 7
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 9562 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        id.push_back(kHex[b[i] >> 4]);
        id.push_back(kHex[b[i] & 0x0F]);
    }
    return id;
}

std::string UtcText(std::time_t when) {
    std::tm t{};
    if (::gmtime_r(&when, &t) == nullptr) return {};
    std::string text;
    const auto digits = [&text](int value, int width) {
        std::string part;
        for (int i = 0; i < width; ++i, value /= 10)
            part.insert(part.begin(), char('0' + value % 10));
        text += part;
    };
    digits(t.tm_year + 1900, 4);
    text += '-';
    digits(t.tm_mon + 1, 2);
    text += '-';
    digits(t.tm_mday, 2);
    text += 'T';
    digits(t.tm_hour, 2);
    text += ':';
    digits(t.tm_min, 2);
    text += ':';
    digits(t.tm_sec, 2);
    text += 'Z';
    return text;
}

bool IsCorruptionCode(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

namespace {

// The names of a table's columns.
bool ColumnsOf(sqlite3* db, const std::string& table, std::vector<std::string>& have,
               std::string& problem) {
    Statement info(db, ("PRAGMA table_info(" + table + ")").c_str());
    if (!info.ok()) {
        problem = Message(db);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) have.push_back(info.Column(1));
    if (rc != SQLITE_DONE) {
        problem = Message(db);
        return false;
    }
    return true;
}

// Gives journals made before the added columns those columns.
bool AddMissingColumns(sqlite3* db, std::string& problem) {
    std::vector<std::string> records;
    std::vector<std::string> slots;
    if (!ColumnsOf(db, "records", records, problem) || !ColumnsOf(db, "slots", slots, problem)) {
        return false;
    }
    for (const AddedColumn& column : kAddedColumns) {
        const auto& have = std::string_view(column.table) == "records" ? records : slots;
        if (std::find(have.begin(), have.end(), column.name) != have.end()) continue;
        if (!Exec(db, column.sql, problem)) return false;
    }
    return Exec(db, kUnwrittenIndex, problem);
}

}  // namespace

std::unique_ptr<RecordJournal> RecordJournal::Open(const std::string& path, Access access,
                                                   std::string& problem, bool* corrupt) {
    if (corrupt != nullptr) *corrupt = false;
    const bool reader = access == Access::Reader;
    sqlite3* db = nullptr;
    // A reader opens the journal for writing too where it may, without
    // creating it: the write-ahead log a killed station left behind is only
    // recovered by a connection that can write.
    const int flags = SQLITE_OPEN_READWRITE | (reader ? 0 : SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK && reader) {
        sqlite3_close(db);
        db = nullptr;
        rc =
            sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    const auto failed = [&]() -> std::unique_ptr<RecordJournal> {
        problem = Message(db);
        if (corrupt != nullptr && db != nullptr) {
            *corrupt = IsCorruptionCode(sqlite3_extended_errcode(db));
        }
        return nullptr;
    };
    if (rc != SQLITE_OK) {
        auto none = failed();
        sqlite3_close(db);
        return none;
    }
    std::unique_ptr<RecordJournal> journal(new RecordJournal(db));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (access != Access::Writer) {
        // Closing the last connection would checkpoint the write-ahead log
        // and delete it. Another connection may only take itself for the
        // last one (its locks were lost), and the station would go on
        // writing into a log nobody reads: only the writer ever does this.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    if (reader) {
        // Reading back goes through the journal once, in order: a small page
        // cache does as well as a large one and keeps the memory down.
        sqlite3_exec(db, "PRAGMA cache_size=-256", nullptr, nullptr, nullptr);
        // A file that is not a journal is told now, not at the first query;
        // without reading the records, which may be millions.
        if (!Exec(db, "SELECT 1 FROM records LIMIT 1", problem)) return failed();
        // A journal from before the verdict is read as it is, its records unjudged.
        std::vector<std::string> records;
        std::vector<std::string> slots;
        if (!ColumnsOf(db, "records", records, problem) ||
            !ColumnsOf(db, "slots", slots, problem)) {
            return failed();
        }
        journal->headColumns_ = SelectList("records", kHeadColumns, &records);
        journal->slotQuery_ = SlotQuery(&slots);
        return journal;
    }
    // WAL with a full sync: a committed record is on the disk before Append
    // returns, so a power cut right after it cannot take it away.
    if (!Exec(db, "PRAGMA journal_mode=WAL", problem) ||
        !Exec(db, "PRAGMA synchronous=FULL", problem) || !Exec(db, kSchema, problem) ||
        !AddMissingColumns(db, problem)) {
        return failed();
    }
    return journal;
}

RecordJournal::RecordJournal(sqlite3* db)
    : db_(db),
      headColumns_(SelectList("records", kHeadColumns, nullptr)),
      slotQuery_(SlotQuery(nullptr)) {}

const char* RecordJournal::HeadColumns() const {
    return headColumns_.c_str();
}

bool RecordJournal::LastFailureCorrupt() const {
    return IsCorruptionCode(lastCode_);
}

RecordJournal::~RecordJournal() {
    // A statement left unfinalized would keep the connection open.
    insertHead_.reset();
    insertSlot_.reset();
    prepared_.clear();
    sqlite3_close(db_);
}

Statement* RecordJournal::Prepared(const char* sql, std::string& problem) {
    auto it = prepared_.find(std::string_view(sql));
    if (it == prepared_.end()) {
        auto statement = std::make_unique<Statement>(db_, sql);
        if (!statement->ok()) {
            problem = Message(db_);
            return nullptr;
        }
        it = prepared_.emplace(sql, std::move(statement)).first;
    }
    return it->second.get();
}

bool RecordJournal::RunPrepared(const char* sql, std::string& problem) {
    Statement* statement = Prepared(sql, problem);
    if (statement == nullptr) return false;
    if (statement->Run()) return true;
    problem = Message(db_);
    return false;
}

bool RecordJournal::AppendOne(const JournalRecord& record) {
    if (insertHead_ == nullptr) {
        insertHead_ =
            std::make_unique<Statement>(db_,
                                        "INSERT OR IGNORE INTO records(id, station, config_set, "
                                        "utc, local_date, local_time, id_text,"
                                        " export_type, target, written, payload, verdict)"
                                        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
                                        " ?12)");
        insertSlot_ = std::make_unique<Statement>(
            db_,
            "INSERT OR IGNORE INTO slots(record_id, slot, type_name, title, value, text,"
            " status, lower, upper, in_tolerance)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    }
    Statement& head = *insertHead_;
    Statement& slot = *insertSlot_;
    if (!head.ok() || !slot.ok()) {
        insertHead_.reset();
        insertSlot_.reset();
        return false;
    }
    head.Text(1, record.id);
    head.Text(2, record.station);
    head.Int(3, record.configSet);
    head.Text(4, record.utc);
    head.Text(5, record.localDate);
    head.Text(6, record.localTime);
    head.Text(7, record.idText);
    head.Int(8, record.exportType);
    head.Text(9, record.target);
    head.Int(10, record.written ? 1 : 0);
    head.Text(11, record.payload);
    head.OptionalText(12, record.verdict);
    if (!head.Run()) return false;
    for (const JournalSlot& s : record.slots) {
        slot.Text(1, record.id);
        slot.Int(2, s.slot);
        slot.Text(3, s.typeName);
        slot.Text(4, s.title);
        slot.Real(5, s.value);
        slot.Text(6, s.text);
        slot.Text(7, s.status);
        slot.Real(8, s.lower);
        slot.Real(9, s.upper);
        if (s.inTolerance) {
            slot.Int(10, *s.inTolerance ? 1 : 0);
        } else {
            sqlite3_bind_null(slot.get(), 10);
        }
        if (!slot.Run()) return false;
    }
    return true;
}

bool RecordJournal::Append(const JournalRecord& record, std::string& problem) {
    return AppendAll({record}, problem);
}

bool RecordJournal::AppendAll(const std::vector<JournalRecord>& records, std::string& problem,
                              const std::vector<std::string>& written) {
    lastCode_ = SQLITE_OK;
    const auto fail = [&] {
        problem = Message(db_);
        // Kept before the rollback, which would answer for itself.
        lastCode_ = sqlite3_extended_errcode(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    std::string ignored;
    if (!RunPrepared("BEGIN IMMEDIATE", ignored)) return fail();
    for (const JournalRecord& record : records) {
        if (!AppendOne(record)) return fail();
    }
    if (!written.empty()) {
        Statement* mark = Prepared(kMarkWritten, ignored);
        if (mark == nullptr) return fail();
        for (const std::string& id : written) {
            mark->Text(1, id);
            if (!mark->Run()) return fail();
        }
    }
    if (!RunPrepared("COMMIT", ignored)) return fail();
    return true;
}

bool RecordJournal::Unwritten(int limit, std::vector<JournalRecord>& records,
                              std::string& problem) {
    return ReadOldestWhere("written = 0", limit, records, problem);
}

bool RecordJournal::ReadOldestWhere(const char* condition, int limit,
                                    std::vector<JournalRecord>& records, std::string& problem) {
    const std::string sql = std::string("SELECT ") + HeadColumns() + " FROM records WHERE " +
                            condition + " ORDER BY rowid LIMIT ?1";
    Statement head(db_, sql.c_str());
    if (!head.ok()) {
        problem = Message(db_);
        return false;
    }
    head.Int(1, limit);
    return ReadRecords(head, records, problem);
}

bool RecordJournal::MarkWritten(const std::vector<std::string>& ids, std::string& problem) {
    return SetMark(kMarkWritten, ids, problem);
}

bool RecordJournal::SetMark(const char* update, const std::vector<std::string>& ids,
                            std::string& problem) {
    if (ids.empty()) return true;
    if (!RunPrepared("BEGIN IMMEDIATE", problem)) return false;
    Statement* mark = Prepared(update, problem);
    bool ok = mark != nullptr;
    for (std::size_t i = 0; ok && i < ids.size(); ++i) {
        mark->Text(1, ids[i]);
        ok = mark->Run();
    }
    if (!ok) {
        problem = Message(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return RunPrepared("COMMIT", problem);
}

bool RecordJournal::AssignTarget(const std::string& id, int exportType, const std::string& target,
                                 const std::string& payload, std::string& problem) {
    Statement update(db_,
                     "UPDATE records SET export_type = ?2, target = ?3, written = ?4,"
                     " payload = ?5 WHERE id = ?1");
    if (!update.ok()) {
        problem = Message(db_);
        return false;
    }
    update.Text(1, id);
    update.Int(2, exportType);
    update.Text(3, target);
    update.Int(4, target.empty() ? 1 : 0);
    update.Text(5, payload);
    if (!update.Run()) {
        problem = Message(db_);
        return false;
    }
    return true;
}

bool RecordJournal::Read(std::string_view fromDate, std::string_view toDate,
                         std::vector<JournalRecord>& records, std::string& problem) {
    return Read(
        fromDate, toDate,
        [&records](const JournalRecord& r) {
            records.push_back(r);
            return true;
        },
        problem);
}

namespace {

// The smallest text above every `utc` whose first ten characters (its date)
// are at most `toDate`; empty when there is none to give.
std::string AfterDate(std::string_view toDate) {
    std::string bound(toDate.substr(0, std::min<std::size_t>(toDate.size(), 10)));
    while (!bound.empty() && static_cast<unsigned char>(bound.back()) == 0xFF) bound.pop_back();
    if (!bound.empty()) bound.back() = static_cast<char>(bound.back() + 1);
    return bound;
}

}  // namespace

bool RecordJournal::Read(std::string_view fromDate, std::string_view toDate,
                         const RecordVisitor& each, std::string& problem,
                         const RecordVisitor& wantsSlots) {
    std::string sql = std::string("SELECT ") + HeadColumns() + " FROM records";
    const std::string after = AfterDate(toDate);
    if (!fromDate.empty() || !toDate.empty()) {
        // The dates' rowids are found in the index of `utc`, and only the
        // records between the first and the last of them are read, in the
        // journal's order, without sorting. An empty range reads none.
        const char* range = fromDate.empty()
                                ? (after.empty() ? "1" : "utc < ?3")
                                : (after.empty() ? "utc >= ?1" : "utc >= ?1 AND utc < ?3");
        sql.append(" WHERE rowid BETWEEN (SELECT min(rowid) FROM records WHERE ")
            .append(range)
            .append(") AND (SELECT max(rowid) FROM records WHERE ")
            .append(range)
            .append(")");
        // The exact condition, for what lies between (a clock set back).
        if (!fromDate.empty()) sql += " AND substr(utc, 1, 10) >= ?1";
        if (!toDate.empty()) sql += " AND substr(utc, 1, 10) <= ?2";
    }
    sql += " ORDER BY rowid";
    Statement head(db_, sql.c_str());
    if (!head.ok()) {
        problem = Message(db_);
        return false;
    }
    if (!fromDate.empty()) head.Text(1, fromDate);
    if (!toDate.empty()) head.Text(2, toDate);
    if (!after.empty()) head.Text(3, after);
    return ReadRecords(head, each, wantsSlots, problem);
}

bool RecordJournal::ReadLatest(int limit, std::vector<JournalRecord>& records,
                               std::string& problem) {
    const std::string sql = std::string("SELECT * FROM (SELECT ") + HeadColumns() +
                            " FROM records ORDER BY rowid DESC LIMIT ?1) ORDER BY rowid";
    Statement head(db_, sql.c_str());
    if (!head.ok()) {
        problem = Message(db_);
        return false;
    }
    head.Int(1, limit);
    return ReadRecords(head, records, problem);
}

bool RecordJournal::ReadAfter(long long sequence, int limit, std::vector<JournalRecord>& records,
                              std::string& problem) {
    const std::string sql = std::string("SELECT ") + HeadColumns() +
                            " FROM records WHERE rowid > ?1 ORDER BY rowid LIMIT ?2";
    Statement head(db_, sql.c_str());
    if (!head.ok()) {
        problem = Message(db_);
        return false;
    }
    sqlite3_bind_int64(head.get(), 1, sequence);
    head.Int(2, limit);
    return ReadRecords(head, records, problem);
}

bool RecordJournal::UseFullCommits(std::string& problem) {
    return RunPrepared("PRAGMA synchronous=FULL", problem);
}

bool RecordJournal::UseLightCommits(std::string& problem) {
    return RunPrepared("PRAGMA synchronous=NORMAL", problem);
}

bool RecordJournal::Unsent(int limit, std::vector<JournalRecord>& records, std::string& problem) {
    return ReadOldestWhere("sent = 0", limit, records, problem);
}

bool RecordJournal::CountUnsent(long long& count, std::string& problem) {
    Statement query(db_, "SELECT count(*) FROM records WHERE sent = 0");
    if (!query.ok() || sqlite3_step(query.get()) != SQLITE_ROW) {
        problem = Message(db_);
        return false;
    }
    count = sqlite3_column_int64(query.get(), 0);
    return true;
}

bool RecordJournal::CountUnsent(UnsentTally& tally, std::string& problem) {
    if (tally.taken) {
        // One statement, so that the count and the anchors come from one
        // snapshot. NOT INDEXED keeps the planner on the rowid range: the
        // index of unsent records would have it read the whole backlog again.
        Statement since(db_,
                        "SELECT (SELECT count(*) FROM records NOT INDEXED WHERE rowid > ?1 AND"
                        " sent = 0), (SELECT id FROM records WHERE rowid = ?1), m.top,"
                        " (SELECT id FROM records WHERE rowid = m.top)"
                        " FROM (SELECT max(rowid) AS top FROM records) AS m");
        if (!since.ok()) {
            problem = Message(db_);
            return false;
        }
        since.Int64(1, tally.newest);
        if (sqlite3_step(since.get()) != SQLITE_ROW) {
            problem = Message(db_);
            return false;
        }
        // A new record takes the rowid after the largest one left: while the
        // anchor is still there, every record journaled since lies above it.
        if (tally.newest == 0 || since.Column(1) == tally.newestId) {
            tally.count += sqlite3_column_int64(since.get(), 0);
            tally.newest = sqlite3_column_int64(since.get(), 2);
            tally.newestId = since.Column(3);
            return true;
        }
    }
    Statement whole(db_,
                    "SELECT (SELECT count(*) FROM records WHERE sent = 0), m.top,"
                    " (SELECT id FROM records WHERE rowid = m.top)"
                    " FROM (SELECT max(rowid) AS top FROM records) AS m");
    if (!whole.ok() || sqlite3_step(whole.get()) != SQLITE_ROW) {
        problem = Message(db_);
        return false;
    }
    tally.count = sqlite3_column_int64(whole.get(), 0);
    tally.newest = sqlite3_column_int64(whole.get(), 1);
    tally.newestId = whole.Column(2);
    tally.taken = true;
    return true;
}

bool RecordJournal::MarkSent(const std::vector<JournalRecord>& records, std::string& problem) {
    std::vector<std::string> ids;
    ids.reserve(records.size());
    for (const JournalRecord& r : records) ids.push_back(r.id);
    return SetMark("UPDATE records SET sent = 1 WHERE id = ?1", ids, problem);
}

bool RecordJournal::ReadRecords(Statement& head, std::vector<JournalRecord>& records,
                                std::string& problem) {
    return ReadRecords(
        head,
        [&records](const JournalRecord& r) {
            records.push_back(r);
            return true;
        },
        nullptr, problem);
}

bool RecordJournal::ReadRecords(Statement& head, const RecordVisitor& each,
                                const RecordVisitor& wantsSlots, std::string& problem) {
    Statement slot(db_, slotQuery_.c_str());
    if (!slot.ok()) {
        problem = Message(db_);
        return false;
    }
    // One record's memory, used again for the next.
    JournalRecord r;
    int rc;
    while ((rc = sqlite3_step(head.get())) == SQLITE_ROW) {
        r.id = head.Column(0);
        r.station = head.Column(1);
        r.configSet = sqlite3_column_int(head.get(), 2);
        r.utc = head.Column(3);
        r.localDate = head.Column(4);
        r.localTime = head.Column(5);
        r.idText = head.Column(6);
        r.exportType = sqlite3_column_int(head.get(), 7);
        r.target = head.Column(8);
        r.written = sqlite3_column_int(head.get(), 9) != 0;
        r.payload = head.Column(10);
        r.verdict = head.Column(11);
        r.sequence = sqlite3_column_int64(head.get(), 12);
        r.slots.clear();
        if (!wantsSlots || wantsSlots(r)) {
            slot.Text(1, r.id);
            int src;
            while ((src = sqlite3_step(slot.get())) == SQLITE_ROW) {
                JournalSlot s;
                s.slot = sqlite3_column_int(slot.get(), 0);
                s.typeName = slot.Column(1);
                s.title = slot.Column(2);
                if (sqlite3_column_type(slot.get(), 3) != SQLITE_NULL) {
                    s.value = sqlite3_column_double(slot.get(), 3);
                }
                s.text = slot.Column(4);
                s.status = slot.Column(5);
                const auto real = [&](int column) -> std::optional<double> {
                    if (sqlite3_column_type(slot.get(), column) == SQLITE_NULL) return std::nullopt;
                    return sqlite3_column_double(slot.get(), column);
                };
                s.lower = real(6);
                s.upper = real(7);
                if (sqlite3_column_type(slot.get(), 8) != SQLITE_NULL) {
                    s.inTolerance = sqlite3_column_int(slot.get(), 8) != 0;
                }
                r.slots.push_back(std::move(s));
            }
            sqlite3_reset(slot.get());
            if (src != SQLITE_DONE) {
                problem = Message(db_);
                return false;
            }
        }
        if (!each(r)) return true;
    }
    if (rc != SQLITE_DONE) {
        problem = Message(db_);
        return false;
    }
    return true;
}

bool RecordJournal::DeleteDone(std::string_view beforeUtc, bool needSent, int batch, int& deleted,
                               std::string& problem) {
    deleted = 0;
    // Chosen outside the transaction: in WAL mode this read holds no lock the
    // station's writer would wait for, however much of the journal it scans.
    std::vector<std::string> ids;
    {
        Statement due(db_,
                      "SELECT id FROM records WHERE utc < ?1 AND written = 1"
                      " AND (?2 = 0 OR sent = 1) ORDER BY rowid LIMIT ?3");
        if (!due.ok()) {
            problem = Message(db_);
            return false;
        }
        due.Text(1, beforeUtc);
        due.Int(2, needSent ? 1 : 0);
        due.Int(3, std::max(batch, 1));
        int rc;
        while ((rc = sqlite3_step(due.get())) == SQLITE_ROW) ids.push_back(due.Column(0));
        if (rc != SQLITE_DONE) {
            problem = Message(db_);
            return false;
        }
    }
    if (ids.empty()) return true;
    if (!Exec(db_, "BEGIN IMMEDIATE", problem)) return false;
    int gone = 0;
    {
        // Asked again under the lock: a record given an export file since
        // (AssignTarget) is no longer done and stays.
        Statement record(db_,
                         "DELETE FROM records WHERE id = ?1 AND utc < ?2 AND written = 1"
                         " AND (?3 = 0 OR sent = 1)");
        Statement slots(db_, "DELETE FROM slots WHERE record_id = ?1");
        bool ok = record.ok() && slots.ok();
        record.Text(2, beforeUtc);
        record.Int(3, needSent ? 1 : 0);
        for (std::size_t i = 0; ok && i < ids.size(); ++i) {
            record.Text(1, ids[i]);
            ok = record.Run();
            if (!ok || sqlite3_changes(db_) == 0) continue;
            slots.Text(1, ids[i]);
            ok = slots.Run();
            ++gone;
        }
        if (!ok) {
            problem = Message(db_);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    if (!Exec(db_, "COMMIT", problem)) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    deleted = gone;
    return true;
}

}  // namespace karvelo::exports
