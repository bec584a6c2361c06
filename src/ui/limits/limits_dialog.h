#pragma once
// "Limits": a slot's tolerance (keys lower, upper, nominal and warn of its
// section), opened from the slot row's context menu. OK writes the four keys
// when every field reads; otherwise the dialog stays open and says which
// field is wrong and why. Cancel writes nothing.

#include <QDialog>
#include <array>
#include <string>

#include "state/slot_settings.h"

class QLabel;
class QLineEdit;
class QDialogButtonBox;

namespace karvelo::ui {

// Why limit texts cannot be taken ("Lower limit: not a number"), or empty
// when they can: every text empty or a number ("." as decimal point), the
// lower limit not above the upper, the nominal value within them, the
// warning zone from 0 to 50 percent.
std::wstring LimitTextsProblem(const LimitKeyTexts& texts);

class LimitsDialog : public QDialog {
  public:
    LimitsDialog(int slot, const LimitKeyTexts& texts, QWidget* parent = nullptr);

    // The texts as typed, blanks trimmed (valid after OK).
    LimitKeyTexts texts() const;
    QLineEdit* field(LimitKey key) const { return fields_[static_cast<std::size_t>(key)]; }
    QLabel* problemLabel() const { return problem_; }
    QDialogButtonBox* buttons() const { return buttons_; }

    void accept() override;

  private:
    std::array<QLineEdit*, kLimitKeyCount> fields_{};
    QLabel* problem_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace karvelo::ui
