/*
 * Gathers count, mean, sample standard deviation, extremes, capability and out-of-tolerance count
 * for each slot in one pass over readings given oldest first, then lays the figures out as a text
 * table. SlotFigures keeps the running state for one slot. JournalFigures keeps one SlotFigures
 * per slot number and feeds it the valued readings of each record. Figures() may be called at any
 * point, because it reads the running state without changing it. StatisticsTable turns the figures
 * into aligned text, with "-" for each figure that has no value.
 */
#include "export/slot_statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/numbers.h"

namespace karvelo::exports {

void SlotFigures::Add(const SlotReading& r) {
    // Limits are replaced only by a reading that has one. A reading with just a lower limit
    // replaces both, so it leaves upper empty.
    if (r.lower || r.upper) {
        // The newest limits the slot had.
        f_.lower = r.lower;
        f_.upper = r.upper;
    }
    if (r.inTolerance) {
        f_.judged = true;
        // Only a reading judged false counts in `out`. A reading with no judgement still counts in
        // n but not in out.
        if (!*r.inTolerance) ++f_.out;
    }
    ++f_.n;
    if (f_.n == 1) {
        // The first reading becomes the reference that later differences are taken from, so shift_
        // and squares_ stay zero until a second reading arrives.
        first_ = f_.min = f_.max = r.value;
        return;
    }
    f_.min = std::min(f_.min, r.value);
    f_.max = std::max(f_.max, r.value);
    const double d = r.value - first_;
    const double before = d - shift_;
    // Trace for 10, 12, 14: at n=2, d=2, shift=1, squares=2*1=2. At n=3, d=4, before=3, shift=2,
    // squares=2+3*2=8. This gives a mean of 12 and s=sqrt(8/2)=2.
    shift_ += before / static_cast<double>(f_.n);
    squares_ += before * (d - shift_);
}

SlotStatistics SlotFigures::Figures() const {
    SlotStatistics f = f_;
    if (f.n > 0) f.mean = first_ + shift_;
    if (f.n < 2) return f;
    // Clamping at zero keeps sqrt from getting a slightly negative sum that rounding could leave.
    const double sd = std::sqrt(std::max(squares_, 0.0) / static_cast<double>(f.n - 1));
    f.sd = sd;
    // Readings that all agree have no spread to set the tolerance against:
    // a capability would be infinite, which says nothing.
    if (!(sd > 0.0)) return f;
    // With limits 6 and 18, s=2 and a mean of 12, Cp=12/12=1 and Cpk=min(6,6)/6=1.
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

SlotStatistics StatisticsOfReadings(std::span<const SlotReading> readings) {
    SlotFigures figures;
    for (const SlotReading& r : readings) figures.Add(r);
    return figures.Figures();
}

void JournalFigures::Add(const JournalRecord& record) {
    for (const JournalSlot& s : record.slots) {
        Slot& slot = slots_[s.slot];
        slot.title = s.title;
        if (s.lower || s.upper) slot.limited = true;
        // A reading without a value still sets the title and the limited flag, but its limits and
        // judgement never reach the figures.
        if (s.value) slot.figures.Add({*s.value, s.lower, s.upper, s.inTolerance});
    }
}

std::vector<SlotStatistics> JournalFigures::Figures() const {
    std::vector<SlotStatistics> figures;
    for (const auto& [number, slot] : slots_) {
        SlotStatistics f = slot.figures.Figures();
        // A slot with limits but no valued reading is still listed, with n 0.
        if (f.n == 0 && !slot.limited) continue;
        f.slot = number;
        f.title = slot.title;
        figures.push_back(std::move(f));
    }
    return figures;
}

std::vector<SlotStatistics> StatisticsOf(const std::vector<JournalRecord>& records) {
    JournalFigures figures;
    for (const JournalRecord& record : records) figures.Add(record);
    return figures.Figures();
}

std::string FigureText(const std::optional<double>& value) {
    if (!value) return "-";
    char buffer[40];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, *value, std::chars_format::general, 6);
    std::string text(buffer, r.ptr);
    // Negative zero would print as "-0"; it is shown as "0".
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
        // With n 0, mean, min and max still hold their 0.0 defaults, so they are shown as "-".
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
        // c + 1 < size leaves out the title, so a long title does not widen the table.
        for (std::size_t c = 0; c + 1 < row.size(); ++c)
            width[c] = std::max(width[c], row[c].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) line += "  ";
            // Padding goes before the text, which right-aligns every column except the title.
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size(), ' ');
            line += row[c];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

}  // namespace karvelo::exports
