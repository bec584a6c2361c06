// The trend window with 10 000 readings: opening it (journal read, series
// filled, first paint) and a new record arriving (taken from the journal,
// appended, repainted). Goals: open under 300 ms, a new point under 20 ms.
// Run with QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChartView>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <string>
#include <vector>

#include "export/journal.h"
#include "support/temp_dir.h"
#include "ui/trend/trend_opener.h"
#include "ui/trend/trend_window.h"

namespace {

using karvelo::exports::JournalRecord;

JournalRecord Reading(int i) {
    JournalRecord r;
    r.id = karvelo::exports::NewRecordId();
    r.station = "bench";
    r.utc = "2026-12-10T08:00:00Z";
    const double v = 10.0 + 0.5 * std::sin(i * 0.01) + 0.01 * (i % 7);
    r.slots.push_back({1, "Sylvac", "Height", v, "", "", 9.8, 10.4, v >= 9.8 && v <= 10.4});
    return r;
}

karvelo::ui::TrendSetup Setup(const std::string& path) {
    return {1, std::nullopt, std::make_shared<karvelo::ui::JournalFileForTrend>(path)};
}

void Fill(const std::string& path, int count) {
    std::string problem;
    auto journal = karvelo::exports::RecordJournal::Open(
        path, karvelo::exports::RecordJournal::Access::Writer, problem);
    std::vector<JournalRecord> records;
    for (int i = 0; i < count; ++i) records.push_back(Reading(i));
    if (!journal || !journal->AppendAll(records, problem)) std::abort();
}

// Paints the chart as the screen would.
void Paint(karvelo::ui::TrendWindow& trend) {
    QImage image(trend.chartView()->size(), QImage::Format_RGB32);
    QPainter painter(&image);
    trend.chartView()->render(&painter);
}

// The window shows a range of days: all 10 000 readings of the day.
void BM_OpenWith10000Points(benchmark::State& state) {
    karvelo::testing::TempDir dir;
    const std::string path = dir.file("records.sqlite");
    Fill(path, 10000);
    for (auto _ : state) {
        karvelo::ui::TrendWindow trend(Setup(path));
        trend.ShowDays("2026-12-10", "2026-12-10");
        trend.resize(900, 500);
        Paint(trend);
        benchmark::DoNotOptimize(trend.readings().size());
        if (trend.readings().size() != 10000) state.SkipWithError("not all points");
    }
}
BENCHMARK(BM_OpenWith10000Points)->Unit(benchmark::kMillisecond)->Iterations(5);

// Following live (the newest 500 shown): one record arrives.
void BM_NewPointRepaint(benchmark::State& state) {
    karvelo::testing::TempDir dir;
    const std::string path = dir.file("records.sqlite");
    Fill(path, 10000);
    karvelo::ui::TrendWindow trend(Setup(path));
    trend.resize(900, 500);
    Paint(trend);
    std::string problem;
    auto journal = karvelo::exports::RecordJournal::Open(
        path, karvelo::exports::RecordJournal::Access::Writer, problem);
    int i = 10000;
    for (auto _ : state) {
        state.PauseTiming();
        journal->Append(Reading(i++), problem);
        state.ResumeTiming();
        trend.TakeNewRecords();
        Paint(trend);
    }
}
BENCHMARK(BM_NewPointRepaint)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
