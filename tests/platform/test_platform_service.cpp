/*
 * Tests the service-manager hooks: notify messages sent as datagrams to the socket named by
 * NOTIFY_SOCKET, and the handling of stop, reload and SIGPIPE signals. The FakeManager fixture
 * binds its own Unix datagram socket, points NOTIFY_SOCKET at it and reads back what
 * platform_service_notify sent. TearDown unsets the variable, closes the socket and removes any
 * filesystem path so later tests start clean. The signal tests call platform_service_init first
 * and then raise signals in this process.
 */
#include "platform/platform_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{

// A bound datagram socket standing in for the service manager's notify socket.
class FakeManager : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        unsetenv("NOTIFY_SOCKET");
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }

    void bind_to(const std::string& name)
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address is zeroed and copy writes the name without a terminator.
        name.copy(addr.sun_path, name.size());
        socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        // A leading '@' means an abstract socket: sun_path starts with NUL and the length has no
        // terminator, so no file is created and nothing needs unlinking.
        if (name[0] == '@') {
            addr.sun_path[0] = '\0';
        } else {
            path_ = name;
            // A path socket counts its terminating NUL in the length and is recorded so TearDown
            // can unlink it.
            ++len;
        }
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        // With a one-second receive timeout, receive returns "(nothing)" instead of blocking when
        // no message was sent.
        timeval tv{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    std::string receive()
    {
        char buf[256];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n < 0 ? std::string("(nothing)") : std::string(buf, static_cast<std::size_t>(n));
    }

    int fd_ = -1;
    std::string path_;
};

TEST_F(FakeManager, MessagesReachAPathSocket)
{
    const std::string path = testing::TempDir() + "vemo_notify_" + std::to_string(getpid());
    bind_to(path);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    EXPECT_EQ(platform_service_notify("READY=1"), 1);
    EXPECT_EQ(receive(), "READY=1");
    EXPECT_EQ(platform_service_notify("STOPPING=1"), 1);
    EXPECT_EQ(receive(), "STOPPING=1");
}

TEST_F(FakeManager, MessagesReachAnAbstractSocket)
{
    const std::string name = "@vemo_notify_" + std::to_string(getpid());
    bind_to(name);
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_EQ(platform_service_notify("READY=1"), 1);
    EXPECT_EQ(receive(), "READY=1");
}

TEST_F(FakeManager, NothingIsSentWithoutAUsableAddress)
{
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(platform_service_notify("READY=1"), 0);
    // An empty value, a relative path and a path in a missing directory all make the call return
    // 0.
    for (const char* bad : {"", "relative/notify", "/no/such/dir/notify"}) {
        setenv("NOTIFY_SOCKET", bad, 1);
        EXPECT_EQ(platform_service_notify("READY=1"), 0) << bad;
    }
    // A leading slash plus a full sun_path of 'x' is one byte more than the address can hold, so
    // the call returns 0.
    const std::string too_long = "/" + std::string(sizeof(sockaddr_un{}.sun_path), 'x');
    setenv("NOTIFY_SOCKET", too_long.c_str(), 1);
    EXPECT_EQ(platform_service_notify("READY=1"), 0);
}

// The hook runs on a thread of its own, whichever thread the signal interrupted: from a handler
// it could not take a lock or wake a condition variable.
TEST(ServiceSignals, EachStopOrReloadSignalCallsTheHookAfterSettingItsFlag)
{
    // They are static so the capture-less hook lambda can reach them.
    static std::atomic<int> calls{0};
    static std::atomic<bool> reload_seen_by_hook{false};
    ASSERT_EQ(platform_service_init(), 1);
    platform_service_set_signal_hook([] {
        // Taking the reload flag inside the hook shows whether it was set before the hook ran.
        reload_seen_by_hook.store(platform_service_take_reload());
        calls.fetch_add(1);
    });
    std::thread other([] { raise(SIGHUP); }); // a thread other than the one that waits
    other.join();
    // The hook runs on another thread, so the test polls for up to five seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The hook is cleared before the checks so later signals cannot call into this test's lambda.
    platform_service_set_signal_hook(nullptr);
    EXPECT_GE(calls.load(), 1);
    EXPECT_TRUE(reload_seen_by_hook.load()) << "the hook ran before the flag was set";
}

TEST(ServiceSignals, StopAndReloadAreFlaggedAndSigpipeIgnored)
{
    ASSERT_EQ(platform_service_init(), 1);
    EXPECT_FALSE(platform_service_take_reload());
    raise(SIGHUP);
    EXPECT_TRUE(platform_service_take_reload());
    // Taking the flag clears it, so a second take without a new SIGHUP returns false.
    EXPECT_FALSE(platform_service_take_reload());
    raise(SIGPIPE); // would end the test binary if it were not ignored
    // SIGPIPE is not a stop signal, so the stop signal stays 0 with an empty name.
    EXPECT_EQ(platform_service_stop_signal(), 0);
    EXPECT_STREQ(platform_service_stop_signal_name(), "");
    raise(SIGINT);
    EXPECT_EQ(platform_service_stop_signal(), SIGINT);
    EXPECT_STREQ(platform_service_stop_signal_name(), "SIGINT");
}

} // namespace
