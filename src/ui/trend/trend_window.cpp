/*
 * Draws one slot's readings from the journal as a chart in a dialog. The readings form a line,
 * those out of tolerance get red markers, and the limits, the nominal value and the mean are flat
 * lines over the points. The window either follows the journal, showing the latest records and
 * taking newer ones on each poll, or shows a fixed range of days while the poll does nothing.
 * readings_ holds the points shown, firstIndex_ numbers them along x, and lastSequence_ marks the
 * newest record read. Rebuild redraws every point and then calls UpdateLines, which recomputes the
 * figures, the flat lines, both axis ranges and the text under the chart.
 */
#include "ui/trend/trend_window.h"

#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace karvelo::ui {
namespace {

// New records are looked for this often while the window follows them: a
// cheap query on the journal's key.
constexpr int kPollMs = 1000;
// At most this many records are taken per poll; a longer backlog is taken over the following
// polls, since each read starts after the newest sequence already seen.
constexpr int kMaxNewRecords = 1000;

QString Figure(const std::optional<double>& value) {
    return QString::fromStdString(exports::FigureText(value));
}

QLineSeries* Line(QChart* chart, const QString& name, const QColor& colour, Qt::PenStyle style) {
    auto* series = new QLineSeries;
    series->setName(name);
    series->setObjectName(name);
    QPen pen(colour);
    pen.setWidth(2);
    pen.setStyle(style);
    series->setPen(pen);
    chart->addSeries(series);
    return series;
}

}  // namespace

TrendWindow::TrendWindow(const TrendSetup& setup, QWidget* parent)
    : QDialog(parent), slot_(setup.slot), journal_(setup.journal), nominalValue_(setup.nominal) {
    setWindowTitle(QStringLiteral("Trend \u2013 slot %1").arg(slot_));
    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    values_ = Line(chart_, QStringLiteral("readings"), QColor(0, 110, 200), Qt::SolidLine);
    values_->setPointsVisible(true);
    out_ = new QScatterSeries;
    out_->setName(QStringLiteral("out of tolerance"));
    out_->setObjectName(QStringLiteral("out"));
    out_->setColor(QColor(220, 0, 0));
    out_->setBorderColor(QColor(220, 0, 0));
    out_->setMarkerSize(9);
    chart_->addSeries(out_);
    lower_ = Line(chart_, QStringLiteral("lower"), QColor(220, 0, 0), Qt::DashLine);
    upper_ = Line(chart_, QStringLiteral("upper"), QColor(220, 0, 0), Qt::DashLine);
    nominal_ = Line(chart_, QStringLiteral("nominal"), QColor(0, 150, 0), Qt::DotLine);
    mean_ = Line(chart_, QStringLiteral("mean"), QColor(120, 60, 180), Qt::DashDotLine);
    x_ = new QValueAxis;
    x_->setTitleText(QStringLiteral("record"));
    x_->setLabelFormat(QStringLiteral("%d"));
    y_ = new QValueAxis;
    chart_->addAxis(x_, Qt::AlignBottom);
    chart_->addAxis(y_, Qt::AlignLeft);
    // Series are attached only after all of them and both axes are in the chart, so the flat lines
    // and markers share the readings' scale.
    for (QAbstractSeries* s : chart_->series()) {
        s->attachAxis(x_);
        s->attachAxis(y_);
    }
    view_ = new QChartView(chart_);
    view_->setRenderHint(QPainter::Antialiasing, false);
    view_->setMinimumSize(640, 360);

    figuresLabel_ = new QLabel;
    figuresLabel_->setObjectName(QStringLiteral("figures"));
    figuresLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    from_ = new QDateEdit(QDate::currentDate());
    to_ = new QDateEdit(QDate::currentDate());
    for (QDateEdit* d : {from_, to_}) {
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
    }
    auto* days = new QPushButton(QStringLiteral("Show days"));
    auto* latest = new QPushButton(QStringLiteral("Latest %1").arg(kLatestRecords));
    auto* save = new QPushButton(QStringLiteral("Save picture"));
    save->setObjectName(QStringLiteral("savePicture"));
    connect(days, &QPushButton::clicked, this, [this] {
        ShowDays(from_->date().toString(Qt::ISODate).toStdString(),
                 to_->date().toString(Qt::ISODate).toStdString());
    });
    connect(latest, &QPushButton::clicked, this, [this] { ShowLatest(); });
    connect(save, &QPushButton::clicked, this, [this] { AskForPicture(); });

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("From")));
    controls->addWidget(from_);
    controls->addWidget(new QLabel(QStringLiteral("to")));
    controls->addWidget(to_);
    controls->addWidget(days);
    controls->addWidget(latest);
    controls->addStretch();
    controls->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addWidget(figuresLabel_);
    layout->addLayout(controls);

    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    // The timer runs for the window's whole life; in days mode live_ is false and a tick reads
    // nothing.
    connect(poll_, &QTimer::timeout, this, [this] {
        if (live_) TakeNewRecords();
    });
    ShowLatest();
    poll_->start();
}

TrendWindow::~TrendWindow() = default;

// Looks a line series up by its object name; the scatter series "out" is not searched, so that
// name gives null.
QLineSeries* TrendWindow::line(const QString& name) const {
    for (QLineSeries* s : {values_, lower_, upper_, nominal_, mean_}) {
        if (s->objectName() == name) return s;
    }
    return nullptr;
}

bool TrendWindow::ShowLatest() {
    std::string problem;
    std::vector<exports::JournalRecord> records;
    const bool ok = journal_->ReadLatest(kLatestRecords, records, problem);
    problem_ = ok ? QString() : QString::fromStdString(problem);
    // Following resumes here, and with firstIndex_ at 0 the x numbering restarts at 1.
    live_ = true;
    readings_.clear();
    firstIndex_ = 0;
    // With records, lastSequence_ restarts at 0 so that Append leaves it at their newest sequence;
    // with none, the earlier mark stays, so the next poll does not read from the journal's start.
    lastSequence_ = records.empty() ? lastSequence_ : 0;
    Append(records);
    Rebuild();
    return ok;
}

bool TrendWindow::ShowDays(const std::string& from, const std::string& to) {
    std::string problem;
    std::vector<exports::JournalRecord> records;
    const bool ok = journal_->Read(from, to, records, problem);
    problem_ = ok ? QString() : QString::fromStdString(problem);
    // Days mode stops following; lastSequence_ keeps its mark, and Append can only raise it.
    live_ = false;
    readings_.clear();
    firstIndex_ = 0;
    Append(records);
    Rebuild();
    return ok;
}

bool TrendWindow::TakeNewRecords() {
    std::string problem;
    std::vector<exports::JournalRecord> records;
    // On failure the readings and the chart stay as they were; the problem appears when the
    // figures text is next set.
    if (!journal_->ReadAfter(lastSequence_, kMaxNewRecords, records, problem)) {
        problem_ = QString::fromStdString(problem);
        return false;
    }
    const std::size_t before = readings_.size();
    Append(records);
    // Records without a reading for this slot still moved lastSequence_ forward, so nothing is
    // redrawn for them.
    if (readings_.size() == before) return true;
    // The newest kLatestRecords stay; the oldest give way.
    if (readings_.size() > static_cast<std::size_t>(kLatestRecords)) {
        // Raising firstIndex_ by the number dropped keeps every remaining point at its x: with 3
        // readings over the limit, 3 go, and the reading that was at index 3 is now at index 0
        // with the same x.
        const std::size_t drop = readings_.size() - kLatestRecords;
        readings_.erase(readings_.begin(), readings_.begin() + static_cast<std::ptrdiff_t>(drop));
        firstIndex_ += static_cast<long long>(drop);
        Rebuild();
        return true;
    }
    // Only the new points are added; the lines and figures follow.
    for (std::size_t i = before; i < readings_.size(); ++i) {
        // Same numbering as Rebuild: reading i sits at x = firstIndex_ + i + 1.
        const QPointF p(static_cast<double>(firstIndex_ + static_cast<long long>(i) + 1),
                        readings_[i].value);
        values_->append(p);
        if (readings_[i].inTolerance == false) out_->append(p);
    }
    UpdateLines();
    return true;
}

void TrendWindow::Append(const std::vector<exports::JournalRecord>& records) {
    for (const exports::JournalRecord& r : records) {
        // Every record moves the mark, even one with no reading for this slot, so the next poll
        // starts after it.
        lastSequence_ = std::max(lastSequence_, r.sequence);
        for (const exports::JournalSlot& s : r.slots) {
            // Entries of other slots and entries without a value give no point.
            if (s.slot != slot_ || !s.value) continue;
            readings_.push_back({*s.value, s.lower, s.upper, s.inTolerance});
        }
    }
}

void TrendWindow::Rebuild() {
    QList<QPointF> points;
    QList<QPointF> out;
    points.reserve(static_cast<qsizetype>(readings_.size()));
    for (std::size_t i = 0; i < readings_.size(); ++i) {
        const QPointF p(static_cast<double>(firstIndex_ + static_cast<long long>(i) + 1),
                        readings_[i].value);
        points.append(p);
        // Only readings whose inTolerance compares equal to false get a marker.
        if (readings_[i].inTolerance == false) out.append(p);
    }
    // Many points are drawn as a line alone; their markers would hide it.
    values_->setPointsVisible(readings_.size() <= 200);
    values_->replace(points);
    out_->replace(out);
    UpdateLines();
}

void TrendWindow::UpdateLines() {
    figures_ = exports::StatisticsOfReadings(readings_);
    figures_.slot = slot_;
    const double left = static_cast<double>(firstIndex_ + 1);
    // The flat lines span the first to the last point: with firstIndex_ 0 and n 5 they run from x
    // 1 to 5; with no points left equals right.
    const double right = static_cast<double>(firstIndex_ + std::max<long long>(1, figures_.n));
    const auto level = [&](QLineSeries* series, const std::optional<double>& y) {
        if (y) {
            series->replace(QList<QPointF>{{left, *y}, {right, *y}});
        } else {
            series->clear();
        }
    };
    level(lower_, figures_.lower);
    level(upper_, figures_.upper);
    level(nominal_, nominalValue_);
    level(mean_, figures_.n > 0 ? std::optional<double>(figures_.mean) : std::nullopt);
    double low = figures_.n > 0 ? figures_.min : 0.0;
    double high = figures_.n > 0 ? figures_.max : 1.0;
    // The limits and the nominal value widen the y range so that their lines stay in view; with no
    // readings the range starts from 0..1.
    for (const auto& y : {figures_.lower, figures_.upper, nominalValue_}) {
        if (!y) continue;
        low = std::min(low, *y);
        high = std::max(high, *y);
    }
    // An 8% margin on each side, so 9.5..10.5 becomes 9.42..10.58; a flat range such as every
    // reading 10.0 with no limits gets 1% of the value, 9.9..10.1, and 1e-6 when the value is 0.
    const double margin = high > low ? (high - low) * 0.08 : std::max(1e-6, std::abs(high) * 0.01);
    y_->setRange(low - margin, high + margin);
    // The x axis is kept at least one unit wide, as a single point gives left equal to right.
    x_->setRange(left, std::max(right, left + 1.0));
    figuresLabel_->setText(figuresText());
}

QString TrendWindow::figuresText() const {
    const exports::SlotStatistics& f = figures_;
    const bool any = f.n > 0;
    // Mean, min and max read "-" without readings; s is always passed to FigureText.
    QString text = QStringLiteral("n %1   mean %2   s %3   min %4   max %5")
                       .arg(f.n)
                       .arg(any ? Figure(f.mean) : QStringLiteral("-"))
                       .arg(Figure(f.sd))
                       .arg(any ? Figure(f.min) : QStringLiteral("-"))
                       .arg(any ? Figure(f.max) : QStringLiteral("-"));
    // Cp, Cpk and the out count appear only when at least one limit is known.
    if (f.lower || f.upper) {
        text += QStringLiteral("   Cp %1   Cpk %2   out %3")
                    .arg(QString::fromStdString(exports::CapabilityText(f.cp)))
                    .arg(QString::fromStdString(exports::CapabilityText(f.cpk)))
                    .arg(f.out);
    }
    if (!problem_.isEmpty()) text += QStringLiteral("\nThe journal cannot be read: ") + problem_;
    return text;
}

bool TrendWindow::SavePicture(const QString& path) {
    // Saves what the chart view shows at its current size as a PNG; false when the file cannot be
    // written.
    return view_->grab().save(path, "PNG");
}

void TrendWindow::AskForPicture() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save picture"),
                                                      QStringLiteral("trend-slot%1.png").arg(slot_),
                                                      QStringLiteral("PNG picture (*.png)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    if (!SavePicture(path)) {
        figuresLabel_->setText(figuresText() +
                               QStringLiteral("\nThe picture could not be written: ") + path);
    }
}

}  // namespace karvelo::ui

QWidget* karvelo_trend_window(const karvelo::ui::TrendSetup* setup, QWidget* parent) {
    // Without a setup or a journal no window is made.
    if (setup == nullptr || setup->journal == nullptr) return nullptr;
    return new karvelo::ui::TrendWindow(*setup, parent);
}
