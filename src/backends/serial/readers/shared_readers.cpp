#include "backends/serial/readers/shared_readers.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "backends/serial/readers/line_reader.h"
#include "backends/serial/readers/number_list.h"
#include "backends/serial/readers/reader_support.h"
#include "platform/numbers.h"
#include "platform/wait.h"

namespace karvelo::serial {
namespace {

using devices::Fan;
using devices::Measurement;
using readers::IsSlotEntry;

constexpr char kCr = '\r';

// --- IBRit-md1 -------------------------------------------------------------

// Failed reads in a row after which the display counts as silent.
constexpr int kIbritMaxFailedReads = 12;
constexpr int kIbritRetryWaitMs = 10;
constexpr int kIbritShortLineWaitMs = 500;
// Lines of other display channels skipped before giving up, so that a display
// that keeps sending other channels cannot hold the acquisition thread.
constexpr int kIbritMaxSkippedLines = 32;
// A usable reading has at least this many bytes (terminator included).
constexpr int kIbritMinValueLine = 10;

// One line up to CR. The display pauses inside its answers, so a missing byte
// is retried; false when it stays silent or the line does not fit.
bool ReadIbritLine(SerialLine& port, LineBuffer& line) {
    line.Clear();
    int failures = 0;
    for (;;) {
        const std::optional<std::uint8_t> b = port.ReadByte();
        if (!b) {
            if (++failures >= kIbritMaxFailedReads) return false;
            platform::PumpWait(kIbritRetryWaitMs);
            continue;
        }
        failures = 0;
        if (!line.Append(static_cast<char>(*b))) return false;
        if (*b == kCr) return true;
    }
}

bool IsDisplayChannel(char c) {
    return c >= '1' && c <= '5';
}

// --- Number lists ----------------------------------------------------------

constexpr int kPuMinLength = 5;

// A list reply: position k of the list for the slots whose channel names k.
Reading ListReading(const NumberList& values, int count, ReaderResult code) {
    Reading reading = Reading::Channels(Fan::ListPosition, code);
    for (int k = 0; k < count; ++k) reading.Add(k + 1, {values[static_cast<std::size_t>(k)]});
    return reading;
}

// The send flag a PU instrument puts in the last field of its list.
ReaderResult PuSendFlagResult(const NumberList& values, int count) {
    if (count <= 1) return kValueStored;
    const double flag = std::trunc(values[static_cast<std::size_t>(count - 1)]);
    if (flag == 1.0) return kStoredOrSendFlag1;
    if (flag == 2.0) return kSendFlag2;
    return kValueStored;
}

}  // namespace

Reading ReadIbritDisplay(const ReadContext& ctx, int s, bool requested) {
    const RunState& run = ctx.run;
    if (!IsSlotEntry(s)) return Reading::Kept(kNotOpen);
    // Filled by a sibling's line in this cycle.
    if (run.SlotState[s].load() == SlotStage::Read) return Reading::Kept(kValueStored);
    SerialLine* port = ctx.PortOf(s);
    if (port == nullptr) return Reading::Kept(kNotOpen);

    // A probed byte only tells that the display has begun to send.
    if (ProbeLine(*port, requested).kind == ProbeOutcome::Silent) return Reading::Kept(kNoAnswer);

    LineBuffer line;
    for (int skipped = 0;; ++skipped) {
        if (skipped > kIbritMaxSkippedLines || !ReadIbritLine(*port, line)) {
            // Done for this cycle: a silent display costs its retries once.
            return Reading::Failed(kNoAnswer, SlotChange::ClearDone);
        }
        if (line.count() < 3) {
            platform::PumpWait(kIbritShortLineWaitMs);
            return Reading::Failed(kMalformed, SlotChange::Clear);
        }
        // The second byte names the display channel; other lines are not answers.
        if (IsDisplayChannel(line.at(2))) break;
    }

    // Drop the three-byte prefix (with the channel digit) in front of the reading.
    line.Blank(0, 3);
    line.Terminate();
    const std::string_view text = line.text();
    // An error or a cut reading: the slots keep their values and show the error.
    Reading reading = Reading::Channels(Fan::DisplayChannel);
    reading.value.errorMark = true;
    if (line.count() >= kIbritMinValueLine && text.find_first_of("Ee") == std::string_view::npos) {
        // A line the display sent by itself completes a record: it must be
        // one reading, not noise that framed a plausible line.
        if (!requested && !HasListForm(text, 1))
            return Reading::Failed(kMalformed, SlotChange::Clear);
        reading.value = {platform::ParseDoubleNarrow(text), false};
    }
    return reading;
}

Reading ReadSd1List(const ReadContext& ctx, int s, bool requested) {
    LineBuffer line;
    const LineVariant& v = ctx.type.serial.frame;
    if (auto failed = ReceiveLine(ctx, s, requested, v, line)) return *failed;
    // A list sent by itself (print key) completes a record: it must be a list.
    if (!requested && !HasListForm(line.text())) return FailLine(v, kMalformed);
    NumberList values;
    const int count = SplitNumberList(line.buffer(), values);
    return ListReading(values, count, kValueStored);
}

Reading ReadPuList(const ReadContext& ctx, int s, bool requested) {
    LineBuffer line;
    if (auto failed = ReceiveLine(ctx, s, requested, ctx.type.serial.frame, line)) return *failed;

    // "$PRI," in front of the list goes; the checksum after '*' is cut off so
    // that its hexadecimal digits are neither numbers nor an error marker.
    const int n = line.count();
    for (int i = 0; i < n; ++i) {
        char& c = line.at(i);
        if (c == '$' || c == 'P' || c == 'R') {
            c = ' ';
        } else if (c == 'I') {
            c = ' ';
            line.at(i + 1) = ' ';
        }
    }
    for (int i = 0; i < n; ++i) {
        if (line.at(i) == '*') line.at(i) = '\0';
    }
    if (n < kPuMinLength) return Reading::Failed(kMalformed, SlotChange::Clear);
    line.Terminate();
    const std::string_view text = line.text();
    if (text.substr(0, text.find('\0')).find('E') != std::string_view::npos)
        return Reading::Failed(kErrorMarker, SlotChange::Clear);
    if (!requested && !HasListForm(text)) return Reading::Failed(kMalformed, SlotChange::Clear);

    NumberList values;
    const int count = SplitNumberList(line.buffer(), values);
    return ListReading(values, count, PuSendFlagResult(values, count));
}

}  // namespace karvelo::serial
