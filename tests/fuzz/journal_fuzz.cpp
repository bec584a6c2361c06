// libFuzzer target: the record journal's read paths over arbitrary files:
// `--history` reading it back as CSV lines, the forwarder sending what is
// unsent to the plant server and marking it, and the station's start reading
// what its export files lack, with the backlog spool beside the journal.
//
// Input: byte 0 picks the reader (low two bits: history with open bounds,
// history between two dates, forwarder, station start); bytes 1-2 and 3-4
// (little-endian) are the lengths of the journal file and of its write-ahead
// log; then come the journal, the log (none when its length is 0) and, for
// the station start, the spool ("records.sqlite.pending"). With both lengths
// 0 there is no journal at all. For history between dates, the dates are
// "2025-12-0D", D from bits 2-4 and 5-7 of byte 0.
//
// Checked: no memory error or undefined behaviour and no hang (libFuzzer's
// -timeout); history exits 0 or 1, never creates a journal and never changes
// the file it reads; the forwarder reports its status and stops when asked,
// and never sends the same batch twice in a row.

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/history.h"
#include "export/forwarder.h"
#include "export/journal.h"
#include "export/record_journal.h"
#include "fuzz_support.h"
#include "state/run_state.h"

namespace {

using karvelo::fuzz::Check;
using karvelo::fuzz::ReadFile;
using karvelo::fuzz::WriteFile;
namespace exports = karvelo::exports;
namespace fs = std::filesystem;

// Small batches, so that a journal of a few records takes several.
constexpr int kBatch = 2;

void ClearFolder() {
    for (const auto& entry : fs::directory_iterator(karvelo::fuzz::ScratchFolder())) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

void History(const std::string& path, bool exists, const std::string& from, const std::string& to) {
    const std::string before = exists ? ReadFile(path) : std::string();
    std::FILE* out = std::fopen("/dev/null", "w");
    Check(out != nullptr);
    const int status = karvelo::app::PrintHistory(path, from, to, out);
    std::fclose(out);
    Check(status == 0 || status == 1);
    Check(fs::exists(path) == exists);
    if (exists) Check(ReadFile(path) == before);
}

// A plant server that takes every batch and remembers the last.
class TakingServer : public exports::RecordServer {
  public:
    bool Send(const std::vector<exports::JournalRecord>& records, std::string&) override {
        std::vector<std::string> ids;
        for (const exports::JournalRecord& r : records) ids.push_back(r.id);
        // The same batch twice in a row: its marks did not hold, and the
        // forwarder would send it for ever.
        Check(ids != last_);
        last_ = std::move(ids);
        return true;
    }

  private:
    std::vector<std::string> last_;
};

void Forward(const std::string& path) {
    std::mutex lock;
    std::condition_variable reported;
    bool done = false;
    {
        exports::JournalForwarder forwarder(
            path, std::make_unique<TakingServer>(),
            [&](const exports::ForwardingStatus&) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    done = true;
                }
                reported.notify_all();
            },
            exports::RetryPauses{}, kBatch);
        std::unique_lock<std::mutex> hold(lock);
        reported.wait(hold, [&] { return done; });
    }
}

void Start(const std::string& folder) {
    karvelo::g_run.ConfigDir = std::wstring(folder.begin(), folder.end()) + L"/";
    exports::CloseJournal();
    (void)exports::UnwrittenRecords();
    exports::CloseJournal();
}

std::size_t Length(const std::uint8_t* p) {
    return p[0] | (std::size_t{p[1]} << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    ClearFolder();
    const std::string folder = karvelo::fuzz::ScratchFolder();
    const std::string path = folder + "/records.sqlite";
    std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
    const std::size_t journalSize = std::min(Length(data + 1), rest.size());
    const std::string_view journal = rest.substr(0, journalSize);
    rest.remove_prefix(journalSize);
    const std::size_t walSize = std::min(Length(data + 3), rest.size());
    const std::string_view wal = rest.substr(0, walSize);
    rest.remove_prefix(walSize);

    const bool exists = Length(data + 1) != 0 || Length(data + 3) != 0;
    if (exists) WriteFile(path, journal);
    if (!wal.empty()) WriteFile(path + "-wal", wal);

    switch (data[0] & 3) {
        case 0:
            History(path, exists, "", "");
            break;
        case 1: {
            const std::string from = "2025-12-0" + std::to_string((data[0] >> 2) & 7);
            const std::string to = "2025-12-0" + std::to_string((data[0] >> 5) & 7);
            History(path, exists, from, to);
            break;
        }
        case 2:
            Forward(path);
            break;
        case 3:
            if (!rest.empty()) WriteFile(path + ".pending", rest);
            Start(folder);
            break;
    }
    return 0;
}
