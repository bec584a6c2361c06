/*
 * Judges scaled slot values against their tolerance limits, joins the slots' judgements into one
 * record verdict and its text, checks typed limit text before converting it, and reads a slot's
 * limits out of RunState. ZoneOf serves VerdictOf through InTolerance, and LimitsOf supplies the
 * limits both work with.
 */
#include "state/limits.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "platform/numbers.h"

namespace karvelo {
namespace {

// The slack within which a value counts as being on a limit.
double Slack(double limit) {
    // The slack grows with the limit but never drops below a billionth: 0.3 gets 1e-9, 500 gets
    // 5e-7.
    return 1e-9 * std::max(1.0, std::fabs(limit));
}

bool Below(double value, double limit) {
    return value < limit - Slack(limit);
}

bool Above(double value, double limit) {
    return value > limit + Slack(limit);
}

}  // namespace

Zone ZoneOf(const SlotLimits& limits, double value) {
    if (!limits.Judges()) return Zone::NoLimits;
    // NaN fails every comparison, so without this it would pass as In; it is sent out of tolerance
    // on the lower side when a lower limit exists, else on the upper side.
    if (std::isnan(value)) return limits.lower ? Zone::OutLow : Zone::OutHigh;
    if (limits.lower && Below(value, *limits.lower)) return Zone::OutLow;
    if (limits.upper && Above(value, *limits.upper)) return Zone::OutHigh;
    // The warning zone needs a band to take its share of.
    if (limits.lower && limits.upper && limits.warnPercent > 0.0) {
        // The warning comparisons use no slack. Example: lower 10, upper 20, warn 10% gives width
        // 1, so 10.5 and 19.5 are Warn while 15 is In.
        const double width = (*limits.upper - *limits.lower) * limits.warnPercent / 100.0;
        if (value < *limits.lower + width || value > *limits.upper - width) return Zone::Warn;
    }
    return Zone::In;
}

Verdict VerdictOf(std::span<const VerdictSlot> slots) {
    Verdict verdict;
    bool judged = false;
    bool missing = false;
    for (const VerdictSlot& s : slots) {
        // Text slots and slots without limits neither count as judged nor make the record
        // incomplete.
        if (!s.measuring || !s.limits.Judges()) continue;
        if (!s.value) {
            missing = true;
            continue;
        }
        judged = true;
        if (!InTolerance(ZoneOf(s.limits, *s.value))) verdict.slotsOut.push_back(s.slot);
    }
    // A slot with limits but no reading: the part was not fully measured, so
    // neither OK nor NOK can be claimed.
    if (!judged || missing) return {};
    // Slots arrive in caller order; sorting keeps the "NOK: 2, 5" text in slot order.
    std::sort(verdict.slotsOut.begin(), verdict.slotsOut.end());
    verdict.kind = verdict.slotsOut.empty() ? VerdictKind::Ok : VerdictKind::Nok;
    return verdict;
}

std::wstring VerdictText(const Verdict& verdict) {
    switch (verdict.kind) {
        case VerdictKind::Ok:
            return L"OK";
        case VerdictKind::Nok: {
            std::wstring text = L"NOK";
            for (std::size_t i = 0; i < verdict.slotsOut.size(); ++i) {
                text += i == 0 ? L": " : L", ";
                text += platform::FormatInt(verdict.slotsOut[i]);
            }
            return text;
        }
        case VerdictKind::None:
            break;
    }
    return L"no verdict";
}

std::optional<double> ParseLimit(std::wstring_view text) {
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.back()))) text.remove_suffix(1);
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
        return i - from;
    };
    // Only the syntax is checked here, with ParseDouble converting the text afterwards. ".5" and
    // "5." pass, while "." (no mantissa digit) and "1e" (no exponent digit) are refused.
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == L'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
        ++i;
        if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    const double value = platform::ParseDouble(text);
    // A non-finite result is refused, so no limit is ever infinite or NaN.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

SlotLimits LimitsOf(const RunState& run, int s) {
    SlotLimits limits;
    // Entry 0 (the ID) and out-of-range numbers have no limits and get the empty SlotLimits, which
    // judges nothing.
    if (s < 1 || s > kMaxSlots) return limits;
    if (run.HasLower[s]) limits.lower = run.LimitLower[s].load();
    if (run.HasUpper[s]) limits.upper = run.LimitUpper[s].load();
    if (run.HasNominal[s]) limits.nominal = run.LimitNominal[s].load();
    limits.warnPercent = run.LimitWarn[s].load();
    // Only the two limits are dropped; nominal and warnPercent stay as read.
    if (limits.lower && limits.upper && *limits.lower > *limits.upper) {
        limits.lower.reset();
        limits.upper.reset();
    }
    return limits;
}

}  // namespace karvelo
