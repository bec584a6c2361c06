// Dates as the spreadsheet programs count them: days since 30.12.1899 (where
// day 60 is the 29.02.1900 that never was, kept for compatibility), or since
// 01.01.1904.

#include "platform/xlsx/cell_text.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/xlsx/workbook.h"

namespace karvelo::platform::xlsx {
namespace {

// Reads `min` to `max` ASCII digits at `i`; nullopt when there are fewer.
std::optional<int> Digits(std::wstring_view text, std::size_t& i, std::size_t min,
                          std::size_t max) {
    // Digits are taken greedily, at most `max` of them, so `value` cannot overflow here; `i` moves
    // past what was read even when too few digits give nullopt.
    int value = 0;
    std::size_t n = 0;
    while (i < text.size() && n < max && text[i] >= L'0' && text[i] <= L'9') {
        value = value * 10 + (text[i++] - L'0');
        ++n;
    }
    if (n < min) return std::nullopt;
    return value;
}

// On a match `i` steps past `c`; on a mismatch or at the end, `i` stays where it was.
bool Take(std::wstring_view text, std::size_t& i, wchar_t c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
}

// The whole text must be the date: anything after the four year digits gives nullopt.
std::optional<double> DateSerial(std::wstring_view text, DateSystem system) {
    std::size_t i = 0;
    const auto day = Digits(text, i, 1, 2);
    if (!day || !Take(text, i, L'.')) return std::nullopt;
    const auto month = Digits(text, i, 1, 2);
    if (!month || !Take(text, i, L'.')) return std::nullopt;
    const auto year = Digits(text, i, 4, 4);
    if (!year || i != text.size()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                              std::chrono::day{unsigned(*day)}};
    // ok() rejects a day the month lacks, such as day 31 of month 4, or day 29 of month 2 in a
    // year that is not leap.
    if (!date.ok()) return std::nullopt;
    const std::int64_t days = sys_days{date}.time_since_epoch().count();
    if (system == DateSystem::From1904) {
        // In this system the first day is serial 0, and any earlier date gives a negative count
        // and is refused.
        const std::int64_t serial = days - sys_days{1904y / January / 1}.time_since_epoch().count();
        if (serial < 0) return std::nullopt;
        return static_cast<double>(serial);
    }
    // A date 60 days after the first day gives 60 and becomes 59, while one 61 days after stays
    // 61, so no text yields serial 60. A date 1 day after becomes 0 and is refused.
    std::int64_t serial = days - sys_days{1899y / December / 30}.time_since_epoch().count();
    if (serial < 61) --serial;            // before the phantom 29.02.1900
    if (serial < 1) return std::nullopt;  // before 01.01.1900: no date there
    return static_cast<double>(serial);
}

// Example: "07:26:28" is 7·3600 + 26·60 + 28 = 26788 seconds, and 26788 / 86400 ≈ 0.3100 of a day.
std::optional<double> TimeFraction(std::wstring_view text) {
    std::size_t i = 0;
    const auto hours = Digits(text, i, 1, 2);
    if (!hours || !Take(text, i, L':')) return std::nullopt;
    const auto minutes = Digits(text, i, 2, 2);
    if (!minutes || !Take(text, i, L':')) return std::nullopt;
    const auto seconds = Digits(text, i, 2, 2);
    if (!seconds || i != text.size()) return std::nullopt;
    if (*hours > 23 || *minutes > 59 || *seconds > 59) return std::nullopt;
    return (*hours * 3600 + *minutes * 60 + *seconds) / 86400.0;
}

}  // namespace

// The tests run in this order, so anything ReadsAsNumber accepts stays a number. A text that no
// test accepts keeps the Text meaning and a value of 0.
CellText ReadCellText(std::wstring_view text, DateSystem system) {
    CellText cell;
    if (ReadsAsNumber(text, &cell.value)) {
        cell.meaning = TextMeaning::Number;
    } else if (const auto date = DateSerial(text, system)) {
        cell.meaning = TextMeaning::Date;
        cell.value = *date;
    } else if (const auto time = TimeFraction(text)) {
        cell.meaning = TextMeaning::Time;
        cell.value = *time;
    }
    return cell;
}

std::string FormatCodeFor(const CellText& cell) {
    switch (cell.meaning) {
        case TextMeaning::Date:
            return "DD.MM.YYYY";
        case TextMeaning::Time:
            return "HH:MM:SS";
        case TextMeaning::Number:
        case TextMeaning::Text:
            break;
    }
    return {};
}

}  // namespace karvelo::platform::xlsx
