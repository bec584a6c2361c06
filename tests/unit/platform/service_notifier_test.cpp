/*
 * Tests ServiceNotifier, which sends notification messages such as READY=1 and WATCHDOG=1 to the
 * socket named in a ServiceEnvironment. Configure takes the socket, WATCHDOG_USEC and WATCHDOG_PID
 * strings along with this process's pid, and sets active() and watchdog(). Notify returns whether
 * a send went through. KeepAlive, given a steady-clock time, sends WATCHDOG=1 at most once per
 * half watchdog period. Once WindowAnswered has been called, it sends only while the window's last
 * answer is that recent. A test NotifySocket receives the messages: Next waits up to a timeout,
 * and Queued gives a message already waiting or nothing.
 */
#include "platform/service_notifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/notify_socket.h"
#include "support/temp_dir.h"

namespace karvelo::platform {
namespace {

using karvelo::testing::NotifySocket;
using karvelo::testing::TempDir;
using namespace std::chrono_literals;

// Converted to long to match Configure's second argument; the watchdog pid cases compare against
// it.
const long kPid = static_cast<long>(getpid());

// dir is declared before manager, so it exists when manager binds its socket at dir/notify;
// members are built in declaration order.
class ServiceNotifierTest : public ::testing::Test {
  protected:
    TempDir dir;
    NotifySocket manager{dir.file("notify")};
    ServiceNotifier notifier;
};

// Each Notify arrives as one message, even when it holds several newline-separated assignments.
TEST_F(ServiceNotifierTest, MessagesReachTheSocketThatNotifySocketNames) {
    notifier.Configure({manager.address(), "", ""}, kPid);
    ASSERT_TRUE(notifier.active());
    EXPECT_TRUE(notifier.Notify("READY=1"));
    EXPECT_TRUE(notifier.Notify("STOPPING=1\nSTATUS=ending"));
    EXPECT_EQ(manager.Next(5s), "READY=1");
    EXPECT_EQ(manager.Next(5s), "STOPPING=1\nSTATUS=ending");
}

TEST_F(ServiceNotifierTest, AnAbstractSocketNameIsReachedToo) {
    // A leading @ names an abstract socket; the pid in the name keeps simultaneous test runs
    // apart.
    const NotifySocket abstract("@karvelo-notify-test-" + std::to_string(kPid));
    notifier.Configure({abstract.address(), "", ""}, kPid);
    EXPECT_TRUE(notifier.Notify("READY=1"));
    EXPECT_EQ(abstract.Next(5s), "READY=1");
    // The abstract name must not be treated as a path, so the socket bound at the path receives
    // nothing.
    EXPECT_FALSE(manager.Queued()) << "nothing goes to a path of the same name";
}

TEST_F(ServiceNotifierTest, WithoutAServiceManagerNothingIsSent) {
    // A watchdog period with no socket still leaves the notifier inactive, and KeepAlive then
    // sends nothing.
    notifier.Configure({"", "30000000", ""}, kPid);
    EXPECT_FALSE(notifier.active());
    EXPECT_FALSE(notifier.Notify("READY=1"));
    notifier.KeepAlive(std::chrono::steady_clock::now());
    EXPECT_FALSE(manager.Queued());
}

TEST_F(ServiceNotifierTest, ASocketThatIsGoneFailsTheSend) {
    // An absolute path is accepted even if nothing is bound there: the notifier is active, but
    // each send fails, the second just as the first.
    notifier.Configure({dir.file("gone"), "", ""}, kPid);
    ASSERT_TRUE(notifier.active());
    EXPECT_FALSE(notifier.Notify("READY=1"));
    EXPECT_FALSE(notifier.Notify("READY=1"));
}

// socket "<path>" is replaced with the fixture's socket address; watchdog is the period Configure
// must derive, or zero for none.
struct EnvironmentCase {
    const char* name;
    std::string socket;  // "<path>": the test's socket
    std::string watchdogUsec;
    std::string watchdogPid;
    bool active;
    std::chrono::microseconds watchdog;
};

TEST_F(ServiceNotifierTest, TheEnvironmentSaysWhereToAndHowOftenToKeepAlive) {
    const std::string ours = std::to_string(kPid);
    const std::string other = std::to_string(kPid + 1);
    // A socket must be an absolute path that fits in sun_path, or @ followed by a name. The
    // watchdog needs a positive whole number of microseconds, and a WATCHDOG_PID that is empty or
    // equal to this pid. For example, 500000 gives 500ms. A bad watchdog still leaves an active
    // notifier.
    const EnvironmentCase cases[] = {
        {"no socket", "", "", "", false, 0us},
        {"relative path", "notify", "", "", false, 0us},
        {"vsock address", "vsock:2:1234", "", "", false, 0us},
        {"path beyond sun_path", "/" + std::string(120, 'x'), "", "", false, 0us},
        {"bare @", "@", "", "", false, 0us},
        {"no watchdog", "<path>", "", "", true, 0us},
        {"watchdog, any process", "<path>", "30000000", "", true, 30s},
        {"watchdog for this process", "<path>", "500000", ours, true, 500ms},
        {"watchdog for another process", "<path>", "30000000", other, true, 0us},
        {"watchdog of zero", "<path>", "0", "", true, 0us},
        {"negative watchdog", "<path>", "-5", "", true, 0us},
        {"watchdog not a number", "<path>", "30s", "", true, 0us},
        {"watchdog pid not a number", "<path>", "30000000", "self", true, 0us},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string socket = c.socket == "<path>" ? manager.address() : c.socket;
        // The same notifier is reconfigured for each case, so Configure must clear a watchdog left
        // by an earlier case.
        notifier.Configure({socket, c.watchdogUsec, c.watchdogPid}, kPid);
        EXPECT_EQ(notifier.active(), c.active);
        EXPECT_EQ(notifier.watchdog(), c.watchdog);
    }
}

// A 10 s period gives a 5 s spacing. The send at 1000 s is due at once, 1004.999 s is early, and
// 1005 s is due. From there 1009 s is only 4 s later, and 1010 s is due again.
TEST_F(ServiceNotifierTest, KeepAliveIsSentEveryHalfWatchdogPeriod) {
    notifier.Configure({manager.address(), "10000000", ""}, kPid);
    // A fixed time point keeps the test independent of the real clock.
    const auto start = std::chrono::steady_clock::time_point(1000s);
    notifier.KeepAlive(start);
    EXPECT_EQ(manager.Queued(), "WATCHDOG=1") << "the first cycle is sent at once";
    notifier.KeepAlive(start + 1s);
    notifier.KeepAlive(start + 4999ms);
    EXPECT_FALSE(manager.Queued());
    notifier.KeepAlive(start + 5s);
    EXPECT_EQ(manager.Queued(), "WATCHDOG=1");
    notifier.KeepAlive(start + 9s);
    EXPECT_FALSE(manager.Queued());
    notifier.KeepAlive(start + 10s);
    EXPECT_EQ(manager.Queued(), "WATCHDOG=1");
    // One due call queues exactly one message.
    EXPECT_FALSE(manager.Queued());
}

// Once the window answers, a window silent for more than half the period
// holds the keep-alive back however lively the acquisition is; its next
// answer lets the next cycle send at once.
TEST_F(ServiceNotifierTest, KeepAliveWaitsForAWindowThatStoppedAnswering) {
    // Half the period is 5 s. At 1005 s the answer from 1002.5 s is 2.5 s old, so WATCHDOG=1 is
    // sent. At 1010 s and 1014 s the answer is 7.5 s and 11.5 s old, so nothing is sent. The
    // answer at 1014.5 s makes 1014.6 s due, since the last send was at 1005 s.
    notifier.Configure({manager.address(), "10000000", ""}, kPid);
    const auto start = std::chrono::steady_clock::time_point(1000s);
    notifier.WindowAnswered(start);
    notifier.KeepAlive(start);
    EXPECT_EQ(manager.Queued(), "WATCHDOG=1");
    notifier.WindowAnswered(start + 2500ms);
    notifier.KeepAlive(start + 5s);
    EXPECT_EQ(manager.Queued(), "WATCHDOG=1") << "an answer 2.5 s old is fresh";
    notifier.KeepAlive(start + 10s);
    notifier.KeepAlive(start + 14s);
    EXPECT_FALSE(manager.Queued()) << "the window's answer is 7.5 s and more old";
    notifier.WindowAnswered(start + 14500ms);
    notifier.KeepAlive(start + 14600ms);
    EXPECT_EQ(manager.Queued(), "WATCHDOG=1");
}

// A socket with no watchdog period gives KeepAlive nothing to send.
TEST_F(ServiceNotifierTest, KeepAliveWithoutAWatchdogSendsNothing) {
    notifier.Configure({manager.address(), "", ""}, kPid);
    notifier.KeepAlive(std::chrono::steady_clock::now());
    EXPECT_FALSE(manager.Queued());
}

// setenv with overwrite 1 replaces any values already set. The three variables must be returned
// and then be gone from the environment.
TEST(TakeServiceEnvironment, TakesTheVariablesOutOfTheEnvironment) {
    setenv("NOTIFY_SOCKET", "/run/user/1000/systemd/notify", 1);
    setenv("WATCHDOG_USEC", "30000000", 1);
    setenv("WATCHDOG_PID", "4242", 1);
    const ServiceEnvironment env = TakeServiceEnvironment();
    EXPECT_EQ(env.notifySocket, "/run/user/1000/systemd/notify");
    EXPECT_EQ(env.watchdogUsec, "30000000");
    EXPECT_EQ(env.watchdogPid, "4242");
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    EXPECT_EQ(std::getenv("WATCHDOG_USEC"), nullptr);
    EXPECT_EQ(std::getenv("WATCHDOG_PID"), nullptr);
}

}  // namespace
}  // namespace karvelo::platform
