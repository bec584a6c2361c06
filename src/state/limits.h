#pragma once
// A slot's tolerance and the verdict of a record. A slot may have a lower and
// an upper limit (either alone, or both), a nominal value and a warning zone:
// a percentage of the band between the limits, measured inwards from each
// limit. Values are compared as the station shows them, with factor and offset
// already applied. A value on a limit is in tolerance.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/run_state.h"

namespace karvelo {

struct SlotLimits {
    std::optional<double> lower;
    std::optional<double> upper;
    std::optional<double> nominal;
    double warnPercent = 0.0;  // 0: no warning zone

    // Whether a value can be judged: at least one limit.
    bool Judges() const { return lower.has_value() || upper.has_value(); }
    bool operator==(const SlotLimits&) const = default;
};

// Where a value stands against its slot's limits.
enum class Zone : std::uint8_t {
    NoLimits = 0,  // the slot has no limit: nothing to say
    In = 1,        // inside the band, outside the warning zone
    Warn = 2,      // in tolerance, within the warning zone of a limit
    OutLow = 3,    // below the lower limit
    OutHigh = 4,   // above the upper limit
};

// The zone of a scaled value. Differences smaller than a billionth of the
// limit's size are taken for equality, so that a reading scaled onto a limit
// (0.1 * 3 against 0.3) is on it, not beyond it.
Zone ZoneOf(const SlotLimits& limits, double value);

inline bool InTolerance(Zone zone) {
    return zone == Zone::In || zone == Zone::Warn;
}

// What one slot brings to a record's verdict.
struct VerdictSlot {
    int slot = 0;                 // 1..10
    bool measuring = false;       // an instrument slot (a text slot has no verdict)
    std::optional<double> value;  // the scaled reading; none when it failed
    SlotLimits limits;
};

enum class VerdictKind : std::uint8_t {
    None = 0,  // "no verdict": no slot has limits, or one with limits has no reading
    Ok = 1,    // every slot with limits is in tolerance
    Nok = 2,   // at least one is not
};

struct Verdict {
    VerdictKind kind = VerdictKind::None;
    std::vector<int> slotsOut;  // NOK: the slots out of tolerance, in slot order
    bool operator==(const Verdict&) const = default;
};

Verdict VerdictOf(std::span<const VerdictSlot> slots);

// "OK", "NOK: 2, 5" (the slots out of tolerance) or "no verdict".
std::wstring VerdictText(const Verdict& verdict);

// A limit as typed or as the file holds it: blanks around it are allowed, the
// decimal point is ".", an exponent may follow. Anything else (a comma, a
// unit, a word) is no number. Empty text is no number either; callers that
// take empty for "none" check that first.
std::optional<double> ParseLimit(std::wstring_view text);

// The limits of slot s as RunState holds them. Limits whose lower lies above
// the upper cannot judge anything and are taken for none.
SlotLimits LimitsOf(const RunState& run, int slot);

}  // namespace karvelo
