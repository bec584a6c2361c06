#pragma once
// What a text put into a cell becomes, as a spreadsheet application types it
// in: a number, a date, a time of day, or the text itself. The station's own
// date and time forms ("09.12.2026", "07:26:28") become date and time values.

#include <string>
#include <string_view>

namespace karvelo::platform::xlsx {

// The day a workbook counts its dates from (workbookPr's date1904).
enum class DateSystem { From1900, From1904 };

enum class TextMeaning { Text, Number, Date, Time };

struct CellText {
    TextMeaning meaning = TextMeaning::Text;
    // Number: the value. Date: days since the workbook's first day. Time: the
    // fraction of a day.
    double value = 0.0;
};

// "12.345000" is a number (ReadsAsNumber); "D.M.YYYY" (one or two digits
// for day and month) a date that exists and that the workbook's date system
// can hold; "H:MM:SS" a time of day; anything else text.
CellText ReadCellText(std::wstring_view text, DateSystem system);

// The number format that shows a date or time as its text showed it
// ("DD.MM.YYYY", "HH:MM:SS"); empty for numbers and texts.
std::string FormatCodeFor(const CellText& cell);

}  // namespace karvelo::platform::xlsx
