#pragma once
// The form of a reading that an instrument sends by itself (its print or send
// key). A reply to a request is read leniently, because the readers skip what
// is not a number; a line that arrives unasked raises a record, so it must
// show on its face that it is a reading and not line noise that happened to
// frame a plausible line.

#include <string_view>

namespace karvelo::devices {

// Whether a field an error mark may stand in ("E05"): such a field raises the
// slot's error and never gives a value.
enum class ErrorMarks { Refused, Allowed };

// One number field: blanks, [+-]digits[.digits], blanks, perhaps a unit in
// letters, blanks.
bool IsNumberField(std::string_view field);

// Fields separated by ',' or ';', at most maxFields of them, each a number
// field (or, where allowed, holding the instrument's error mark "E"/"e" among
// printable bytes); only the last one may be empty, after a final separator.
bool HasNumberListForm(std::string_view fields, int maxFields,
                       ErrorMarks errorMarks = ErrorMarks::Refused);

}  // namespace karvelo::devices
