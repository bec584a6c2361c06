#include "ui/station/status_band.h"

#include <QEvent>
#include <QPainter>

namespace karvelo::app {
namespace {

// The text stays inside the band's border and padding.
constexpr int kTextInset = 10;

}  // namespace

StatusBand::StatusBand(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("statusLine"));
    // File names and system messages, never markup.
    setTextFormat(Qt::PlainText);
}

QColor StatusBand::LitColour() {
    return QColor(0xc8, 0xf0, 0xc8);
}

void StatusBand::ShowLine(const QString& line) {
    if (line == line_) return;
    line_ = line;
    Elide();
}

void StatusBand::Elide() {
    const QString cut = fontMetrics().elidedText(line_, Qt::ElideRight, width() - kTextInset);
    if (cut != text()) setText(cut);
}

void StatusBand::SetLit(bool lit) {
    if (lit == lit_) return;
    lit_ = lit;
    update();
}

void StatusBand::paintEvent(QPaintEvent* event) {
    if (lit_) {
        QPainter painter(this);
        painter.fillRect(rect(), LitColour());
    }
    QLabel::paintEvent(event);
}

void StatusBand::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void StatusBand::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A style with another weight takes another width per character.
    if (event->type() == QEvent::FontChange) Elide();
}

}  // namespace karvelo::app
