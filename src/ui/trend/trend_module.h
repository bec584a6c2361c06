#pragma once
// The trend window is a library of its own (libkarvelo_trend.so, Qt Charts),
// loaded on the first "Trend…" only, so that the station's start pays
// neither for Qt Charts nor for the OpenGL libraries behind it.
//
// The library holds no station state: the core's layers are static, and a
// second copy of them inside it would have globals of its own. What the window
// needs comes through its one entry: the slot, the nominal value of the
// current configuration, and the journal, read through the program's own
// reader (TrendJournal) so that the library carries no SQLite either.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/journal.h"

#define KARVELO_TREND_EXPORT __attribute__((visibility("default")))

class QWidget;

namespace karvelo::ui {

// The journal as the trend window reads it; each call opens it for reading
// only, as --history does, and says why when it cannot.
class TrendJournal {
  public:
    virtual ~TrendJournal() = default;
    // The newest `limit` records, in the order they were taken.
    virtual bool ReadLatest(int limit, std::vector<exports::JournalRecord>& records,
                            std::string& problem) = 0;
    // The records of the UTC days from..to (YYYY-MM-DD, both included; empty: open).
    virtual bool Read(const std::string& fromDate, const std::string& toDate,
                      std::vector<exports::JournalRecord>& records, std::string& problem) = 0;
    // Up to `limit` records journaled after the one at `sequence`, oldest first.
    virtual bool ReadAfter(long long sequence, int limit,
                           std::vector<exports::JournalRecord>& records, std::string& problem) = 0;
};

struct TrendSetup {
    int slot = 0;                   // 1..10
    std::optional<double> nominal;  // the slot's nominal value now, drawn as a line
    std::shared_ptr<TrendJournal> journal;
};

}  // namespace karvelo::ui

// The library's entry: a new trend window (a top-level window child of
// `parent`, not yet shown), or null when `setup` has no journal.
extern "C" KARVELO_TREND_EXPORT QWidget* karvelo_trend_window(const karvelo::ui::TrendSetup* setup,
                                                              QWidget* parent);
using KarveloTrendWindowFn = QWidget* (*)(const karvelo::ui::TrendSetup*, QWidget*);
