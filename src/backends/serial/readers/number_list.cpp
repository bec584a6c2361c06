#include "backends/serial/readers/number_list.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/numbers.h"

namespace karvelo::serial {
namespace {

// Longest line the instruments' buffers hold.
constexpr std::size_t kMaxLine = 100;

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

// One field: blanks, [+-]digits[.digits], blanks, letters of a unit, blanks.
bool IsNumberField(std::string_view field) {
    SkipBlanks(field);
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) field.remove_prefix(1);
    std::size_t digits = TakeDigits(field);
    if (!field.empty() && field.front() == '.') {
        field.remove_prefix(1);
        digits += TakeDigits(field);
    }
    if (digits == 0) return false;
    SkipBlanks(field);
    while (!field.empty() && IsLetter(field.front())) field.remove_prefix(1);
    SkipBlanks(field);
    return field.empty();
}

bool IsFieldByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

int Invalid(NumberList& values) {
    values.fill(0.0);
    return 0;
}

}  // namespace

int SplitNumberList(std::span<char> line, NumberList& values) {
    values.fill(0.0);
    char field[kListFieldCapacity];
    std::size_t length = 0;
    int k = 0;
    auto convert = [&] { return platform::ParseDoubleNarrow(std::string_view(field, length)); };

    const std::size_t limit = std::min(line.size(), kMaxLine);
    std::size_t i = 0;
    for (; i < limit; ++i) {
        const char c = line[i];
        if (c == '\r' || c == '\n' || c == '\0') break;
        if (c == '+') {
            line[i] = ' ';
        } else if (IsFieldByte(c)) {
            if (length + 1 >= kListFieldCapacity) return Invalid(values);
            field[length++] = c;
        } else if (c == ',' || c == ';') {
            values[static_cast<std::size_t>(k)] = convert();
            if (++k >= kListValues) return Invalid(values);
            length = 0;
        }
    }
    if (i == limit) return Invalid(values);  // no terminator
    if (length == 0 && k == 0) return Invalid(values);
    values[static_cast<std::size_t>(k)] = convert();
    return k + 1;
}

bool HasListForm(std::string_view line, int maxFields) {
    const std::size_t end = line.find_first_of(std::string_view("\r\n\0", 3));
    if (end == std::string_view::npos || end >= kMaxLine) return false;
    std::string_view rest = line.substr(0, end);
    for (int fields = 1;; ++fields) {
        if (fields > maxFields) return false;
        const std::size_t sep = rest.find_first_of(",;");
        const std::string_view field = rest.substr(0, sep);
        if (sep == std::string_view::npos) {
            // A list may end with its separator; it may not be empty as a whole.
            std::string_view blanks = field;
            SkipBlanks(blanks);
            return IsNumberField(field) || (fields > 1 && blanks.empty());
        }
        if (!IsNumberField(field)) return false;
        rest.remove_prefix(sep + 1);
    }
}

}  // namespace karvelo::serial
