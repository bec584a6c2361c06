/*
 * Takes the service manager's variables out of the environment and turns NOTIFY_SOCKET into a unix
 * socket address that Notify sends each datagram to through a fresh socket. Configure resets every
 * field before parsing, so a silent notifier is left whenever parsing stops early. KeepAlive paces
 * watchdog pings to half the period. It withholds them once the window thread, through the atomic
 * that WindowAnswered sets, has answered but not recently.
 */
#include "platform/service_notifier.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/report.h"

namespace karvelo::platform {
namespace {

std::string TakeVariable(const char* name) {
    const char* value = std::getenv(name);
    std::string taken = value != nullptr ? value : "";
    // The value is copied before unsetenv, which may invalidate the pointer getenv returned.
    unsetenv(name);
    return taken;
}

// A whole decimal number above zero; zero for anything else.
long long PositiveNumber(const std::string& text) {
    long long n = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, n);
    // "30000000" gives 30000000; "12x", "-5", "0" and "" all give 0.
    return error == std::errc() && at == end && n > 0 ? n : 0;
}

}  // namespace

ServiceEnvironment TakeServiceEnvironment() {
    ServiceEnvironment env;
    env.notifySocket = TakeVariable("NOTIFY_SOCKET");
    env.watchdogUsec = TakeVariable("WATCHDOG_USEC");
    env.watchdogPid = TakeVariable("WATCHDOG_PID");
    return env;
}

void ServiceNotifier::Configure(const ServiceEnvironment& env, long pid) {
    display_ = env.notifySocket;
    address_ = sockaddr_un{};
    address_.sun_family = AF_UNIX;
    addressLength_ = 0;
    watchdog_ = std::chrono::microseconds(0);
    keptAlive_ = false;
    failureSaid_ = false;
    windowAnswer_ = 0;
    if (display_.empty()) return;

    const std::string& a = display_;
    // An abstract name keeps its leading NUL and has none at its end; a path
    // is passed with its final NUL.
    const bool abstract = a.front() == '@';
    // "/run/systemd/notify" (19 bytes) gives 20 with its NUL; "@foo" gives 4, stored as NUL then
    // "foo".
    const std::size_t length = abstract ? a.size() : a.size() + 1;
    // Size below 2 rejects a bare "@" or "/".
    if ((!abstract && a.front() != '/') || a.size() < 2 || length > sizeof(address_.sun_path)) {
        Report("cannot notify the service manager: NOTIFY_SOCKET=" + a +
               " is not a unix socket this program can use");
        return;
    }
    std::memcpy(address_.sun_path, a.data(), a.size());
    if (abstract) address_.sun_path[0] = '\0';
    addressLength_ = length;

    const long long usec = PositiveNumber(env.watchdogUsec);
    const bool ours = env.watchdogPid.empty() || PositiveNumber(env.watchdogPid) == pid;
    if (usec > 0 && ours) watchdog_ = std::chrono::microseconds(usec);
}

bool ServiceNotifier::Notify(std::string_view message) const {
    if (!active()) return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool sent = false;
    // Kept so a failing socket() still has its errno for the report below.
    int error = errno;
    if (fd >= 0) {
        // The address length counts only the used part of sun_path, which an abstract name needs.
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + addressLength_);
        const ssize_t n = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&address_), size);
        // A partial send counts as a failure.
        sent = n == static_cast<ssize_t>(message.size());
        error = errno;
        close(fd);
    }
    // exchange lets only the first failing call, from any thread, report.
    if (!sent && !failureSaid_.exchange(true)) {
        Report("cannot notify the service manager at " + display_ + ": " + std::strerror(error));
    }
    return sent;
}

void ServiceNotifier::KeepAlive(std::chrono::steady_clock::time_point now) {
    if (!active() || watchdog_.count() == 0) return;
    // With a 10 s watchdog, pings go out at most every 5 s.
    if (keptAlive_ && now - lastKeepAlive_ < watchdog_ / 2) return;
    const auto answer = windowAnswer_.load(std::memory_order_acquire);
    // When the window's last answer is over half a period old, nothing is sent and lastKeepAlive_
    // stays, so the next call checks again at once.
    if (answer != 0 &&
        now - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(answer)) >
            watchdog_ / 2) {
        return;
    }
    keptAlive_ = true;
    lastKeepAlive_ = now;
    Notify("WATCHDOG=1");
}

void ServiceNotifier::WindowAnswered(std::chrono::steady_clock::time_point now) {
    // Never 0, which means "no answer yet".
    windowAnswer_.store(std::max<std::chrono::steady_clock::rep>(now.time_since_epoch().count(), 1),
                        std::memory_order_release);
}

// Built on the first call; every caller gets the same notifier.
ServiceNotifier& ProcessServiceNotifier() {
    static ServiceNotifier notifier;
    return notifier;
}

}  // namespace karvelo::platform
