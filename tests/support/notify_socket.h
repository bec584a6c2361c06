#pragma once
// The service manager's end of the notification protocol: a unix datagram
// socket bound where NOTIFY_SOCKET points, reading what the program sends.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace karvelo::testing {

class NotifySocket {
  public:
    // `address`: a path, or "@name" for a name in the abstract namespace.
    explicit NotifySocket(std::string address) : address_(std::move(address)) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (fd_ < 0 || address_.size() >= sizeof(a.sun_path)) {
            throw std::runtime_error("notify socket: bad address " + address_);
        }
        std::memcpy(a.sun_path, address_.data(), address_.size());
        const bool abstract = address_.front() == '@';
        if (abstract) a.sun_path[0] = '\0';
        const std::size_t length = address_.size() + (abstract ? 0 : 1);
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&a),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length)) != 0) {
            throw std::runtime_error("notify socket: cannot bind " + address_ + ": " +
                                     std::strerror(errno));
        }
    }
    ~NotifySocket() {
        close(fd_);
        if (address_.front() == '/') unlink(address_.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& address() const { return address_; }

    // The next datagram, waiting at most `limit` for it; none when nothing came.
    std::optional<std::string> Next(std::chrono::milliseconds limit) const {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    // A datagram that is there already. A send to a unix socket has queued
    // its datagram when it returns, so none here means none was sent.
    std::optional<std::string> Queued() const { return Next(std::chrono::milliseconds(0)); }

  private:
    std::string address_;
    int fd_ = -1;
};

}  // namespace karvelo::testing
