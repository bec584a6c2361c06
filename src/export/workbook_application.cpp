/*
 * Acts as a spreadsheet automation application backed by an xlsx file engine in place of a live
 * program. Every object the application hands out holds a shared pointer to one Engine, which
 * holds at most one open workbook. Workbooks, worksheets and ranges are thin wrappers that call
 * through Engine::Book, so Open must come before any sheet or cell is touched. Engine errors and
 * allocation failures come out as AutomationError, either through Translate or through explicit
 * catches. Unsaved records are saved on close, on quit, when another path is opened, and when the
 * last reference to the engine goes away.
 */
#include "export/workbook_application.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/numbers.h"
#include "platform/report.h"
#include "platform/text_encoding.h"
#include "platform/xlsx/workbook.h"

namespace karvelo::exports {
namespace {

namespace xlsx = platform::xlsx;
using excel::AutomationError;

// The engine's state, shared by every object the application hands out, as
// the objects of a live application share its process.
// A workbook that needs more memory than the station can have is a message,
// never the end of the station.
std::wstring NoMemory(const std::string& path) {
    // An empty path, as Translate passes, gives the message without a file name.
    return (path.empty() ? std::wstring(L"The workbook")
                         : L"The workbook " + platform::Utf8ToWide(path)) +
           L" needs more memory than the station can have; it is not read.";
}

// Owned through shared_ptr, so the workbook lives until the application and every object it handed
// out are gone.
struct Engine {
    std::unique_ptr<xlsx::Workbook> book;

    ~Engine() {
        // The last reference is gone (the end of the station with the
        // workbook left "open"): what has not been saved yet is saved now.
        if (book == nullptr || !book->HasUnsavedChanges()) return;
        // The error is reported rather than rethrown, because an exception leaving a destructor
        // would end the program through std::terminate.
        try {
            book->Save();
        } catch (const std::exception& error) {
            platform::Report(std::string("records not saved into the workbook: ") + error.what());
        }
    }

    xlsx::Workbook& Book() {
        // Every sheet and cell call goes through here, so any use before Open or after Close gives
        // this error.
        if (book == nullptr) throw AutomationError(L"No workbook is open.");
        return *book;
    }

    void Save() {
        try {
            Book().Save();
        } catch (const xlsx::WorkbookError& error) {
            throw AutomationError(error.text() +
                                  L" The records written stay in memory and are saved with the "
                                  L"next save.");
        } catch (const std::bad_alloc&) {
            // The workbook object is untouched by a failed save, so its unsaved changes stay for
            // the next attempt.
            throw AutomationError(NoMemory(Book().Path()) +
                                  L" The records written stay in memory and are saved with the "
                                  L"next save.");
        }
    }

    // Lets the workbook go, saving it first when it holds unsaved records.
    // A workbook that cannot be saved is kept, so that nothing is lost.
    void Close() {
        if (book != nullptr && book->HasUnsavedChanges()) Save();
        // This reset is reached only when Save did not throw.
        book.reset();
    }

    // Another program (the operator's spreadsheet) has saved the file since:
    // take its version, unless records of ours are still unsaved.
    void Refresh() {
        xlsx::Workbook& current = Book();
        // Unsaved records win over the file on disk: the file is reloaded only when nothing of
        // ours would be lost.
        if (current.HasUnsavedChanges() || !current.ChangedOnDisk()) return;
        try {
            // If Open throws, `book` keeps the current workbook.
            book = xlsx::Workbook::Open(current.Path());
        } catch (const xlsx::WorkbookError& error) {
            throw AutomationError(error.text());
        } catch (const std::bad_alloc&) {
            throw AutomationError(NoMemory(current.Path()));
        }
    }
};

using EnginePtr = std::shared_ptr<Engine>;

// The engine's failures are the application's errors.
template <typename Work>
auto Translate(Work work) -> decltype(work()) {
    // The return type follows work(), so void lambdas and value-returning lambdas both pass
    // through.
    try {
        return work();
    } catch (const xlsx::WorkbookError& error) {
        throw AutomationError(error.text());
    } catch (const std::bad_alloc&) {
        throw AutomationError(NoMemory({}));
    }
}

class EngineRange : public excel::Range {
  public:
    EngineRange(EnginePtr engine, int sheet, xlsx::CellPosition cell)
        : engine_(std::move(engine)), sheet_(sheet), cell_(cell) {}

    void Select() override {
        Translate([&] { engine_->Book().SelectCell(sheet_, cell_); });
    }

    std::unique_ptr<excel::Range> Offset(std::int16_t rows, std::int16_t columns) override {
        // The sum is taken in 64 bits, so int16 offsets cannot overflow the int32 position. For
        // example, row 1 with rows -1 gives 0, which is refused below.
        const std::int64_t row = std::int64_t{cell_.row} + rows;
        const std::int64_t column = std::int64_t{cell_.column} + columns;
        if (row < 1 || row > xlsx::kMaxRows || column < 1 || column > xlsx::kMaxColumns) {
            throw AutomationError(L"The cell " + platform::FormatInt(rows) + L" rows and " +
                                  platform::FormatInt(columns) + L" columns away from " +
                                  xlsx::FormatCellAddress(cell_) + L" lies outside the sheet.");
        }
        // The new range shares the same engine and sheet, so it sees later reloads of the
        // workbook.
        return std::make_unique<EngineRange>(
            engine_, sheet_,
            xlsx::CellPosition{static_cast<std::int32_t>(row), static_cast<std::int32_t>(column)});
    }

    void PutValue(std::wstring_view text) override {
        Translate([&] { engine_->Book().SetCellText(sheet_, cell_, text); });
    }

    excel::Variant GetValue2() override {
        const xlsx::CellValue value =
            Translate([&] { return engine_->Book().GetCell(sheet_, cell_); });
        excel::Variant v;
        v.number = value.number;
        v.text = value.text;
        // number and text are copied whatever the kind, so callers go by `kind` to know which one
        // holds the value.
        switch (value.kind) {
            case xlsx::CellKind::Empty:
                v.kind = excel::Variant::Kind::Empty;
                break;
            case xlsx::CellKind::Number:
                v.kind = excel::Variant::Kind::Number;
                break;
            case xlsx::CellKind::Text:
                v.kind = excel::Variant::Kind::Text;
                break;
            case xlsx::CellKind::Boolean:
                v.kind = excel::Variant::Kind::Boolean;
                break;
            case xlsx::CellKind::Error:
                v.kind = excel::Variant::Kind::Error;
                break;
        }
        return v;
    }

    void PutValue2(std::int32_t value) override {
        Translate([&] { engine_->Book().SetCellNumber(sheet_, cell_, value); });
    }

    std::wstring GetNumberFormat() override {
        return platform::Utf8ToWide(
            Translate([&] { return engine_->Book().NumberFormat(sheet_, cell_); }));
    }

    void PutNumberFormat(std::wstring_view code) override {
        Translate(
            [&] { engine_->Book().SetNumberFormat(sheet_, cell_, platform::WideToUtf8(code)); });
    }

    // Column and Row return the stored position without touching the workbook, so they work even
    // after it is closed.
    std::int32_t Column() override { return cell_.column; }
    std::int32_t Row() override { return cell_.row; }

  private:
    EnginePtr engine_;
    int sheet_;
    xlsx::CellPosition cell_;
};

class EngineWorksheet : public excel::Worksheet {
  public:
    EngineWorksheet(EnginePtr engine, int sheet) : engine_(std::move(engine)), sheet_(sheet) {}

    void Activate() override {
        Translate([&] { engine_->Book().ActivateSheet(sheet_); });
    }

    std::unique_ptr<excel::Range> GetRange(std::wstring_view address) override {
        // A malformed address fails here, before any workbook access.
        const auto cell = xlsx::ParseCellAddress(address);
        if (!cell) {
            throw AutomationError(L"\"" + std::wstring(address) +
                                  L"\" is not the address of a cell (such as B7).");
        }
        return std::make_unique<EngineRange>(engine_, sheet_, *cell);
    }

  private:
    EnginePtr engine_;
    int sheet_;
};

class EngineWorksheets : public excel::Worksheets {
  public:
    explicit EngineWorksheets(EnginePtr engine) : engine_(std::move(engine)) {}

    std::shared_ptr<excel::Worksheet> Item(std::wstring_view name) override {
        // The refresh comes before the lookup, so a sheet the operator added and saved since is
        // found.
        engine_->Refresh();
        xlsx::Workbook& book = engine_->Book();
        const int sheet = book.FindSheet(name);
        if (sheet < 0) {
            std::wstring sheets;
            for (const std::wstring& s : book.SheetNames()) {
                // Sheets named Data and Key give "Data", "Key" in the message.
                sheets += (sheets.empty() ? L"\"" : L", \"") + s + L"\"";
            }
            throw AutomationError(L"The workbook " + platform::Utf8ToWide(book.Path()) +
                                  L" has no sheet named \"" + std::wstring(name) +
                                  L"\" (key sheet); its sheets are " + sheets + L".");
        }
        return std::make_shared<EngineWorksheet>(engine_, sheet);
    }

  private:
    EnginePtr engine_;
};

class EngineWorkbook : public excel::Workbook {
  public:
    explicit EngineWorkbook(EnginePtr engine) : engine_(std::move(engine)) {}

    std::shared_ptr<excel::Worksheets> GetWorksheets() override {
        return std::make_shared<EngineWorksheets>(engine_);
    }
    void Save() override { engine_->Save(); }

  private:
    EnginePtr engine_;
};

class EngineWorkbooks : public excel::Workbooks {
  public:
    explicit EngineWorkbooks(EnginePtr engine) : engine_(std::move(engine)) {}

    std::shared_ptr<excel::Workbook> Open(std::wstring_view fileName) override {
        const std::string path = platform::WideToUtf8(fileName);
        // The workbook already held is the one opened again, with its records.
        if (engine_->book == nullptr || engine_->book->Path() != path) {
            // If saving the old workbook throws, the exception leaves Open: the old workbook stays
            // held and the new one is not opened.
            if (engine_->book != nullptr) engine_->Close();
            try {
                engine_->book = xlsx::Workbook::Open(path);
            } catch (const xlsx::WorkbookError& error) {
                throw AutomationError(error.text());
            } catch (const std::bad_alloc&) {
                throw AutomationError(NoMemory(path));
            }
        }
        // Each call returns a fresh wrapper around the same engine.
        return std::make_shared<EngineWorkbook>(engine_);
    }

    void Close() override { engine_->Close(); }

  private:
    EnginePtr engine_;
};

class EngineApplication : public excel::Application {
  public:
    // Each application gets its own engine, so two applications do not share a workbook.
    EngineApplication() : engine_(std::make_shared<Engine>()) {}

    // Nothing to show or lock: the engine has no window.
    void PutVisible(bool) override {}
    void PutInteractive(bool) override {}
    void PutUserControl(bool) override {}

    std::shared_ptr<excel::Workbooks> GetWorkbooks() override {
        return std::make_shared<EngineWorkbooks>(engine_);
    }

    std::unique_ptr<excel::Range> ActiveCell() override {
        // ActiveSheet and ActiveCell run inside Translate, so their errors come out as
        // AutomationError too.
        return Translate([&] {
            xlsx::Workbook& book = engine_->Book();
            const int sheet = book.ActiveSheet();
            return std::make_unique<EngineRange>(engine_, sheet, book.ActiveCell(sheet));
        });
    }

    // Quit closes the workbook like Workbooks::Close; the engine itself stays until its last
    // holder goes.
    void Quit() override { engine_->Close(); }

  private:
    EnginePtr engine_;
};

}  // namespace

excel::ApplicationFactory WorkbookEngineFactory() {
    return [](std::wstring_view progId) -> std::shared_ptr<excel::Application> {
        // Any other program identifier gives nullptr: no application is created for it.
        if (progId != L"Excel.Application") return nullptr;
        return std::make_shared<EngineApplication>();
    };
}

}  // namespace karvelo::exports
