#include "ui/station/display_painter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <algorithm>
#include <cmath>

#include "devices/catalogue.h"
#include "platform/numbers.h"
#include "resources/artwork.h"
#include "state/run_state.h"

namespace karvelo::app {
namespace {

const QColor kDisplayGreen(0, 255, 0);
// A value against its limits: amber in the warning zone, red outside; inside
// it stays the display's green.
const QColor kDisplayAmber(255, 176, 0);
const QColor kDisplayRed(255, 48, 48);
// The mark beside a value out of tolerance, so that colour is not the only
// sign: a triangle pointing the way the value left the band, in the gap
// right of the value.
constexpr int kMarkLeft = 284;
constexpr int kMarkWidth = 12;
constexpr int kMarkHeight = 10;
const QColor kRowBackground(0, 0, 0);
// A hairline inside each row, so that the rows read as separate displays.
const QColor kRowEdge(0x10, 0x40, 0x10);

constexpr int kValueRight = 280;
constexpr int kValueBottomOffset = 34;  // from 61s
constexpr int kSmallBottomOffset = 39;
constexpr int kTitleLeft = 10;
// Space kept between a cut title and the device summary.
constexpr int kTitleSummaryGap = 4;
constexpr int kMaxDecimals = 7;
constexpr int kOtherDecimals = 8;
constexpr int kSystemIconSize = 32;

void ClearRow(QPainter& p, int s) {
    const QRect row = SlotRowRect(s);
    p.fillRect(row, kRowBackground);
    p.save();
    p.setPen(kRowEdge);
    p.setBrush(Qt::NoBrush);
    p.drawRect(row.adjusted(0, 0, -1, -1));
    p.restore();
}

// Draws a prepared text with the horizontal edge and the bottom of its cell
// at (x, y).
void DrawAnchored(QPainter& p, const QStaticText& st, const QFont& font, int cell, int x, int y,
                  Qt::AlignmentFlag edge) {
    p.setFont(font);
    const int width = static_cast<int>(std::ceil(st.size().width()));
    const int left = edge == Qt::AlignRight ? x - width : x;
    p.drawStaticText(QPoint(left, y - cell), st);
}

int CellOf(const QFont& font) {
    const QFontMetrics fm(font);
    return fm.ascent() + fm.descent();
}

QImage& LogoStore() {
    static QImage logo;
    return logo;
}

QFont DisplayFont(int pixels) {  // pixel size: the font's em
    QFont f;
    f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                   QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    return f;
}

}  // namespace

// The value font's height is its cell (ascent and descent), not its em: a
// font of pixel size 50 stands some 15 % taller and pushes the leading digit
// of a long value out of the row.
QFont CellHeightFont(int cellPixels) {
    QFont f = DisplayFont(cellPixels);
    for (int pixels = cellPixels; pixels > 1; --pixels) {
        f.setPixelSize(pixels);
        if (QFontMetrics(f).height() <= cellPixels) break;
    }
    return f;
}

DisplayFonts DisplayFonts::Make() {
    DisplayFonts fonts;
    fonts.big = CellHeightFont(kBigFontPixels);
    fonts.small = DisplayFont(kSmallFontPixels);
    fonts.bigCell = CellOf(fonts.big);
    fonts.smallCell = CellOf(fonts.small);
    return fonts;
}

QRect SlotRowRect(int slot) {
    return QRect(10, kRowPitch * slot - 21, 290, 60);
}

int SlotAtPoint(const QPoint& point) {
    const int count = std::clamp(g_run.DeviceCount.load(), 0, kMaxSlots);
    for (int s = 1; s <= count; ++s) {
        if (SlotRowRect(s).contains(point)) return s;
    }
    return 0;
}

QString SlotToolTip(int slot) {
    if (slot < 1 || slot > kMaxSlots) return {};
    return QString::fromStdWString(g_run.PortProblem[slot].str());
}

QRect ValueAreaRect(int deviceCount) {
    const int bottom = kRowPitch * std::max(deviceCount, 0) + 60;
    return QRect(QPoint(10, 10), QPoint(299, bottom - 1));
}

QString SlotValueText(int slot) {
    if (g_run.ValueError[slot]) return QString::fromStdWString(g_run.StatusText[slot].str());
    const int decimals = g_run.Decimals[slot];
    const int digits = decimals >= 0 && decimals <= kMaxDecimals ? decimals : kOtherDecimals;
    return QString::fromStdWString(platform::FormatFixed(g_run.Value[slot], digits));
}

Zone SlotValueZone(int slot) {
    if (!g_run.ValueReady[slot] || g_run.ValueError[slot]) return Zone::NoLimits;
    return ZoneOf(LimitsOf(g_run, slot), g_run.Value[slot]);
}

QString SlotTitleLine(int slot) {
    return QString::fromStdWString(g_run.Title[slot].str()) + QStringLiteral("     ") +
           QString::fromStdWString(g_run.StatusText[slot].str());
}

SlotDisplay::SlotDisplay() : fonts_(DisplayFonts::Make()) {}

const QStaticText& SlotDisplay::Layouts::For(const QString& text, const QFont& font,
                                             const QTransform& transform) {
    for (const QStaticText& st : kept_) {
        if (st.text() == text) return st;
    }
    // Laid out once in `font`, as plain text (titles may hold '<'); replaces
    // the oldest kept layout.
    QStaticText& st = kept_[next_];
    next_ = (next_ + 1) % kept_.size();
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.setText(text);
    st.prepare(transform, font);
    return st;
}

SlotDisplay::Content SlotDisplay::ContentOf(int s) {
    Content c;
    const int type = g_run.DeviceType[s];
    if (devices::IsTextType(type)) {
        c.kind = 1;
    } else if (devices::IsInstrumentCode(type)) {
        c.kind = 2;
        c.ready = g_run.ValueReady[s];
        if (c.ready) {
            c.value = SlotValueText(s);
            c.zone = SlotValueZone(s);
        }
        c.summary = QString::fromStdWString(g_run.DeviceSummary[s].str());
    }
    if (c.kind != 0) c.title = SlotTitleLine(s);
    return c;
}

void SlotDisplay::SetScale(const LayoutScale& scale) {
    if (scale == scale_) return;
    scale_ = scale;
    transform_ = QTransform::fromScale(scale.factor(), scale.factor());
    for (Row& row : rows_) row = Row{};
}

QRegion SlotDisplay::ChangedRows() const {
    QRegion changed;
    const int count = std::clamp(g_run.DeviceCount.load(), 0, kMaxSlots);
    for (int s = 1; s <= count; ++s) {
        const Row& row = rows_[static_cast<std::size_t>(s)];
        if (!row.painted || !(row.shown == ContentOf(s))) changed += scale_.Cover(SlotRowRect(s));
    }
    return changed;
}

void SlotDisplay::Paint(QPainter& painter, const QRegion& area) {
    painter.save();
    if (!scale_.identity()) painter.scale(scale_.factor(), scale_.factor());
    painter.setPen(kDisplayGreen);
    painter.setBackgroundMode(Qt::TransparentMode);
    const int count = std::clamp(g_run.DeviceCount.load(), 0, kMaxSlots);
    for (int s = 1; s <= count; ++s) {
        const QRect drawn = scale_.Cover(SlotRowRect(s));
        if (!area.intersects(drawn)) continue;
        Row& row = rows_[static_cast<std::size_t>(s)];
        if ((QRegion(drawn) - area).isEmpty()) {
            row.shown = ContentOf(s);
            row.painted = true;
        } else if (!row.painted) {
            continue;  // nothing of it is on the window yet
        }
        PaintRow(painter, s, row);
    }
    painter.restore();
}

void SlotDisplay::PaintValue(QPainter& p, Row& row, int s) {
    const Content& c = row.shown;
    const int bottom = kRowPitch * s + kValueBottomOffset;
    if (c.zone == Zone::NoLimits || c.zone == Zone::In) {
        DrawAnchored(p, row.value.For(c.value, fonts_.big, transform_), fonts_.big, fonts_.bigCell,
                     kValueRight, bottom, Qt::AlignRight);
        return;
    }
    const QColor colour = c.zone == Zone::Warn ? kDisplayAmber : kDisplayRed;
    p.save();
    p.setPen(colour);
    DrawAnchored(p, row.value.For(c.value, fonts_.big, transform_), fonts_.big, fonts_.bigCell,
                 kValueRight, bottom, Qt::AlignRight);
    if (c.zone == Zone::OutHigh || c.zone == Zone::OutLow) {
        // Centred on the digits' height: the value's cell minus its descent.
        const QFontMetrics fm(fonts_.big);
        const int middle = bottom - fm.descent() - fm.ascent() / 2;
        const int top = middle - kMarkHeight / 2;
        const QPolygon mark =
            c.zone == Zone::OutHigh
                ? QPolygon({QPoint(kMarkLeft, top + kMarkHeight),
                            QPoint(kMarkLeft + kMarkWidth, top + kMarkHeight),
                            QPoint(kMarkLeft + kMarkWidth / 2, top)})
                : QPolygon({QPoint(kMarkLeft, top), QPoint(kMarkLeft + kMarkWidth, top),
                            QPoint(kMarkLeft + kMarkWidth / 2, top + kMarkHeight)});
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawPolygon(mark);
    }
    p.restore();
}

void SlotDisplay::PaintRow(QPainter& p, int s, Row& row) {
    const Content& c = row.shown;
    if (c.kind == 0) return;  // a negative type: not painted at all
    // A text slot's text is its edit field, which lies on the row and is
    // drawn over it by the toolkit.
    ClearRow(p, s);
    // The title runs from the left, the device summary ends at the right; a
    // long title is cut where the summary begins instead of printing over it.
    int titleEnd = SlotRowRect(s).right() + 1;
    if (c.kind == 2) {
        if (c.ready) {
            PaintValue(p, row, s);
        }
        const QStaticText& summary = row.summary.For(c.summary, fonts_.small, transform_);
        DrawAnchored(p, summary, fonts_.small, fonts_.smallCell, kValueRight,
                     kRowPitch * s + kSmallBottomOffset, Qt::AlignRight);
        if (!c.summary.isEmpty()) {
            titleEnd = kValueRight - static_cast<int>(std::ceil(summary.size().width())) -
                       kTitleSummaryGap;
        }
    }
    p.save();
    const QRect rowRect = SlotRowRect(s);
    p.setClipRect(
        QRect(QPoint(rowRect.left(), rowRect.top()), QPoint(titleEnd - 1, rowRect.bottom())),
        Qt::IntersectClip);
    DrawAnchored(p, row.title.For(c.title, fonts_.small, transform_), fonts_.small,
                 fonts_.smallCell, kTitleLeft, kRowPitch * s + kSmallBottomOffset, Qt::AlignLeft);
    p.restore();
}

void LoadSharedLogo() {
    QImage& logo = LogoStore();
    if (logo.isNull()) logo = DrawLogo();
}

const QImage& SharedLogo() {
    return LogoStore();
}

void PaintSharedLogo(QPainter& painter, const QRect& target) {
    const QImage& logo = SharedLogo();
    if (logo.isNull() || target.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, logo);
    painter.restore();
}

void PaintMinimisedIcon(QPainter& painter, const QSize& client, const QIcon& icon) {
    const int left = (client.width() - kSystemIconSize + 1) / 2;
    const int top = (client.height() - kSystemIconSize + 1) / 2;
    painter.drawPixmap(left, top, icon.pixmap(kSystemIconSize, kSystemIconSize));
}

}  // namespace karvelo::app
