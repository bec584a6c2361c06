#include "backends/ftdi/ftdi_readers.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "backends/ftdi/adapter_io.h"
#include "devices/device_set.h"
#include "devices/reading_form.h"
#include "platform/numbers.h"
#include "platform/wait.h"

namespace karvelo::ftdi {
namespace {

using devices::Fan;
using devices::kMalformed;
using devices::kNoAnswer;
using devices::kNotOpen;
using devices::kSendFlag2;
using devices::kStoredOrSendFlag1;
using devices::kValueStored;
using devices::Measurement;
using devices::ReaderResult;
using devices::Reading;
using devices::SlotChange;

constexpr int kFailedReadWaitMs = 500;
constexpr int kFailedDiscardWaitMs = 100;
// A reply line holds at most this many characters.
constexpr std::size_t kMaxLine = 255;
// Bytes thrown away while looking for the start of a reply: an adapter that
// keeps sending something else cannot hold the acquisition for ever.
constexpr int kMaxSkipped = 1024;
// The highest PU channel; 51 to 53 ("max", "min", "max-min") follow fields 1 to 3.
constexpr int kPuFields = 5;
// Fields a reply sent by the send key may carry: the channels, the send flag
// and what later interfaces add; the reader uses the first six.
constexpr int kMaxFields = 32;
constexpr int kExtremaBase = 50;
constexpr int kExtremaFields = 3;

Reading Cleared(ReaderResult code) {
    return Reading::Failed(code, SlotChange::Clear);
}

// The common start of the readers: nullopt to go on reading, else the result.
std::optional<Reading> Start(const ReadContext& c, bool requested, FT_HANDLE h) {
    if (h == nullptr) return Reading::Kept(kNotOpen);
    if (!requested && WaitingBytes(c.api, h) == 0) return Reading::Kept(kNoAnswer);
    return std::nullopt;
}

enum class Line { Read, TimedOut, Failed, TooLong };

// Reads up to (not including) the first byte of `ends`.
Line ReadLine(D2xx& api, FT_HANDLE h, std::string_view ends, std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        const ByteRead r = ReadByte(api, h, c);
        if (r == ByteRead::Failed) return Line::Failed;
        if (r == ByteRead::TimedOut) return Line::TimedOut;
        if (ends.find(c) != std::string_view::npos) return Line::Read;
        if (line.size() == kMaxLine) return Line::TooLong;
        line += c;
    }
}

// Throws bytes away up to and including `start`; false when a read failed.
// Nothing more coming ends the skipping, as does a long run without `start`.
bool SkipTo(D2xx& api, FT_HANDLE h, char start) {
    for (int n = 0; n < kMaxSkipped; ++n) {
        char c = 0;
        const ByteRead r = ReadByte(api, h, c);
        if (r == ByteRead::Failed) return false;
        if (r == ByteRead::TimedOut || c == start) return true;
    }
    return true;
}

// Reads the reply line after its start byte and drops the rest of the input
// (checksum, line ends). nullopt: the line is in `line`.
std::optional<Reading> TakeReply(D2xx& api, FT_HANDLE h, char start, std::string& line) {
    if (!SkipTo(api, h, start)) {
        platform::PumpWait(kFailedReadWaitMs);
        return Cleared(kNoAnswer);
    }
    switch (ReadLine(api, h, "*\n\r", line)) {
        case Line::Read:
            break;
        case Line::TooLong:
            DiscardInput(api, h);
            return Cleared(kMalformed);
        case Line::Failed:
        case Line::TimedOut:
            platform::PumpWait(kFailedReadWaitMs);
            return Cleared(kNoAnswer);
    }
    if (!DiscardInput(api, h)) {
        platform::PumpWait(kFailedDiscardWaitMs);
        return Cleared(kNoAnswer);
    }
    return std::nullopt;
}

void BlankFirst(std::string& line, std::string_view marker) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos) line.replace(at, marker.size(), marker.size(), ' ');
}

// A value field: an "E" or "e" in it is the instrument's error mark.
Measurement ReadField(std::string_view text) {
    if (text.find_first_of("Ee") != std::string_view::npos) return {0.0, true};
    return {platform::ParseDoubleNarrow(text), false};
}

// Field k for the slots whose channel names it; fields 1 to 3 also for the
// max/min channels 51 to 53.
void AddField(Reading& reading, int k, const Measurement& m, bool withExtrema) {
    reading.Add(k, m);
    if (withExtrema) reading.Add(kExtremaBase + k, m);
}

// The fields after the reply's name, from its first comma on.
bool HasFieldsForm(std::string_view line, std::size_t comma) {
    return devices::HasNumberListForm(line.substr(comma + 1), kMaxFields,
                                      devices::ErrorMarks::Allowed);
}

ReaderResult SendKeyResult(double flag) {
    if (flag == 1.0) return kStoredOrSendFlag1;
    if (flag == 2.0) return kSendFlag2;
    return kValueStored;
}

}  // namespace

Reading Read16ExuLine(const ReadContext& c, int s, bool requested) {
    const FT_HANDLE h = c.adapters.HandleOf(s);
    if (auto early = Start(c, requested, h)) return *early;

    std::string line;
    switch (ReadLine(c.api, h, "\n\r", line)) {
        case Line::Read:
            break;
        case Line::TooLong:
            DiscardInput(c.api, h);
            return Cleared(kMalformed);
        case Line::Failed:
        case Line::TimedOut:
            platform::PumpWait(kFailedReadWaitMs);
            return Cleared(kNoAnswer);
    }
    if (!DiscardInput(c.api, h)) {
        platform::PumpWait(kFailedDiscardWaitMs);
        return Cleared(kNoAnswer);
    }
    // A line the gauge sent by itself raises a record: it must be a number.
    if (!requested && !devices::HasNumberListForm(line, 1)) return Cleared(kMalformed);
    // The instrument has no error mark.
    return Reading::Value(platform::ParseDoubleNarrow(line));
}

Reading ReadPuReply(const ReadContext& c, int s, bool requested) {
    // A sibling's reply already brought this slot's value in this cycle.
    if (c.run.SlotState[s] == SlotStage::Read) return Reading::Kept(kValueStored);
    const FT_HANDLE h = c.adapters.HandleOf(s);
    if (auto early = Start(c, requested, h)) return *early;

    std::string line;
    if (auto failed = TakeReply(c.api, h, 'I', line)) return *failed;
    // Some interfaces name the probes' sum or difference before the values.
    BlankFirst(line, "A+B:");
    BlankFirst(line, "A-B:");
    BlankFirst(line, "A:");
    BlankFirst(line, "B:");

    std::size_t comma = line.find(',');
    if (comma == std::string::npos) return Cleared(kNoAnswer);
    // A reply sent by the send key raises a record: its fields must be numbers
    // or the instrument's error marks.
    if (!requested && !HasFieldsForm(line, comma)) return Cleared(kMalformed);
    Reading reading = Reading::Channels(Fan::AdapterChannel);
    Measurement last;
    // Fields 1 to 5 are the channels; a sixth field is the send flag. The last
    // field of a shorter reply is the send flag too.
    for (int k = 1; k <= kPuFields + 1; ++k) {
        const std::size_t end = line.find(',', comma + 1);
        const std::string_view text = std::string_view(line).substr(
            comma + 1, end == std::string::npos ? end : end - comma - 1);
        last = ReadField(text);
        if (k <= kPuFields) AddField(reading, k, last, k <= kExtremaFields);
        if (end == std::string::npos) break;
        comma = end;
    }
    reading.code = SendKeyResult(last.raw);
    return reading;
}

Reading ReadMfpReply(const ReadContext& c, int s, bool requested) {
    if (c.run.SlotState[s] == SlotStage::Read) return Reading::Kept(kValueStored);
    const FT_HANDLE h = c.adapters.HandleOf(s);
    if (auto early = Start(c, requested, h)) return *early;

    std::string line;
    if (auto failed = TakeReply(c.api, h, '$', line)) return *failed;
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) return Cleared(kNoAnswer);
    if (!requested && !HasFieldsForm(line, comma)) return Cleared(kMalformed);
    const std::size_t next = line.find(',', comma + 1);
    const std::string_view value = std::string_view(line).substr(
        comma + 1, next == std::string::npos ? next : next - comma - 1);
    Reading reading = Reading::Channels(Fan::AdapterChannel);
    AddField(reading, 1, ReadField(value), false);
    // The send flag follows the value. It is looked for after the value only,
    // so that a reading such as 1.25 is never taken for a pressed send key.
    const std::string_view flags =
        next == std::string::npos ? std::string_view() : std::string_view(line).substr(next);
    if (flags.find(",1") != std::string_view::npos) {
        reading.code = kStoredOrSendFlag1;
    } else if (flags.find(",2") != std::string_view::npos) {
        reading.code = kSendFlag2;
    }
    return reading;
}

}  // namespace karvelo::ftdi
