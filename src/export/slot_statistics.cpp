#include "export/slot_statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "platform/numbers.h"

namespace karvelo::exports {

SlotStatistics StatisticsOfReadings(std::span<const SlotReading> readings) {
    SlotStatistics f;
    f.n = static_cast<long long>(readings.size());
    for (const SlotReading& r : readings) {
        if (r.lower || r.upper) {
            // The newest limits the slot had.
            f.lower = r.lower;
            f.upper = r.upper;
        }
        if (r.inTolerance) {
            f.judged = true;
            if (!*r.inTolerance) ++f.out;
        }
    }
    if (readings.empty()) return f;
    // Two passes: the mean first, then the squares about it, which keeps the
    // digits of readings far from zero (a length of 1250.0012 mm).
    double sum = 0.0;
    f.min = f.max = readings.front().value;
    for (const SlotReading& r : readings) {
        sum += r.value;
        f.min = std::min(f.min, r.value);
        f.max = std::max(f.max, r.value);
    }
    f.mean = sum / static_cast<double>(f.n);
    if (f.n < 2) return f;
    double squares = 0.0;
    for (const SlotReading& r : readings) squares += (r.value - f.mean) * (r.value - f.mean);
    const double sd = std::sqrt(squares / static_cast<double>(f.n - 1));
    f.sd = sd;
    // Readings that all agree have no spread to set the tolerance against:
    // a capability would be infinite, which says nothing.
    if (!(sd > 0.0)) return f;
    if (f.lower && f.upper) f.cp = (*f.upper - *f.lower) / (6.0 * sd);
    if (f.lower && f.upper) {
        f.cpk = std::min(*f.upper - f.mean, f.mean - *f.lower) / (3.0 * sd);
    } else if (f.upper) {
        f.cpk = (*f.upper - f.mean) / (3.0 * sd);
    } else if (f.lower) {
        f.cpk = (f.mean - *f.lower) / (3.0 * sd);
    }
    return f;
}

std::vector<SlotStatistics> StatisticsOf(const std::vector<JournalRecord>& records) {
    std::map<int, std::vector<SlotReading>> readings;
    std::map<int, std::string> titles;
    std::map<int, bool> limited;
    for (const JournalRecord& record : records) {
        for (const JournalSlot& s : record.slots) {
            titles[s.slot] = s.title;
            if (s.lower || s.upper) limited[s.slot] = true;
            auto& list = readings[s.slot];
            if (s.value) list.push_back({*s.value, s.lower, s.upper, s.inTolerance});
        }
    }
    std::vector<SlotStatistics> figures;
    for (const auto& [slot, list] : readings) {
        if (list.empty() && !limited[slot]) continue;
        SlotStatistics f = StatisticsOfReadings(list);
        f.slot = slot;
        f.title = titles[slot];
        figures.push_back(std::move(f));
    }
    return figures;
}

std::string FigureText(const std::optional<double>& value) {
    if (!value) return "-";
    char buffer[40];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, *value, std::chars_format::general, 6);
    std::string text(buffer, r.ptr);
    return text == "-0" ? "0" : text;
}

std::string CapabilityText(const std::optional<double>& value) {
    if (!value) return "-";
    return platform::FormatFixedNarrow(*value, 2);
}

std::string StatisticsTable(const std::vector<SlotStatistics>& figures) {
    std::vector<std::vector<std::string>> rows = {
        {"slot", "n", "mean", "s", "min", "max", "lower", "upper", "Cp", "Cpk", "out", "title"}};
    for (const SlotStatistics& f : figures) {
        const bool any = f.n > 0;
        rows.push_back({std::to_string(f.slot), std::to_string(f.n), any ? FigureText(f.mean) : "-",
                        FigureText(f.sd), any ? FigureText(f.min) : "-",
                        any ? FigureText(f.max) : "-", FigureText(f.lower), FigureText(f.upper),
                        CapabilityText(f.cp), CapabilityText(f.cpk),
                        f.judged ? std::to_string(f.out) : "-", f.title});
    }
    // Every column but the title (last, free text) is right-aligned.
    std::vector<std::size_t> width(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c + 1 < row.size(); ++c)
            width[c] = std::max(width[c], row[c].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) line += "  ";
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size(), ' ');
            line += row[c];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

}  // namespace karvelo::exports
