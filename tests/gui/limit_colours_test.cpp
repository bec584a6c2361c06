// A value against its slot's limits, as the operator sees it across the
// bench: the window rendered into an image and its pixels read.

#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "state/run_state.h"
#include "station_window_fixture.h"
#include "ui/station/display_painter.h"

namespace karvelo::testing {
namespace {

using namespace app;

enum class Shade { None, Green, Amber, Red };

Shade ShadeOf(QRgb p) {
    if (qGreen(p) > 160 && qRed(p) < 90 && qBlue(p) < 90) return Shade::Green;
    if (qRed(p) > 200 && qGreen(p) > 110 && qGreen(p) < 210 && qBlue(p) < 60) return Shade::Amber;
    if (qRed(p) > 200 && qGreen(p) < 90 && qBlue(p) < 90) return Shade::Red;
    return Shade::None;
}

const char* Name(Shade s) {
    switch (s) {
        case Shade::Green:
            return "green";
        case Shade::Amber:
            return "amber";
        case Shade::Red:
            return "red";
        case Shade::None:
            break;
    }
    return "none";
}

// The shade most pixels of an area have, and how many have it.
Shade MainShade(const QImage& image, const QRect& area, int* count = nullptr) {
    int n[4] = {};
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++n[static_cast<int>(ShadeOf(image.pixel(x, y)))];
        }
    }
    int best = 1;
    for (int i = 2; i < 4; ++i) best = n[i] > n[best] ? i : best;
    if (count != nullptr) *count = n[best];
    return n[best] == 0 ? Shade::None : static_cast<Shade>(best);
}

// The mark beside the value: which way it points, from how wide its top and
// bottom pixel lines are. 0: no mark, 1: up, -1: down.
int MarkDirection(const QImage& image, int slot) {
    const QRect area(282, 61 * slot - 20, 17, 46);
    int first = -1, last = -1, firstWidth = 0, lastWidth = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int width = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            width += ShadeOf(image.pixel(x, y)) != Shade::None;
        }
        if (width == 0) continue;
        if (first < 0) {
            first = y;
            firstWidth = width;
        }
        last = y;
        lastWidth = width;
    }
    if (first < 0 || last - first < 4) return 0;
    return firstWidth < lastWidth ? 1 : -1;
}

class LimitColours : public StationWindowTest {
  protected:
    QImage Render() {
        window->update();
        QImage image(window->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        window->render(&image);
        return image;
    }
    static QRect ValueDigits(int s) { return QRect(12, 61 * s - 20, 268, 46); }
};

TEST_F(LimitColours, ValueShowsItsZoneInColourAndAMarkWhenOut) {
    const struct {
        const char* name;
        const char* keys;
        double value;
        Shade shade;
        int mark;
    } cases[] = {
        {"no limits", "", 12.0, Shade::Green, 0},
        {"inside", "lower=11\r\nupper=13\r\nwarn=10\r\n", 12.0, Shade::Green, 0},
        {"on the upper limit", "lower=11\r\nupper=12\r\n", 12.0, Shade::Green, 0},
        {"warning zone", "lower=11\r\nupper=13\r\nwarn=10\r\n", 12.9, Shade::Amber, 0},
        {"above", "lower=11\r\nupper=13\r\n", 13.5, Shade::Red, 1},
        {"below", "lower=11\r\nupper=13\r\n", 10.5, Shade::Red, -1},
        {"below, by factor and offset", "lower=11\r\nfactor=2\r\n", 10.0, Shade::Red, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open("[WINDOW]\r\nmaxno=1\r\n[DEVICE1]\r\ntyp=1\r\nformat=3\r\n" + std::string(c.keys));
        // The value as the dispatch leaves it: already scaled.
        g_run.Value[1] = c.value;
        g_run.ValueReady[1] = true;
        g_run.ValueError[1] = false;
        const QImage image = Render();
        int pixels = 0;
        const Shade shade = MainShade(image, ValueDigits(1), &pixels);
        EXPECT_EQ(Name(shade), std::string(Name(c.shade)));
        EXPECT_GT(pixels, 200) << "the big digits";
        EXPECT_EQ(MarkDirection(image, 1), c.mark);
        if (c.mark != 0) {
            EXPECT_EQ(MainShade(image, QRect(282, 61 - 20, 17, 46)), Shade::Red);
        }
    }
}

// A status word keeps the display's green whatever the limits, and a value
// inside them is drawn exactly as without limits.
TEST_F(LimitColours, StatusWordsAndValuesInsideLookAsWithoutLimits) {
    const std::string plain = "[WINDOW]\r\nmaxno=1\r\n[DEVICE1]\r\ntyp=1\r\nformat=3\r\n";
    const std::string limited = plain + "lower=20\r\nupper=30\r\n";
    const auto row = [&](const std::string& config, double value, bool error) {
        Open(config);
        g_run.Value[1] = value;
        g_run.ValueReady[1] = true;
        g_run.ValueError[1] = error;
        g_run.StatusText[1] = error ? L"com error" : L"";
        return Render().copy(SlotRowRect(1));
    };
    const QImage word = row(limited, 12.0, true);
    EXPECT_EQ(MainShade(word, QRect(2, 1, 286, 46)), Shade::Green);
    EXPECT_EQ(word, row(plain, 12.0, true));
    EXPECT_EQ(row(limited, 25.0, false), row(plain, 25.0, false));
    EXPECT_NE(row(limited, 35.0, false), row(plain, 35.0, false));
}

}  // namespace
}  // namespace karvelo::testing
