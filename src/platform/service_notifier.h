#pragma once
// Messages to the service manager that started the program as a notify
// service (systemd's Type=notify): "READY=1" once the station records,
// "WATCHDOG=1" while the acquisition runs and the window answers,
// "STOPPING=1" at the end.
//
// The messages are the datagrams of systemd's notification protocol
// (sd_notify(3)), sent straight to the unix socket that NOTIFY_SOCKET names.
// The protocol is a documented, stable interface, so no library is loaded for
// it, and without NOTIFY_SOCKET nothing is sent at all.

#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace karvelo::platform {

// What the service manager put into the environment for this process.
struct ServiceEnvironment {
    std::string notifySocket;  // NOTIFY_SOCKET
    std::string watchdogUsec;  // WATCHDOG_USEC
    std::string watchdogPid;   // WATCHDOG_PID
};

// Reads the three variables and removes them from the environment, so that a
// program the station starts (an office) never talks to the service manager
// in its name. Call before any thread starts.
ServiceEnvironment TakeServiceEnvironment();

class ServiceNotifier {
  public:
    // Sends nothing until configured.
    ServiceNotifier() = default;
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // Takes the socket and the watchdog's period from `env` for the process
    // `pid`: the watchdog applies when WATCHDOG_PID is unset or names `pid`.
    // A socket address that is neither a path nor an abstract name ("@name")
    // is said once on standard error and leaves the notifier silent. Not
    // while another thread uses the notifier.
    void Configure(const ServiceEnvironment& env, long pid);

    // A service manager listens.
    bool active() const { return addressLength_ != 0; }
    // The watchdog's period asked for; zero when there is none.
    std::chrono::microseconds watchdog() const { return watchdog_; }

    // Sends one message ("READY=1", or several "KEY=value" lines). False when
    // nobody listens or the send failed; the first failure is said on
    // standard error.
    bool Notify(std::string_view message) const;

    // Sends "WATCHDOG=1" when the watchdog is on and half its period has
    // passed since the last one (at once the first time), as systemd
    // recommends. Called from one thread (the acquisition's). Once a window
    // answers (below), nothing is sent while its last answer is more than
    // half a period old: a station whose window hangs is restarted too.
    void KeepAlive(std::chrono::steady_clock::time_point now);

    // The window's thread ran its event loop at `now`; called from it,
    // about every quarter of the watchdog's period.
    void WindowAnswered(std::chrono::steady_clock::time_point now);

  private:
    std::string display_;  // the address as NOTIFY_SOCKET gave it
    // A path, or an abstract name after a NUL byte; its length in bytes
    // (with the path's final NUL), zero when there is none.
    sockaddr_un address_{};
    std::size_t addressLength_ = 0;
    std::chrono::microseconds watchdog_{0};
    bool keptAlive_ = false;
    std::chrono::steady_clock::time_point lastKeepAlive_{};
    mutable std::atomic<bool> failureSaid_{false};
    // The window's last answer, steady-clock ticks; 0 while none has come.
    std::atomic<std::chrono::steady_clock::rep> windowAnswer_{0};
};

// The process's notifier, configured by main from TakeServiceEnvironment().
ServiceNotifier& ProcessServiceNotifier();

}  // namespace karvelo::platform
