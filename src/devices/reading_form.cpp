/*
 * Judges by form alone, computing no value, whether text is one number field or a list of them.
 * Each helper consumes from a view it is handed, so IsNumberField walks a field left to right.
 * HasNumberListForm splits on ',' or ';' and checks each field that way or, where allowed, as an
 * error mark.
 */
#include "devices/reading_form.h"

#include <algorithm>
#include <cstddef>

namespace karvelo::devices {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void SkipBlanks(std::string_view& text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

std::size_t TakeDigits(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && IsDigit(text[n])) ++n;
    text.remove_prefix(n);
    return n;
}

// An error mark among printable bytes, as "E05" or "-E----".
bool IsErrorField(std::string_view field) {
    // Any control byte or byte above '~' rules out an error mark, even beside an 'E'.
    const bool printable =
        std::all_of(field.begin(), field.end(), [](char c) { return c >= ' ' && c <= '~'; });
    return printable && field.find_first_of("Ee") != std::string_view::npos;
}

}  // namespace

bool IsNumberField(std::string_view field) {
    SkipBlanks(field);
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) field.remove_prefix(1);
    std::size_t digits = TakeDigits(field);
    if (!field.empty() && field.front() == '.') {
        field.remove_prefix(1);
        digits += TakeDigits(field);
    }
    // Digits on both sides of the point count together: ".5" and "5." pass, a lone "-" or "."
    // fails.
    if (digits == 0) return false;
    SkipBlanks(field);
    while (!field.empty() && IsLetter(field.front())) field.remove_prefix(1);
    SkipBlanks(field);
    return field.empty();
}

bool HasNumberListForm(std::string_view fields, int maxFields, ErrorMarks errorMarks) {
    const auto isField = [errorMarks](std::string_view field) {
        return IsNumberField(field) || (errorMarks == ErrorMarks::Allowed && IsErrorField(field));
    };
    for (int n = 1; n <= maxFields; ++n) {
        const std::size_t sep = fields.find_first_of(",;");
        const std::string_view field = fields.substr(0, sep);
        if (sep == std::string_view::npos) {
            std::string_view blanks = field;
            SkipBlanks(blanks);
            return isField(field) || (n > 1 && blanks.empty());
        }
        if (!isField(field)) return false;
        fields.remove_prefix(sep + 1);
    }
    // More than maxFields fields: with maxFields 2, both "1,2,3" and "1,2," end here.
    return false;
}

}  // namespace karvelo::devices
