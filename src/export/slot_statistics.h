#pragma once
// The figures of a slot's readings over a stretch of the journal: count,
// mean, sample standard deviation, extremes and, against the slot's limits,
// the process capability and how many readings were out of tolerance. The
// command line's --stats and the trend window show the same figures, made
// here.
//
// Readings are the journal's values (failed readings and text slots have
// none). Each reading counts as out of tolerance as it was judged when it was
// taken; Cp and Cpk are taken against the newest limits of the stretch.
// Figures that have no value (s of one reading, Cp without two limits or
// with s = 0) are none, printed as "-".

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "export/journal.h"

namespace karvelo::exports {

struct SlotStatistics {
    int slot = 0;
    std::string title;  // the newest title of the slot
    long long n = 0;    // readings with a value
    double mean = 0.0;
    double min = 0.0;
    double max = 0.0;
    std::optional<double> sd;  // sample standard deviation (n - 1); none below two readings
    std::optional<double> lower;
    std::optional<double> upper;
    std::optional<double> cp;   // (upper - lower) / 6s; both limits and s > 0
    std::optional<double> cpk;  // min(upper - mean, mean - lower) / 3s, with the limits there are
    long long out = 0;          // readings judged out of tolerance
    bool judged = false;        // some reading had limits: `out` means something
};

// One reading of a slot as the figures take it.
struct SlotReading {
    double value = 0.0;
    std::optional<double> lower;
    std::optional<double> upper;
    std::optional<bool> inTolerance;
};

// One slot's figures, taken a reading at a time (oldest first) in constant
// memory. The mean and spread are kept by Welford's updates of the readings'
// differences from the first one, which keeps the digits of readings far
// from zero (a length of 1250.0012 mm) without a second pass.
class SlotFigures {
  public:
    void Add(const SlotReading& reading);
    SlotStatistics Figures() const;

  private:
    SlotStatistics f_;
    double first_ = 0.0;    // the first reading
    double shift_ = 0.0;    // the running mean's distance from it
    double squares_ = 0.0;  // of the differences from the running mean
};

// The figures of one slot's readings, oldest first.
SlotStatistics StatisticsOfReadings(std::span<const SlotReading> readings);

// The figures of every slot that has a reading or limits in the records
// handed in, a record at a time: memory does not grow with the journal.
class JournalFigures {
  public:
    void Add(const JournalRecord& record);
    std::vector<SlotStatistics> Figures() const;

  private:
    struct Slot {
        SlotFigures figures;
        std::string title;
        bool limited = false;
    };
    std::map<int, Slot> slots_;
};

std::vector<SlotStatistics> StatisticsOf(const std::vector<JournalRecord>& records);

// The figures as a text table, one line per slot under a line of column names:
// slot, n, mean, s, min, max, lower, upper, Cp, Cpk, out, title. Numbers with
// "." whatever the locale, six significant digits (Cp, Cpk: two decimals).
std::string StatisticsTable(const std::vector<SlotStatistics>& figures);

// A figure as the table shows it: six significant digits, "-" for none.
std::string FigureText(const std::optional<double>& value);
// Cp and Cpk: two decimals, "-" for none.
std::string CapabilityText(const std::optional<double>& value);

}  // namespace karvelo::exports
