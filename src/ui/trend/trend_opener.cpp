/*
 * Opens the trend window from the station. The trend library is loaded by its own name once per
 * process and its entry function is resolved. Every later call reuses that outcome, so a failed
 * load is not retried and its reason is reported again each time. JournalFileForTrend gives the
 * window the journal by opening the file anew as a reader for each read and dropping it when that
 * read returns.
 */
#include "ui/trend/trend_opener.h"

#include "platform/shared_library.h"

namespace karvelo::ui {
namespace {

constexpr const char* kTrendEntry = "karvelo_trend_window";

struct TrendLibrary {
    platform::SharedLibrary library;
    KarveloTrendWindowFn make = nullptr;
    std::string problem;
};

TrendLibrary LoadTrend() {
    TrendLibrary trend;
    trend.library = platform::SharedLibrary::LoadOwn(kTrendLibrary);
    if (!trend.library.loaded()) {
        // A loader that gives no reason still yields a message naming the library.
        trend.problem = trend.library.error().empty() ? std::string(kTrendLibrary) + " not found"
                                                      : trend.library.error();
        return trend;
    }
    // The reason names the path the library was actually loaded from.
    if (!trend.library.Resolve(kTrendEntry, trend.make)) {
        trend.problem = trend.library.path() + " has no " + kTrendEntry;
    }
    return trend;
}

std::unique_ptr<exports::RecordJournal> OpenForReading(const std::string& path,
                                                       std::string& problem) {
    return exports::RecordJournal::Open(path, exports::RecordJournal::Access::Reader, problem);
}

}  // namespace

bool JournalFileForTrend::ReadLatest(int limit, std::vector<exports::JournalRecord>& records,
                                     std::string& problem) {
    auto journal = OpenForReading(path_, problem);
    // When the open fails the read is not attempted, and the result is false with `problem` as the
    // open left it.
    return journal != nullptr && journal->ReadLatest(limit, records, problem);
}

bool JournalFileForTrend::Read(const std::string& fromDate, const std::string& toDate,
                               std::vector<exports::JournalRecord>& records, std::string& problem) {
    auto journal = OpenForReading(path_, problem);
    return journal != nullptr && journal->Read(fromDate, toDate, records, problem);
}

bool JournalFileForTrend::ReadAfter(long long sequence, int limit,
                                    std::vector<exports::JournalRecord>& records,
                                    std::string& problem) {
    auto journal = OpenForReading(path_, problem);
    return journal != nullptr && journal->ReadAfter(sequence, limit, records, problem);
}

QWidget* NewTrendWindow(const TrendSetup& setup, QWidget* parent, QString& problem) {
    // Loaded on the first use only, and kept: a broken install is said on
    // every "Trend…", not only the first.
    static TrendLibrary trend = LoadTrend();
    if (trend.make == nullptr) {
        problem = QStringLiteral(
                      "The trend window cannot be opened: its library is missing or "
                      "damaged (%1). Install the station again.")
                      .arg(QString::fromStdString(trend.problem));
        return nullptr;
    }
    // The entry returns null only when the setup has no journal, so the reason given here is a
    // general one.
    QWidget* window = trend.make(&setup, parent);
    if (window == nullptr) problem = QStringLiteral("The trend window cannot be opened.");
    return window;
}

}  // namespace karvelo::ui
