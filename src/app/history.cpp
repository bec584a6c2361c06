#include "app/history.h"

#include <vector>

#include "export/journal.h"
#include "export/record_journal.h"
#include "export/slot_statistics.h"
#include "platform/report.h"

namespace karvelo::app {

namespace {

bool ReadJournal(const std::string& journalPath, const std::string& from, const std::string& to,
                 std::vector<exports::JournalRecord>& records) {
    std::string problem;
    // Read-only: reading back must never create a journal or change one.
    const auto journal = exports::RecordJournal::Open(journalPath, true, problem);
    if (journal == nullptr || !journal->Read(from, to, records, problem)) {
        platform::Report("cannot read the record journal " + journalPath + " (" + problem + ")");
        return false;
    }
    return true;
}

}  // namespace

int PrintStatistics(const std::string& journalPath, const std::string& from, const std::string& to,
                    std::FILE* out) {
    std::vector<exports::JournalRecord> records;
    if (!ReadJournal(journalPath, from, to, records)) return 1;
    const std::string table = exports::StatisticsTable(exports::StatisticsOf(records));
    std::fwrite(table.data(), 1, table.size(), out);
    return std::fflush(out) == 0 ? 0 : 1;
}

int PrintHistory(const std::string& journalPath, const std::string& from, const std::string& to,
                 std::FILE* out) {
    std::vector<exports::JournalRecord> records;
    if (!ReadJournal(journalPath, from, to, records)) return 1;
    for (const exports::JournalRecord& record : records) {
        const std::string line = exports::JournalCsvLine(record);
        std::fwrite(line.data(), 1, line.size(), out);
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace karvelo::app
