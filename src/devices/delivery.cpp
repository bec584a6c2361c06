#include "devices/delivery.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "devices/catalogue.h"
#include "devices/device_set.h"
#include "platform/numbers.h"

namespace karvelo::devices {
namespace {

// The first entry of the per-slot arrays a list reply may fill: entry 0 takes
// part as the others do.
constexpr int kFirstEntry = 0;
constexpr int kListPositions = 10;

void Clear(RunState& run, int s) {
    run.ValueReady[s] = false;
    run.ValueError[s] = false;
    run.Value[s] = 0.0;
}

void Store(RunState& run, int s, double value) {
    run.Value[s] = value;
    run.ValueError[s] = false;
    run.ValueReady[s] = true;
    run.SlotState[s] = SlotStage::Read;
}

// The slot's scale applied to a reading; nullopt when that is no finite
// number: an exponent such as 1e999 in the reply, or a reading the scale
// takes beyond the range of a double.
std::optional<double> Scaled(const RunState& run, int s, double raw, bool withOffset = true) {
    const double value = raw * run.Factor[s].load() + (withOffset ? run.Offset[s].load() : 0.0);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool SameInstrument(const RunState& run, int d, int s) {
    return run.DeviceType[d].load() == run.DeviceType[s].load() &&
           run.Port[d].load() == run.Port[s].load();
}

// Slot d shares the instrument of slot s and has not been read in this cycle.
bool OpenSibling(const RunState& run, int d, int s) {
    return SameInstrument(run, d, s) && run.SlotState[d].load() != SlotStage::Read;
}

bool SameAdapter(const RunState& run, int d, int s) {
    return SameInstrument(run, d, s) && run.SerialNo[d].Get() == run.SerialNo[s].Get();
}

// A display line goes to one slot; an error or a reading the scale cannot
// hold keeps the slot's value and shows the error instead.
void ApplyDisplayReading(RunState& run, int d, const Measurement& m) {
    const std::optional<double> value = m.errorMark ? std::nullopt : Scaled(run, d, m.raw);
    if (value) {
        run.Value[d] = *value;
        run.ValueError[d] = false;
    } else {
        run.ValueError[d] = true;
    }
    run.ValueReady[d] = true;
    run.SlotState[d] = SlotStage::Read;
}

ReaderResult DeliverValue(RunState& run, int s, const Reading& r) {
    const std::optional<double> value = Scaled(run, s, r.value.raw);
    if (!value) {
        if (r.onBadScale != SlotChange::Keep) Clear(run, s);
        return kMalformed;
    }
    Store(run, s, *value);
    return r.code;
}

ReaderResult DeliverList(RunState& run, int s, const Reading& r) {
    for (int d = kFirstEntry; d <= kMaxSlots; ++d) {
        if (!OpenSibling(run, d, s)) continue;
        const int position = std::clamp(run.Channel[d].load(), 1, kListPositions);
        if (position > r.channelCount) continue;
        const Measurement& m = r.channels[static_cast<std::size_t>(position - 1)].value;
        if (const std::optional<double> value = Scaled(run, d, m.raw, /*withOffset*/ false))
            Store(run, d, *value);
    }
    if (run.SlotState[s].load() == SlotStage::Read) return r.code;
    Clear(run, s);
    return kMalformed;
}

ReaderResult DeliverPoints(RunState& run, int s, const Reading& r) {
    for (int i = 0; i < r.channelCount; ++i) {
        const ChannelReading& point = r.channels[static_cast<std::size_t>(i)];
        for (int d = kFirstEntry; d <= kMaxSlots; ++d) {
            if (!OpenSibling(run, d, s) || run.Channel[d].load() != point.channel) continue;
            // A point that does not scale is left as it was.
            if (const std::optional<double> value = Scaled(run, d, point.value.raw))
                Store(run, d, *value);
        }
    }
    return r.code;
}

ReaderResult DeliverDisplay(RunState& run, int s, const Reading& r) {
    ApplyDisplayReading(run, s, r.value);
    const auto serialNo = run.SerialNo[s].Get();
    const int channel = run.Channel[s].load();
    for (int d = s + 1; d <= kMaxSlots; ++d) {
        if (OpenSibling(run, d, s) && run.Channel[d].load() == channel &&
            run.SerialNo[d].Get() == serialNo) {
            ApplyDisplayReading(run, d, r.value);
        }
    }
    return r.code;
}

// Every slot on the adapter whose channel names a field gets it, read in this
// cycle or not. A field the scale cannot hold counts as the instrument's error
// mark and leaves Value = Offset. A sibling shows its word here, since no
// dispatch runs for it. A read slot whose channel the reply does not carry is
// set up wrongly: it must not show an old value as if measured now, yet it is
// done for this cycle, so that it is not read again in vain.
ReaderResult DeliverAdapter(RunState& run, int s, const DeviceType& type, const Reading& r) {
    enum class Own { Missing, Value, Error } own = Own::Missing;
    for (int i = 0; i < r.channelCount; ++i) {
        const ChannelReading& field = r.channels[static_cast<std::size_t>(i)];
        for (int j = 1; j <= kMaxSlots; ++j) {
            if (!SameAdapter(run, j, s) || run.Channel[j].load() != field.channel) continue;
            double value = field.value.raw * run.Factor[j].load() + run.Offset[j].load();
            bool error = field.value.errorMark;
            if (!std::isfinite(value)) {
                value = run.Offset[j].load();
                error = true;
            }
            run.Value[j] = value;
            run.ValueError[j] = error;
            run.ValueReady[j] = true;
            run.SlotState[j] = SlotStage::Read;
            if (j == s) {
                own = error ? Own::Error : Own::Value;
            } else {
                const std::string_view word =
                    error ? StatusWordFor(type, kErrorMarker) : std::string_view();
                run.StatusText[j] = std::wstring(word.begin(), word.end());
            }
        }
    }
    if (own == Own::Value) return r.code;
    run.SlotState[s] = SlotStage::Read;
    return own == Own::Error ? kErrorMarker : kMalformed;
}

ReaderResult DeliverChannels(RunState& run, int s, const DeviceType& type, const Reading& r) {
    switch (r.fan) {
        case Fan::None:
            return DeliverValue(run, s, r);
        case Fan::ListPosition:
            return DeliverList(run, s, r);
        case Fan::PointNumber:
            return DeliverPoints(run, s, r);
        case Fan::DisplayChannel:
            return DeliverDisplay(run, s, r);
        case Fan::AdapterChannel:
            return DeliverAdapter(run, s, type, r);
    }
    return r.code;
}

}  // namespace

ReaderResult Deliver(RunState& run, int s, const DeviceType& type, const Reading& r) {
    if (s < 0 || s > kMaxSlots) return r.code;
    switch (r.change) {
        case SlotChange::Keep:
            return r.code;
        case SlotChange::Clear:
            Clear(run, s);
            return r.code;
        case SlotChange::ClearDone:
            Clear(run, s);
            run.SlotState[s] = SlotStage::Read;
            return r.code;
        case SlotChange::Value:
            return DeliverValue(run, s, r);
        case SlotChange::Channels:
            return DeliverChannels(run, s, type, r);
    }
    return r.code;
}

void FormatRecordText(RunState& run, int s) {
    if (IsTextType(run.DeviceType[s])) return;
    int decimals = run.Decimals[s];
    if (decimals < 0 || decimals > 7) decimals = 8;
    run.TextLast[s] = platform::FormatFixed(run.Value[s], decimals);
}

}  // namespace karvelo::devices
