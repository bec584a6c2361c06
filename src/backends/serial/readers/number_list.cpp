/*
 * Turns a received list line into up to ten doubles and checks whether an unrequested line has a
 * list's form. A field collects only digits, '-' and '.' until ',' or ';' closes it. The line must
 * end within the first 100 bytes.
 */
#include "backends/serial/readers/number_list.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "devices/reading_form.h"
#include "platform/numbers.h"

namespace karvelo::serial {
namespace {

// Longest line the instruments' buffers hold.
constexpr std::size_t kMaxLine = 100;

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

    // Without a CR, LF or zero byte before this limit the whole line is refused, even if every
    // field before the cut was good.
    const std::size_t limit = std::min(line.size(), kMaxLine);
    std::size_t i = 0;
    for (; i < limit; ++i) {
        const char c = line[i];
        if (c == '\r' || c == '\n' || c == '\0') break;
        if (c == '+') {
            line[i] = ' ';
        } else if (IsFieldByte(c)) {
            // The +1 allows at most 49 characters per field, so a 50th character refuses the line.
            if (length + 1 >= kListFieldCapacity) return Invalid(values);
            field[length++] = c;
        } else if (c == ',' || c == ';') {
            values[static_cast<std::size_t>(k)] = convert();
            // Ten fields need nine separators, so a tenth separator (k reaching 10) means an
            // eleventh field and refuses the line. For example "1.5,2;3\r" leaves k at 2 here and
            // returns 3.
            if (++k >= kListValues) return Invalid(values);
            length = 0;
        }
    }
    if (i == limit) return Invalid(values);  // no terminator
    // A line with no field bytes and no separator is nothing at all. A line such as ",\r" still
    // counts as a list of two fields.
    if (length == 0 && k == 0) return Invalid(values);
    values[static_cast<std::size_t>(k)] = convert();
    return k + 1;
}

bool HasListForm(std::string_view line, int maxFields) {
    // The three-byte view includes the zero byte, which a literal of two characters would drop.
    const std::size_t end = line.find_first_of(std::string_view("\r\n\0", 3));
    if (end == std::string_view::npos || end >= kMaxLine) return false;
    return devices::HasNumberListForm(line.substr(0, end), maxFields);
}

}  // namespace karvelo::serial
