/*
 * Connects each slot's type row to its back-end, chosen by transport, and turns what the reader
 * returns into the slot's status text, its ready and error flags, and a ReadOutcome. Read takes a
 * snapshot of which slots were already read, then calls Dispatch, which hands the reply to Deliver
 * and maps the result code. Read then formats record text for the slot and for every sibling the
 * reply newly filled. Request starts the instrument, and a later Read collects the answer.
 */
#include "devices/device_set.h"

#include <algorithm>
#include <string>

#include "devices/catalogue.h"
#include "devices/delivery.h"
#include "platform/wait.h"

namespace karvelo::devices {

// Maps a reader code to a word: kStoredOrSendFlag1 gives "stored" when the rule allows it, and
// codes 0 to -5 look up words by their negation (code -3 reads words[3]). Any other code, or a
// null entry, gives an empty view.
std::string_view StatusWordFor(const DeviceType& type, int code) {
    const StatusRule* rule = type.status;
    if (rule == nullptr) return {};
    if (code == kStoredOrSendFlag1 && rule->storedWord) return "stored";
    if (code > 0 || code < -5) return {};
    const char* w = rule->words[static_cast<std::size_t>(-code)];
    return w ? std::string_view(w) : std::string_view();
}

DeviceSet::DeviceSet(RunState& run, std::vector<std::unique_ptr<Backend>> backends,
                     TextSlotReader textReader)
    : run_(run), backends_(std::move(backends)), textReader_(std::move(textReader)) {}

void DeviceSet::OpenAll(WindowPort& window) {
    for (const auto& b : backends_) b->OpenAll(window);
}

void DeviceSet::CloseAll() {
    for (const auto& b : backends_) b->CloseAll();
}

Backend* DeviceSet::BackendFor(Transport transport) const {
    for (const auto& b : backends_) {
        if (b->transport() == transport) return b.get();
    }
    return nullptr;
}

// Setting the error flag makes the slot show this word in place of a value.
void DeviceSet::ShowWord(int s, std::string_view word) {
    run_.StatusText[s] = std::wstring(word.begin(), word.end());
    run_.ValueReady[s] = true;
    run_.ValueError[s] = true;
}

void DeviceSet::Request(int s) {
    const DeviceType& type = DeviceTypeOf(run_.DeviceType[s]);
    if (type.request.action == RequestAction::Nothing) return;
    Backend* backend = BackendFor(type.transport);
    const RequestOutcome outcome =
        backend ? backend->Request(s, type) : RequestOutcome::DeviceMissing;
    switch (outcome) {
        case RequestOutcome::Sent:
            run_.StatusText[s].Clear();
            break;
        case RequestOutcome::DeviceMissing:
            ShowWord(s, type.MissingWord());
            break;
        // Unlike a missing device, a refusal changes only the status text and leaves the ready and
        // error flags as they were.
        case RequestOutcome::Refused: {
            const std::string_view word = StatusWordFor(type, kDeviceFault);
            run_.StatusText[s] = std::wstring(word.begin(), word.end());
            break;
        }
    }
    // The closing wait runs for every outcome, including a missing device.
    if (type.request.closingWaitMs > 0) platform::PumpWait(type.request.closingWaitMs);
}

ReadOutcome DeviceSet::ReadTextSlot(int s) {
    // A slot with TextSource 0 is marked ready without calling the reader; any other slot is
    // marked only when the reader reports success.
    if (run_.TextSource[s] == 0 || (textReader_ && textReader_(s))) {
        run_.ValueReady[s] = true;
        run_.ValueError[s] = false;
    }
    // A text never completes a record by itself.
    return ReadOutcome::NothingNew;
}

ReadOutcome DeviceSet::Read(int s, bool requested) {
    const DeviceType& type = DeviceTypeOf(run_.DeviceType[s]);
    if (type.transport == Transport::Text) return ReadTextSlot(s);

    // The snapshot lets the loop below format text only for slots this reply filled, so slots read
    // earlier in the cycle keep their text.
    std::array<bool, kSlotEntries> readBefore{};
    for (int d = 1; d <= kMaxSlots; ++d) readBefore[d] = run_.SlotState[d] == SlotStage::Read;
    const ReadOutcome outcome = Dispatch(s, requested, type);
    // One reply may fill several slots; their record texts are brought up to
    // date in the same cycle, so that a record never carries an older text
    // than the window shows.
    FormatRecordText(run_, s);
    for (int d = 1; d <= kMaxSlots; ++d) {
        if (d != s && !readBefore[d] && run_.SlotState[d] == SlotStage::Read)
            FormatRecordText(run_, d);
    }
    return outcome;
}

ReadOutcome DeviceSet::Dispatch(int s, bool requested, const DeviceType& type) {
    // Trigger-only types return here, before any back-end is asked.
    if (type.Has(kRequestOnlyAfterTrigger) && !requested) return ReadOutcome::NothingNew;
    const StatusRule* rule = type.status;
    if (rule == nullptr) return ReadOutcome::NothingNew;  // free and unknown codes give nothing

    Backend* backend = BackendFor(type.transport);
    // With no back-end, kNotOpen goes through the same word lookup as a reader's failure.
    const ReaderResult code =
        backend ? Deliver(run_, s, type, backend->Read(s, requested, type)) : kNotOpen;

    if (!requested && code == kNoAnswer) return ReadOutcome::NothingNew;
    if (rule->silentMisses && (code == kNoAnswer || code == kDeviceFault))
        return ReadOutcome::NothingNew;
    const auto show = [&](std::wstring_view status) {
        run_.StatusText[s] = status;
        run_.ValueReady[s] = true;
        run_.ValueError[s] = false;
    };
    // Order matters: when a type sets both sendFlags and storedWord, code kStoredOrSendFlag1
    // returns SendFlag1 and never shows "stored".
    if (code == kValueStored) {
        show(L"");
        return ReadOutcome::Shown;
    }
    if ((code == kStoredOrSendFlag1 || code == kSendFlag2) && rule->sendFlags) {
        show(L"");
        return code == kSendFlag2 ? ReadOutcome::SendFlag2 : ReadOutcome::SendFlag1;
    }
    if (code == kStoredOrSendFlag1 && rule->storedWord) {
        show(L"stored");
        return ReadOutcome::StatusShown;
    }
    // A code with no word keeps the old status text but still reports StatusShown.
    if (code <= 0) {
        const std::string_view word = StatusWordFor(type, code);
        if (!word.empty()) ShowWord(s, word);
    }
    return ReadOutcome::StatusShown;
}

int DeviceSet::SettleDelayMs() const {
    // Only instrument slots in automatic send mode count; settle times of 200 and 500 ms give 500.
    int ms = 0;
    for (int s = 1; s <= kMaxSlots; ++s) {
        const int code = run_.DeviceType[s];
        if (IsInstrumentCode(code) && run_.SendMode[s] == SendModeKind::Automatic) {
            ms = std::max(ms, DeviceTypeOf(code).settleMs);
        }
    }
    return ms;
}

}  // namespace karvelo::devices
