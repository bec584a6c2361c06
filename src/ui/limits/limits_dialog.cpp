/*
 * Checks a slot's four limit texts and edits them in a form. LimitTextsProblem returns the first
 * reason the texts cannot be taken, or empty when they can. The dialog shows one field per
 * LimitKey plus a hidden red problem label. accept checks the trimmed texts() and either shows the
 * reason and stays open or closes through QDialog::accept, after which the caller reads texts().
 */
#include "ui/limits/limits_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "state/limits.h"

namespace karvelo::ui {
namespace {

// Inclusive upper bound of the warning percentage: 50 passes, 50.1 fails.
constexpr double kMaxWarnPercent = 50.0;

// Indexed in LimitKey order; used both in problem messages and as form labels.
const wchar_t* const kFieldNames[kLimitKeyCount] = {L"Lower limit", L"Upper limit",
                                                    L"Nominal value", L"Warning zone"};

// Strips only spaces and tabs at both ends: "  12.5\t" becomes "12.5", and all-blank text becomes
// empty.
std::wstring Trimmed(const std::wstring& text) {
    const auto first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return {};
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

}  // namespace

// Empty fields stay unset and skip every check that needs them. Number errors come first, in key
// order. After that, the order of the range checks decides which message wins: lower 10 with upper
// 5 reports the limits' order even if the nominal is also off.
std::wstring LimitTextsProblem(const LimitKeyTexts& texts) {
    std::array<std::optional<double>, kLimitKeyCount> values;
    for (int k = 0; k < kLimitKeyCount; ++k) {
        const std::wstring text = Trimmed(texts[static_cast<std::size_t>(k)]);
        if (text.empty()) continue;
        values[static_cast<std::size_t>(k)] = ParseLimit(text);
        if (!values[static_cast<std::size_t>(k)]) {
            return std::wstring(kFieldNames[k]) + L": \"" + text +
                   L"\" is not a number (write it like 12.5)";
        }
    }
    const auto& lower = values[static_cast<std::size_t>(LimitKey::Lower)];
    const auto& upper = values[static_cast<std::size_t>(LimitKey::Upper)];
    const auto& nominal = values[static_cast<std::size_t>(LimitKey::Nominal)];
    const auto& warn = values[static_cast<std::size_t>(LimitKey::Warn)];
    if (lower && upper && *lower > *upper) return L"Lower limit is above the upper limit";
    // The nominal is checked against whichever limits are set: with only lower 5, nominal 3 fails
    // and nominal 100 passes.
    if (nominal && ((lower && *nominal < *lower) || (upper && *nominal > *upper))) {
        return L"Nominal value lies outside the limits";
    }
    if (warn && (*warn < 0.0 || *warn > kMaxWarnPercent)) {
        return L"Warning zone: a percentage from 0 to 50";
    }
    // A zone of 0 is allowed without limits, but any positive zone needs both: 5 with only an
    // upper limit fails.
    if (warn && *warn > 0.0 && !(lower && upper)) {
        return L"Warning zone: needs both limits";
    }
    return {};
}

LimitsDialog::LimitsDialog(int slot, const LimitKeyTexts& texts, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Limits"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(
        QStringLiteral("Slot %1: values after factor and offset; empty means none.").arg(slot));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* form = new QFormLayout;
    for (int k = 0; k < kLimitKeyCount; ++k) {
        auto* edit = new QLineEdit(QString::fromStdWString(texts[static_cast<std::size_t>(k)]));
        // Names each field after its key so it can be found by object name.
        edit->setObjectName(QString::fromStdWString(std::wstring(LimitKeyName(LimitKey(k)))));
        fields_[static_cast<std::size_t>(k)] = edit;
        QString label = QString::fromWCharArray(kFieldNames[k]);
        if (LimitKey(k) == LimitKey::Warn) label += QStringLiteral(" (% of the band)");
        form->addRow(label, edit);
    }
    layout->addLayout(form);
    problem_ = new QLabel;
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setStyleSheet(QStringLiteral("QLabel { color: #b00000; }"));
    problem_->setWordWrap(true);
    // Hidden until accept finds a problem.
    problem_->hide();
    layout->addWidget(problem_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons_);
}

LimitKeyTexts LimitsDialog::texts() const {
    LimitKeyTexts t;
    for (int k = 0; k < kLimitKeyCount; ++k) {
        t[static_cast<std::size_t>(k)] =
            Trimmed(fields_[static_cast<std::size_t>(k)]->text().toStdWString());
    }
    return t;
}

// On a problem the dialog stays open and the label shows the latest reason. A valid set closes it,
// and texts() then returns what was checked.
void LimitsDialog::accept() {
    const std::wstring problem = LimitTextsProblem(texts());
    if (!problem.empty()) {
        problem_->setText(QString::fromStdWString(problem));
        problem_->show();
        return;
    }
    QDialog::accept();
}

}  // namespace karvelo::ui
