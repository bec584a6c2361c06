// libFuzzer target: every FTDI reader of the catalogue (the MAHR 16EXu line,
// the PU reply with its fields, send flag and extrema, the MFP Control reply)
// against arbitrary adapter output, its reading delivered into the slots as
// the read dispatch does.
//
// Input: byte 0 picks the type among the rows with an FTDI reader (low five
// bits, modulo their count) and the `requested` flag (bit 7); byte 1 lays out
// the slots: which of the four slots on the adapter is read, their channels
// (fields 1 to 5, the extrema 51 to 53, and channels no reply has), and
// whether the read slot was already filled in this cycle. The rest is what
// the adapter receives (ftdi_support.h).
//
// Checked: no memory error or undefined behaviour, a known result code,
// finite values, slot states 0..2, slots of other adapters and other types
// untouched, a success that leaves the read slot read, and a bounded number
// of calls after the adapter fell silent.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "backends/ftdi/adapter_table.h"
#include "backends/ftdi/ftdi_readers.h"
#include "devices/catalogue.h"
#include "devices/delivery.h"
#include "ftdi_support.h"
#include "fuzz_support.h"
#include "platform/wait.h"
#include "slot_support.h"
#include "state/run_state.h"

namespace {

using karvelo::g_run;
using karvelo::fuzz::Check;
using karvelo::fuzz::KnownResult;
using karvelo::fuzz::NoWaitClock;
using karvelo::fuzz::Snapshot;
using karvelo::fuzz::Take;
namespace devices = karvelo::devices;

constexpr double kPreviousValue = 1234.5;
// Calls the readers may still make once the adapter is silent: the read
// that finds nothing, and the discard's queue status.
constexpr int kMaxCallsAfterEnd = 4;
// Channels the slots on the adapter take turns with: every PU field, the
// extrema, and ones no reply carries.
constexpr int kChannels[] = {1, 2, 3, 4, 5, 51, 52, 53, 0, 6, 54, -1};

const std::vector<int>& FtdiTypes() {
    static const std::vector<int> types = [] {
        std::vector<int> codes;
        for (const devices::DeviceType& row : devices::DeviceTypes()) {
            if (row.ftdi.reader != nullptr) codes.push_back(row.code);
        }
        Check(!codes.empty());
        return codes;
    }();
    return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NoWaitClock clock;
    karvelo::platform::SetWaitClock(&clock);
    if (size < 2) return 0;

    const std::vector<int>& types = FtdiTypes();
    const int type = types[(data[0] & 0x1F) % types.size()];
    const int otherType = types[((data[0] & 0x1F) + 1) % types.size()];
    const bool requested = (data[0] & 0x80) != 0;
    const std::uint8_t layout = data[1];
    const int readSlot = 1 + (layout & 0x03);
    const bool alreadyRead = (layout & 0x04) != 0;

    karvelo::ResetRunState();
    karvelo::fuzz::ScriptedAdapter adapter;
    karvelo::fuzz::ScriptedAdapter otherAdapter;
    karvelo::ftdi::AdapterTable adapters;
    for (int s = 0; s <= karvelo::kMaxSlots; ++s) {
        g_run.Value[s] = kPreviousValue;
        g_run.ValueReady[s] = true;
        g_run.ValueError[s] = true;
    }
    // Slots 1..4: one adapter shared by four slots with various channels and
    // scales; slot 5 the same type on another adapter (another serial number);
    // slot 6 another FTDI type on the same adapter.
    for (int s = 1; s <= 4; ++s) {
        g_run.DeviceType[s] = type;
        g_run.Port[s] = 0;
        g_run.SerialNo[s] = L"FZ0001";
        g_run.Channel[s] = kChannels[((layout >> 3) + s * 5) % std::size(kChannels)];
        g_run.Factor[s] = s % 2 ? 1.0 : -2.5;
        g_run.Offset[s] = 0.25 * s;
        adapters.FtdiHandle[static_cast<std::size_t>(s)] = adapter.handle();
    }
    g_run.DeviceType[5] = type;
    g_run.SerialNo[5] = L"FZ0002";
    g_run.Channel[5] = g_run.Channel[readSlot].load();
    adapters.FtdiHandle[5] = otherAdapter.handle();
    g_run.DeviceType[6] = otherType == type ? 0 : otherType;
    g_run.SerialNo[6] = L"FZ0001";
    g_run.Channel[6] = 1;
    adapters.FtdiHandle[6] = adapter.handle();
    if (alreadyRead) g_run.SlotState[readSlot] = karvelo::SlotStage::Read;

    Snapshot before[karvelo::kSlotEntries];
    for (int s = 0; s <= karvelo::kMaxSlots; ++s) before[s] = Take(s);

    adapter.Script(data + 2, size - 2);
    const devices::DeviceType& row = devices::DeviceTypeOf(type);
    const karvelo::ftdi::ReadContext context{g_run, adapter, adapters, row};
    const devices::Reading reading = row.ftdi.reader(context, readSlot, requested);
    Check(reading.channelCount >= 0 && reading.channelCount <= devices::Reading::kMaxChannels);
    const int r = devices::Deliver(g_run, readSlot, row, reading);

    Check(KnownResult(r));
    for (int s = 0; s <= karvelo::kMaxSlots; ++s) {
        Check(std::isfinite(g_run.Value[s].load()));
        const int state = static_cast<int>(g_run.SlotState[s].load());
        Check(state >= 0 && state <= 2);
        if (s < 1 || s > 4) Check(Take(s) == before[s]);
    }
    if (r >= devices::kValueStored) {
        const Snapshot now = Take(readSlot);
        Check(now.state == 2 && now.ready);
        Check(!now.error || alreadyRead);
    }
    Check(adapter.callsAfterEnd() <= kMaxCallsAfterEnd);
    Check(otherAdapter.callsAfterEnd() == 0 && otherAdapter.written().empty());
    // Readers only read: the requests are sent by the request step.
    Check(adapter.written().empty());
    return 0;
}
