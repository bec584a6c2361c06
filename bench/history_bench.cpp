// What `karvelo --history` costs on large journals: the real program, copied
// beside its journal and started as a user starts it, its lines going to
// /dev/null; beside it the sqlite3 shell joining the same tables into the same
// fields, the plain way to read the journal without the station.
//
// Figures: wall time and the peak resident set (ru_maxrss) of the child.
// Goals: at most 20 MB whatever the journal's size, no slower than the shell.
//
// Journals (filled once in bulk, as the station writes them: each record with
// its payload and its slots), 10^6 records each, spread evenly over 100 days
// from 2026-01-01 (10 000 a day):
//   one slot   `--history 2026-02-15 2026-02-15` (one day) and
//              `--history 2027-06-01 2027-06-30` (a month without records)
//   ten slots  `--history` (everything), `--stats` (everything)
//
// The files live in a fresh folder under KARVELO_BENCH_DIR, or under the
// system's temporary folder without it. KARVELO_BENCH_PROGRAM names another
// karvelo binary to measure (an older build, for the figures before a change).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "export/journal.h"
#include "export/record.h"

namespace {

using namespace karvelo;
using exports::JournalRecord;
using exports::JournalSlot;
using exports::RecordJournal;
using karvelo::bench::BenchFolder;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 1000000;
constexpr int kDays = 100;
constexpr double kGoalMb = 20.0;

// 2026-01-01 plus `day` days and `second` seconds.
std::time_t MomentOf(int day, int second) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mday = 1 + day;
    t.tm_sec = second;
    return timegm(&t);
}

// That day as YYYY-MM-DD.
std::string DateOf(int day) {
    return exports::UtcText(MomentOf(day, 0)).substr(0, 10);
}

// A record as a bench with `slots` gauges takes it, slot 2 without a reading.
exports::Record Template(int slots) {
    exports::Record r;
    r.station = L"Bench 3 - final inspection";
    r.configSet = 2;
    r.localTime = L"08:05:03";
    r.exportType = ExportKind::CsvMulti;
    r.target = L"/home/qs/records.csv";
    for (int s = 0; s < slots; ++s) {
        exports::RecordSlot& slot = r.slots[static_cast<std::size_t>(s)];
        slot.kind = exports::SlotKind::Instrument;
        slot.inUse = true;
        slot.typeName = "Sylvac duplex";
        slot.title = L"Diameter " + std::to_wstring(s + 1) + L" (mm)";
        if (s == 1) {
            slot.status = L"unavailable";
        } else {
            slot.value = 12.0 + s * 0.125;
            slot.field = L"12.125";
            slot.status = L"ok";
        }
    }
    return r;
}

// The journal at `path` with kRecords records of `slots` slots, through
// SQLite in one transaction without syncs (the station's own appends, one
// sync each, would take hours).
bool Fill(const std::string& path, int slots, std::string& problem) {
    if (RecordJournal::Open(path, false, problem) == nullptr) return false;  // the tables
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        problem = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* head = nullptr;
    sqlite3_stmt* slot = nullptr;
    bool ok =
        sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "INSERT INTO records(id, station, config_set, utc, local_date,"
                           " local_time, id_text, sent, export_type, target, written, payload)"
                           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, 1, ?10)",
                           -1, &head, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "INSERT INTO slots(record_id, slot, type_name, title, value, text,"
                           " status) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           -1, &slot, nullptr) == SQLITE_OK;
    exports::Record record = Template(slots);
    const int perDay = kRecords / kDays;
    for (int n = 0; ok && n < kRecords; ++n) {
        const int day = n / perDay;
        record.id = exports::NewRecordId();
        // Day shifts from 08:00, a record every 4.3 s.
        record.utc = MomentOf(day, 8 * 3600 + (n % perDay) * 43 / 10);
        record.localDate = L"09.12.2026";
        record.idText = L"LOT-4711-" + std::to_wstring(n);
        const JournalRecord r = exports::JournalRowOf(record);
        sqlite3_bind_text(head, 1, r.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(head, 2, r.station.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(head, 3, r.configSet);
        sqlite3_bind_text(head, 4, r.utc.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(head, 5, r.localDate.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(head, 6, r.localTime.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(head, 7, r.idText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(head, 8, r.exportType);
        sqlite3_bind_text(head, 9, r.target.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(head, 10, r.payload.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(head) == SQLITE_DONE;
        sqlite3_reset(head);
        for (const JournalSlot& s : r.slots) {
            if (!ok) break;
            sqlite3_bind_text(slot, 1, r.id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(slot, 2, s.slot);
            sqlite3_bind_text(slot, 3, s.typeName.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(slot, 4, s.title.c_str(), -1, SQLITE_TRANSIENT);
            if (s.value) {
                sqlite3_bind_double(slot, 5, *s.value);
            } else {
                sqlite3_bind_null(slot, 5);
            }
            sqlite3_bind_text(slot, 6, s.text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(slot, 7, s.status.c_str(), -1, SQLITE_TRANSIENT);
            ok = sqlite3_step(slot) == SQLITE_DONE;
            sqlite3_reset(slot);
        }
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) problem = sqlite3_errmsg(db);
    sqlite3_finalize(head);
    sqlite3_finalize(slot);
    sqlite3_close(db);
    return ok;
}

// A program folder with the station and a filled journal, made once per run.
class Bench {
  public:
    Bench(int slots) {
        if (folder_.path().empty()) {
            problem_ = "no bench folder";
            return;
        }
        std::error_code ec;
        const char* other = std::getenv("KARVELO_BENCH_PROGRAM");
        std::filesystem::copy_file(other != nullptr && *other != '\0' ? other : KARVELO_BINARY,
                                   program(), ec);
        if (ec) {
            problem_ = "cannot copy the program: " + ec.message();
            return;
        }
        if (!Fill(journal(), slots, problem_)) problem_ = "cannot fill the journal: " + problem_;
    }
    std::string program() const { return folder_.path() + "/karvelo"; }
    std::string journal() const { return folder_.path() + "/records.sqlite"; }
    const std::string& problem() const { return problem_; }

  private:
    BenchFolder folder_;
    std::string problem_;
};

Bench& Journal(int slots) {
    static std::unique_ptr<Bench> one, ten;
    std::unique_ptr<Bench>& bench = slots == 1 ? one : ten;
    if (bench == nullptr) bench = std::make_unique<Bench>(slots);
    return *bench;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
};

// Runs `argv` with its output going to /dev/null.
Run RunChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    Run run;
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

// The shell's join for the same records and the fields their lines carry.
std::string ShellJoin(const std::string& from, const std::string& to) {
    std::string sql =
        "SELECT r.id_text, r.local_date, r.local_time, s.slot, s.text FROM records r"
        " JOIN slots s ON s.record_id = r.id";
    if (!from.empty()) sql += " WHERE r.utc >= '" + from + "' AND r.utc < '" + to + "U'";
    return sql + " ORDER BY r.rowid, s.slot";
}

void History(benchmark::State& state, int slots, const std::string& from, const std::string& to) {
    Bench& bench = Journal(slots);
    if (!bench.problem().empty()) {
        state.SkipWithError(bench.problem().c_str());
        return;
    }
    std::vector<std::string> argv = {bench.program(), "--history"};
    if (!from.empty()) argv.insert(argv.end(), {from, to});
    const std::vector<std::string> shell = {"/usr/bin/sqlite3", "-readonly", bench.journal(),
                                            ShellJoin(from, to)};
    Run station, reference;
    for (auto _ : state) {
        station = RunChild(argv);
        if (!station.ok) {
            state.SkipWithError("karvelo --history failed");
            return;
        }
        state.SetIterationTime(station.seconds);
    }
    reference = RunChild(shell);
    state.counters["peak_mb"] = station.peakMb;
    char label[160];
    if (reference.ok) {
        state.counters["sqlite3_s"] = reference.seconds;
        state.counters["sqlite3_peak_mb"] = reference.peakMb;
    }
    std::snprintf(label, sizeof label, "goal <= %.0f MB: %s; no slower than sqlite3 (%s): %s",
                  kGoalMb, station.peakMb <= kGoalMb ? "met" : "MISSED",
                  reference.ok ? "ran" : "not run",
                  !reference.ok                          ? "unknown"
                  : station.seconds <= reference.seconds ? "met"
                                                         : "MISSED");
    state.SetLabel(label);
}

// --stats over everything: the figures are taken record by record, so its
// memory stays as flat as --history's. The shell's aggregate beside it.
void BM_StatsEverythingTenSlots(benchmark::State& state) {
    Bench& bench = Journal(10);
    if (!bench.problem().empty()) {
        state.SkipWithError(bench.problem().c_str());
        return;
    }
    const std::vector<std::string> shell = {
        "/usr/bin/sqlite3", "-readonly", bench.journal(),
        "SELECT slot, count(value), avg(value), min(value), max(value) FROM slots GROUP BY slot"};
    Run station, reference;
    for (auto _ : state) {
        station = RunChild({bench.program(), "--stats"});
        if (!station.ok) {
            state.SkipWithError("karvelo --stats failed");
            return;
        }
        state.SetIterationTime(station.seconds);
    }
    reference = RunChild(shell);
    state.counters["peak_mb"] = station.peakMb;
    if (reference.ok) {
        state.counters["sqlite3_s"] = reference.seconds;
        state.counters["sqlite3_peak_mb"] = reference.peakMb;
    }
    char label[80];
    std::snprintf(label, sizeof label, "goal <= %.0f MB: %s", kGoalMb,
                  station.peakMb <= kGoalMb ? "met" : "MISSED");
    state.SetLabel(label);
}

void BM_HistoryOneDayOneSlot(benchmark::State& state) {
    History(state, 1, DateOf(45), DateOf(45));
}
void BM_HistoryEmptyMonthOneSlot(benchmark::State& state) {
    History(state, 1, "2027-06-01", "2027-06-30");
}
void BM_HistoryEverythingTenSlots(benchmark::State& state) {
    History(state, 10, "", "");
}

BENCHMARK(BM_HistoryOneDayOneSlot)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_HistoryEmptyMonthOneSlot)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_HistoryEverythingTenSlots)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_StatsEverythingTenSlots)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
