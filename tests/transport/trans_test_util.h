// Helpers shared by the transport tests: log capture, loopback peers, polling.
#pragma once

#include "platform/agent_log.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"
#include "transport/trans.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace trans_test
{

// Checks pred before each sleep, so a predicate that is already true returns at once. It then
// polls every 2 ms and returns false only when the deadline has passed with pred still false; the
// default of 3000 ms allows about 1500 polls.
template <typename P> bool eventually(P&& pred, int timeout_ms = 3000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Contexts are large plain records; each test gets a fresh all-zero one.
inline std::unique_ptr<trans_ctx_t> fresh_ctx()
{
    return std::make_unique<trans_ctx_t>();
}

// Reads the queue count between the platform interrupt save and restore, the same guard the
// transport holds while it changes the queue, so the read never lands inside an enqueue or a
// dequeue.
inline std::uint8_t queued(trans_ctx_t& ctx)
{
    const std::uint32_t flags = platform_irq_save();
    const std::uint8_t n = ctx.rx_queue.count;
    platform_irq_restore(flags);
    return n;
}

// A UDP socket on a loopback address standing in for an NMS.
class udp_peer
{
  public:
    // Port 0 lets the system choose a free port; getsockname then reads back the real port into
    // port_. A failed bind is kept in bound_ rather than thrown, so tests check bound() first. The
    // 200 ms receive time-out keeps receive() from hanging.
    explicit udp_peer(const char* ip = "127.0.0.1", std::uint16_t port = 0)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, ip, &sa.sin_addr);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
        timeval tv{0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        socklen_t len = sizeof(sa);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~udp_peer()
    {
        close(fd_);
    }
    // Copying is deleted because two copies would close the same descriptor.
    udp_peer(const udp_peer&) = delete;
    udp_peer& operator=(const udp_peer&) = delete;

    bool bound() const
    {
        return bound_;
    }
    std::uint16_t port() const
    {
        return port_;
    }
    bool send_to(std::uint16_t port, const void* data, std::size_t len) const
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        return sendto(fd_, data, len, 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) ==
               static_cast<ssize_t>(len);
    }
    bool send_to(std::uint16_t port, const std::string& text) const
    {
        return send_to(port, text.data(), text.size());
    }
    // The next datagram, or "" after the 200 ms receive time-out.
    std::string receive() const
    {
        char buf[2048];
        const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        // A zero-length datagram and a failed or timed-out receive both give the empty string. A
        // datagram longer than 2048 bytes comes back cut to 2048.
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
    std::uint16_t port_ = 0;
};

// A test-owned socket holding 0.0.0.0:port without address-reuse, as another program would.
class port_holder
{
  public:
    // Binds without SO_REUSEADDR, so is_port_available sees the port as taken while this object
    // lives. held() is false when something already had the port.
    explicit port_holder(std::uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        held_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    ~port_holder()
    {
        close(fd_);
    }
    port_holder(const port_holder&) = delete;
    port_holder& operator=(const port_holder&) = delete;
    bool held() const
    {
        return held_;
    }

  private:
    int fd_ = -1;
    bool held_ = false;
};

// Silences or opens the log for one test and restores it afterwards.
class log_level_scope
{
  public:
    // Saves the whole g_log_config, not only its level, so the destructor puts back every field.
    explicit log_level_scope(std::uint32_t level) : saved_(g_log_config)
    {
        g_log_config.level = level;
    }
    ~log_level_scope()
    {
        g_log_config = saved_;
    }
    log_level_scope(const log_level_scope&) = delete;
    log_level_scope& operator=(const log_level_scope&) = delete;

  private:
    log_config_t saved_;
};

} // namespace trans_test
