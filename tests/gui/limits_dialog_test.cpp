// "Limits" from the window: OK writes the slot's tolerance keys and the
// station judges by them; Cancel writes nothing; wrong input is refused in
// the dialog with a word on what is wrong.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>

#include "state/limits.h"
#include "state/run_state.h"
#include "station_window_fixture.h"
#include "ui/limits/limits_dialog.h"

namespace karvelo::testing {
namespace {

using ui::LimitsDialog;

// Every test starts from two slots with slot 1 set to typ=1, format=3.
class LimitsCommand : public StationWindowTest {
  protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        Open("[WINDOW]\r\nmaxno=2\r\n[DEVICE1]\r\ntyp=1\r\nformat=3\r\n");
    }

    // Runs the command on slot 1 with `act` done on its dialog.
    void Run(const std::function<void(LimitsDialog&)>& act) {
        g_run.AcquisitionPaused = true;  // no acquisition thread in this test
        bool seen = false;
        // The zero-delay timer fires inside EditLimits' modal loop, where activeModalWidget is the
        // dialog.
        QTimer::singleShot(0, [&] {
            auto* d = dynamic_cast<LimitsDialog*>(QApplication::activeModalWidget());
            // A failed ASSERT returns only from the lambda. seen then stays false, and the check
            // after EditLimits reports it.
            ASSERT_NE(d, nullptr);
            seen = true;
            act(*d);
            // Whatever `act` left open goes away unwritten.
            if (d->isVisible()) d->reject();
        });
        // EditLimits returns only after the dialog has closed.
        window->EditLimits(1);
        EXPECT_TRUE(seen);
    }
    // Fills all four fields. An empty string leaves a field blank.
    static void Type(LimitsDialog& d, const char* lower, const char* upper, const char* nominal,
                     const char* warn) {
        d.field(LimitKey::Lower)->setText(QString::fromUtf8(lower));
        d.field(LimitKey::Upper)->setText(QString::fromUtf8(upper));
        d.field(LimitKey::Nominal)->setText(QString::fromUtf8(nominal));
        d.field(LimitKey::Warn)->setText(QString::fromUtf8(warn));
    }
    // Clicks OK through the button box, so the dialog's own validation runs.
    static void Ok(LimitsDialog& d) { d.buttons()->button(QDialogButtonBox::Ok)->click(); }
    // Reads a key from DEVICE1 in karvelo.cfg, or "<missing>" when it is absent.
    std::wstring Key(const wchar_t* key) const { return ReadKey("karvelo.cfg", L"DEVICE1", key); }
};

TEST_F(LimitsCommand, OkWritesTheKeysAndTheSlotIsJudgedByThem) {
    Run([](LimitsDialog& d) {
        // The leading space in " 12.340" is accepted and written as "12.340".
        Type(d, " 12.340", "12.348", "12.344", "10");
        Ok(d);
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(Key(L"lower"), L"12.340");
    EXPECT_EQ(Key(L"upper"), L"12.348");
    EXPECT_EQ(Key(L"nominal"), L"12.344");
    EXPECT_EQ(Key(L"warn"), L"10");
    const SlotLimits limits = LimitsOf(g_run, 1);
    // Exact equality holds because the dialog and this test parse the same decimal text.
    EXPECT_EQ(limits.lower, 12.340);
    EXPECT_EQ(limits.upper, 12.348);
    EXPECT_EQ(limits.warnPercent, 10.0);
    EXPECT_FALSE(g_run.AcquisitionPaused.load()) << "the acquisition goes on";

    // Opened again it shows them; emptied, the slot has none.
    Run([](LimitsDialog& d) {
        EXPECT_EQ(d.field(LimitKey::Upper)->text(), QStringLiteral("12.348"));
        // Emptied fields are written as empty keys, not removed, and leave no limits to judge by.
        Type(d, "", "", "", "");
        Ok(d);
    });
    EXPECT_EQ(Key(L"lower"), L"");
    EXPECT_FALSE(LimitsOf(g_run, 1).Judges());
}

TEST_F(LimitsCommand, CancelWritesNothing) {
    Run([](LimitsDialog& d) {
        Type(d, "1", "2", "", "");
        // Even filled fields are not written on Cancel: the keys stay absent.
        d.buttons()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(Key(L"lower"), L"<missing>");
    EXPECT_EQ(Key(L"upper"), L"<missing>");
    EXPECT_FALSE(LimitsOf(g_run, 1).Judges());
}

TEST_F(LimitsCommand, WrongInputIsRefusedWithAClearWord) {
    const struct {
        const char* lower;
        const char* upper;
        const char* nominal;
        const char* warn;
        const char* says;
    } cases[] = {
        {"12,5", "13", "", "", "Lower limit: \"12,5\" is not a number"},
        {"12", "13 mm", "", "", "Upper limit: \"13 mm\" is not a number"},
        {"", "", "abc", "", "Nominal value: \"abc\" is not a number"},
        {"13", "12", "", "", "Lower limit is above the upper limit"},
        {"12", "13", "14", "", "Nominal value lies outside the limits"},
        {"12", "13", "", "60", "Warning zone: a percentage from 0 to 50"},
        {"", "13", "", "10", "Warning zone: needs both limits"},
    };
    // In each case OK is refused and the dialog stays open. Run then rejects it, so nothing is
    // written and the keys stay absent for the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        Run([&](LimitsDialog& d) {
            Type(d, c.lower, c.upper, c.nominal, c.warn);
            Ok(d);
            EXPECT_TRUE(d.isVisible()) << "refused: the dialog stays";
            EXPECT_TRUE(d.problemLabel()->isVisibleTo(&d));
            // Only the start of the message is compared: "12,5" (a decimal comma) and "13 mm" fail
            // as numbers, and a warn of 60 exceeds the 0 to 50 range.
            EXPECT_TRUE(d.problemLabel()->text().toStdString().starts_with(c.says))
                << d.problemLabel()->text().toStdString();
        });
        EXPECT_EQ(Key(L"lower"), L"<missing>");
        EXPECT_EQ(Key(L"upper"), L"<missing>");
    }
}

}  // namespace
}  // namespace karvelo::testing
