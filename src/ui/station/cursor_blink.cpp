#include "ui/station/cursor_blink.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace karvelo::app {
namespace {

// The platform's flash time, as it was before the first of these changed it.
int PlatformFlashTime() {
    static const int time = QApplication::cursorFlashTime();
    return time;
}

}  // namespace

CursorBlink::CursorBlink(QObject* parent, int quietAfterMs)
    : QObject(parent), flashTime_(PlatformFlashTime()) {
    quiet_ = new QTimer(this);
    quiet_->setSingleShot(true);
    quiet_->setInterval(quietAfterMs);
    connect(quiet_, &QTimer::timeout, this, [this] { SetBlinking(false); });
    SetBlinking(false);
    qApp->installEventFilter(this);
}

CursorBlink::~CursorBlink() {
    qApp->removeEventFilter(this);
    SetBlinking(true);
}

void CursorBlink::SetBlinking(bool blinking) {
    if (blinking == blinking_) return;
    blinking_ = blinking;
    // A flash time of 0 shows the cursor without blinking; the fields that
    // have it follow the change at once.
    QApplication::setCursorFlashTime(blinking ? flashTime_ : 0);
}

bool CursorBlink::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        SetBlinking(true);
        quiet_->start();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace karvelo::app
