// The receive thread of an endpoint: receives, classifies errors, checks senders and queues.
#include "transport/trans_internal.h"

#include "platform/agent_log.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace
{

// A receive error that is not one of the known harmless classes rebuilds the socket after a
// pause that doubles each time (10 ms to 160 ms); this many in a row without one good receive
// between them and the thread gives up, leaving the endpoint deaf for the program to notice.
constexpr std::uint32_t RX_REBUILD_TRIES = 5;
constexpr std::uint32_t RX_BACKOFF_FIRST_MS = 10;

std::atomic<std::uint64_t> g_rx_share_drops{0};

// Injected receive faults: the errno in the low word, how many are left in the high word, so
// that an injection and a take never see half of each other.
std::atomic<std::uint64_t> g_recv_fault{0};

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
    int count;  // datagrams in the batch, or -1
    int err;    // errno when count is -1
    bool woken; // a stop or reset asked the thread to look at its flag
};

int take_recv_fault()
{
    std::uint64_t fault = g_recv_fault.load();
    while ((fault >> 32) != 0 && !g_recv_fault.compare_exchange_weak(fault, fault - (1ULL << 32))) {
    }
    return (fault >> 32) != 0 ? static_cast<int>(fault & 0xFFFFFFFFU) : 0;
}

// Takes up to `room` datagrams already waiting, without blocking.
recv_outcome receive_now(trans_hw_t& hw, std::size_t room)
{
    trans_rx_batch_t& b = hw.rx_batch;
    for (std::size_t i = 0; i < room; ++i) {
        b.iov[i] = iovec{b.buf[i], TRANS_MAX_MSG_LEN};
        b.msgs[i] = mmsghdr{};
        b.msgs[i].msg_hdr.msg_name = &b.from[i];
        b.msgs[i].msg_hdr.msg_namelen = sizeof(b.from[i]);
        b.msgs[i].msg_hdr.msg_iov = &b.iov[i];
        b.msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_TRUNC makes the kernel report the full length of a datagram longer than the buffer.
    const int n =
        recvmmsg(hw.sock, b.msgs, static_cast<unsigned>(room), MSG_DONTWAIT | MSG_TRUNC, nullptr);
    return {n, n < 0 ? errno : 0, false};
}

// What the last batch says about the next datagram.
enum class rx_outlook : std::uint8_t {
    unknown,
    // A full batch or a backlog: the managers keep several requests in flight, and the next
    // ones are most likely in the socket already.
    waiting,
    // A lone request: a manager that waits for each answer sends its next request within its
    // turnaround. Polling the socket for that long spares the wake-up from poll, which on a
    // virtual machine costs more than answering; an endpoint that falls idle polls no more.
    soon,
};

// Takes what is in the socket, polling it until `until`.
recv_outcome receive_until(trans_hw_t& hw, std::size_t room,
                           std::chrono::steady_clock::time_point until)
{
    recv_outcome r{};
    trans_poll_until(
        [&] {
            r = receive_now(hw, room);
            return r.count >= 0 || r.err != EAGAIN;
        },
        until);
    return r;
}

recv_outcome receive_batch(trans_hw_t& hw, std::size_t room, rx_outlook outlook)
{
    const int fault = take_recv_fault();
    if (fault != 0) {
        return {-1, fault, false};
    }
    // A rebuild that failed leaves no socket; poll would ignore it and wait on the wake-up alone
    // for ever, deaf and never counted.
    if (hw.sock < 0) {
        return {-1, EBADF, false};
    }
    if (outlook != rx_outlook::unknown) {
        auto until = std::chrono::steady_clock::now();
        if (outlook == rx_outlook::soon) {
            until += TRANS_POLL_SPAN;
        }
        const recv_outcome r = receive_until(hw, room, until);
        if (r.count >= 0 || r.err != EAGAIN) { // EWOULDBLOCK is EAGAIN on Linux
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
    return receive_now(hw, room);
}

// Sharing the queue among senders. A sender that keeps the agent busier than it can answer
// must not crowd out a manager polling beside it: while several senders are active, a sender
// that already holds its share of the queue and would leave less than one free slot for each
// other active sender loses its new datagram here, before it is queued. The receive thread then
// keeps reading instead of waiting for room, so the kernel never has to drop at random. A single
// sender keeps the whole queue, and the wait for room that loses none of its requests.
constexpr std::size_t RX_RECENT_MAX = 16;
constexpr std::uint32_t RX_ACTIVE_MS = 200;    // a sender heard within this is active
constexpr std::uint32_t RX_DROP_LOG_MS = 1000; // at most one drop line a second

struct rx_sender_t {
    std::uint8_t ip[TRANS_IPV4_LEN];
    std::uint32_t seen_ms;
};

// Receive-thread state of the sharing; no other thread touches it.
struct rx_fairness_t {
    rx_sender_t recent[RX_RECENT_MAX];
    std::size_t recent_count = 0;
    std::uint32_t dropped = 0; // since the last drop line
    std::uint32_t last_log_ms = 0;
    bool logged_once = false;
    // A lone sender is flooding (flooding_alone): what finds the queue full is dropped, so that
    // the socket's backlog drains and another manager's request can reach the thread at all.
    bool draining = false;
};

std::size_t active_senders(const rx_fairness_t& f, std::uint32_t now)
{
    std::size_t active = 0;
    for (std::size_t i = 0; i < f.recent_count; ++i) {
        active += now - f.recent[i].seen_ms < RX_ACTIVE_MS ? 1U : 0U;
    }
    return active;
}

// Notes the sender as heard now; the number of senders active now, this one included.
std::size_t note_sender(rx_fairness_t& f, const std::uint8_t ip[TRANS_IPV4_LEN], std::uint32_t now)
{
    std::size_t oldest = 0;
    for (std::size_t i = 0; i < f.recent_count; ++i) {
        rx_sender_t& r = f.recent[i];
        if (trans_ip_equal(r.ip, ip)) {
            r.seen_ms = now;
            return active_senders(f, now);
        }
        oldest = now - r.seen_ms > now - f.recent[oldest].seen_ms ? i : oldest;
    }
    const std::size_t slot = f.recent_count < RX_RECENT_MAX ? f.recent_count++ : oldest;
    trans_ip_copy(f.recent[slot].ip, ip);
    f.recent[slot].seen_ms = now;
    return active_senders(f, now);
}

// True when the sender is over its share of the queue while others are active, or finds the
// queue full while the thread drains a lone flooding sender. Inside the guard (accept_batch).
bool over_share_locked(const trans_ctx_t& ctx, const std::uint8_t ip[TRANS_IPV4_LEN],
                       std::size_t active, bool draining)
{
    const trans_queue_t& q = ctx.rx_queue;
    const std::size_t queued = q.count;
    if (active <= 1) {
        return draining && queued >= TRANS_QUEUE_DEPTH;
    }
    std::size_t mine = 0;
    for (std::size_t i = 0; i < queued; ++i) {
        const std::size_t slot = (q.head + i) & TRANS_QUEUE_MASK;
        mine += trans_ip_equal(q.src[slot].ip, ip) ? 1U : 0U;
    }
    const std::size_t share = std::max<std::size_t>(1, TRANS_QUEUE_DEPTH / active);
    const std::size_t free_slots = TRANS_QUEUE_DEPTH - queued;
    return mine >= share && free_slots < active;
}

void count_drop(rx_fairness_t& f, const trans_peer_t& peer, std::uint32_t now)
{
    ++f.dropped;
    if (f.logged_once && now - f.last_log_ms < RX_DROP_LOG_MS) {
        return;
    }
    agent_log(LOG_LEVEL_WARN, "udp_recv_thread: 发送方%s超出队列份额，已丢弃%u个数据报",
              trans_ip_format(peer.ip).text, f.dropped);
    f.dropped = 0;
    f.last_log_ms = now;
    f.logged_once = true;
}

// Inside the guard (accept_batch).
void accept_datagram_locked(trans_ctx_t& ctx, const std::uint8_t* buf, std::uint16_t n,
                            const trans_peer_t& peer, rx_fairness_t& fairness)
{
    agent_log(LOG_LEVEL_DEBUG, "udp_recv_thread: 收到数据 [长度:%d, 来源:%s:%d]", n,
              trans_ip_format(peer.ip).text, peer.port);
    if (ip_in_whitelist(&ctx, peer.ip) == 0) {
        return;
    }
    const std::uint32_t now = platform_get_tick();
    if (over_share_locked(ctx, peer.ip, note_sender(fairness, peer.ip, now), fairness.draining)) {
        g_rx_share_drops.fetch_add(1);
        count_drop(fairness, peer, now);
        return;
    }
    trans_eth_irq_handler(&ctx, buf, n, peer.ip, peer.port);
}

// Queues what a receive call brought. The guard is taken once for the batch and the main loop
// woken once, after it: per datagram, both would cost more than answering the request, and the
// main loop would wake only to wait for the guard.
void accept_batch(trans_ctx_t& ctx, const trans_rx_batch_t& b, std::size_t count,
                  rx_fairness_t& fairness)
{
    const trans_rx_wakeup_batch wakeups;
    const platform_irq_guard guard;
    for (std::size_t i = 0; i < count; ++i) {
        const trans_peer_t peer = peer_of(b.from[i]);
        const unsigned len = b.msgs[i].msg_len;
        if (len > TRANS_MAX_MSG_LEN) {
            agent_log_limited(LOG_CAUSE_UNDECODABLE, LOG_LEVEL_WARN,
                              "udp_recv_thread: 数据报过长，已丢弃 [长度:%u, 来源:%s:%d]", len,
                              trans_ip_format(peer.ip).text, peer.port);
            continue;
        }
        if (len > 0) {
            accept_datagram_locked(ctx, b.buf[i], static_cast<std::uint16_t>(len), peer, fairness);
        }
    }
}

// A lone sender keeps more waiting in the socket than a manager keeps requests in flight (a
// window of a few hundred small requests stays below this): it is flooding, not waiting for
// answers. Left to fill the socket, it would make the kernel drop every other manager's
// requests, so that the thread never hears of them.
constexpr std::uint32_t RX_FLOOD_BACKLOG_BYTES = 256 * 1024;

bool flooding_alone(const trans_hw_t& hw)
{
    std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof(meminfo);
    if (getsockopt(hw.sock, SOL_SOCKET, SO_MEMINFO, meminfo, &len) != 0 ||
        len <= SK_MEMINFO_RMEM_ALLOC * sizeof(meminfo[0])) {
        return false;
    }
    return meminfo[SK_MEMINFO_RMEM_ALLOC] > RX_FLOOD_BACKLOG_BYTES;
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
    rx_outlook outlook = rx_outlook::unknown;
    rx_failures_t failures;
    rx_fairness_t fairness;
    while (trans_hw_should_run(*hw, generation)) {
        // A single sender keeps the whole queue: wait for room, and take no more than fits, so
        // that none of its requests is lost. Several senders: keep reading, the sharing above
        // keeps room for each of them.
        std::size_t room = TRANS_RX_BATCH;
        fairness.draining = false;
        if (active_senders(fairness, platform_get_tick()) <= 1) {
            // Asked only when the thread would wait: the usual case costs nothing.
            fairness.draining = trans_queue_count(*ctx) == TRANS_QUEUE_DEPTH && flooding_alone(*hw);
            if (!fairness.draining) {
                trans_wait_for_room(*ctx, *hw, generation);
                room = std::clamp<std::size_t>(TRANS_QUEUE_DEPTH - trans_queue_count(*ctx), 1,
                                               TRANS_RX_BATCH);
            }
        }
        if (!trans_hw_should_run(*hw, generation)) {
            break;
        }
        const recv_outcome r = receive_batch(*hw, room, outlook);
        outlook = rx_outlook::unknown;
        if (r.woken || r.count == 0) {
            continue;
        }
        if (r.count < 0) {
            const trans_peer_t nobody{};
            if (!handle_recv_error(*ctx, *hw, r.err, nobody, failures, generation)) {
                break;
            }
            continue;
        }
        failures.count = 0;
        accept_batch(*ctx, hw->rx_batch, static_cast<std::size_t>(r.count), fairness);
        if (static_cast<std::size_t>(r.count) == room || trans_queue_count(*ctx) > 1) {
            outlook = rx_outlook::waiting;
        } else if (r.count == 1) {
            outlook = rx_outlook::soon;
        }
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
    const std::uint64_t left = err != 0 ? count : 0;
    g_recv_fault.store(left << 32 | static_cast<std::uint32_t>(err));
}

std::uint64_t trans_rx_share_drops()
{
    return g_rx_share_drops.load();
}
