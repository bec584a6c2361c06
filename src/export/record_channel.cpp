/*
 * Queues each handed record under one mutex in the deque of its lane and keeps its number in open_
 * until Settle, so the hand-over and its waiting share one state. Every change notifies the one
 * condition variable, and each waiter re-checks its own predicate. The expected order is Hand,
 * then a take from the lane, then Settle for each number taken, or Requeue for records still
 * unwritten. Close ends only the taking waits.
 */
#include "export/record_channel.h"

#include <utility>

#include "export/export_types.h"

namespace karvelo::exports {

RecordLane LaneOf(ExportKind exportType) {
    return ExportTypeOf(exportType).target == ExportTarget::Workbook ? RecordLane::Window
                                                                     : RecordLane::Files;
}

std::uint64_t RecordChannel::Hand(Record record) {
    const RecordLane lane = LaneOf(record.exportType);
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Pre-increment from zero: the first number is 1 and 0 is never issued.
        number = ++last_;
        // Entered as open before it is queued, so WaitTaken and WaitIdle see it pending from the
        // start.
        open_.emplace(number, lane);
        lanes_[Index(lane)].push_back({number, std::move(record)});
    }
    changed_.notify_all();
    return number;
}

bool RecordChannel::WaitTaken(std::uint64_t number, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    // A number that is not in open_, settled or never handed, returns true at once.
    return changed_.wait_for(hold, limit, [&] { return !open_.contains(number); });
}

std::deque<HandedRecord> RecordChannel::Take(RecordLane lane) {
    std::lock_guard<std::mutex> hold(lock_);
    // Taken records stay in open_ until Settle: the lane counts as busy meanwhile.
    return std::exchange(lanes_[Index(lane)], {});
}

std::deque<HandedRecord> RecordChannel::WaitAndTake(RecordLane lane) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return closed_ || !lanes_[Index(lane)].empty(); });
    // Once closed, records still queued are left and nothing is taken.
    if (closed_) return {};
    return std::exchange(lanes_[Index(lane)], {});
}

bool RecordChannel::WaitAndTakeFor(RecordLane lane, std::chrono::milliseconds limit,
                                   std::deque<HandedRecord>& taken) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, limit, [&] { return closed_ || !lanes_[Index(lane)].empty(); });
    if (closed_) return false;
    // On timeout this still returns true, replacing `taken` with an empty deque.
    taken = std::exchange(lanes_[Index(lane)], {});
    return true;
}

void RecordChannel::Requeue(RecordLane lane, std::deque<HandedRecord> kept) {
    if (kept.empty()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::deque<HandedRecord>& queue = lanes_[Index(lane)];
        // Kept records go ahead of those queued meanwhile: kept {3,4} with queued {5} gives
        // {3,4,5}.
        for (HandedRecord& r : queue) kept.push_back(std::move(r));
        queue = std::move(kept);
    }
    changed_.notify_all();
}

void RecordChannel::Settle(std::uint64_t number) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        open_.erase(number);
    }
    changed_.notify_all();
}

std::size_t RecordChannel::Queued(RecordLane lane) const {
    std::lock_guard<std::mutex> hold(lock_);
    return lanes_[Index(lane)].size();
}

std::size_t RecordChannel::Open() const {
    std::lock_guard<std::mutex> hold(lock_);
    return open_.size();
}

bool RecordChannel::IdleLocked(RecordLane lane) const {
    if (!lanes_[Index(lane)].empty()) return false;
    // Linear over every unsettled number; any from this lane keeps it busy.
    for (const auto& [number, itsLane] : open_) {
        if (itsLane == lane) return false;
    }
    return true;
}

bool RecordChannel::WaitIdle(RecordLane lane, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, limit, [&] { return IdleLocked(lane); });
}

void RecordChannel::Close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace karvelo::exports
