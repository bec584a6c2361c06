#pragma once
// The station's window: one row per slot in use, the ID field, the export
// controls and the configuration-set buttons; its height follows DeviceCount.
// Its start-up starts the whole station (devices, threads, timers), and every
// command the operator gives runs here, on the user-interface thread.
//
// Commands that touch devices or the configuration pause the acquisition
// first: they set a pause request and keep the window's events flowing until
// the acquisition thread has honoured it (and a record it has already handed
// over has been written), then lift the pause when they are done.

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/station.h"
#include "devices/device_set.h"
#include "export/excel_export.h"
#include "ui/devices/device_config_dialog.h"
#include "ui/export/excel_config_dialog.h"
#include "ui/station/display_painter.h"
#include "ui/station/layout_scale.h"

class QTimer;

#include "state/window_port.h"

namespace karvelo::platform {
class KeyState;
}

namespace karvelo::exports {
class IdConfigDialog;
}

namespace karvelo::app {

class QtWindowPort;
class StatusBand;
class CursorBlink;

// The static "ID:" label has no identifier of its own.
inline constexpr int kIdLabel = -1;

inline constexpr int kWindowWidth = 355;
// Client height for `deviceCount` rows: 61 per row plus 195 for the rest.
int WindowHeightFor(int deviceCount);

class MainDialog : public QDialog {
    Q_OBJECT

  public:
    // What the window cannot do by itself in every setting: the dialogs that
    // join later, and the end of the process. Tests replace them.
    struct Hooks {
        std::function<void(int slot)> configureDevice;  // modal, OK or not makes no difference
        std::function<void()> configureExport;          // the workbook export's settings, modal
        std::function<void()> endProcess;               // after FINISH / EXIT has saved everything
    };

    explicit MainDialog(QWidget* parent = nullptr);
    ~MainDialog() override;

    WindowPort& port();
    Hooks& hooks() { return hooks_; }

    // Start-up, in this order: the run-time fields cleared, the export types
    // listed, the configuration loaded, caption, logo and text fields set.
    // The program paths must be derived before.
    void LoadInitialState();
    // Then: devices opened, the key-poll and acquisition threads started, the
    // acquisition released, the send timer and the ID timer started.
    void StartAcquisition(platform::KeyState& keys);
    // Shows the window on top of the others and gives it the focus.
    void ShowStation();

    // Commands.
    void ConfigureSlot(int slot);
    // "Limits" of a measuring slot: OK writes its tolerance keys to the active
    // set's file and the window judges by them from the next reading on.
    void EditLimits(int slot);
    // "Trend…" of a slot: its readings from the journal, in a window of its
    // own, shown; null, said in a message box, when the trend library is missing.
    QWidget* OpenTrend(int slot);
    void ConfigureId();
    void MoreSlots();
    void FewerSlots();
    void SelectConfigSet(int set);
    void ChangeExportType(int index);
    void ChooseExportTarget();
    void Send();
    void CloseWindow();
    void FinishStation();
    void OpenExcel();
    // Starts a spreadsheet application that starts in the background (Calc)
    // with the station or the set, ahead of the first record.
    void OpenWorkbookAhead();
    void CloseExcel();

    // Controls by identifier; nullptr for an unknown one.
    QWidget* control(int id) const;
    // How much smaller than designed the window is drawn (1: as designed).
    const LayoutScale& layoutScale() const { return scale_; }
    exports::IdConfigDialog& idConfigDialog() { return *idConfig_; }
    exports::ExcelConfigDialog& excelConfigDialog() { return *excelConfig_; }
    // The workbook link of export types 5 and 6.
    exports::ExcelLink& excel() { return *excel_; }
    Station& station() { return *station_; }
    devices::DeviceConfigDialog& deviceConfigDialog() { return *deviceConfig_; }

    // The window side of the WindowPort; user-interface thread only.
    void LayoutControls();
    // Repaints the slot rows whose content changed since they were painted.
    void RefreshChangedRows();
    void SelectListEntry(int id, int index);
    void SetControlText(int id, const QString& text);
    QString ControlText(int id) const;
    void ShowExportProblem(const QString& text);
    QString exportProblem() const;
    // `when`: the record's local time ("14:03:22", may be empty); `where`:
    // its file's full path.
    void ShowRecordWritten(const QString& when, const QString& where);
    // How many records wait for the plant server (0: none) and why.
    void ShowRecordsWaiting(qint64 waiting, const QString& problem);
    // The title says so while changes of the settings cannot be saved.
    void ShowSettingsNotKept(bool notKept);
    // Record `number` of this run was taken; `missing`: its measuring slots
    // without a reading, and why (empty: none).
    void ShowRecordTaken(qint64 number, const QString& missing);
    // The verdict of the record told next; empty: no slot has limits.
    void ShowRecordVerdict(const QString& verdict);
    // Entry e's list file (0: the ID, 1..10: a text slot) cannot be read, and
    // why; empty: it reads again. The band warns and the field's tooltip says it.
    void ShowTextSourceProblem(int entry, const QString& text);
    QString textSourceProblem(int entry) const;

  protected:
    // A slot row's tooltip says why its port cannot be used.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // A measuring slot's row offers its limits.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape presses FINISH / EXIT.
    void reject() override;

  private:
    class CommandScope;
    // "Record 128 at 07:26:28", or "Last record 07:26:28" without a count.
    QString RecordHeading() const;
    // "old ID, order.csv unreadable", or empty.
    QString StaleTextWarning() const;
    // The tooltip of the ID field or a text slot's field: its text's source.
    void UpdateTextSourceTip(int entry);
    // SEND / EXPORT's tooltip names the send key and where it is set.
    void UpdateSendTip();

    // The back-ends' lists and the bus setup, for the device configuration.
    devices::DeviceConfigSources DeviceConfigSources();

    void CreateControls();
    void OnCommand(int id);
    void PauseFor(std::atomic<bool>& request);
    void Resume(std::atomic<bool>& request);
    void WaitForPause();
    void EndStation();
    void StartSendTimer();
    void MirrorFileSourcedId();
    void PlaceControl(int id, QWidget* widget);
    // Moves the window of client `size` to its saved position, wholly on the
    // screen of that position (or the nearest one).
    void PlaceOnScreen(QSize size);
    // The frame around the client area: the window system's once it has
    // framed the window, else the one the window manager announced.
    QMargins KnownFrame() const;
    // The scale at which the layout with `rows` slot rows, framed, fits into
    // the free area of the screen the window goes to.
    LayoutScale ScaleFor(int rows) const;
    // Draws the window at `scale` from now on: its fonts and slot rows.
    void ApplyScale(const LayoutScale& scale);
    // The frame the window manager will draw, asked before the window is
    // first shown (none known: zero margins until it is framed).
    void AskFrameBeforeShowing();
    // The file-name field's tip: the export file's full path, then any
    // export problem.
    void UpdateFileNameTip();
    // Shows the loaded set's last ID and slot texts in their fields.
    void ShowLoadedTexts();
    // The band under the set buttons: an export problem in red, else the last
    // record written, else nothing.
    void UpdateStatusLine();

    Hooks hooks_;
    std::map<int, QWidget*> controls_;
    StatusBand* statusLine_ = nullptr;
    QMargins expectedFrame_;
    LayoutScale scale_;
    QString problemText_;
    // Why list files cannot be read, by entry (0: the ID); empty: they can.
    std::array<QString, kSlotEntries> textSourceProblems_;
    QString recordTime_;  // the last record written: its time and file
    QString recordFile_;
    qint64 recordNumber_ = 0;   // of this run, as the acquisition counts them
    QString missingReadings_;   // of the last record taken: "slot 2 (com error)"
    QString verdict_;           // of the last record taken; empty without limits
    bool recordFresh_ = false;  // a record was just written: the band lights up
    QTimer* freshTimer_ = nullptr;
    // The window is painted at most once per tick: what a record changes
    // (the slot's value and status, the band, the record's count) is painted
    // in one go instead of one paint for each.
    QTimer* paintTick_ = nullptr;
    QElapsedTimer lastPaint_;  // since the last paint began; invalid before the first
    bool tickEnded_ = false;   // the tick's paint runs
    CursorBlink* cursorBlink_ = nullptr;
    qint64 waiting_ = 0;  // records the plant server has not taken yet, and why
    QString waitingProblem_;
    SlotDisplay slots_;
    QIcon icon_;
    std::unique_ptr<QtWindowPort> port_;
    // The instruments; opened and closed only while the acquisition is paused.
    std::unique_ptr<Station> station_;
    std::unique_ptr<exports::ExcelLink> excel_;
    std::unique_ptr<exports::IdConfigDialog> idConfig_;
    std::unique_ptr<devices::DeviceConfigDialog> deviceConfig_;
    std::unique_ptr<exports::ExcelConfigDialog> excelConfig_;
    bool commandRunning_ = false;
    bool ending_ = false;  // CloseWindow or FinishStation has begun
};

}  // namespace karvelo::app
