#pragma once
// The station window's layout is designed in pixels. Where the window would
// not fit on its screen it is drawn smaller by one factor: every rectangle of
// the layout goes through here, so that controls, painted rows, repaints and
// hit tests all agree. A factor of 1 leaves every rectangle exactly as it is.

#include <QPoint>
#include <QRect>
#include <QRegion>

namespace karvelo::app {

class LayoutScale {
  public:
    LayoutScale() = default;
    // 0 < factor <= 1; anything else is taken as 1.
    explicit LayoutScale(double factor);

    double factor() const { return factor_; }
    bool identity() const { return factor_ == 1.0; }

    // A length or a font's pixel size: at least 1.
    int Pixels(int layout) const;
    // Where a control of the layout goes: its edges rounded, so that
    // neighbours stay neighbours and the window's size holds them all.
    QRect Map(const QRect& layout) const;
    // The window pixels that painting `layout` under the factor may touch: a
    // repaint of them leaves nothing stale at the edges.
    QRect Cover(const QRect& layout) const;
    QRegion Cover(const QRegion& layout) const;
    // The layout point under a window point (for hit tests).
    QPoint LayoutOf(const QPoint& window) const;

    friend bool operator==(const LayoutScale&, const LayoutScale&) = default;

  private:
    double factor_ = 1.0;
};

}  // namespace karvelo::app
