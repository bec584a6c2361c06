#include "app/acquisition_thread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>

#include "app/configuration.h"
#include "app/forwarding.h"
#include "app/timers.h"
#include "devices/catalogue.h"
#include "export/csv_export.h"
#include "export/export_record.h"
#include "export/record.h"
#include "export/record_journal.h"
#include "export/text_sources.h"
#include "platform/report.h"
#include "platform/wait.h"
#include "state/control_ids.h"
#include "state/run_state.h"
#include "state/window_port.h"

namespace karvelo::app {
namespace {

using devices::IsSendRequest;
using devices::ReadOutcome;
using devices::StoredValue;
constexpr SlotStage kIdle = SlotStage::Idle;
constexpr SlotStage kRequested = SlotStage::Requested;
constexpr SlotStage kRead = SlotStage::Read;

constexpr int kCycleSleepMs = 10;
// A record written within this long leaves SEND / EXPORT alone: hidden and
// shown again so soon, it would only flicker.
constexpr int kUnseenExportMs = 50;
// A keyboard text slot takes at most this many characters of its field.
constexpr std::size_t kSlotTextMaxChars = 249;

// What a triggered slot shows while unrequested polls find nothing.
const wchar_t* WaitWord(SendModeKind mode) {
    switch (mode) {
        case SendModeKind::FKey:
            return L"wait....";
        case SendModeKind::FKeyPrint:
            return L"wait...";
        case SendModeKind::Timer:
            return L"wait...TIMER";
        case SendModeKind::Automatic:
            break;
    }
    return L"";
}

// The triggers pending at the start of a cycle.
struct Triggers {
    bool key = false;
    bool button = false;
    bool timer = false;
    bool any() const { return key || button || timer; }
};

// Samples the triggers once and takes the send key's and the button's at
// once, so that a press during this cycle counts for the next one. A timer
// expiry during the cycle is served by it: the send timer restarts at its end.
Triggers TakeTriggers() {
    Triggers t;
    TriggerStage pressed = TriggerStage::Pending;
    t.key = g_run.KeyTrigger.compare_exchange_strong(pressed, TriggerStage::Taken);
    t.button = g_run.SendTrigger.exchange(TriggerStage::Idle) == TriggerStage::Pending;
    TakeSendTimerExpiry();
    t.timer = g_run.TimerTrigger.load() == TriggerStage::Pending;
    return t;
}

// Slots s and j are served by one instrument.
bool BelongTogether(int s, int j) {
    return g_run.DeviceType[j].load() == g_run.DeviceType[s].load() &&
           g_run.Port[j].load() == g_run.Port[s].load() &&
           g_run.SerialNo[j].Get() == g_run.SerialNo[s].Get();
}

// An earlier slot served by the same fan-out instrument has been requested in
// this cycle. Shared-request types read right after each request and are left
// to that.
bool RequestedWithSibling(int s, const devices::DeviceType& type) {
    if (!type.Has(devices::kFanOutReader) || type.Has(devices::kSharedRequest)) return false;
    for (int j = 1; j < s; ++j) {
        if (BelongTogether(s, j) && g_run.SlotState[j] != kIdle) return true;
    }
    return false;
}

int SlotCount() {
    return std::clamp(g_run.DeviceCount.load(), 0, kMaxSlots);
}

void HonourPauseRequests() {
    for (Flag* request :
         {&g_run.ConfigPauseRequest, &g_run.ExportPauseRequest, &g_run.ClosePauseRequest}) {
        if (!request->load()) continue;
        g_run.AcquisitionPaused = true;
        request->store(false);
    }
}

// The measuring slots in use without a reading in the record, with their
// status words: "slot 2 (com error), slot 5 (unavailable)".
// The verdict the window shows with the record: none at all while no slot in
// use has limits, so that a station without them looks as it always did.
std::wstring VerdictShown(const exports::Record& record) {
    for (const exports::RecordSlot& slot : record.slots) {
        if (slot.inUse && exports::LimitsOfSlot(slot).Judges()) {
            return VerdictText(exports::VerdictOfRecord(record));
        }
    }
    return {};
}

std::wstring MissingReadings(const exports::Record& record) {
    std::wstring missing;
    for (int s = 1; s <= kMaxSlots; ++s) {
        const exports::RecordSlot& slot = record.slots[static_cast<std::size_t>(s - 1)];
        if (!slot.inUse || slot.kind != exports::SlotKind::Instrument || slot.value) continue;
        if (!missing.empty()) missing += L", ";
        missing += L"slot " + std::to_wstring(s);
        if (!slot.status.empty()) missing += L" (" + slot.status + L")";
    }
    return missing;
}

// A record that carries a text from before, because its list file cannot be
// read, says so every time: a stale ID ties the measurement to the wrong part.
void ReportStaleTexts(const exports::Record& record) {
    const std::wstring when =
        record.localTime.empty() ? std::wstring() : L" of " + record.localTime;
    for (int e = 0; e < kSlotEntries; ++e) {
        const std::wstring problem = g_run.TextSourceProblem[e].str();
        if (problem.empty()) continue;
        std::wstring what;
        if (e == kIdEntry) {
            what = L"the ID \"" + record.idText + L"\"";
        } else {
            const exports::RecordSlot& slot = record.slots[static_cast<std::size_t>(e - 1)];
            if (slot.kind != exports::SlotKind::Text || !slot.inUse) continue;
            what = L"slot " + std::to_wstring(e) + L"'s text \"" + slot.field + L"\"";
        }
        platform::Report(L"the record" + when + L" carries " + what + L" read before: " + problem);
    }
}

}  // namespace

void ResetAcquisitionState() {
    ResetExportState();
    DisarmSendTimer();
}

AcquisitionThread::AcquisitionThread(WindowPort& window, devices::DeviceSet& devices,
                                     exports::RecordChannel& records,
                                     platform::ServiceNotifier& service)
    : window_(window), devices_(devices), records_(records), service_(service) {}

void AcquisitionThread::Start() {
    std::thread([this] {
        // What a cycle asks of the window goes in one go, before the thread
        // waits: one wake-up of the window's thread per cycle, not per call.
        window_.GatherPosts();
        platform::SetThreadWaitHook([this] { window_.FlushPosts(); });
        for (;;) RunCycle();
    }).detach();
}

AcquisitionThread& StartAcquisitionThread(WindowPort& window, devices::DeviceSet& devices,
                                          exports::RecordChannel& records) {
    // Never deleted: the detached thread uses it until the process ends.
    auto* thread = new AcquisitionThread(window, devices, records);
    thread->Start();
    return *thread;
}

void AcquisitionThread::RunCycle() {
    // A paused cycle is alive too; only a cycle that never ends starves the
    // watchdog.
    service_.KeepAlive(std::chrono::steady_clock::now());
    if (g_run.AcquisitionPaused) {
        platform::SleepMs(kCycleSleepMs);
        return;
    }

    const bool trigger = TakeTriggers().any();
    const int slotCount = SlotCount();
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        for (int d = 0; d <= kMaxSlots; ++d) g_run.SlotState[d] = kIdle;
        // Cleared before the read, so that a request made during it is kept.
        if (g_run.IdReadRequest.exchange(false)) {
            exports::ReadIdText(window_);
            g_run.SlotState[kIdEntry] = kRead;
        }
        RequestPass(slotCount, trigger);
        ReadPass(slotCount, trigger);
    }

    if (std::exchange(raised_, false)) TakeRecord();
    if (g_run.ExportType != ExportKind::None && waiting_) HandOverRecord();

    platform::PumpWait(devices_.SettleDelayMs());
    if (trigger) {
        // An expiry during the cycle is served by it, as is a trigger raised
        // meanwhile.
        TakeSendTimerExpiry();
        g_run.TimerTrigger = TriggerStage::Idle;
        // The next timer trigger comes one full period after this cycle.
        const double period = g_run.TimerPeriod;
        if (period > 0.0) window_.StartTimer(kSendTimer, SendTimerMs(period));
    }
    // Handed over before a pause is honoured: a command that has seen the
    // pause finds the send timer's restart already there, and stops it.
    window_.FlushPosts();
    HonourPauseRequests();
    platform::SleepMs(kCycleSleepMs);
}

void AcquisitionThread::TextSlotPass(int s) {
    const int source = g_run.TextSource[s];
    if (source == 0) {
        std::wstring text = window_.GetControlText(kSlotTextFirst - 1 + s);
        if (text.size() > kSlotTextMaxChars) text.resize(kSlotTextMaxChars);
        g_run.TextLast[s] = text;
        g_run.ValueReady[s] = true;
        g_run.ValueError[s] = false;
    } else if (source > 0) {
        devices_.Read(s, false);
    }
    g_run.SlotState[s] = kRead;
}

void AcquisitionThread::RequestPass(int slotCount, bool trigger) {
    for (int s = 1; s <= slotCount; ++s) {
        const int code = g_run.DeviceType[s];
        const devices::DeviceType& type = devices::DeviceTypeOf(code);
        const SendModeKind mode = g_run.SendMode[s];
        if (type.transport == devices::Transport::Text) {
            if (g_run.SlotState[s] == kIdle) TextSlotPass(s);
            continue;
        }
        // Negative codes and modes come only from a hand-edited file: nothing to do.
        if (!devices::IsInstrumentCode(code) || static_cast<int>(mode) < 0) continue;
        if (mode != SendModeKind::Automatic && !trigger) continue;

        if (g_run.SlotState[s] == kIdle) {
            // One reply of a fan-out instrument serves all its slots: a second
            // request in the same cycle would leave a second reply behind, read
            // in the next cycle as if the instrument had sent it by itself.
            if (!RequestedWithSibling(s, type)) devices_.Request(s);
            g_run.SlotState[s] = kRequested;
        }
        if (!type.Has(devices::kSharedRequest)) continue;
        // A shared instrument is read right after its request, once more for
        // each later slot that shares it, until it has given a value; its
        // reader fills those slots too.
        for (int j = s + 1; j <= kMaxSlots; ++j) {
            if (g_run.SlotState[s] == kRead) break;
            if (!BelongTogether(s, j)) continue;
            const ReadOutcome r = devices_.Read(s, true);
            Invalidate();
            if (trigger || IsSendRequest(r)) RaiseRecord();
            platform::PumpWait(devices_.SettleDelayMs());
        }
    }
}

void AcquisitionThread::ReadPass(int slotCount, bool trigger) {
    for (int s = 1; s <= slotCount; ++s) {
        const int code = g_run.DeviceType[s];
        if (!devices::IsInstrumentCode(code)) continue;
        const SendModeKind mode = g_run.SendMode[s];
        if (mode == SendModeKind::Automatic) {
            if (g_run.SlotState[s] != kRequested) continue;
            const ReadOutcome r = devices_.Read(s, true);
            Invalidate();
            if (trigger || IsSendRequest(r)) RaiseRecord();
            continue;
        }
        // Other modes come only from a hand-edited file: requested, never read.
        if (mode != SendModeKind::FKey && mode != SendModeKind::FKeyPrint &&
            mode != SendModeKind::Timer) {
            continue;
        }

        if (g_run.SlotState[s] == kRequested) {
            const ReadOutcome r = devices_.Read(s, true);
            Invalidate();
            if (r != ReadOutcome::NothingNew) RaiseRecord();
        }
        if (g_run.SlotState[s] != kIdle) continue;
        // Not requested in this cycle: poll for a value the instrument sent by
        // itself. Only a value it sent completes a record; a status word (a port
        // that is not open, noise on the line) is shown and nothing more.
        const ReadOutcome r = devices_.Read(s, false);
        if (r != ReadOutcome::NothingNew) {
            Invalidate();
            if (mode != SendModeKind::FKey && StoredValue(r)) RaiseRecord();
        } else if (g_run.StatusText[s].str() != WaitWord(mode)) {
            // An idle slot polled again with nothing new is left unpainted.
            g_run.StatusText[s] = WaitWord(mode);
            Invalidate();
        }
    }
}

void AcquisitionThread::TakeRecord() {
    // The record is a value from here on: the journal and every target get
    // this very one, however late they write it.
    exports::Record record =
        exports::CaptureRecord(g_run, exports::StampNow(), exports::NewRecordId());
    ReportStaleTexts(record);
    window_.ShowRecordVerdict(VerdictShown(record));
    window_.ShowRecordTaken(++recordsTaken_, MissingReadings(record));
    const std::wstring before = exports::JournalProblem();
    // Written ahead: the journal has the record before any target sees it.
    exports::CommitRecord(record);
    waiting_ = std::move(record);
    // The plant server gets it from the journal, on the forwarder's thread.
    UpdateForwarding(window_);
    // Without an export the window learns of the journal's trouble (or its
    // end) here; an export shows it with its own outcome.
    if (g_run.ExportType == ExportKind::None &&
        (!before.empty() || !exports::JournalProblem().empty())) {
        WindowPort* window = &window_;
        window_.PostToUi([window] { exports::RetryPendingRecords(*window); });
    }
}

void AcquisitionThread::HandOverRecord() {
    exports::Record record = std::move(*waiting_);
    waiting_.reset();
    const ExportKind type = g_run.ExportType;
    if (record.exportType != type) {
        // Taken while there was no export type: it goes where records go now.
        record.exportType = type;
        record.target = exports::RecordTargetPath(g_run, type, record.idText);
        exports::AssignRecordTarget(record);
    }
    const exports::RecordLane lane = exports::LaneOf(type);
    const std::uint64_t number = records_.Hand(std::move(record));
    if (lane == exports::RecordLane::Window) {
        window_.StartTimer(kExportTimer, TimerPeriodMs(kExportTimer));
        window_.FlushPosts();  // the export runs on the window's thread
    }
    // Held still meanwhile, so that the window shows what the record holds.
    // SEND / EXPORT is away while the record is being written, unless that
    // takes no time worth showing. An export that takes longer than the
    // watchdog is left to finish on its own, and the records behind it wait
    // in the channel, in order.
    if (!records_.WaitTaken(number, std::chrono::milliseconds(kUnseenExportMs))) {
        window_.ShowControl(kSendButton, false);
        window_.FlushPosts();
        if (!records_.WaitTaken(number,
                                std::chrono::milliseconds(kExportWatchdogMs - kUnseenExportMs))) {
            const std::size_t open = records_.Open();
            WindowPort* window = &window_;
            window_.PostToUi([window, open] { exports::ReportRecordsWaiting(*window, open); });
        }
        window_.ShowControl(kSendButton, true);
    }
    // The texts of the record just handed over survive a restart.
    WindowPort* window = &window_;
    window_.PostToUi([window] { SaveTextsSoon(*window); });
}

void AcquisitionThread::Invalidate() {
    window_.InvalidateValues();
}

}  // namespace karvelo::app
