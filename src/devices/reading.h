#pragma once
// What a reader gives the read dispatch: the result code and what the
// instrument said, before any slot's scale. A reader reads the slot's
// settings but writes no result; the dispatch (devices/device_set) scales,
// clears, fans a reply out to the slots that share the instrument, shows the
// status words and makes the record texts, the same way for every transport.

#include <array>
#include <cstdint>

#include "devices/reader.h"

namespace karvelo::devices {

// One number of a reply, as the instrument sent it.
struct Measurement {
    double raw = 0.0;
    bool errorMark = false;  // the instrument marked this field as an error
};

// What becomes of the slot that was read (and, for Fan::None, its only slot).
enum class SlotChange : std::uint8_t {
    Keep,       // the slot keeps what it shows: nothing waiting, or a sibling filled it
    Clear,      // nothing to show: no value, neither ready nor in error
    ClearDone,  // cleared, and done for this cycle (not read again in vain)
    Value,      // the reading, scaled with the slot's factor and offset
    Channels,   // the reply's channels go to the slots the fan-out names
};

// How the channels of one reply find their slots: every slot of the same
// type on the same port (the read slot included) that is still open in this
// cycle, by what its channel setting names.
enum class Fan : std::uint8_t {
    None,            // the reading is the read slot's alone
    ListPosition,    // number lists: channel 1..10 names a position (clamped); scaled
                     // without the offset; no slot of the reply is left empty
    PointNumber,     // channel names the point number of a list of points
    DisplayChannel,  // the read slot's reading also goes to later slots with the same
                     // channel and serial-number text; an error mark keeps their values
    AdapterChannel,  // every slot on the same adapter (same serial-number text), read
                     // or not, whose channel names a field; an error mark shows at once
};

struct ChannelReading {
    int channel = 0;
    Measurement value;
};

struct Reading {
    static constexpr int kMaxChannels = 16;

    ReaderResult code = kNotOpen;
    SlotChange change = SlotChange::Keep;
    Measurement value;  // SlotChange::Value and Fan::DisplayChannel
    // A value the slot's scale takes beyond a double: Clear, or Keep where the
    // type leaves a rejected line's slot as it was.
    SlotChange onBadScale = SlotChange::Clear;
    Fan fan = Fan::None;
    int channelCount = 0;
    std::array<ChannelReading, kMaxChannels> channels{};

    // A failure (or nothing new) with what it does to the slot.
    static Reading Failed(ReaderResult code, SlotChange change) {
        Reading r;
        r.code = code;
        r.change = change;
        return r;
    }
    // The slot is left as it is with this result (a sibling already filled it).
    static Reading Kept(ReaderResult code) { return Failed(code, SlotChange::Keep); }
    // One number for the slot read.
    static Reading Value(double raw, ReaderResult code = kValueStored) {
        Reading r;
        r.code = code;
        r.change = SlotChange::Value;
        r.value.raw = raw;
        return r;
    }
    // A reply whose channels go out by `fan`; channels are added with Add.
    static Reading Channels(Fan fan, ReaderResult code = kValueStored) {
        Reading r;
        r.code = code;
        r.change = SlotChange::Channels;
        r.fan = fan;
        return r;
    }
    // False (nothing added) when the reading holds kMaxChannels already.
    bool Add(int channel, Measurement m) {
        if (channelCount >= kMaxChannels) return false;
        channels[static_cast<std::size_t>(channelCount++)] = {channel, m};
        return true;
    }
};

}  // namespace karvelo::devices
