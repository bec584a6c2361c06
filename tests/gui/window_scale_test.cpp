// The window drawn smaller where it would not fit on its screen: the test
// desktop's second screen (800 x 600) is too low for ten slots.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <cmath>
#include <string>

#include "state/control_ids.h"
#include "state/run_state.h"
#include "station_window_fixture.h"
#include "ui/station/display_painter.h"
#include "ui/station/layout_scale.h"

namespace karvelo::testing {
namespace {

using namespace app;

std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

TEST(LayoutScale, OneMappingForControlsRepaintsAndHitTests) {
    const QRect fewer(305, 620, 25, 15);  // "--" above "++", edge to edge
    const QRect more(305, 635, 25, 15);
    const QRect rows[] = {SlotRowRect(1), SlotRowRect(7), SlotRowRect(10),
                          fewer,          more,           QRect(1, 715, 60, 49)};

    const LayoutScale none(1.0);
    EXPECT_TRUE(none.identity());
    for (const QRect& r : rows) {
        EXPECT_EQ(none.Map(r), r);
        EXPECT_EQ(none.Cover(r), r);
        EXPECT_EQ(none.LayoutOf(r.center()), r.center());
    }
    EXPECT_EQ(none.Pixels(11), 11);
    EXPECT_TRUE(LayoutScale(0.0).identity()) << "no factor at all draws as designed";
    EXPECT_TRUE(LayoutScale(1.5).identity()) << "never larger than designed";

    for (double factor : {0.998757, 0.92795, 0.745341, 0.5}) {
        SCOPED_TRACE(factor);
        const LayoutScale scale(factor);
        EXPECT_EQ(scale.Map(QRect(0, 0, 355, 805)).height(), std::lround(805 * factor));
        EXPECT_EQ(scale.Map(fewer).bottom() + 1, scale.Map(more).top()) << "neighbours stay so";
        for (const QRect& r : rows) {
            SCOPED_TRACE(Describe(r));
            const QRect drawn = scale.Map(r);
            EXPECT_TRUE(scale.Cover(r).contains(drawn)) << "a repaint covers what is drawn";
            EXPECT_TRUE(r.contains(scale.LayoutOf(drawn.center()))) << "a click hits it";
            EXPECT_TRUE(r.contains(scale.LayoutOf(drawn.topLeft())));
        }
    }
}

class SmallScreen : public StationWindowTest {
  protected:
    // Ten slots saved on the second screen, shown as the station shows its
    // window.
    void OpenTen(const std::string& more = {}) {
        Open(
            "[MAIN]\r\ncfg=0\r\n[WINDOW]\r\nmaxno=10\r\nX=1400\r\nY=0\r\n[EXPORT]\r\n"
            "exporttype=2\r\nfile_csv=run.csv\r\n" +
            more);
        window->ShowStation();
    }
    static QScreen* Second() {
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen->name() == QLatin1String("second")) return screen;
        }
        return nullptr;
    }
};

TEST_F(SmallScreen, TenSlotsAreDrawnSmallerAndWhollyOnTheScreen) {
    OpenTen();
    ASSERT_NE(Second(), nullptr);
    const QRect area = Second()->availableGeometry();
    const double factor = window->layoutScale().factor();
    EXPECT_LT(factor, 1.0);
    EXPECT_GT(factor, 0.7) << "no smaller than the screen needs";
    EXPECT_TRUE(area.contains(window->frameGeometry())) << Describe(window->frameGeometry());
    EXPECT_EQ(window->size(), QSize(std::lround(355 * factor), std::lround(805 * factor)));

    // Every control of the layout where the scale puts it, inside the window.
    EXPECT_EQ(Control(kFinishButton)->geometry(),
              window->layoutScale().Map(QRect(130, 61 * 10 + 105, 200, 25)));
    const int shown[] = {
        kIdField,       kSlotConfigFirst + 9, kMoreSlotsButton, kSendButton,       kExportTypeList,
        kFileNameField, kExportTargetButton,  kFinishButton,    kSetRadioFirst + 4};
    for (const int id : shown) {
        ASSERT_TRUE(Shown(id)) << id;
        EXPECT_TRUE(window->rect().contains(Control(id)->geometry()))
            << id << ": " << Describe(Control(id)->geometry());
    }
    // The type shrinks with the controls, and the set buttons' marks with it,
    // so that their numbers are not cut off: as designed, the number may
    // want one pixel more than the button has.
    EXPECT_LT(Control(kFinishButton)->font().pixelSize(), 11);
    for (int id = kSetRadioFirst; id < kSetRadioLast; ++id) {
        QWidget* set = Control(id);
        EXPECT_LE(set->sizeHint().width(), set->width() + 1) << id;
    }
}

TEST_F(SmallScreen, RowsArePaintedHoveredAndRepaintedWhereTheyAreDrawn) {
    OpenTen("[DEVICE10]\r\ntyp=1\r\nport=3\r\nformat=3\r\n");
    const LayoutScale scale = window->layoutScale();
    ASSERT_FALSE(scale.identity());
    g_run.ValueReady[10] = true;
    g_run.Value[10] = 12.345;
    window->repaint();
    QImage image(window->size(), QImage::Format_RGB32);
    window->render(&image);

    // Row 10 in black where the scale draws it, its value in green inside it.
    const QRect row = scale.Map(SlotRowRect(10));
    ASSERT_TRUE(image.rect().contains(row)) << Describe(row);
    const QRgb inside = image.pixel(row.left() + 3, row.top() + 3);
    EXPECT_LT(qGray(inside), 8);
    int green = 0;
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            green += qGreen(p) > 160 && qRed(p) < 90 && qBlue(p) < 90;
        }
    }
    EXPECT_GT(green, 200) << "the value's digits";
    EXPECT_GT(qGray(image.pixel(row.left() + 3, row.bottom() + 4)), 100)
        << "below the last row, the window's background";

    // Hovering the drawn row says why its port cannot be used.
    g_run.PortProblem[10] = L"COM3: busy";
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, row.center(), window->mapToGlobal(row.center()));
    QApplication::sendEvent(window.get(), &help);
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("COM3: busy"));
    QToolTip::hideText();

    // A new reading repaints the row where it is drawn, all of it.
    SlotDisplay display;
    display.SetScale(scale);
    QImage scratch(window->size(), QImage::Format_RGB32);
    scratch.fill(Qt::white);
    QPainter painter(&scratch);
    display.Paint(painter, QRegion(scratch.rect()));
    painter.end();
    // Nothing of a row is drawn outside the pixels a repaint of it covers.
    QRect painted;
    for (int y = 0; y < scratch.height(); ++y) {
        for (int x = 0; x < scratch.width(); ++x) {
            if (scratch.pixel(x, y) != qRgb(255, 255, 255)) painted |= QRect(x, y, 1, 1);
        }
    }
    EXPECT_TRUE(scale.Cover(SlotRowRect(1)).united(scale.Cover(SlotRowRect(10))).contains(painted))
        << Describe(painted);
    g_run.Value[10] = 7.5;
    EXPECT_EQ(display.ChangedRows(), QRegion(scale.Cover(SlotRowRect(10))));
    EXPECT_TRUE(display.ChangedRows().boundingRect().contains(row));
}

// The scale follows the layout: with fewer slots the window fits again and
// is drawn exactly as designed.
TEST_F(SmallScreen, FewerSlotsThatFitAreDrawnAsDesigned) {
    OpenTen();
    ASSERT_FALSE(window->layoutScale().identity());
    g_run.AcquisitionPaused = true;
    for (int count = 9; count >= 6; --count) {
        QTest::mouseClick(static_cast<QPushButton*>(Control(kFewerSlotsButton)), Qt::LeftButton);
        ASSERT_EQ(g_run.DeviceCount.load(), count);
        EXPECT_TRUE(Second()->availableGeometry().contains(window->frameGeometry())) << count;
    }
    EXPECT_TRUE(window->layoutScale().identity());
    EXPECT_EQ(window->size(), QSize(355, 61 * 6 + 195));
    EXPECT_EQ(Control(kFinishButton)->geometry(), QRect(130, 61 * 6 + 105, 200, 25));
    EXPECT_EQ(Control(kFinishButton)->font().pixelSize(), 11);
}

}  // namespace
}  // namespace karvelo::testing
