#pragma once
// An automation application in memory: worksheets as maps of cells, each
// sheet's selection, and a log of every call in the order it was made.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "export/excel_automation.h"

namespace karvelo::testing {

// Rows and columns are 1-based, as in A1 addresses; no Range is ever built at a row or column
// below 1, so the key (0, 0) is never stored.
struct FakeExcelState {
    struct Sheet {
        std::map<std::pair<int, int>, std::wstring> cells;    // (row, column) -> text
        std::map<std::pair<int, int>, std::wstring> formats;  // number formats chosen
        // Starts at A1, and only Range::Select moves it.
        std::pair<int, int> selection{1, 1};
    };
    // Only this one sheet exists at first; Item throws for any other name unless the test adds it.
    std::map<std::wstring, Sheet> sheets{{L"Tabelle1", {}}};
    std::wstring activeSheet = L"Tabelle1";
    std::vector<std::wstring> log;
    // Empty means Open succeeds.
    std::wstring failOpen;       // Open throws this text when set
    std::wstring failSave;       // Save throws this text when set
    // Read only when failSave is set: true throws ApplicationGone, false throws Call.
    bool saveFailsGone = false;  // ... saying the application has ended
    // Counts factory calls with the accepted id, not live applications.
    int created = 0;             // applications created
    // Set by each Application's constructor and cleared by each destructor, so with two
    // applications the flag follows whichever was last made or destroyed.
    bool applicationAlive = false;

    // Bijective base 26 with no zero digit: column 28 gives (28 - 1) % 26 = 1, which is "B", then
    // c = 27 / 26 = 1, which is "A", so "AB". Column 26 gives "Z" and stops at 25 / 26 = 0.
    // Address(7, 2) is "B7".
    static std::wstring Address(int row, int column) {
        std::wstring letters;
        for (int c = column; c > 0; c = (c - 1) / 26) {
            letters.insert(letters.begin(), static_cast<wchar_t>(L'A' + (c - 1) % 26));
        }
        return letters + std::to_wstring(row);
    }
    // "B7" -> (7, 2); (0, 0) for anything else.
    static std::pair<int, int> Parse(std::wstring_view text) {
        std::size_t i = 0;
        int column = 0;
        // Uppercase letters only, so "b7", "$B$7" or "A1:B2" parse to (0, 0). "AB12" gives column
        // 1 * 26 + 2 = 28 and row 12.
        while (i < text.size() && text[i] >= L'A' && text[i] <= L'Z') {
            column = column * 26 + (text[i++] - L'A' + 1);
        }
        int row = 0;
        const std::size_t digits = i;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9')
            row = row * 10 + (text[i++] - L'0');
        // Rejects a missing column, no digits (i == digits), trailing text and row 0.
        if (column == 0 || i == digits || i != text.size() || row == 0) return {0, 0};
        return {row, column};
    }
    // An unparsable address looks up (0, 0), which is never stored, so it reads as empty;
    // operator[] adds an empty sheet for an unknown name.
    std::wstring Cell(const std::wstring& sheet, const std::wstring& address) {
        const auto at = Parse(address);
        auto& cells = sheets[sheet].cells;
        auto it = cells.find(at);
        return it == cells.end() ? std::wstring() : it->second;
    }
};

class FakeExcel {
  public:
    using State = FakeExcelState;

    // Keeps the sheet's name and position rather than a reference into the map, and looks the
    // sheet up on each call.
    class Range : public exports::excel::Range {
      public:
        Range(std::shared_ptr<State> s, std::wstring sheet, int row, int column)
            : s_(std::move(s)), sheet_(std::move(sheet)), row_(row), column_(column) {}
        void Select() override {
            s_->log.push_back(L"Select " + Here());
            s_->sheets[sheet_].selection = {row_, column_};
        }
        // Not logged. Throws rather than build a Range before row 1 or column 1.
        std::unique_ptr<exports::excel::Range> Offset(std::int16_t r, std::int16_t c) override {
            if (row_ + r < 1 || column_ + c < 1) throw exports::excel::AutomationError(L"offset");
            return std::make_unique<Range>(s_, sheet_, row_ + r, column_ + c);
        }
        // Logged as "Value B7=text". Empty text removes the cell.
        void PutValue(std::wstring_view text) override {
            s_->log.push_back(L"Value " + Here() + L"=" + std::wstring(text));
            Put(std::wstring(text));
        }
        // Not logged. An absent cell leaves the Variant as default-constructed; a present one is
        // always Text.
        exports::excel::Variant GetValue2() override {
            exports::excel::Variant v;
            auto& cells = s_->sheets[sheet_].cells;
            auto it = cells.find({row_, column_});
            if (it != cells.end()) {
                v.kind = exports::excel::Variant::Kind::Text;
                v.text = it->second;
            }
            return v;
        }
        // Stored as decimal text, so a later GetValue2 returns it as Text, not as a number.
        void PutValue2(std::int32_t value) override {
            s_->log.push_back(L"Value2 " + Here() + L"=" + std::to_wstring(value));
            Put(std::to_wstring(value));
        }
        std::int32_t Column() override { return column_; }
        std::int32_t Row() override { return row_; }
        // Not logged; "General" when no format was put.
        std::wstring GetNumberFormat() override {
            auto& formats = s_->sheets[sheet_].formats;
            auto it = formats.find({row_, column_});
            return it == formats.end() ? L"General" : it->second;
        }
        void PutNumberFormat(std::wstring_view code) override {
            s_->log.push_back(L"NumberFormat " + Here() + L"=" + std::wstring(code));
            s_->sheets[sheet_].formats[{row_, column_}] = std::wstring(code);
        }

      private:
        std::wstring Here() const { return State::Address(row_, column_); }
        // Erasing on empty keeps "absent" and "empty" the same thing, so Cell and GetValue2 agree.
        void Put(std::wstring text) {
            auto& cells = s_->sheets[sheet_].cells;
            if (text.empty()) {
                cells.erase({row_, column_});
            } else {
                cells[{row_, column_}] = std::move(text);
            }
        }
        std::shared_ptr<State> s_;
        std::wstring sheet_;
        int row_;
        int column_;
    };

    class Worksheet : public exports::excel::Worksheet {
      public:
        Worksheet(std::shared_ptr<State> s, std::wstring name)
            : s_(std::move(s)), name_(std::move(name)) {}
        // ActiveCell reads the selection of the sheet named here.
        void Activate() override {
            s_->log.push_back(L"Activate " + name_);
            s_->activeSheet = name_;
        }
        // Logs before parsing, so a rejected address still shows in the log.
        std::unique_ptr<exports::excel::Range> GetRange(std::wstring_view address) override {
            s_->log.push_back(L"Range " + std::wstring(address));
            const auto at = State::Parse(address);
            if (at.first == 0)
                throw exports::excel::AutomationError(L"bad address " + std::wstring(address));
            return std::make_unique<Range>(s_, name_, at.first, at.second);
        }

      private:
        std::shared_ptr<State> s_;
        std::wstring name_;
    };

    class Worksheets : public exports::excel::Worksheets {
      public:
        explicit Worksheets(std::shared_ptr<State> s) : s_(std::move(s)) {}
        // Each call builds a new Worksheet object over the shared state.
        std::shared_ptr<exports::excel::Worksheet> Item(std::wstring_view name) override {
            s_->log.push_back(L"Item " + std::wstring(name));
            if (!s_->sheets.count(std::wstring(name)))
                throw exports::excel::AutomationError(L"no sheet " + std::wstring(name));
            return std::make_shared<Worksheet>(s_, std::wstring(name));
        }

      private:
        std::shared_ptr<State> s_;
    };

    class Workbook : public exports::excel::Workbook {
      public:
        explicit Workbook(std::shared_ptr<State> s) : s_(std::move(s)) {}
        std::shared_ptr<exports::excel::Worksheets> GetWorksheets() override {
            s_->log.push_back(L"Worksheets");
            return std::make_shared<Worksheets>(s_);
        }
        // Logs before throwing, so a failed save still appears as "Save".
        void Save() override {
            s_->log.push_back(L"Save");
            if (!s_->failSave.empty()) {
                throw exports::excel::AutomationError(
                    s_->failSave, s_->saveFailsGone
                                      ? exports::excel::AutomationFailure::ApplicationGone
                                      : exports::excel::AutomationFailure::Call);
            }
        }

      private:
        std::shared_ptr<State> s_;
    };

    class Workbooks : public exports::excel::Workbooks {
      public:
        explicit Workbooks(std::shared_ptr<State> s) : s_(std::move(s)) {}
        // The name is only logged; every workbook opened shows the same sheets.
        std::shared_ptr<exports::excel::Workbook> Open(std::wstring_view name) override {
            s_->log.push_back(L"Open " + std::wstring(name));
            if (!s_->failOpen.empty()) throw exports::excel::AutomationError(s_->failOpen);
            return std::make_shared<Workbook>(s_);
        }
        // Only logged; nothing is closed.
        void Close() override { s_->log.push_back(L"Close"); }

      private:
        std::shared_ptr<State> s_;
    };

    class Application : public exports::excel::Application {
      public:
        explicit Application(std::shared_ptr<State> s) : s_(std::move(s)) {
            s_->applicationAlive = true;
        }
        ~Application() override { s_->applicationAlive = false; }
        // std::to_wstring has no bool overload, so the bool is promoted to int and the line reads
        // "Visible=1" or "Visible=0".
        void PutVisible(bool v) override { s_->log.push_back(L"Visible=" + std::to_wstring(v)); }
        void PutInteractive(bool v) override {
            s_->log.push_back(L"Interactive=" + std::to_wstring(v));
        }
        void PutUserControl(bool v) override {
            s_->log.push_back(L"UserControl=" + std::to_wstring(v));
        }
        std::shared_ptr<exports::excel::Workbooks> GetWorkbooks() override {
            s_->log.push_back(L"Workbooks");
            return std::make_shared<Workbooks>(s_);
        }
        // Uses the selection of activeSheet, which starts at (1, 1).
        std::unique_ptr<exports::excel::Range> ActiveCell() override {
            s_->log.push_back(L"ActiveCell");
            const auto at = s_->sheets[s_->activeSheet].selection;
            return std::make_unique<Range>(s_, s_->activeSheet, at.first, at.second);
        }
        // Only logged; applicationAlive stays true until the object is destroyed.
        void Quit() override { s_->log.push_back(L"Quit"); }

      private:
        std::shared_ptr<State> s_;
    };

    // A factory that creates applications for "Excel.Application" only.
    static exports::excel::ApplicationFactory Factory(std::shared_ptr<State> state) {
        // The lambda captures the shared_ptr by value, so every application it makes shares the
        // test's state. Any other id gets null and does not count in created.
        return [state](std::wstring_view progId) -> std::shared_ptr<exports::excel::Application> {
            if (progId != L"Excel.Application") return nullptr;
            ++state->created;
            return std::make_shared<Application>(state);
        };
    }
};

}  // namespace karvelo::testing
