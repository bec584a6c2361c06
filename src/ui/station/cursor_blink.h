#pragma once
// The text cursor blinks only while someone types. A blinking cursor repaints
// its field twice a second, for hours while the station only measures; here
// the cursor stands still (and stays visible) until a key is pressed, blinks
// while the operator types, and stands still again a few seconds after the
// last key.

#include <QObject>

class QTimer;

namespace karvelo::app {

class CursorBlink : public QObject {
  public:
    // Applies to the whole application while it lives; `parent` owns it.
    explicit CursorBlink(QObject* parent, int quietAfterMs = kQuietAfterMs);
    ~CursorBlink() override;

    static constexpr int kQuietAfterMs = 5000;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void SetBlinking(bool blinking);

    int flashTime_;  // the platform's, restored while someone types
    bool blinking_ = true;
    QTimer* quiet_ = nullptr;
};

}  // namespace karvelo::app
