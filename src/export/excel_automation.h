#pragma once
// The automation interface the workbook export talks to: exactly the members
// of the spreadsheet application's object model that the export calls. The
// default implementation is the workbook engine (export/workbook_application.h);
// a live spreadsheet application can be put behind the same interface without
// touching the export.
//
// Every call may throw AutomationError with the application's error text. All
// calls are made on the user-interface thread. An application may start in the
// background: until it has, a call that needs it throws AutomationError with
// AutomationFailure::Starting at once instead of holding the window.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace karvelo::exports::excel {

// Why a call failed.
enum class AutomationFailure {
    // The call itself; the application goes on.
    Call,
    // The application has ended (closed, crashed, given up), and with it
    // whatever its workbook held that was not saved.
    ApplicationGone,
    // The application is still starting in the background: nothing was done,
    // and the call can be made again once it has started.
    Starting,
};

class AutomationError : public std::exception {
  public:
    explicit AutomationError(std::wstring text,
                             AutomationFailure failure = AutomationFailure::Call);
    const std::wstring& text() const { return text_; }
    AutomationFailure failure() const { return failure_; }
    bool applicationGone() const { return failure_ == AutomationFailure::ApplicationGone; }
    bool starting() const { return failure_ == AutomationFailure::Starting; }
    const char* what() const noexcept override { return narrow_.c_str(); }

  private:
    std::wstring text_;
    std::string narrow_;
    AutomationFailure failure_ = AutomationFailure::Call;
};

// What Value2 gives back.
struct Variant {
    enum class Kind { Empty, Text, Number, Boolean, Error };
    Kind kind = Kind::Empty;
    double number = 0.0;
    std::wstring text;
};

class Range {
  public:
    virtual ~Range() = default;
    virtual void Select() = 0;
    // The cell `rowOffset` rows down and `columnOffset` columns right of this one.
    virtual std::unique_ptr<Range> Offset(std::int16_t rowOffset, std::int16_t columnOffset) = 0;
    // Value, put with a text (the application decides what the text becomes).
    virtual void PutValue(std::wstring_view text) = 0;
    virtual Variant GetValue2() = 0;
    virtual void PutValue2(std::int32_t value) = 0;
    // NumberFormat: the cell's format code, "General" when none was chosen.
    virtual std::wstring GetNumberFormat() = 0;
    virtual void PutNumberFormat(std::wstring_view code) = 0;
    virtual std::int32_t Column() = 0;
    virtual std::int32_t Row() = 0;
};

class Worksheet {
  public:
    virtual ~Worksheet() = default;
    virtual void Activate() = 0;
    // The cell at an A1-style address.
    virtual std::unique_ptr<Range> GetRange(std::wstring_view address) = 0;
};

class Worksheets {
  public:
    virtual ~Worksheets() = default;
    virtual std::shared_ptr<Worksheet> Item(std::wstring_view name) = 0;
};

class Workbook {
  public:
    virtual ~Workbook() = default;
    virtual std::shared_ptr<Worksheets> GetWorksheets() = 0;
    virtual void Save() = 0;
};

class Workbooks {
  public:
    virtual ~Workbooks() = default;
    virtual std::shared_ptr<Workbook> Open(std::wstring_view fileName) = 0;
    virtual void Close() = 0;
};

class Application {
  public:
    virtual ~Application() = default;
    virtual void PutVisible(bool visible) = 0;
    virtual void PutInteractive(bool interactive) = 0;
    virtual void PutUserControl(bool userControl) = 0;
    virtual std::shared_ptr<Workbooks> GetWorkbooks() = 0;
    virtual std::unique_ptr<Range> ActiveCell() = 0;
    virtual void Quit() = 0;
    // `started` runs, on any thread, whenever a start in the background has
    // ended, well or not; nullptr: nothing runs any more (once this returns,
    // an earlier one has finished and does not run again). An application
    // that never starts in the background never calls it.
    virtual void WhenStarted(std::function<void()> started) { (void)started; }
};

// Creates a new application instance for a programmatic identifier
// ("Excel.Application", ...); nullptr when the identifier names nothing
// that can be created.
using ApplicationFactory = std::function<std::shared_ptr<Application>(std::wstring_view progId)>;

}  // namespace karvelo::exports::excel
