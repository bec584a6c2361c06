// The station started as a notify service: the service manager's socket hears
// when it is ready, that its acquisition lives, and that it stops.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/installation.h"
#include "support/notify_socket.h"
#include "support/station_process.h"

namespace karvelo {
namespace {

using karvelo::testing::Installation;
using karvelo::testing::NotifySocket;
using namespace std::chrono_literals;

// The messages up to and including `wanted`, waiting at most `limit` for each.
std::vector<std::string> Until(const NotifySocket& manager, const std::string& wanted,
                               std::chrono::milliseconds limit) {
    std::vector<std::string> got;
    while (const std::optional<std::string> m = manager.Next(limit)) {
        got.push_back(*m);
        if (*m == wanted) break;
    }
    return got;
}

TEST(ServiceNotify, ReadyOnceRunningWatchdogWhileAcquiringStoppingAtTheEnd) {
    Installation install;
    install.Write("karvelo.cfg", "[WINDOW]\r\nmaxno=1\r\n");
    const NotifySocket manager(install.file("notify"));
    // A 400 ms watchdog: a keep-alive every 200 ms.
    testing::Station station(install,
                             {"NOTIFY_SOCKET=" + manager.address(), "WATCHDOG_USEC=400000"});

    const std::vector<std::string> start = Until(manager, "READY=1", 20s);
    ASSERT_FALSE(start.empty()) << install.Read("station.err");
    ASSERT_EQ(start.back(), "READY=1") << install.Read("station.err");
    EXPECT_TRUE(station.WaitUntilRunning(0ms)) << "ready before it takes SIGTERM";
    for (const std::string& m : start) {
        if (m != "READY=1") {
            EXPECT_EQ(m, "WATCHDOG=1");
        }
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.Next(5s), "WATCHDOG=1");

    EXPECT_EQ(station.Stop(SIGTERM), 0) << install.Read("station.err");
    const std::vector<std::string> end = Until(manager, "STOPPING=1", 0ms);
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(end.back(), "STOPPING=1");
    EXPECT_EQ(install.Read("station.err").find("cannot notify"), std::string::npos)
        << install.Read("station.err");
}

}  // namespace
}  // namespace karvelo
