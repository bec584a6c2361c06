// The window drawn smaller where it would not fit on its screen.

#include <gtest/gtest.h>

#include <QRadioButton>
#include <QStyle>
#include <iostream>

#include "state/control_ids.h"
#include "station_window_fixture.h"

namespace karvelo::testing {
namespace {

using namespace app;

TEST_F(StationWindowTest, DebugRadios) {
    Open("[MAIN]\r\ncfg=0\r\n[WINDOW]\r\nmaxno=10\r\nX=1400\r\nY=0\r\n");
    std::cerr << "scale " << window->layoutScale().factor() << " dialog font "
              << window->font().pixelSize() << " finish " << Control(kFinishButton)->font().pixelSize()
              << " id " << Control(kIdField)->font().pixelSize() << "\n";
    for (int id = kSetRadioFirst; id <= kSetRadioLast; ++id) {
        auto* r = static_cast<QRadioButton*>(Control(id));
        std::cerr << id << " geo " << r->geometry().x() << "," << r->geometry().width() << " hint "
                  << r->sizeHint().width() << " font " << r->font().pixelSize() << " adv "
                  << r->fontMetrics().horizontalAdvance(r->text()) << " metric "
                  << r->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, r)
                  << " sheet " << r->styleSheet().toStdString() << "\n";
    }
}

}  // namespace
}  // namespace karvelo::testing
