#pragma once
// "Trend…": one slot's readings from the journal drawn over the records,
// with its limit and nominal lines, the mean, the readings out of tolerance
// marked, and the figures --stats prints. It shows the newest 500 records or
// the days chosen, follows new records while it is open, and "Save picture"
// writes it as a PNG. Built into the trend library (trend_module.h).

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/journal.h"
#include "export/slot_statistics.h"
#include "ui/trend/trend_module.h"

class QChart;
class QChartView;
class QDateEdit;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QTimer;
class QValueAxis;

namespace karvelo::ui {

class KARVELO_TREND_EXPORT TrendWindow : public QDialog {
  public:
    static constexpr int kLatestRecords = 500;

    explicit TrendWindow(const TrendSetup& setup, QWidget* parent = nullptr);
    ~TrendWindow() override;

    // Reads the newest records again (the default view).
    bool ShowLatest();
    // Reads the records of the UTC days from..to (YYYY-MM-DD, both included);
    // the view then stays on them and takes no new records.
    bool ShowDays(const std::string& from, const std::string& to);
    // Takes the records journaled since the last look (the live view).
    bool TakeNewRecords();
    // The chart as a PNG file.
    bool SavePicture(const QString& path);

    const exports::SlotStatistics& figures() const { return figures_; }
    const std::vector<exports::SlotReading>& readings() const { return readings_; }
    QString figuresText() const;
    QString problem() const { return problem_; }
    QChartView* chartView() const { return view_; }
    // Series by what they draw: "readings", "out", "lower", "upper", "nominal", "mean".
    QLineSeries* line(const QString& name) const;
    QScatterSeries* outPoints() const { return out_; }

  private:
    void Rebuild();
    void Append(const std::vector<exports::JournalRecord>& records);
    void UpdateLines();
    void AskForPicture();

    const int slot_;
    const std::shared_ptr<TrendJournal> journal_;
    bool live_ = true;
    long long lastSequence_ = 0;
    long long firstIndex_ = 0;  // the x of the first reading shown
    std::vector<exports::SlotReading> readings_;
    exports::SlotStatistics figures_;
    QString problem_;
    QChart* chart_ = nullptr;
    QChartView* view_ = nullptr;
    QLineSeries* values_ = nullptr;
    QScatterSeries* out_ = nullptr;
    QLineSeries* lower_ = nullptr;
    QLineSeries* upper_ = nullptr;
    QLineSeries* nominal_ = nullptr;
    QLineSeries* mean_ = nullptr;
    QValueAxis* x_ = nullptr;
    QValueAxis* y_ = nullptr;
    QLabel* figuresLabel_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QTimer* poll_ = nullptr;
    const std::optional<double> nominalValue_;
};

}  // namespace karvelo::ui
