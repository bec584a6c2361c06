#pragma once
// The band under the configuration-set buttons. A record changes its text
// every few seconds: the text is cut to the band's width only when it or the
// width changes, and the moment of light after each record is painted over
// the band's background instead of restyling it, which would parse a style
// sheet and repaint the band twice per record.

#include <QColor>
#include <QLabel>
#include <QString>

namespace karvelo::app {

class StatusBand : public QLabel {
  public:
    explicit StatusBand(QWidget* parent);

    // Shows `line`, cut with "..." to the band's width; nothing happens when
    // the band shows it already.
    void ShowLine(const QString& line);
    // The whole line last shown (the band's text may be cut).
    const QString& line() const { return line_; }

    // Lights the band up (a record was just written), or ends the light.
    void SetLit(bool lit);
    bool lit() const { return lit_; }

    // The light's colour.
    static QColor LitColour();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void Elide();

    QString line_;
    bool lit_ = false;
};

}  // namespace karvelo::app
