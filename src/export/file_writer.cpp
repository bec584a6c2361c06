#include "export/file_writer.h"

#include "export/export_record.h"

namespace karvelo::exports {

FileWriter::FileWriter(RecordChannel& channel, WindowPort& window)
    : channel_(channel), window_(window) {
    thread_ = std::thread([this] {
        // What the window is told of a record (written, or why not) goes
        // with the acquisition thread's next hand-over: that thread handed the
        // record over, waits for it, and hands its own work to the window at
        // the end of every cycle. One wake-up of the window's thread for both.
        window_.GatherPosts();
        for (;;) {
            std::deque<HandedRecord> records = channel_.WaitAndTake(RecordLane::Files);
            if (records.empty()) return;
            WriteFileRecords(std::move(records), channel_, window_);
        }
    });
}

FileWriter::~FileWriter() {
    channel_.Close();
    thread_.join();
}

}  // namespace karvelo::exports
