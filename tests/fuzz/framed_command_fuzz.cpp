// libFuzzer target: the framed commands of the PU adapters and what answers
// them. The station builds frames ("$", payload, "*", checksum, terminator)
// and never parses one it sent; what it parses from outside in the framed
// exchange is the firmware's answer to the version probe, which decides
// between plain and framed requests when an adapter is opened, and the framed
// reply to the request ("I" or "$", the fields, "*" and a checksum it skips).
//
// Input: byte 0 picks the type among the rows that request values from
// their adapter (low five bits) and how many slots share it (bits 5..6);
// byte 1 the channel of the first slot; byte 2 the length of a payload that
// follows, framed on its own. The rest is the adapter's side
// (ftdi_support.h): what waits before the open, then, after each F5 03, the
// answer to the next write (the plain version request, the framed one, the
// value request).
//
// Checked: the frame of any payload reads back with its payload and the
// checksum computed here; the open asks nothing but the version, takes the
// adapter plain after the plain probe, framed only after both, and lends it
// to the slots that share it; the request
// goes out plain or framed as the probe found, a framed one well formed; the
// read and its delivery keep to the readers' contract (known result, finite
// values, other slots untouched) and the adapter is closed at the end.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/null_window.h"
#include "backends/ftdi/framed_command.h"
#include "backends/ftdi/ftdi_backend.h"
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
namespace devices = karvelo::devices;
namespace ftdi = karvelo::ftdi;

constexpr double kPreviousValue = -77.25;

const std::vector<int>& RequestingTypes() {
    static const std::vector<int> types = [] {
        std::vector<int> codes;
        for (const devices::DeviceType& row : devices::DeviceTypes()) {
            if (row.ftdi.request == ftdi::FtdiRequest::PrintValues ||
                row.ftdi.request == ftdi::FtdiRequest::MfpValue) {
                codes.push_back(row.code);
            }
        }
        Check(!codes.empty());
        return codes;
    }();
    return types;
}

// A frame taken apart as the instruments take it: nullopt-like `ok` false
// when it is not "$" payload "*" HEX terminator with HEX the XOR of the
// payload's bytes, each widened with its sign, in upper-case hexadecimal
// without leading zeros.
bool ReadsAsFrame(std::string_view frame, std::string_view payload, std::string_view terminator) {
    if (!frame.starts_with('$') || !frame.ends_with(terminator)) return false;
    frame.remove_prefix(1);
    frame.remove_suffix(terminator.size());
    if (!frame.starts_with(payload)) return false;
    frame.remove_prefix(payload.size());
    if (!frame.starts_with('*')) return false;
    frame.remove_prefix(1);
    std::uint32_t sum = 0;
    for (char c : payload) {
        sum ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const char digit = kHex[(sum >> shift) & 0xF];
        if (hex.empty() && digit == '0' && shift > 0) continue;
        hex += digit;
    }
    return frame == hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NoWaitClock clock;
    karvelo::platform::SetWaitClock(&clock);
    if (size < 3) return 0;

    // Any payload, framed with both terminators the station uses.
    const std::size_t payloadSize = std::min<std::size_t>(data[2], size - 3);
    const std::string_view payload(reinterpret_cast<const char*>(data + 3), payloadSize);
    for (std::string_view terminator : {std::string_view("\n\r"), std::string_view("\r")}) {
        Check(ReadsAsFrame(ftdi::FramedCommand(payload, terminator), payload, terminator));
    }
    const std::uint8_t* script = data + 3 + payloadSize;
    const std::size_t scriptSize = size - 3 - payloadSize;

    const std::vector<int>& types = RequestingTypes();
    const int type = types[(data[0] & 0x1F) % types.size()];
    const devices::DeviceType& row = devices::DeviceTypeOf(type);
    const int sharing = 1 + ((data[0] >> 5) & 0x03);
    karvelo::ResetRunState();
    g_run.DeviceCount = karvelo::kMaxSlots;
    for (int s = 0; s <= karvelo::kMaxSlots; ++s) {
        g_run.Value[s] = kPreviousValue;
        g_run.ValueReady[s] = true;
        g_run.ValueError[s] = false;
    }
    for (int s = 1; s <= sharing; ++s) {
        g_run.DeviceType[s] = type;
        g_run.Port[s] = 0;
        g_run.SerialNo[s] = (data[1] & 0x80) ? L"FZ0001" : L"";
        g_run.Channel[s] = s == 1 ? static_cast<int>(data[1] & 0x3F) : s;
        g_run.Factor[s] = 1.0;
    }

    karvelo::fuzz::ScriptedAdapter* adapter = nullptr;
    ftdi::FtdiBackend backend(g_run, [&adapter, &row, script, scriptSize] {
        auto made = std::make_unique<karvelo::fuzz::ScriptedAdapter>();
        made->Describe(row.ftdi.accepted[0]);
        made->Script(script, scriptSize);
        adapter = made.get();
        return std::unique_ptr<ftdi::D2xx>(std::move(made));
    });
    karvelo::app::NullWindow window;
    backend.OpenAll(window);
    Check(adapter != nullptr);

    // The probe: plain first, framed only after a refused plain one; each
    // slot that finds no adapter lent probes on its own.
    const std::vector<std::string> probes = adapter->writes();
    const bool taken = backend.adapters().HandleOf(1) != nullptr;
    const bool framed = backend.adapters().FramedOf(1);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        Check(row.ftdi.line.versionProbe);
        Check(probes[i] == "VER\r" ||
              (probes[i] == "$VER*41\r" && i > 0 && probes[i - 1] == "VER\r"));
    }
    if (row.ftdi.line.versionProbe) {
        if (taken) Check(!probes.empty() && probes[0] == "VER\r");
        if (framed) Check(taken && probes.size() >= 2 && probes[1] == "$VER*41\r");
        if (taken && !framed) Check(probes.size() == 1);
    } else {
        Check(taken && !framed);
    }
    if (taken) {
        for (int s = 2; s <= sharing; ++s) {
            Check(backend.adapters().HandleOf(s) == backend.adapters().HandleOf(1));
            Check(backend.adapters().FramedOf(s) == framed);
        }
    }

    // The request, as the probe decided.
    const devices::RequestOutcome outcome = backend.Request(1, row);
    const std::vector<std::string>& writes = adapter->writes();
    if (!taken) {
        Check(outcome == devices::RequestOutcome::DeviceMissing && writes.size() == probes.size());
    } else {
        Check(outcome == devices::RequestOutcome::Sent && writes.size() == probes.size() + 1);
        const std::string& request = writes.back();
        const int ch = g_run.Channel[1];
        const std::string_view values = ch >= 51 && ch <= 53 ? "PRI,5" : "PRI";
        if (row.ftdi.request == ftdi::FtdiRequest::MfpValue) {
            Check(ReadsAsFrame(request, "i0", "\n\r"));
        } else if (framed) {
            Check(ReadsAsFrame(request, values, "\n\r"));
        } else {
            Check(request == std::string(values) + "\n\r");
        }
    }
    g_run.SlotState[1] = karvelo::SlotStage::Requested;

    const devices::Reading reading = backend.Read(1, true, row);
    const int r = devices::Deliver(g_run, 1, row, reading);
    Check(KnownResult(r));
    if (!taken) Check(r == devices::kNotOpen);
    for (int s = 0; s <= karvelo::kMaxSlots; ++s) {
        Check(std::isfinite(g_run.Value[s].load()));
        if (s == 0 || s > sharing) {
            Check(g_run.Value[s].load() == kPreviousValue && g_run.ValueReady[s].load() &&
                  !g_run.ValueError[s].load() &&
                  g_run.SlotState[s].load() == karvelo::SlotStage::Idle);
        }
    }
    if (r >= devices::kValueStored) Check(g_run.SlotState[1].load() == karvelo::SlotStage::Read);

    backend.CloseAll();
    Check(backend.adapters().HandleOf(1) == nullptr && !adapter->isOpen());
    return 0;
}
