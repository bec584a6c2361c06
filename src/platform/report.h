#pragma once
// The station's lines on standard error, all in one form: "karvelo: <text>".
// A condition that lasts is said when it begins and when it changes, never
// once per record; the callers keep what they last said, or leave that to
// ReportOnce.

#include <string_view>

namespace karvelo::platform {

// Writes "karvelo: <text>" and a line end to standard error in one write
// (any thread).
void Report(std::string_view text);
void Report(std::wstring_view text);

// Says `text` unless it is what was last said about `subject` (a file, a
// folder): a lasting condition found again at every load is said once, and
// again only when it changes. True when it was said (any thread).
bool ReportOnce(std::string_view subject, std::string_view text);

}  // namespace karvelo::platform
