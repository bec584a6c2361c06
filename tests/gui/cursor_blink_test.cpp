// The text cursor blinks only while someone types: a blinking cursor repaints
// its field twice a second for as long as the station runs.

#include "ui/station/cursor_blink.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace karvelo::testing {
namespace {

using app::CursorBlink;

TEST(CursorBlinkTest, TheCursorStandsStillUntilSomeoneTypesAndAgainAfterwards) {
    QLineEdit field;
    field.show();
    const int platformTime = QApplication::cursorFlashTime();
    ASSERT_GT(platformTime, 0) << "the platform's cursor blinks";
    {
        CursorBlink blink(nullptr, 200);
        EXPECT_EQ(QApplication::cursorFlashTime(), 0) << "nobody types: no blinking";
        QTest::keyClick(&field, Qt::Key_A);
        EXPECT_EQ(field.text(), QStringLiteral("a")) << "the key still reaches the field";
        EXPECT_EQ(QApplication::cursorFlashTime(), platformTime) << "typing: it blinks";
        EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::cursorFlashTime() == 0; }, 5000))
            << "still again once the typing has stopped";
    }
    EXPECT_EQ(QApplication::cursorFlashTime(), platformTime) << "the platform's time comes back";
}

}  // namespace
}  // namespace karvelo::testing
