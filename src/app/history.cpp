#include "app/history.h"

#include <string>
#include <vector>

#include "export/journal.h"
#include "export/record_journal.h"
#include "export/slot_statistics.h"
#include "platform/report.h"

namespace karvelo::app {

int PrintStatistics(const std::string& journalPath, const std::string& from, const std::string& to,
                    std::FILE* out) {
    std::string problem;
    // Read-only: reading back must never create a journal or change one.
    const auto journal = exports::RecordJournal::Open(journalPath, true, problem);
    // Record by record: memory does not grow with the journal.
    exports::JournalFigures figures;
    const auto take = [&](const exports::JournalRecord& record) {
        figures.Add(record);
        return true;
    };
    if (journal == nullptr || !journal->Read(from, to, take, problem)) {
        platform::Report("cannot read the record journal " + journalPath + " (" + problem + ")");
        return 1;
    }
    const std::string table = exports::StatisticsTable(figures.Figures());
    std::fwrite(table.data(), 1, table.size(), out);
    return std::fflush(out) == 0 ? 0 : 1;
}

int PrintHistory(const std::string& journalPath, const std::string& from, const std::string& to,
                 std::FILE* out) {
    std::string problem;
    // Read-only: reading back must never create a journal or change one.
    const auto journal = exports::RecordJournal::Open(journalPath, true, problem);
    // Each line goes out as it is read: memory does not grow with the journal.
    // Lines are collected into pieces of 64 KiB, as a journal may hold millions.
    std::string piece;
    bool written = true;
    const auto flush = [&] {
        written = written && std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
        piece.clear();
        return written;
    };
    const auto print = [&](const std::string& line) {
        piece += line;
        return piece.size() < (1 << 16) || flush();
    };
    if (journal == nullptr || !exports::ForEachJournalCsvLine(*journal, from, to, print, problem)) {
        // What was read before a damaged page still goes out.
        flush();
        std::fflush(out);
        platform::Report("cannot read the record journal " + journalPath + " (" + problem + ")");
        return 1;
    }
    return flush() && std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace karvelo::app
