#pragma once
// "Trend…" from the station's window: the trend library is loaded on the first
// use and kept to the end (the windows it makes live in it), and given the
// journal file to read.

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "ui/trend/trend_module.h"

namespace karvelo::ui {

// The journal file, opened anew for reading only on every call, as the
// station writes it meanwhile; a missing file is not created.
class JournalFileForTrend : public TrendJournal {
  public:
    explicit JournalFileForTrend(std::string path) : path_(std::move(path)) {}
    bool ReadLatest(int limit, std::vector<exports::JournalRecord>& records,
                    std::string& problem) override;
    bool Read(const std::string& fromDate, const std::string& toDate,
              std::vector<exports::JournalRecord>& records, std::string& problem) override;
    bool ReadAfter(long long sequence, int limit, std::vector<exports::JournalRecord>& records,
                   std::string& problem) override;

  private:
    const std::string path_;
};

inline constexpr const char* kTrendLibrary = "libkarvelo_trend.so";

// A new trend window (not shown), or null with `problem` telling the
// operator why there is none: the library is missing or cannot be loaded.
QWidget* NewTrendWindow(const TrendSetup& setup, QWidget* parent, QString& problem);

}  // namespace karvelo::ui
