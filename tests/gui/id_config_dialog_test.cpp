// IDNRCFG on a real configuration file, and the ID command around it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/timers.h"
#include "state/control_ids.h"
#include "state/run_state.h"
#include "station_window_fixture.h"
#include "ui/export/id_config_dialog.h"
#include "ui/station/qt_window_port.h"

namespace karvelo::testing {
namespace {

using namespace app;
using exports::IdConfigDialog;

// Fixture whose helpers reach the station window's ID dialog and look up its controls by their
// control id.
class IdConfig : public StationWindowTest {
  protected:
    IdConfigDialog& Dialog() { return window->idConfigDialog(); }
    QWidget* DialogControl(int id) { return Dialog().control(id); }
    // isVisibleTo(&Dialog()) asks whether the control would show once the dialog is shown, so the
    // answer holds even when the dialog is not on screen.
    bool DialogShows(int id) { return DialogControl(id)->isVisibleTo(&Dialog()); }
    // setCurrentIndex alone never emits activated, which Qt sends only for a user's choice, so the
    // signal is emitted by hand to run the dialog's handler as a click would.
    void Choose(int index) {
        auto* list = static_cast<QComboBox*>(DialogControl(exports::kIdSourceList));
        list->setCurrentIndex(index);
        Q_EMIT list->activated(index);
    }
};

// With textsource=0 (index 0, "TEXT input"), the file field and ">>" are hidden; with a file
// source they show, and each choice reaches karvelo.cfg without OK.
TEST_F(IdConfig, FileControlsShowOnlyForAFileSource) {
    Open("[IDNR]\r\ntextsource=0\r\ntextpath=/srv/lists/\r\ntextfile=ids.csv\r\n");
    Dialog().Open();
    auto* list = static_cast<QComboBox*>(DialogControl(exports::kIdSourceList));
    // Ten entries: the text input at index 0 and file sources up to "CSV_9" at index 9.
    ASSERT_EQ(list->count(), 10);
    EXPECT_EQ(list->itemText(0), QStringLiteral("TEXT input"));
    EXPECT_EQ(list->itemText(9), QStringLiteral("CSV_9"));
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_FALSE(DialogShows(exports::kIdFileField));
    EXPECT_FALSE(DialogShows(exports::kIdBrowseButton));
    // The field holds textfile from the file even while it is hidden.
    EXPECT_EQ(static_cast<QLineEdit*>(DialogControl(exports::kIdFileField))->text(),
              QStringLiteral("ids.csv"));

    // A change of the choice is written at once.
    Choose(1);
    EXPECT_TRUE(DialogShows(exports::kIdFileField));
    EXPECT_TRUE(DialogShows(exports::kIdBrowseButton));
    // ReadKey runs before any OK click, so the key must already be on disk.
    EXPECT_EQ(ReadKey("karvelo.cfg", L"IDNR", L"textsource"), L"1");

    Choose(0);
    EXPECT_FALSE(DialogShows(exports::kIdFileField));
    EXPECT_FALSE(DialogShows(exports::kIdBrowseButton));
    EXPECT_EQ(ReadKey("karvelo.cfg", L"IDNR", L"textsource"), L"0");
}

// cfg=2 in the main file makes karvelo2.cfg the active set, and the dialog opens on that file's
// textsource=3.
TEST_F(IdConfig, OpensOnTheFilesChoiceAndOkWritesAllThreeKeys) {
    dir.Write("karvelo2.cfg",
              "[IDNR]\r\ntextsource=3\r\ntextpath=/srv/lists/\r\ntextfile=old.csv\r\n");
    Open("[MAIN]\r\ncfg=2\r\n");
    Dialog().Open();
    // The run state already holds the set file's value when the dialog opens.
    EXPECT_EQ(g_run.TextSource[kIdEntry].load(), 3);
    EXPECT_EQ(static_cast<QComboBox*>(DialogControl(exports::kIdSourceList))->currentIndex(), 3);
    EXPECT_TRUE(DialogShows(exports::kIdFileField));

    static_cast<QLineEdit*>(DialogControl(exports::kIdFileField))
        ->setText(QStringLiteral("new.csv"));
    // The file name is typed before the choice changes, and OK must then take both.
    Choose(2);
    QTest::mouseClick(static_cast<QPushButton*>(DialogControl(exports::kIdConfigOk)),
                      Qt::LeftButton);

    EXPECT_EQ(g_run.TextSource[kIdEntry].load(), 2);
    EXPECT_EQ(g_run.TextFile[kIdEntry].str(), L"new.csv");
    // The keys go to the active set's file, not to the main file.
    EXPECT_EQ(ReadKey("karvelo2.cfg", L"IDNR", L"textsource"), L"2");
    // textpath was never edited, yet OK writes it back with the other two keys.
    EXPECT_EQ(ReadKey("karvelo2.cfg", L"IDNR", L"textpath"), L"/srv/lists/");
    EXPECT_EQ(ReadKey("karvelo2.cfg", L"IDNR", L"textfile"), L"new.csv");
    // "<missing>" is what ReadKey gives for an absent key, so the main file got no textfile.
    EXPECT_EQ(ReadKey("karvelo.cfg", L"IDNR", L"textfile"), L"<missing>");
}

// reject() drops the typed name, so neither the file nor the run state sees "typed.csv".
TEST_F(IdConfig, ClosingWithoutOkKeepsTheFileName) {
    Open("[IDNR]\r\ntextsource=1\r\ntextfile=ids.csv\r\n");
    Dialog().Open();
    static_cast<QLineEdit*>(DialogControl(exports::kIdFileField))
        ->setText(QStringLiteral("typed.csv"));
    Dialog().reject();
    EXPECT_EQ(ReadKey("karvelo.cfg", L"IDNR", L"textfile"), L"ids.csv");
    EXPECT_EQ(g_run.TextFile[kIdEntry].str(), L"ids.csv");
}

// Cancel or Escape after a new choice (written at once) and a file chosen
// with ">>": the configuration and the run-time state are as before.
TEST_F(IdConfig, CancelTakesBackTheChoiceWrittenAtOnce) {
    Open("[IDNR]\r\ntextsource=2\r\ntextpath=/srv/lists/\r\ntextfile=ids.csv\r\n");
    Dialog().Open();
    Choose(0);
    ASSERT_EQ(ReadKey("karvelo.cfg", L"IDNR", L"textsource"), L"0");
    // The dialog is left showing index 0 while the run state holds another path and file.
    g_run.TextPath[kIdEntry] = L"/elsewhere/";  // as ">>" leaves it
    g_run.TextFile[kIdEntry] = L"other.csv";
    // Escape rejects the dialog, which must undo both the textsource written at once (0 back to 2)
    // and the run-state path and file.
    QTest::keyClick(&Dialog(), Qt::Key_Escape);
    EXPECT_EQ(ReadKey("karvelo.cfg", L"IDNR", L"textsource"), L"2");
    EXPECT_EQ(g_run.TextSource[kIdEntry].load(), 2);
    EXPECT_EQ(g_run.TextPath[kIdEntry].str(), L"/srv/lists/");
    EXPECT_EQ(g_run.TextFile[kIdEntry].str(), L"ids.csv");
}

// Clicking ID requests the pause and runs the dialog modally. Afterwards the pause is lifted and
// the send timer restarts from DEVICE1's sendtime.
TEST_F(IdConfig, IdCommandPausesRunsTheDialogAndResumes) {
    Open("[DEVICE1]\r\ntyp=1\r\nsendmode=3\r\nsendtime=2.5\r\n[IDNR]\r\ntextsource=0\r\n");
    // No acquisition thread runs here to set the pause, so it is set beforehand.
    g_run.AcquisitionPaused = true;
    bool sawPaused = false;
    // A zero-delay timer fires from the modal dialog's event loop, so the lambda sees the dialog
    // open while the command is still paused.
    QTimer::singleShot(0, [&] {
        sawPaused = g_run.AcquisitionPaused && g_run.ConfigPauseRequest;
        ASSERT_TRUE(Dialog().isVisible());
        Choose(4);
        Dialog().accept();
    });
    // mouseClick returns only after the lambda has accepted the dialog.
    QTest::mouseClick(static_cast<QPushButton*>(Control(kIdConfigButton)), Qt::LeftButton);

    EXPECT_TRUE(sawPaused);
    EXPECT_EQ(ReadKey("karvelo.cfg", L"IDNR", L"textsource"), L"4");
    EXPECT_FALSE(g_run.AcquisitionPaused.load());
    EXPECT_FALSE(g_run.ConfigPauseRequest.load());
    auto& port = dynamic_cast<QtWindowPort&>(window->port());
    EXPECT_TRUE(port.TimerRunning(kSendTimer));
    // sendtime=2.5 seconds gives an interval of 2500 ms.
    EXPECT_EQ(port.TimerInterval(kSendTimer), 2500);
}

}  // namespace
}  // namespace karvelo::testing
