// The receive thread of an endpoint: receives, classifies errors, checks senders and queues.
#include "transport/trans_internal.h"

#include "platform/agent_log.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace
{

// A receive error that is not one of the known harmless classes rebuilds the socket after a
// pause that doubles each time (10 ms to 160 ms); this many in a row without one good receive
// between them and the thread gives up, leaving the endpoint deaf for the program to notice.
constexpr std::uint32_t RX_REBUILD_TRIES = 5;
constexpr std::uint32_t RX_BACKOFF_FIRST_MS = 10;

std::atomic<int> g_recv_fault_err{0};
std::atomic<std::uint32_t> g_recv_fault_count{0};

// Socket resources served by the calling thread when it is a receive thread.
thread_local const trans_hw_t* t_recv_hw = nullptr;

trans_peer_t peer_of(const sockaddr_in& sa)
{
    trans_peer_t peer{};
    std::memcpy(peer.ip, &sa.sin_addr.s_addr, TRANS_IPV4_LEN);
    peer.port = ntohs(sa.sin_port);
    return peer;
}

struct recv_outcome {
    ssize_t n;  // datagram length (may exceed the buffer), or -1
    int err;    // errno when n is -1
    bool woken; // a stop or reset asked the thread to look at its flag
};

int take_recv_fault()
{
    std::uint32_t pending = g_recv_fault_count.load();
    while (pending > 0 && !g_recv_fault_count.compare_exchange_weak(pending, pending - 1)) {
    }
    return pending > 0 ? g_recv_fault_err.load() : 0;
}

recv_outcome receive_now(const trans_hw_t& hw, std::uint8_t* buf, sockaddr_in& from)
{
    sockaddr addr{};
    socklen_t addr_len = sizeof(addr);
    // MSG_TRUNC makes the kernel report the full length of a datagram longer than the buffer.
    const ssize_t n =
        recvfrom(hw.sock, buf, TRANS_MAX_MSG_LEN, MSG_DONTWAIT | MSG_TRUNC, &addr, &addr_len);
    const int err = errno;
    static_assert(sizeof(addr) == sizeof(from));
    std::memcpy(&from, &addr, sizeof(from));
    return {n, n < 0 ? err : 0, false};
}

// `busy`: another datagram is likely waiting already and is taken without the poll.
recv_outcome receive_one(const trans_hw_t& hw, std::uint8_t* buf, sockaddr_in& from, bool busy)
{
    const int fault = take_recv_fault();
    if (fault != 0) {
        return {-1, fault, false};
    }
    if (busy) {
        const recv_outcome r = receive_now(hw, buf, from);
        if (r.n >= 0 || r.err != EAGAIN) { // EWOULDBLOCK is EAGAIN on Linux
            return r;
        }
    }
    // Stop and reset wake the thread through wake_fd, so the wait needs no time-out: an idle
    // endpoint costs no wake-ups at all.
    pollfd fds[2] = {{hw.sock, POLLIN, 0}, {hw.wake_fd, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
        return {-1, errno, false};
    }
    if (ready == 0) {
        return {-1, EAGAIN, false};
    }
    if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t drained = 0;
        const ssize_t ignored = read(hw.wake_fd, &drained, sizeof(drained));
        static_cast<void>(ignored);
        return {0, 0, true};
    }
    if ((fds[0].revents & POLLNVAL) != 0) {
        return {-1, EBADF, false};
    }
    return receive_now(hw, buf, from);
}

void record_nms(trans_ctx_t& ctx, const trans_peer_t& peer)
{
    {
        platform_irq_guard guard;
        trans_ip_copy(ctx.nms_ip, peer.ip);
        ctx.nms_port = peer.port;
        ctx.nms_valid = 1;
    }
    agent_log(LOG_LEVEL_DEBUG, "udp_recv_thread: 更新NMS地址 %s:%d", trans_ip_format(peer.ip).text,
              peer.port);
}

void accept_datagram(trans_ctx_t& ctx, const std::uint8_t* buf, std::uint16_t n,
                     const trans_peer_t& peer)
{
    agent_log(LOG_LEVEL_DEBUG, "udp_recv_thread: 收到数据 [长度:%d, 来源:%s:%d]", n,
              trans_ip_format(peer.ip).text, peer.port);
    if (ip_in_whitelist(&ctx, peer.ip) == 0) {
        return;
    }
    record_nms(ctx, peer);
    trans_eth_irq_handler(&ctx, buf, n, peer.ip, peer.port);
}

// Sleeps ms unless a stop or reset wakes the thread first.
void backoff(const trans_hw_t& hw, std::uint32_t ms)
{
    pollfd fd = {hw.wake_fd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(ms)) > 0) {
        std::uint64_t drained = 0;
        const ssize_t ignored = read(hw.wake_fd, &drained, sizeof(drained));
        static_cast<void>(ignored);
    }
}

// Consecutive failed receives of one receive thread.
struct rx_failures_t {
    std::uint32_t count = 0;
};

// A receive failed in a way that the socket may be broken: rebuilds it after the back-off.
// False when the thread is to end (a stop owns the socket now, or the tries are spent).
bool rebuild_socket(trans_ctx_t& ctx, trans_hw_t& hw, rx_failures_t& failures,
                    std::uint32_t generation)
{
    ++failures.count;
    if (failures.count > RX_REBUILD_TRIES) {
        agent_log(LOG_LEVEL_FATAL, "udp_recv_thread: 套接字连续%u次重建后仍失败，停止接收",
                  RX_REBUILD_TRIES);
        hw.gave_up.store(1);
        return false;
    }
    const std::uint32_t pause = RX_BACKOFF_FIRST_MS << (failures.count - 1);
    agent_log(LOG_LEVEL_WARN, "udp_recv_thread: %ums后重建套接字 [第%u次]", pause, failures.count);
    backoff(hw, pause);
    // A stop in progress owns the socket now: leave without rebuilding it.
    if (!trans_hw_should_run(hw, generation)) {
        return false;
    }
    if (trans_hw_reset(&ctx) == 0) {
        agent_log(LOG_LEVEL_ERROR, "udp_recv_thread: 硬件重置失败");
    }
    return true;
}

// What the loop does after a failed receive: true to keep receiving.
bool handle_recv_error(trans_ctx_t& ctx, trans_hw_t& hw, int err, const trans_peer_t& peer,
                       rx_failures_t& failures, std::uint32_t generation)
{
    switch (err) {
    case ECONNREFUSED:
        trans_log_ip(LOG_LEVEL_DEBUG, "udp_recv_thread: 收到ICMP重置 from", peer.ip);
        return true;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return true;
    case EINTR:
        return true;
    case ENOTSOCK:
    case EBADF:
        // A stop in progress closed the socket: no rebuild, no message.
        if (!trans_hw_should_run(hw, generation)) {
            return false;
        }
        agent_log(LOG_LEVEL_ERROR, "udp_recv_thread: 套接字无效，尝试重置...");
        return rebuild_socket(ctx, hw, failures, generation);
    default:
        agent_log(LOG_LEVEL_ERROR, "udp_recv_thread: 套接字错误: %d，尝试重建套接字", err);
        return rebuild_socket(ctx, hw, failures, generation);
    }
}

} // namespace

const trans_hw_t* trans_current_recv_hw()
{
    return t_recv_hw;
}

int trans_recv_loop(trans_ctx_t* ctx, std::uint32_t generation)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_FATAL, "udp_recv_thread: 无效的上下文参数");
        return 1;
    }
    trans_hw_t* hw = ctx->hw;
    if (hw == nullptr) {
        agent_log(LOG_LEVEL_FATAL, "udp_recv_thread: 硬件句柄为空");
        return 1;
    }
    t_recv_hw = hw;
    agent_log(LOG_LEVEL_INFO, "udp_recv_thread: 线程已启动 [端口:%d]", ctx->port);
    std::uint8_t buf[TRANS_MAX_MSG_LEN];
    bool busy = false;
    rx_failures_t failures;
    while (trans_hw_should_run(*hw, generation)) {
        trans_wait_for_room(*ctx, *hw, generation);
        if (!trans_hw_should_run(*hw, generation)) {
            break;
        }
        sockaddr_in from{};
        const recv_outcome r = receive_one(*hw, buf, from, busy);
        busy = false;
        const trans_peer_t peer = peer_of(from);
        if (r.woken || r.n == 0) {
            continue;
        }
        if (r.n < 0) {
            if (!handle_recv_error(*ctx, *hw, r.err, peer, failures, generation)) {
                break;
            }
            continue;
        }
        failures.count = 0;
        if (r.n > TRANS_MAX_MSG_LEN) {
            agent_log(LOG_LEVEL_WARN, "udp_recv_thread: 数据报过长，已丢弃 [长度:%d, 来源:%s:%d]",
                      static_cast<int>(r.n), trans_ip_format(peer.ip).text, peer.port);
            continue;
        }
        accept_datagram(*ctx, buf, static_cast<std::uint16_t>(r.n), peer);
        // A backlog means the manager keeps several requests in flight: the next one is most
        // likely waiting in the socket already.
        busy = trans_queue_count(*ctx) > 1;
    }
    t_recv_hw = nullptr;
    agent_log(LOG_LEVEL_INFO, "udp_recv_thread: 线程已退出");
    return 0;
}

int udp_recv_thread(trans_ctx_t* ctx)
{
    const std::uint32_t generation =
        (ctx != nullptr && ctx->hw != nullptr) ? ctx->hw->generation.load() : 0;
    return trans_recv_loop(ctx, generation);
}

void trans_inject_recv_error(int err, std::uint32_t count)
{
    g_recv_fault_err.store(err);
    g_recv_fault_count.store(err != 0 ? count : 0);
}
