#include "app/history.h"

#include "export/journal.h"
#include "export/record_journal.h"
#include "platform/report.h"

namespace karvelo::app {

int PrintHistory(const std::string& journalPath, const std::string& from, const std::string& to,
                 std::FILE* out) {
    std::string problem;
    // Read-only: reading back must never create a journal or change one.
    const auto journal = exports::RecordJournal::Open(journalPath, true, problem);
    // Each line goes out as it is read: memory does not grow with the journal.
    bool written = true;
    const auto print = [&](const std::string& line) {
        written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
        return written;
    };
    if (journal == nullptr || !exports::ForEachJournalCsvLine(*journal, from, to, print, problem)) {
        platform::Report("cannot read the record journal " + journalPath + " (" + problem + ")");
        return 1;
    }
    return std::fflush(out) == 0 && written ? 0 : 1;
}

}  // namespace karvelo::app
