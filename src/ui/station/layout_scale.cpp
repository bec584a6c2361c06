/*
 * Converts the station window's layout rectangles, lengths and points to window pixels under one
 * factor, and back for hit tests. Map rounds each edge, Cover widens outward to whole pixels for
 * repaints, and LayoutOf divides a window pixel's centre by the factor.
 */
#include "ui/station/layout_scale.h"

#include <algorithm>
#include <cmath>

namespace karvelo::app {
namespace {

int Round(double v) {
    return static_cast<int>(std::lround(v));
}
int Down(double v) {
    return static_cast<int>(std::floor(v));
}
int Up(double v) {
    return static_cast<int>(std::ceil(v));
}

}  // namespace

// A factor outside (0, 1) becomes 1, which keeps every rectangle unscaled.
LayoutScale::LayoutScale(double factor) : factor_(factor > 0.0 && factor < 1.0 ? factor : 1.0) {}

int LayoutScale::Pixels(int layout) const {
    // Factor 0.8: 11 gives 8.8, which rounds to 9; at 0.3 a length of 1 rounds to 0 and is kept at
    // 1.
    return std::max(1, Round(layout * factor_));
}

QRect LayoutScale::Map(const QRect& layout) const {
    if (identity()) return layout;
    // Edges, not sizes: x + width is where the next control may begin.
    const int left = Round(layout.x() * factor_);
    const int top = Round(layout.y() * factor_);
    // Factor 0.5, x 10, width 25: left is 5, right is 17.5 rounded away from zero to 18, so the
    // width is 13.
    const int right = Round((layout.x() + layout.width()) * factor_);
    const int bottom = Round((layout.y() + layout.height()) * factor_);
    return QRect(left, top, right - left, bottom - top);
}

QRect LayoutScale::Cover(const QRect& layout) const {
    if (identity() || layout.isEmpty()) return layout;
    // Antialiased glyph edges reach into the next pixel.
    const int left = Down(layout.x() * factor_) - 1;
    const int top = Down(layout.y() * factor_) - 1;
    const int right = Up((layout.x() + layout.width()) * factor_) + 1;
    const int bottom = Up((layout.y() + layout.height()) * factor_) + 1;
    return QRect(left, top, right - left, bottom - top);
}

QRegion LayoutScale::Cover(const QRegion& layout) const {
    if (identity()) return layout;
    QRegion window;
    for (const QRect& r : layout) window += Cover(r);
    return window;
}

QPoint LayoutScale::LayoutOf(const QPoint& window) const {
    if (identity()) return window;
    // Factor 0.5: window x 3 gives the pixel centre 3.5, divided by the factor that is 7.
    return QPoint(Down((window.x() + 0.5) / factor_), Down((window.y() + 0.5) / factor_));
}

}  // namespace karvelo::app
