/*
 * Writes each station line to standard error as one prefixed write, converting wide text to UTF-8
 * first. ReportOnce keeps a process-wide map from subject to the text last said about it, guarded
 * by a mutex.
 */
#include "platform/report.h"

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/text_encoding.h"

namespace karvelo::platform {

void Report(std::string_view text) {
    // One write per line, so that lines of several threads never interleave.
    std::string line = "karvelo: ";
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Report(std::wstring_view text) {
    Report(WideToUtf8(text));
}

bool ReportOnce(std::string_view subject, std::string_view text) {
    static std::mutex mutex;
    // std::less<> lets find take the string_view subject without building a std::string.
    static std::map<std::string, std::string, std::less<>> said;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto it = said.find(subject);
        if (it != said.end()) {
            if (it->second == text) return false;
            it->second = text;
        } else {
            said.emplace(std::string(subject), std::string(text));
        }
    }
    // Written after the lock is released, so the write never holds the mutex.
    Report(text);
    return true;
}

}  // namespace karvelo::platform
