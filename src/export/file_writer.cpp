#include "export/file_writer.h"

#include "export/export_record.h"
#include "export/record_journal.h"

namespace karvelo::exports {

FileWriter::FileWriter(RecordChannel& channel, WindowPort& window, std::chrono::milliseconds quiet)
    : channel_(channel), window_(window) {
    thread_ = std::thread([this, quiet] {
        // What the window is told of a record (written, or why not) goes
        // with the acquisition thread's next hand-over: that thread handed the
        // record over, waits for it, and hands its own work to the window at
        // the end of every cycle. One wake-up of the window's thread for both.
        window_.GatherPosts();
        bool marksWait = false;
        for (;;) {
            std::deque<HandedRecord> records;
            if (marksWait) {
                if (!channel_.WaitAndTakeFor(RecordLane::Files, quiet, records)) return;
                if (records.empty()) {
                    // No record came to take the marks along: they go alone.
                    ApplyWaitingMarks();
                    marksWait = false;
                    continue;
                }
            } else {
                records = channel_.WaitAndTake(RecordLane::Files);
                if (records.empty()) return;
            }
            WriteFileRecords(std::move(records), channel_, window_);
            marksWait = true;
        }
    });
}

FileWriter::~FileWriter() {
    channel_.Close();
    thread_.join();
}

}  // namespace karvelo::exports
