#pragma once
// The thread that writes the files lane of the record channel: CSV lines are
// synced to disk here, off the window's thread, so that a slow disk never
// stalls the window and a message box never delays a CSV record. What the
// operator is told goes to the window, whose calls carry it to its thread.

#include <chrono>
#include <thread>

#include "export/record_channel.h"
#include "state/window_port.h"

namespace karvelo::exports {

class FileWriter {
  public:
    // A CSV line's written mark waits for the next record's commit, or for
    // `quiet` without one, so that a bench that records rarely has its
    // journal up to date soon after each record.
    static constexpr std::chrono::milliseconds kQuiet{1000};

    // `channel` and `window` must outlive the writer.
    FileWriter(RecordChannel& channel, WindowPort& window,
               std::chrono::milliseconds quiet = kQuiet);
    // Closes the channel and waits for the record being written.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

  private:
    RecordChannel& channel_;
    WindowPort& window_;
    std::thread thread_;
};

}  // namespace karvelo::exports
