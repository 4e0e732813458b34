/*
 * Runs a UDP endpoint per context: trans_init creates and binds the socket, falling back to other
 * ports, and trans_start launches a receive thread. That thread checks each sender against the
 * whitelist, records it as the NMS and pushes the datagram into a fixed-depth ring queue. The main
 * loop waits with trans_wait_rx and takes datagrams with trans_recv. The queue and the NMS fields
 * are shared between the two threads and touched only under the platform interrupt guard, and two
 * counter-plus-condition-variable pairs let each side sleep until the other has enqueued or
 * dequeued. A generation counter on the socket resources tells a receive thread that a stop or
 * reset has replaced it, and trans_stop must end that thread before the resources are freed. The
 * file also loads IP settings from a key file or the host name, and offers hooks that inject send
 * and receive errors.
 */
#include "transport/trans.h"

#include "platform/agent_log.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

trans_ctx_t eth_trans_ctx{};
trans_ctx_t es_trans_ctx{};
// Tried in this order by trans_hw_init and bind_with_fallback when the requested port cannot be
// used.
const std::uint16_t g_fallback_ports[TRANS_FALLBACK_PORT_COUNT] = {161,   1610,  10161,
                                                                   20161, 30161, 40161};

namespace
{

constexpr std::uint8_t LOOPBACK_IP[TRANS_IPV4_LEN] = {127, 0, 0, 1};
constexpr std::uint8_t FALLBACK_LOCAL_IP[TRANS_IPV4_LEN] = {192, 168, 1, 100};
constexpr std::uint8_t FALLBACK_GATEWAY[TRANS_IPV4_LEN] = {192, 168, 1, 1};
constexpr std::uint8_t CLASS_C_NETMASK[TRANS_IPV4_LEN] = {255, 255, 255, 0};
constexpr std::uint8_t BROADCAST_IP[TRANS_IPV4_LEN] = {255, 255, 255, 255};
constexpr std::uint16_t LEGACY_PORT = 161;
constexpr std::size_t HOST_NAME_BUF = 256;
constexpr std::size_t KEY_LINE_BUF = 128; // 127 characters per read, as the key file is specified
// With a power-of-two depth, (i + 1) & mask wraps the index; for a depth of 8 the mask is 7 and
// index 7 moves to 0.
constexpr std::uint8_t QUEUE_MASK = TRANS_QUEUE_DEPTH - 1;
static_assert((TRANS_QUEUE_DEPTH & QUEUE_MASK) == 0, "ring indices wrap by masking");

// trans_wait_rx sleeps here; every enqueue counts up g_rx_enqueues and wakes all waiters, each
// then checks its own queue. The queue guard is never taken under g_rx_wait_lock, so an enqueue
// may run inside a guarded region without a lock-order conflict.
std::mutex g_rx_wait_lock;
std::condition_variable g_rx_wait_cv;
std::atomic<std::uint64_t> g_rx_enqueues{0};
// Counts main-loop threads now blocked in block_for_rx, so an enqueue with no sleeper skips the
// lock and the notify.
std::atomic<std::uint32_t> g_rx_waiters{0};
// A receive thread facing a full queue sleeps on g_rx_room_cv until g_rx_dequeues moves; as
// above, the queue guard is never taken under g_rx_room_lock.
std::mutex g_rx_room_lock;
std::condition_variable g_rx_room_cv;
// Moves on every trans_recv that takes a datagram; wait_for_room compares it to see whether room
// was made.
std::atomic<std::uint64_t> g_rx_dequeues{0};
// Bounds the total time one receive turn waits for room; the deadline is fixed before the first
// check.
constexpr auto FULL_QUEUE_WAIT = std::chrono::milliseconds(1000);
// How long the main loop keeps polling for the next datagram after one arrived (trans_wait_rx).
constexpr auto RX_SPIN = std::chrono::microseconds(50);

// The last not-ready state trans_recv has logged. It starts at -1, so the first not-ready call
// always logs and later calls log only when the state changes.
std::atomic<std::int64_t> g_recv_last_state{-1};
// Null means default_host_ip_lookup is used.
std::atomic<trans_host_ip_lookup_t> g_host_ip_lookup{nullptr};
std::atomic<int> g_send_fault_err{0};
// How many upcoming trans_hw_send calls fail with g_send_fault_err without touching the socket.
std::atomic<std::uint32_t> g_send_fault_count{0};
// Consumed by the next receive_one on any thread; 0 means no fault is pending.
std::atomic<int> g_recv_fault_err{0};

// The socket error of this thread's last failed send, kept apart from errno so that logging in
// between cannot change what the send recovery sees.
thread_local int t_last_send_error = 0;
// Socket resources served by the calling thread when it is a receive thread.
thread_local const trans_hw_t* t_recv_hw = nullptr;

// Endpoints used only by trans_send_eth and trans_send_es; legacy_send initialises them on first
// use.
trans_ctx_t g_legacy_eth_ctx{};
trans_ctx_t g_legacy_es_ctx{};

int ip_part(const std::uint8_t ip[TRANS_IPV4_LEN], std::size_t i)
{
    // Returns int so each byte reaches the variadic "%d" as an int.
    return ip[i];
}

bool ip_equal(const std::uint8_t a[TRANS_IPV4_LEN], const std::uint8_t b[TRANS_IPV4_LEN])
{
    return std::memcmp(a, b, TRANS_IPV4_LEN) == 0;
}

void ip_copy(std::uint8_t dst[TRANS_IPV4_LEN], const std::uint8_t src[TRANS_IPV4_LEN])
{
    std::memcpy(dst, src, TRANS_IPV4_LEN);
}

// Logs "<prefix> a.b.c.d<suffix>".
void log_ip(std::uint32_t level, const char* prefix, const std::uint8_t ip[TRANS_IPV4_LEN],
            const char* suffix = "")
{
    agent_log(level, "%s %d.%d.%d.%d%s", prefix, ip_part(ip, 0), ip_part(ip, 1), ip_part(ip, 2),
              ip_part(ip, 3), suffix);
}

sockaddr_in make_sockaddr(const std::uint8_t ip[TRANS_IPV4_LEN], std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr.s_addr, ip, TRANS_IPV4_LEN);
    return sa;
}

trans_peer_t peer_of(const sockaddr_in& sa)
{
    trans_peer_t peer{};
    std::memcpy(peer.ip, &sa.sin_addr.s_addr, TRANS_IPV4_LEN);
    peer.port = ntohs(sa.sin_port);
    return peer;
}

// Binds to 0.0.0.0. The address is copied into a plain sockaddr instead of casting the pointer.
int bind_any(int sock, std::uint16_t port)
{
    constexpr std::uint8_t ANY[TRANS_IPV4_LEN] = {0, 0, 0, 0};
    const sockaddr_in sa = make_sockaddr(ANY, port);
    sockaddr addr{};
    static_assert(sizeof(addr) == sizeof(sa));
    std::memcpy(&addr, &sa, sizeof(sa));
    return bind(sock, &addr, sizeof(sa));
}

void set_int_option(int sock, int name, int value)
{
    // Failures are ignored; a missing option shows up later as a failed bind or send.
    setsockopt(sock, SOL_SOCKET, name, &value, sizeof(value));
}

// Every endpoint socket gets the same options, also one rebuilt by a reset, so that broadcast
// notifications and the bounded receive behave the same before and after a reset.
void apply_socket_options(int sock)
{
    set_int_option(sock, SO_REUSEADDR, 1);
    set_int_option(sock, SO_BROADCAST, 1);
    timeval tv{};
    // For a time-out of 1500 ms this gives 1 s and 500000 µs.
    tv.tv_sec = TRANS_RECV_TIMEOUT_MS / 1000;
    tv.tv_usec = static_cast<suseconds_t>((TRANS_RECV_TIMEOUT_MS % 1000) * 1000);
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

int new_udp_socket()
{
    // SOCK_CLOEXEC keeps the descriptor from passing into a program started with exec.
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void close_socket(int& sock)
{
    // Resets the handle to invalid, so a second close of the same handle does nothing.
    if (sock != TRANS_INVALID_SOCKET) {
        close(sock);
        sock = TRANS_INVALID_SOCKET;
    }
}

void queue_clear_locked(trans_queue_t& q)
{
    // The caller must hold the guard. Zeroing sets head, tail and count to 0 and blanks every
    // slot.
    std::memset(&q, 0, sizeof(q));
}

void queue_init(trans_queue_t& q)
{
    {
        platform_irq_guard guard;
        queue_clear_locked(q);
    }
    agent_log(LOG_LEVEL_DEBUG, "trans_queue_init: 队列初始化完成");
}

std::uint8_t queue_count(const trans_ctx_t& ctx)
{
    platform_irq_guard guard;
    return ctx.rx_queue.count;
}

void notify_rx_waiters()
{
    // Paired with the waiter's count-then-check in block_for_rx: either this side sees the
    // waiter, or the waiter sees the new count. A main loop still spinning needs no wake-up call.
    g_rx_enqueues.fetch_add(1);
    if (g_rx_waiters.load() == 0) {
        return;
    }
    { std::lock_guard<std::mutex> lock(g_rx_wait_lock); }
    // The empty lock section above means a waiter that has checked its predicate but not yet gone
    // to sleep still holds the mutex, so this notify cannot fall between its check and its sleep.
    g_rx_wait_cv.notify_all();
}

void forget_nms_locked(trans_ctx_t& ctx)
{
    // Caller holds the guard. After this, trans_get_nms_addr returns 0 and trans_get_nms_ip falls
    // back to the default NMS address.
    ctx.nms_valid = 0;
    ctx.nms_port = 0;
    std::memset(ctx.nms_ip, 0, sizeof(ctx.nms_ip));
}

bool thread_should_run(const trans_hw_t& hw, std::uint32_t generation)
{
    // Both conditions are needed: a thread started before end_recv_threads carries the old
    // generation, so it stops even after a newer launch has set running back to 1.
    return hw.running.load() == 1 && hw.generation.load() == generation;
}

void wake_recv_thread(trans_hw_t& hw)
{
    if (hw.wake_fd != TRANS_INVALID_SOCKET) {
        const std::uint64_t one = 1;
        // The eventfd write makes the poll in receive_one return; its result is discarded.
        const ssize_t ignored = write(hw.wake_fd, &one, sizeof(one));
        static_cast<void>(ignored);
    }
    // A receive thread waiting for room in a full queue is woken as well.
    { std::lock_guard<std::mutex> lock(g_rx_room_lock); }
    g_rx_room_cv.notify_all();
}

// Tells every receive thread of hw to end and waits for them within the bound. False when one
// is still running afterwards: it has been detached and hw must then never be freed.
bool end_recv_threads(trans_hw_t& hw)
{
    // The order matters: clear running and bump the generation first, then wake, so a woken thread
    // sees it must stop. A std::thread still joinable when it is reassigned or destroyed calls
    // std::terminate, which is why a thread that outlived the wait is detached.
    hw.running.exchange(0);
    hw.generation.fetch_add(1);
    wake_recv_thread(hw);
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(hw.exit_lock);
        ended = hw.exit_cv.wait_for(lock, std::chrono::milliseconds(TRANS_THREAD_WAIT_MS),
                                    [&hw] { return hw.live_threads == 0; });
    }
    if (hw.recv_thread.joinable()) {
        if (ended) {
            hw.recv_thread.join();
        } else {
            hw.recv_thread.detach();
        }
    }
    return ended;
}

int recv_loop(trans_ctx_t* ctx, std::uint32_t generation);

void recv_thread_main(trans_ctx_t* ctx, trans_hw_t* hw, std::uint32_t generation)
{
    t_recv_hw = hw;
    recv_loop(ctx, generation);
    // live_threads drops under exit_lock and exit_cv is notified, so end_recv_threads wakes as
    // soon as the last thread finishes.
    std::lock_guard<std::mutex> lock(hw->exit_lock);
    --hw->live_threads;
    hw->exit_cv.notify_all();
}

// 0 on success, else the platform error code.
int launch_recv_thread(trans_ctx_t* ctx, trans_hw_t& hw)
{
    // live_threads is raised before the thread exists, so end_recv_threads cannot see 0 while a
    // thread is still starting. When std::thread throws, the count and the running flag are rolled
    // back, and a zero error code is replaced by EAGAIN so callers still see a failure.
    hw.running.exchange(1);
    const std::uint32_t generation = hw.generation.load();
    {
        std::lock_guard<std::mutex> lock(hw.exit_lock);
        ++hw.live_threads;
    }
    try {
        hw.recv_thread = std::thread(recv_thread_main, ctx, &hw, generation);
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lock(hw.exit_lock);
        --hw.live_threads;
        hw.running.exchange(0);
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return 0;
}

struct recv_outcome {
    ssize_t n;  // datagram length (may exceed the buffer), or -1
    int err;    // errno when n is -1
    bool woken; // a stop or reset asked the thread to look at its flag
};

// MSG_DONTWAIT makes this never block. errno is saved right after recvfrom, before anything else
// can change it. `from` is filled even on failure, then with the zeroed address.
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
recv_outcome receive_one(trans_hw_t& hw, std::uint8_t* buf, sockaddr_in& from, bool busy)
{
    // An injected fault is taken first and cleared by the exchange, so it fails exactly one
    // receive.
    const int fault = g_recv_fault_err.exchange(0);
    if (fault != 0) {
        return {-1, fault, false};
    }
    if (busy) {
        const recv_outcome r = receive_now(hw, buf, from);
        if (r.n >= 0 || r.err != EAGAIN) { // EWOULDBLOCK is EAGAIN on Linux
            return r;
        }
    }
    // Waits on both the socket and the wake eventfd for at most the receive time-out. A time-out
    // is reported as EAGAIN, so the loop only goes round and checks its flags again.
    pollfd fds[2] = {{hw.sock, POLLIN, 0}, {hw.wake_fd, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(TRANS_RECV_TIMEOUT_MS));
    if (ready < 0) {
        return {-1, errno, false};
    }
    if (ready == 0) {
        return {-1, EAGAIN, false};
    }
    // A wake wins over a datagram that is ready at the same moment; the datagram stays in the
    // socket for the next turn. Reading 8 bytes empties the eventfd counter, so the next poll does
    // not wake at once.
    if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t drained = 0;
        const ssize_t ignored = read(hw.wake_fd, &drained, sizeof(drained));
        static_cast<void>(ignored);
        return {0, 0, true};
    }
    // A closed descriptor is reported as EBADF, which makes handle_recv_error try a reset.
    if ((fds[0].revents & POLLNVAL) != 0) {
        return {-1, EBADF, false};
    }
    return receive_now(hw, buf, from);
}

// While the queue is full the receive thread leaves datagrams in the socket's buffer instead of
// overwriting the oldest queued one, so a manager keeping more requests in flight than the queue
// holds loses none. Bounded: a main loop that stopped taking datagrams still gets the newest.
void wait_for_room(trans_ctx_t& ctx, const trans_hw_t& hw, std::uint32_t generation)
{
    // When the wait times out, the caller receives anyway and trans_queue_enqueue then drops the
    // oldest queued datagram to make room.
    const auto deadline = std::chrono::steady_clock::now() + FULL_QUEUE_WAIT;
    for (;;) {
        // A dequeue after this read changes the count, so the wait below cannot miss it.
        const std::uint64_t seen = g_rx_dequeues.load();
        if (queue_count(ctx) < TRANS_QUEUE_DEPTH) {
            return;
        }
        std::unique_lock<std::mutex> lock(g_rx_room_lock);
        const bool freed = g_rx_room_cv.wait_until(lock, deadline, [&] {
            return g_rx_dequeues.load() != seen || !thread_should_run(hw, generation);
        });
        if (!freed || !thread_should_run(hw, generation)) {
            return;
        }
    }
}

void record_nms(trans_ctx_t& ctx, const trans_peer_t& peer)
{
    {
        platform_irq_guard guard;
        ip_copy(ctx.nms_ip, peer.ip);
        // Every accepted datagram overwrites the recorded address, so the latest allowed sender
        // becomes the NMS.
        ctx.nms_port = peer.port;
        ctx.nms_valid = 1;
    }
    agent_log(LOG_LEVEL_DEBUG, "udp_recv_thread: 更新NMS地址 %d.%d.%d.%d:%d", ip_part(peer.ip, 0),
              ip_part(peer.ip, 1), ip_part(peer.ip, 2), ip_part(peer.ip, 3), peer.port);
}

void accept_datagram(trans_ctx_t& ctx, const std::uint8_t* buf, std::uint16_t n,
                     const trans_peer_t& peer)
{
    agent_log(LOG_LEVEL_DEBUG, "udp_recv_thread: 收到数据 [长度:%d, 来源:%d.%d.%d.%d:%d]", n,
              ip_part(peer.ip, 0), ip_part(peer.ip, 1), ip_part(peer.ip, 2), ip_part(peer.ip, 3),
              peer.port);
    // A rejected sender is neither recorded as the NMS nor queued.
    if (ip_in_whitelist(&ctx, peer.ip) == 0) {
        return;
    }
    record_nms(ctx, peer);
    // The ETH handler is used for every context served by this thread.
    trans_eth_irq_handler(&ctx, buf, n, peer.ip, peer.port);
}

// What the loop does after a failed receive: true to keep receiving.
bool handle_recv_error(trans_ctx_t& ctx, const trans_hw_t& hw, int err, const trans_peer_t& peer,
                       std::uint32_t generation)
{
    switch (err) {
    // On Linux a UDP socket reports ECONNREFUSED after an ICMP port-unreachable caused by an
    // earlier send; the socket stays usable, so receiving goes on.
    case ECONNREFUSED:
        agent_log(LOG_LEVEL_DEBUG, "udp_recv_thread: 收到ICMP重置 from %d.%d.%d.%d",
                  ip_part(peer.ip, 0), ip_part(peer.ip, 1), ip_part(peer.ip, 2),
                  ip_part(peer.ip, 3));
        return true;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
        return true;
    case ENOTSOCK:
    case EBADF:
        agent_log(LOG_LEVEL_ERROR, "udp_recv_thread: 套接字无效，尝试重置...");
        // A stop in progress owns the socket now: leave without rebuilding it.
        if (!thread_should_run(hw, generation)) {
            return false;
        }
        // Runs on the receive thread itself, so trans_hw_reset sees t_recv_hw equal to hw. It does
        // not end this thread: it swaps the socket and this loop goes on using it. A failed reset
        // ends the loop.
        if (trans_hw_reset(&ctx) == 0) {
            agent_log(LOG_LEVEL_FATAL, "udp_recv_thread: 硬件重置失败，退出线程");
            return false;
        }
        return true;
    default:
        // Any other error ends the receive thread; the endpoint stays READY with no receiver.
        agent_log(LOG_LEVEL_ERROR, "udp_recv_thread: 套接字错误: %d，退出接收线程", err);
        return false;
    }
}

// Returns 1 when ctx or its hardware handle is missing, 0 after a normal exit. Each turn waits for
// queue room, receives one datagram, handles it, and sets busy for the next turn.
int recv_loop(trans_ctx_t* ctx, std::uint32_t generation)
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
    agent_log(LOG_LEVEL_INFO, "udp_recv_thread: 线程已启动 [端口:%d]", ctx->port);
    std::uint8_t buf[TRANS_MAX_MSG_LEN];
    bool busy = false;
    while (thread_should_run(*hw, generation)) {
        wait_for_room(*ctx, *hw, generation);
        if (!thread_should_run(*hw, generation)) {
            break;
        }
        sockaddr_in from{};
        const recv_outcome r = receive_one(*hw, buf, from, busy);
        busy = false;
        const trans_peer_t peer = peer_of(from);
        // A wake, or a zero-length datagram, carries nothing to queue.
        if (r.woken || r.n == 0) {
            continue;
        }
        if (r.n < 0) {
            if (!handle_recv_error(*ctx, *hw, r.err, peer, generation)) {
                break;
            }
            continue;
        }
        // Thanks to MSG_TRUNC, r.n is the datagram's real length, so an oversized datagram is
        // dropped whole instead of being queued cut short.
        if (r.n > TRANS_MAX_MSG_LEN) {
            agent_log(LOG_LEVEL_WARN,
                      "udp_recv_thread: 数据报过长，已丢弃 [长度:%d, 来源:%d.%d.%d.%d:%d]",
                      static_cast<int>(r.n), ip_part(peer.ip, 0), ip_part(peer.ip, 1),
                      ip_part(peer.ip, 2), ip_part(peer.ip, 3), peer.port);
            continue;
        }
        accept_datagram(*ctx, buf, static_cast<std::uint16_t>(r.n), peer);
        // A backlog means the manager keeps several requests in flight: the next one is most
        // likely waiting in the socket already.
        busy = queue_count(*ctx) > 1;
    }
    agent_log(LOG_LEVEL_INFO, "udp_recv_thread: 线程已退出");
    return 0;
}

// Frees the socket resources unless a receive thread outlived its wait and may still use them.
void release_hw(trans_ctx_t& ctx)
{
    trans_hw_t* hw = ctx.hw;
    if (hw == nullptr) {
        return;
    }
    // The receive thread reads ctx.hw: detach the resources only once it has ended.
    const bool ended = end_recv_threads(*hw);
    // ctx.hw is cleared even when the thread did not end, so later calls on ctx never reach the
    // resources that thread may still use.
    ctx.hw = nullptr;
    if (!ended) {
        agent_log(LOG_LEVEL_ERROR, "trans_stop: 接收线程未在%dms内退出，保留其资源",
                  static_cast<int>(TRANS_THREAD_WAIT_MS));
        return;
    }
    {
        // The socket is closed under sock_lock so a trans_hw_send in progress never sees its
        // descriptor closed halfway through.
        std::lock_guard<std::mutex> lock(hw->sock_lock);
        close_socket(hw->sock);
    }
    close_socket(hw->wake_fd);
    delete hw;
}

trans_hw_t* new_hw()
{
    // The nothrow new lets allocation failure come back as null. The eventfd is non-blocking, so
    // draining it in receive_one never blocks.
    auto* hw = new (std::nothrow) trans_hw_t{};
    if (hw == nullptr) {
        return nullptr;
    }
    hw->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (hw->wake_fd < 0) {
        delete hw;
        return nullptr;
    }
    return hw;
}

// Only for resources that no receive thread has ever used.
void delete_idle_hw(trans_hw_t* hw)
{
    close_socket(hw->sock);
    close_socket(hw->wake_fd);
    delete hw;
}

// Binds a fresh socket at port, else at each fallback port that differs from it. The bound port,
// or 0 when none binds.
std::uint16_t bind_with_fallback(trans_ctx_t* ctx, std::uint16_t port)
{
    // Both binds act on ctx->hw->sock through trans_bind_port; the only caller holds
    // hw->sock_lock. Failed attempts stay on the same socket.
    if (trans_bind_port(ctx, port) != 0) {
        return port;
    }
    for (const std::uint16_t fallback : g_fallback_ports) {
        if (fallback != port && trans_bind_port(ctx, fallback) != 0) {
            return fallback;
        }
    }
    return 0;
}

std::uint8_t default_host_ip_lookup(std::uint8_t out[TRANS_IPV4_LEN])
{
    char host[HOST_NAME_BUF] = {};
    // Passing one byte less than the buffer, which starts zeroed, leaves a terminating zero even
    // when the name is truncated.
    if (gethostname(host, sizeof(host) - 1) != 0) {
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) {
        return 0;
    }
    std::uint8_t found = 0;
    // Only the first resolved address is used. It is copied into a sockaddr_in rather than read
    // through a cast pointer.
    if (result->ai_addr != nullptr && result->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in sa{};
        std::memcpy(&sa, result->ai_addr, sizeof(sa));
        std::memcpy(out, &sa.sin_addr.s_addr, TRANS_IPV4_LEN);
        found = 1;
    }
    freeaddrinfo(result);
    return found;
}

void write_fallback_ip_config(trans_ctx_t& ctx)
{
    ctx.ip_mode = TRANS_IP_MODE_STATIC;
    ctx.dhcp_active = 0;
    ip_copy(ctx.local_ip, FALLBACK_LOCAL_IP);
    ip_copy(ctx.gateway, FALLBACK_GATEWAY);
    ip_copy(ctx.netmask, CLASS_C_NETMASK);
    agent_log(LOG_LEVEL_WARN, "trans_auto_config_ip: 自动配置失败，使用默认IP %d.%d.%d.%d",
              ip_part(FALLBACK_LOCAL_IP, 0), ip_part(FALLBACK_LOCAL_IP, 1),
              ip_part(FALLBACK_LOCAL_IP, 2), ip_part(FALLBACK_LOCAL_IP, 3));
}

// One dotted number as the formatted-input "%d" reads it: white space, a sign, digits.
// Saturates instead of overflowing; false when no digit is found.
bool scan_int(const char*& p, int& value)
{
    // Skips ' ' and '\t' through '\r', the same white space as isspace in the C locale.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    long long acc = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once acc exceeds INT_MAX, further digits are consumed but no longer added, so acc stays
        // within long long. "99999999999" gives INT_MAX, and "-7" gives -7, which the byte check
        // in trans_ip_text_to_bytes then rejects.
        if (acc <= INT_MAX) {
            acc = acc * 10 + (*p - '0');
        }
    }
    if (negative) {
        acc = -acc;
    }
    value = static_cast<int>(acc > INT_MAX ? INT_MAX : (acc < INT_MIN ? INT_MIN : acc));
    return true;
}

// Reads the value after the first '=' of a key-file line into out.
bool parse_key_value(const char* line, std::uint8_t out[TRANS_IPV4_LEN])
{
    const char* eq = std::strchr(line, '=');
    return eq != nullptr && ip_str_to_bytes(eq + 1, out) != 0;
}

// Static-mode values staged while the file is read; trans_load_ip_config copies them into the
// context only after every line has parsed.
struct static_ip_fields {
    std::uint8_t local_ip[TRANS_IPV4_LEN];
    std::uint8_t gateway[TRANS_IPV4_LEN];
    std::uint8_t netmask[TRANS_IPV4_LEN];
};

// A key-file line in static mode that names an address field: parses it into field. False after
// logging the failure.
bool read_static_field(const char* line, std::uint8_t field[TRANS_IPV4_LEN], const char* fail_msg,
                       const char* ok_prefix)
{
    if (!parse_key_value(line, field)) {
        agent_log(LOG_LEVEL_ERROR, "%s", fail_msg);
        return false;
    }
    log_ip(LOG_LEVEL_DEBUG, ok_prefix, field);
    return true;
}

// Applies one line of the key file; false on a bad address (already logged).
bool apply_key_line(trans_ctx_t& ctx, const char* line, bool& dhcp, static_ip_fields& fields)
{
    // Keys are found with strstr anywhere in the line, so an IP_MODE line selects DHCP when "DHCP"
    // appears anywhere in it. Once DHCP is chosen, later address lines are skipped unchecked;
    // address lines read before it were still parsed.
    if (std::strstr(line, "IP_MODE=") != nullptr) {
        dhcp = std::strstr(line, "DHCP") != nullptr;
        agent_log(LOG_LEVEL_DEBUG, dhcp ? "trans_load_ip_config: 配置IP模式为DHCP"
                                        : "trans_load_ip_config: 配置IP模式为静态");
        return true;
    }
    if (!dhcp) {
        if (std::strstr(line, "IP_ADDRESS=") != nullptr) {
            return read_static_field(line, fields.local_ip, "trans_load_ip_config: 解析IP地址失败",
                                     "trans_load_ip_config: 配置IP地址");
        }
        if (std::strstr(line, "GATEWAY=") != nullptr) {
            return read_static_field(line, fields.gateway, "trans_load_ip_config: 解析网关失败",
                                     "trans_load_ip_config: 配置网关");
        }
        if (std::strstr(line, "SUBNET_MASK=") != nullptr) {
            return read_static_field(line, fields.netmask, "trans_load_ip_config: 解析子网掩码失败",
                                     "trans_load_ip_config: 配置子网掩码");
        }
    }
    // Written to the context at once, so the default NMS address stays set even when a later line
    // makes the whole load fail.
    if (std::strstr(line, "DEFAULT_NMS_IP=") != nullptr) {
        std::uint8_t nms[TRANS_IPV4_LEN] = {};
        if (!parse_key_value(line, nms)) {
            agent_log(LOG_LEVEL_ERROR, "trans_load_ip_config: 解析默认NMS IP失败");
            return false;
        }
        ip_copy(ctx.default_nms_ip, nms);
        log_ip(LOG_LEVEL_DEBUG, "trans_load_ip_config: 配置默认NMS IP", nms);
    }
    return true;
}

std::uint8_t irq_handler(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                         const std::uint8_t* src_ip, std::uint16_t src_port, std::uint32_t type,
                         const char* const msgs[3])
{
    // msgs holds, in order, the texts for bad arguments, for handling, and for a failed enqueue.
    if (ctx == nullptr || data == nullptr || len == 0 || src_ip == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "%s", msgs[0]);
        return 0;
    }
    agent_log(LOG_LEVEL_DEBUG, "%s [长度:%d]", msgs[1], len);
    trans_peer_t from{};
    ip_copy(from.ip, src_ip);
    from.port = src_port;
    // Enqueue fails only on its argument checks, for example a length above TRANS_MAX_MSG_LEN; a
    // full queue drops its oldest entry instead.
    if (trans_queue_enqueue(&ctx->rx_queue, data, len, &from) == 0) {
        agent_log(LOG_LEVEL_WARN, "%s", msgs[2]);
        return 0;
    }
    if (ctx->rx_callback != nullptr) {
        // The callback runs outside the guard, after the datagram is already queued, and gets the
        // caller's own data pointer.
        ctx->rx_callback(type, data, len);
    }
    return 1;
}

std::uint8_t legacy_send(trans_ctx_t& ctx, std::uint32_t type, const std::uint8_t* data,
                         std::uint16_t len, const char* init_fail_msg, bool to_nms)
{
    // Any state other than READY, including after trans_stop, makes the legacy context initialise
    // and start again on LEGACY_PORT; the result of trans_start is not checked.
    if (ctx.state != TRANS_STATE_READY) {
        if (trans_init(type, LEGACY_PORT, nullptr, &ctx) == 0) {
            agent_log(LOG_LEVEL_ERROR, "%s", init_fail_msg);
            return 0;
        }
        trans_start(&ctx);
    }
    if (!to_nms) {
        return trans_send(&ctx, data, len, nullptr, LEGACY_PORT);
    }
    // Sends to the last recorded NMS; when none has been recorded since initialisation, it
    // broadcasts to LEGACY_PORT instead.
    trans_peer_t dst{};
    if (trans_get_nms_addr(&ctx, &dst) == 0) {
        ip_copy(dst.ip, BROADCAST_IP);
        dst.port = LEGACY_PORT;
    }
    return trans_send(&ctx, data, len, dst.ip, dst.port);
}

} // namespace

std::uint8_t trans_init(std::uint32_t type, std::uint16_t port, trans_rx_callback_t rx_callback,
                        trans_ctx_t* ctx)
{
    // Type values above TRANS_ES, port 0 or a null context are rejected before anything is
    // changed.
    if (type > TRANS_ES || port == 0 || ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_init: 无效参数 [type=%d, port=%d]",
                  static_cast<int>(type), port);
        return 0;
    }
    // The IP configuration and the default NMS address are written before the endpoint starts.
    trans_ctx_t kept{};
    kept.ip_mode = ctx->ip_mode;
    ip_copy(kept.local_ip, ctx->local_ip);
    ip_copy(kept.gateway, ctx->gateway);
    ip_copy(kept.netmask, ctx->netmask);
    kept.dhcp_active = ctx->dhcp_active;
    ip_copy(kept.default_nms_ip, ctx->default_nms_ip);
    kept.type = type;
    kept.port = port;
    kept.rx_callback = rx_callback;
    *ctx = kept;
    queue_init(ctx->rx_queue);
    ctx->whitelist_count = 0;
    agent_log(LOG_LEVEL_INFO, "trans_init: 开始传输层初始化 [类型:%d, 端口:%d]",
              static_cast<int>(type), port);
    if (trans_hw_init(ctx) == 0) {
        ctx->state = TRANS_STATE_HW_FAILED;
        agent_log(LOG_LEVEL_FATAL, "trans_init: 硬件初始化失败");
        return 0;
    }
    ctx->state = TRANS_STATE_READY;
    agent_log(LOG_LEVEL_INFO, "trans_init: 传输层初始化完成 [类型:%d, 端口:%d]",
              static_cast<int>(type), port);
    return 1;
}

std::uint8_t trans_cfg_trans(std::uint32_t type, std::uint16_t port, trans_ctx_t* ctx)
{
    return trans_init(type, port, nullptr, ctx);
}

std::uint8_t trans_reset(trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_reset: 无效参数");
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_reset: 开始传输层重置");
    // Read after the stop: until the receive thread has ended, its own reset may move the port.
    trans_stop(ctx);
    const std::uint32_t type = ctx->type;
    const std::uint16_t port = ctx->port;
    const trans_rx_callback_t callback = ctx->rx_callback;
    // trans_init leaves the endpoint READY without a receive thread; receiving resumes only after
    // trans_start.
    if (trans_init(type, port, callback, ctx) == 0) {
        agent_log(LOG_LEVEL_ERROR, "trans_reset: 传输层重置失败");
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_reset: 传输层重置成功");
    return 1;
}

std::uint8_t trans_send(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                        const std::uint8_t dst_ip[TRANS_IPV4_LEN], std::uint16_t dst_port)
{
    if (ctx == nullptr || ctx->state != TRANS_STATE_READY || len == 0 || len > TRANS_MAX_MSG_LEN ||
        data == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_send: 无效参数 [state=%d, len=%d]",
                  ctx == nullptr ? -1 : static_cast<int>(ctx->state), len);
        return 0;
    }
    if (trans_hw_send(ctx, data, len, dst_ip, dst_port) != 0) {
        return 1;
    }
    // Read from the thread-local copy that trans_hw_send sets, because the logging in between may
    // change errno.
    const int err = t_last_send_error;
    if (err != EADDRINUSE && err != ENOBUFS) {
        return 0;
    }
    agent_log(LOG_LEVEL_ERROR, "trans_send: Windows端口错误，尝试重置 [%d]", err);
    // Only these two errors lead to a socket rebuild and a single retry, whose result is returned
    // as is.
    trans_hw_reset(ctx);
    return trans_hw_send(ctx, data, len, dst_ip, dst_port);
}

std::uint8_t trans_recv(trans_ctx_t* ctx, std::uint8_t* buf, std::uint16_t* len, trans_peer_t* from)
{
    // Whenever len is non-null, *len is 0 on every path that returns 0.
    if (ctx == nullptr || buf == nullptr || len == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_recv: 无效参数");
        if (len != nullptr) {
            *len = 0;
        }
        return 0;
    }
    *len = 0;
    if (ctx->state != TRANS_STATE_READY) {
        const std::int64_t state = ctx->state;
        if (g_recv_last_state.exchange(state) != state) {
            agent_log(LOG_LEVEL_DEBUG, "trans_recv: 传输层未就绪 [state=%d]",
                      static_cast<int>(state));
        }
        return 0;
    }
    std::uint16_t taken = 0;
    std::uint8_t remaining = 0;
    {
        platform_irq_guard guard;
        trans_queue_t& q = ctx->rx_queue;
        if (q.count == 0) {
            return 0;
        }
        taken = q.len[q.head];
        // buf must hold TRANS_MAX_MSG_LEN bytes; a queued length never exceeds that.
        std::memcpy(buf, q.buf[q.head], taken);
        if (from != nullptr) {
            *from = q.src[q.head];
        }
        std::memset(q.buf[q.head], 0, TRANS_MAX_MSG_LEN);
        q.len[q.head] = 0;
        q.src[q.head] = trans_peer_t{};
        q.head = static_cast<std::uint8_t>((q.head + 1) & QUEUE_MASK);
        --q.count;
        remaining = q.count;
    }
    g_rx_dequeues.fetch_add(1);
    // Room waiters are woken only when this dequeue made the first free slot: with a depth of 8,
    // the count falls from 8 to 7 and remaining + 1 equals 8.
    if (remaining + 1U == TRANS_QUEUE_DEPTH) {
        { std::lock_guard<std::mutex> lock(g_rx_room_lock); }
        g_rx_room_cv.notify_all();
    }
    *len = taken;
    agent_log(LOG_LEVEL_DEBUG, "trans_queue_dequeue: 出队成功 [长度:%d, 队列计数:%d]", taken,
              remaining);
    return 1;
}

std::uint8_t trans_queue_enqueue(trans_queue_t* queue, const std::uint8_t* data, std::uint16_t len,
                                 const trans_peer_t* from)
{
    if (queue == nullptr || data == nullptr || len == 0 || len > TRANS_MAX_MSG_LEN) {
        agent_log(LOG_LEVEL_ERROR, "trans_queue_enqueue: 无效参数 [len=%d]", len);
        return 0;
    }
    bool dropped = false;
    std::uint8_t count = 0;
    {
        platform_irq_guard guard;
        trans_queue_t& q = *queue;
        // When the queue is full, tail equals head, so advancing head frees the oldest slot and
        // the copy below overwrites it.
        if (q.count >= TRANS_QUEUE_DEPTH) {
            q.head = static_cast<std::uint8_t>((q.head + 1) & QUEUE_MASK);
            --q.count;
            dropped = true;
            // Logged inside the section so the warning precedes any dequeue of the new datagram.
            agent_log(LOG_LEVEL_WARN,
                      "trans_queue_enqueue: 队列溢出，丢弃 oldest 消息 [当前深度:%d]",
                      static_cast<int>(TRANS_QUEUE_DEPTH));
        }
        std::memcpy(q.buf[q.tail], data, len);
        if (len < TRANS_MAX_MSG_LEN) {
            // The rest of the slot is zeroed, so no bytes of an earlier, longer datagram remain
            // behind the new one.
            std::memset(q.buf[q.tail] + len, 0, TRANS_MAX_MSG_LEN - len);
        }
        q.len[q.tail] = len;
        q.src[q.tail] = from != nullptr ? *from : trans_peer_t{};
        q.tail = static_cast<std::uint8_t>((q.tail + 1) & QUEUE_MASK);
        ++q.count;
        count = q.count;
    }
    agent_log(LOG_LEVEL_DEBUG, "trans_queue_enqueue: 入队%s [长度:%d, 队列计数:%d]",
              dropped ? "(溢出处理后)" : "成功", len, count);
    // Called outside the guard; this is the only place the enqueue counter moves.
    notify_rx_waiters();
    return 1;
}

void trans_eth_irq_handler(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                           const std::uint8_t* src_ip, std::uint16_t src_port)
{
    static const char* const msgs[3] = {"trans_eth_irq_handler: 无效参数",
                                        "trans_eth_irq_handler: 处理ETH数据",
                                        "trans_eth_irq_handler: 数据入队失败"};
    irq_handler(ctx, data, len, src_ip, src_port, TRANS_ETH, msgs);
}

void trans_es_irq_handler(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                          const std::uint8_t* src_ip, std::uint16_t src_port)
{
    static const char* const msgs[3] = {"trans_es_irq_handler: 无效参数",
                                        "trans_es_irq_handler: 处理ES数据",
                                        "trans_es_irq_handler: 数据入队失败"};
    irq_handler(ctx, data, len, src_ip, src_port, TRANS_ES, msgs);
}

std::uint8_t trans_send_eth(const std::uint8_t* data, std::uint16_t len)
{
    agent_log(LOG_LEVEL_WARN, "trans_send_eth: 已过时，建议使用trans_send");
    // Sends to the recorded NMS, or broadcasts when none is recorded.
    return legacy_send(g_legacy_eth_ctx, TRANS_ETH, data, len, "trans_send_eth: 初始化失败", true);
}

std::uint8_t trans_send_es(const std::uint8_t* data, std::uint16_t len)
{
    agent_log(LOG_LEVEL_WARN, "trans_send_es: 已过时，建议使用trans_send");
    // Sends with no destination address.
    return legacy_send(g_legacy_es_ctx, TRANS_ES, data, len, "trans_send_es: 初始化失败", false);
}

namespace {

// Polls for a datagram until spin_end, giving the processor away between polls: on a busy
// machine the receive thread, or the manager, may be waiting for exactly this core.
bool spin_for_rx(const trans_ctx_t& ctx, std::chrono::steady_clock::time_point spin_end)
{
    // A datagram that lands just after the last poll is found by block_for_rx's first look.
    while (queue_count(ctx) == 0) {
        if (std::chrono::steady_clock::now() >= spin_end) {
            return false;
        }
        sched_yield();
    }
    return true;
}

bool block_for_rx(const trans_ctx_t& ctx, std::chrono::steady_clock::time_point deadline)
{
    // The loop exists because the enqueue counter is shared by all contexts: a wake-up caused by
    // another context's queue leaves this one empty and goes round again with a fresh count,
    // keeping the same deadline.
    for (;;) {
        // An enqueue after this read changes the count, so the wait below cannot miss it.
        const std::uint64_t seen = g_rx_enqueues.load();
        if (queue_count(ctx) > 0) {
            return true;
        }
        std::unique_lock<std::mutex> lock(g_rx_wait_lock);
        g_rx_waiters.fetch_add(1);
        const bool woken = g_rx_wait_cv.wait_until(
            lock, deadline, [seen] { return g_rx_enqueues.load() != seen; });
        g_rx_waiters.fetch_sub(1);
        if (!woken) {
            return false;
        }
    }
}

} // namespace

std::uint8_t trans_wait_rx(trans_ctx_t* ctx, std::uint32_t timeout_ms)
{
    if (ctx == nullptr) {
        return 0;
    }
    // While requests keep coming, the next one usually arrives within a manager's turnaround:
    // polling for that long spares the receive thread its wake-up call and this thread a sleep
    // and a wake-up, which on a virtual machine cost more than answering. A poll that finds
    // nothing is not repeated until a datagram has come again, so an idle agent never polls.
    thread_local bool traffic_flowing = false;
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + std::chrono::milliseconds(timeout_ms);
    if (traffic_flowing) {
        // With a timeout of 0, both spin_end and the deadline equal now, so the queue is checked
        // once or twice and the call returns without sleeping.
        const auto spin_end = std::min(deadline, now + RX_SPIN);
        if (spin_for_rx(*ctx, spin_end)) {
            return 1;
        }
    }
    traffic_flowing = block_for_rx(*ctx, deadline);
    return traffic_flowing ? 1 : 0;
}

std::uint8_t is_port_available(std::uint16_t port)
{
    // The probe socket is closed again, so the port is free once more when this returns.
    int sock = new_udp_socket();
    if (sock < 0) {
        agent_log(LOG_LEVEL_ERROR, "is_port_available: 创建测试套接字失败");
        return 0;
    }
    // No address-reuse here: a port another socket holds must show as taken.
    const bool bound = bind_any(sock, port) == 0;
    if (!bound) {
        // errno is read at once, before the logging below can change it.
        const int err = errno;
        if (err == EADDRINUSE) {
            agent_log(LOG_LEVEL_DEBUG, "is_port_available: Windows端口%d已被占用", port);
        } else {
            agent_log(LOG_LEVEL_WARN, "is_port_available: Windows端口%d检测失败 [错误:%d]", port,
                      err);
        }
    }
    close_socket(sock);
    return bound ? 1 : 0;
}

std::uint8_t trans_bind_port(trans_ctx_t* ctx, std::uint16_t port)
{
    if (ctx == nullptr || port == 0) {
        agent_log(LOG_LEVEL_ERROR, "trans_bind_port: 无效参数");
        return 0;
    }
    // Both callers in this file hold hw->sock_lock around this call.
    if (ctx->hw == nullptr) {
        return 0;
    }
    // Address reuse is set again before each bind, also on a socket that failed an earlier bind.
    set_int_option(ctx->hw->sock, SO_REUSEADDR, 1);
    if (bind_any(ctx->hw->sock, port) != 0) {
        agent_log(LOG_LEVEL_DEBUG, "trans_bind_port: Windows端口%d绑定失败 [错误:%d]", port, errno);
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_bind_port: Windows成功绑定端口%d", port);
    return 1;
}

std::uint8_t trans_hw_init(trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_hw_init: 上下文为空");
        return 0;
    }
    ctx->hw = nullptr;
    // Ports are probed without address reuse. When every fallback is also taken, ctx->port stays
    // as it was and the bind below is still tried with address reuse.
    if (is_port_available(ctx->port) == 0) {
        agent_log(LOG_LEVEL_WARN, "trans_hw_init: 端口%d已被占用，尝试备用端口", ctx->port);
        for (const std::uint16_t fallback : g_fallback_ports) {
            if (is_port_available(fallback) != 0) {
                ctx->port = fallback;
                agent_log(LOG_LEVEL_INFO, "trans_hw_init: 选择备用端口%d", fallback);
                break;
            }
        }
    }
    trans_hw_t* hw = new_hw();
    if (hw == nullptr) {
        agent_log(LOG_LEVEL_FATAL, "trans_hw_init: 内存分配失败");
        return 0;
    }
    // Types other than ETH report success with no socket and a null hw: trans_start then launches
    // no thread and every send fails.
    if (ctx->type != TRANS_ETH) {
        agent_log(LOG_LEVEL_INFO, "trans_hw_init: Windows平台对TRANS_ES类型的支持正在开发中");
        delete_idle_hw(hw);
        return 1;
    }
    // Set before the socket exists, because trans_bind_port reaches the socket through ctx->hw.
    ctx->hw = hw;
    std::unique_lock<std::mutex> lock(hw->sock_lock);
    hw->sock = new_udp_socket();
    if (hw->sock < 0) {
        agent_log(LOG_LEVEL_FATAL, "trans_hw_init: 创建套接字失败 [错误:%d]", errno);
        lock.unlock();
        ctx->hw = nullptr;
        delete_idle_hw(hw);
        return 0;
    }
    apply_socket_options(hw->sock);
    if (trans_bind_port(ctx, ctx->port) == 0) {
        agent_log(LOG_LEVEL_FATAL, "trans_hw_init: 端口绑定失败 [最后错误:%d]", errno);
        lock.unlock();
        ctx->hw = nullptr;
        delete_idle_hw(hw);
        return 0;
    }
    lock.unlock();
    agent_log(LOG_LEVEL_INFO, "trans_hw_init: Windows套接字绑定成功 [端口:%d]", ctx->port);
    agent_log(LOG_LEVEL_INFO, "trans_hw_init: 硬件初始化完成");
    return 1;
}

std::uint8_t trans_hw_send(trans_ctx_t* ctx, const std::uint8_t* data, std::uint16_t len,
                           const std::uint8_t dst_ip[TRANS_IPV4_LEN], std::uint16_t dst_port)
{
    // Cleared on entry, so after a successful send trans_send sees 0.
    t_last_send_error = 0;
    if (data == nullptr || len == 0 || ctx == nullptr || dst_ip == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_hw_send: 无效参数 [len=%d]", len);
        return 0;
    }
    agent_log(LOG_LEVEL_DEBUG, "trans_hw_send: 准备发送数据 [长度:%d, 目标:%d.%d.%d.%d:%d]", len,
              ip_part(dst_ip, 0), ip_part(dst_ip, 1), ip_part(dst_ip, 2), ip_part(dst_ip, 3),
              dst_port);
    if (ctx->type != TRANS_ETH || ctx->hw == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_hw_send: 发送失败，不支持的平台或参数");
        return 0;
    }
    ssize_t sent = -1;
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(ctx->hw->sock_lock);
        // Atomically takes one injected fault when any remain. For example, with a count of 2, the
        // next two sends fail with the injected error and the third really sends.
        std::uint32_t pending = g_send_fault_count.load();
        while (pending > 0 && !g_send_fault_count.compare_exchange_weak(pending, pending - 1)) {
        }
        if (pending > 0) {
            err = g_send_fault_err.load();
        } else {
            const sockaddr_in sa = make_sockaddr(dst_ip, dst_port);
            sockaddr addr{};
            std::memcpy(&addr, &sa, sizeof(sa));
            // Sent under sock_lock, so a reset or stop cannot close the socket in the middle of a
            // send. A partial send counts as a failure.
            sent = sendto(ctx->hw->sock, data, len, 0, &addr, sizeof(sa));
            err = sent < 0 ? errno : 0;
        }
    }
    if (sent == static_cast<ssize_t>(len)) {
        agent_log(LOG_LEVEL_DEBUG, "trans_hw_send: 数据发送成功 [长度:%d]", len);
        return 1;
    }
    t_last_send_error = err;
    agent_log(LOG_LEVEL_ERROR, "trans_hw_send: 发送失败 [实际发送:%d, 预期:%d, 错误:%d]",
              static_cast<int>(sent), len, err);
    return 0;
}

std::uint8_t trans_hw_reset(trans_ctx_t* ctx)
{
    if (ctx == nullptr || ctx->state == TRANS_STATE_IDLE) {
        agent_log(LOG_LEVEL_ERROR, "trans_hw_reset: 无效上下文或未初始化");
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_hw_reset: 开始硬件重置");
    trans_hw_t* hw = ctx->hw;
    const bool supported = ctx->type == TRANS_ETH && hw != nullptr;
    // A reset asked for by the receive thread itself goes on receiving on the new socket in that
    // same thread; any other caller ends the thread first and starts one afterwards, so that
    // nothing is queued or recorded between the clearing below and the new socket.
    const bool from_recv_thread = supported && t_recv_hw == hw;
    if (supported && !from_recv_thread) {
        agent_log(LOG_LEVEL_DEBUG, "trans_hw_reset: 等待接收线程退出");
        end_recv_threads(*hw);
    }
    {
        // Runs on both paths, so nothing queued or recorded before the reset survives it.
        platform_irq_guard guard;
        forget_nms_locked(*ctx);
        queue_clear_locked(ctx->rx_queue);
    }
    agent_log(LOG_LEVEL_DEBUG, "trans_queue_init: 队列初始化完成");
    if (!supported) {
        agent_log(LOG_LEVEL_WARN, "trans_hw_reset: 不支持的硬件类型重置");
        // Types without socket resources count as reset once their state is cleared.
        return 1;
    }
    // Read once no other receive thread runs: a reset of its own may have moved the port.
    const std::uint16_t port = ctx->port;
    std::uint16_t bound = 0;
    {
        std::lock_guard<std::mutex> lock(hw->sock_lock);
        close_socket(hw->sock);
        hw->sock = new_udp_socket();
        if (hw->sock < 0) {
            agent_log(LOG_LEVEL_ERROR, "trans_hw_reset: 创建套接字失败 [错误:%d]", errno);
            return 0;
        }
        apply_socket_options(hw->sock);
        // A rebuilt socket may end up on a fallback port. ctx->port is updated then, so a later
        // trans_reset or trans_init asks for that port.
        bound = bind_with_fallback(ctx, port);
        if (bound == 0) {
            close_socket(hw->sock);
            agent_log(LOG_LEVEL_ERROR, "trans_hw_reset: Windows所有端口绑定失败");
            return 0;
        }
        if (bound != port) {
            ctx->port = bound;
        }
    }
    // The receive thread that asked for this reset keeps running with its old generation; any
    // other caller gets a fresh thread.
    if (!from_recv_thread) {
        const int err = launch_recv_thread(ctx, *hw);
        if (err != 0) {
            std::lock_guard<std::mutex> lock(hw->sock_lock);
            close_socket(hw->sock);
            agent_log(LOG_LEVEL_ERROR, "trans_hw_reset: 创建接收线程失败 [错误:%d]", err);
            return 0;
        }
    }
    agent_log(LOG_LEVEL_INFO, "trans_hw_reset: Windows重置完成 [新端口:%d]", bound);
    return 1;
}

std::uint8_t trans_start(trans_ctx_t* ctx)
{
    if (ctx == nullptr || ctx->state != TRANS_STATE_READY) {
        agent_log(LOG_LEVEL_ERROR, "trans_start: 无效上下文或状态 [state=%d]",
                  ctx == nullptr ? -1 : static_cast<int>(ctx->state));
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_start: 启动传输层 [类型:%d, 端口:%d]",
              static_cast<int>(ctx->type), ctx->port);
    trans_hw_t* hw = ctx->hw;
    // Types without a socket count as started but have no receive thread.
    if (hw == nullptr) {
        return 1;
    }
    // Ending a previous thread first means hw holds at most one std::thread.
    if (hw->recv_thread.joinable()) {
        agent_log(LOG_LEVEL_DEBUG, "trans_start: 关闭现有接收线程");
        end_recv_threads(*hw);
    }
    const int err = launch_recv_thread(ctx, *hw);
    if (err != 0) {
        agent_log(LOG_LEVEL_ERROR, "trans_start: 创建接收线程失败 [错误:%d]", err);
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_start: Windows UDP接收线程已启动 [ID:%p]",
              static_cast<void*>(&hw->recv_thread));
    return 1;
}

void trans_stop(trans_ctx_t* ctx)
{
    if (ctx == nullptr || ctx->state == TRANS_STATE_IDLE) {
        agent_log(LOG_LEVEL_WARN, "trans_stop: 无效上下文或未初始化");
        return;
    }
    agent_log(LOG_LEVEL_INFO, "trans_stop: 停止传输层 [类型:%d]", static_cast<int>(ctx->type));
    // Once the state is IDLE, trans_hw_reset and trans_send refuse the context until trans_init
    // runs again.
    release_hw(*ctx);
    ctx->state = TRANS_STATE_IDLE;
    agent_log(LOG_LEVEL_INFO, "trans_stop: 传输层已停止");
}

int udp_recv_thread(trans_ctx_t* ctx)
{
    // Runs the receive loop on the calling thread with the current generation. Unlike
    // recv_thread_main, it neither sets t_recv_hw nor counts itself in live_threads.
    const std::uint32_t generation =
        (ctx != nullptr && ctx->hw != nullptr) ? ctx->hw->generation.load() : 0;
    return recv_loop(ctx, generation);
}

trans_ip_text_t trans_ip_text_to_bytes(const char* text, std::uint8_t out[TRANS_IPV4_LEN])
{
    trans_ip_text_t found{};
    if (text == nullptr || out == nullptr) {
        return found;
    }
    int parts[TRANS_IPV4_LEN] = {};
    const char* p = text;
    for (std::size_t i = 0; i < TRANS_IPV4_LEN; ++i) {
        if (i > 0 && *p++ != '.') {
            return found;
        }
        if (!scan_int(p, parts[i])) {
            return found;
        }
    }
    for (const int part : parts) {
        // Casting to unsigned turns negative parts into large values, so -1 fails the same check
        // as 256. bad_part keeps the signed value, and out is left untouched unless all four parts
        // pass.
        if (static_cast<unsigned>(part) > 255U) {
            found.status = TRANS_IP_TEXT_BAD_PART;
            found.bad_part = part;
            return found;
        }
    }
    for (std::size_t i = 0; i < TRANS_IPV4_LEN; ++i) {
        out[i] = static_cast<std::uint8_t>(parts[i]);
    }
    found.status = TRANS_IP_TEXT_OK;
    return found;
}

std::uint8_t ip_str_to_bytes(const char* text, std::uint8_t out[TRANS_IPV4_LEN])
{
    const trans_ip_text_t found = trans_ip_text_to_bytes(text, out);
    if (found.status == TRANS_IP_TEXT_UNREAD) {
        agent_log(LOG_LEVEL_ERROR, "ip_str_to_bytes: 解析IP失败 - %s", text != nullptr ? text : "");
        return 0;
    }
    if (found.status == TRANS_IP_TEXT_BAD_PART) {
        agent_log(LOG_LEVEL_ERROR, "ip_str_to_bytes: IP段无效 - %d", found.bad_part);
        return 0;
    }
    agent_log(LOG_LEVEL_DEBUG, "ip_str_to_bytes: 转换成功 - %s", text);
    return 1;
}

void trans_set_default_nms_ip(trans_ctx_t* ctx, const std::uint8_t ip[TRANS_IPV4_LEN])
{
    if (ctx == nullptr || ip == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_set_default_nms_ip: 无效参数");
        return;
    }
    {
        platform_irq_guard guard;
        ip_copy(ctx->default_nms_ip, ip);
    }
    log_ip(LOG_LEVEL_INFO, "trans_set_default_nms_ip: 设置默认NMS IP", ip);
}

const std::uint8_t* trans_get_nms_ip(trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_get_nms_ip: 无效参数");
        return nullptr;
    }
    bool current = false;
    {
        platform_irq_guard guard;
        current = ctx->nms_valid != 0;
        // Copies a snapshot into nms_ip_view under the guard, so the caller reads four consistent
        // bytes; the next call overwrites the same buffer.
        ip_copy(ctx->nms_ip_view, current ? ctx->nms_ip : ctx->default_nms_ip);
    }
    log_ip(LOG_LEVEL_DEBUG,
           current ? "trans_get_nms_ip: 获取当前NMS IP" : "trans_get_nms_ip: 获取默认NMS IP",
           ctx->nms_ip_view);
    return ctx->nms_ip_view;
}

std::uint8_t trans_get_nms_addr(trans_ctx_t* ctx, trans_peer_t* out)
{
    if (ctx == nullptr || out == nullptr) {
        return 0;
    }
    platform_irq_guard guard;
    // Returns 0 until a datagram has been accepted since the last initialisation or reset.
    if (ctx->nms_valid == 0) {
        return 0;
    }
    ip_copy(out->ip, ctx->nms_ip);
    out->port = ctx->nms_port;
    return 1;
}

const std::uint8_t* trans_get_local_ip(trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_get_local_ip: 无效参数");
        return nullptr;
    }
    log_ip(LOG_LEVEL_DEBUG, "trans_get_local_ip: 获取本地IP", ctx->local_ip);
    return ctx->local_ip;
}

void trans_set_nms_whitelist(trans_ctx_t* ctx, const std::uint8_t list[][TRANS_IPV4_LEN],
                             std::uint8_t count)
{
    if (ctx == nullptr || (list == nullptr && count > 0)) {
        agent_log(LOG_LEVEL_ERROR, "trans_set_nms_whitelist: 无效参数");
        return;
    }
    // Entries beyond TRANS_WHITELIST_MAX are ignored.
    const std::size_t copied = count < TRANS_WHITELIST_MAX ? count : TRANS_WHITELIST_MAX;
    std::uint8_t installed = 0;
    {
        // The receive thread may be checking senders against the list while it changes.
        platform_irq_guard guard;
        // Compared with the requested count rather than the number copied, so a list longer than
        // the limit is always installed again. An unchanged list returns early and logs nothing.
        if (count == ctx->whitelist_count) {
            bool same = true;
            for (std::size_t i = 0; i < copied && same; ++i) {
                same = ip_equal(list[i], ctx->whitelist[i]);
            }
            if (same) {
                return;
            }
        }
        for (std::size_t i = 0; i < copied; ++i) {
            ip_copy(ctx->whitelist[i], list[i]);
        }
        // A count of 0 clears the list, and ip_in_whitelist then allows every sender.
        ctx->whitelist_count = static_cast<std::uint8_t>(copied);
        installed = ctx->whitelist_count;
    }
    for (std::size_t i = 0; i < installed; ++i) {
        log_ip(LOG_LEVEL_DEBUG, "trans_set_nms_whitelist: 添加白名单IP", list[i]);
    }
    agent_log(LOG_LEVEL_INFO, "trans_set_nms_whitelist: 白名单设置完成 [数量:%d]", installed);
}

std::uint8_t ip_in_whitelist(trans_ctx_t* ctx, const std::uint8_t ip[TRANS_IPV4_LEN])
{
    if (ctx == nullptr || ip == nullptr) {
        return 0;
    }
    enum class verdict { empty, loopback, listed, rejected };
    verdict v = verdict::rejected;
    {
        platform_irq_guard guard;
        if (ctx->whitelist_count == 0) {
            v = verdict::empty;
        } else if (ip_equal(ip, LOOPBACK_IP)) {
            v = verdict::loopback;
        } else {
            const std::size_t n = ctx->whitelist_count < TRANS_WHITELIST_MAX ? ctx->whitelist_count
                                                                             : TRANS_WHITELIST_MAX;
            for (std::size_t i = 0; i < n && v == verdict::rejected; ++i) {
                if (ip_equal(ip, ctx->whitelist[i])) {
                    v = verdict::listed;
                }
            }
        }
    }
    // The verdict is reached under the guard and logged after it is released.
    switch (v) {
    case verdict::empty:
        agent_log(LOG_LEVEL_DEBUG, "ip_in_whitelist: 白名单为空，允许所有IP");
        return 1;
    case verdict::loopback:
        agent_log(LOG_LEVEL_DEBUG, "ip_in_whitelist: 允许回环地址 127.0.0.1");
        return 1;
    case verdict::listed:
        log_ip(LOG_LEVEL_DEBUG, "ip_in_whitelist: 允许IP", ip);
        return 1;
    case verdict::rejected:
        break;
    }
    log_ip(LOG_LEVEL_WARN, "ip_in_whitelist: 拒绝IP", ip, "（不在白名单）");
    return 0;
}

std::uint8_t trans_auto_config_ip(trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_auto_config_ip: 无效参数");
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_auto_config_ip: 开始自动配置IP");
    // The mode is set to DHCP before the lookup; on failure write_fallback_ip_config switches it
    // back to static. Both paths return 1.
    ctx->dhcp_active = 1;
    ctx->ip_mode = TRANS_IP_MODE_DHCP;
    const trans_host_ip_lookup_t lookup = g_host_ip_lookup.load();
    std::uint8_t first[TRANS_IPV4_LEN] = {};
    const std::uint8_t found = lookup != nullptr ? lookup(first) : default_host_ip_lookup(first);
    // Only the first address counts: a host that resolves to loopback first has no usable one.
    if (found == 0 || ip_equal(first, LOOPBACK_IP)) {
        agent_log(LOG_LEVEL_WARN, "trans_auto_config_ip: Windows IP配置失败");
        write_fallback_ip_config(*ctx);
        return 1;
    }
    ip_copy(ctx->local_ip, first);
    ip_copy(ctx->netmask, CLASS_C_NETMASK);
    ip_copy(ctx->gateway, first);
    ctx->gateway[TRANS_IPV4_LEN - 1] = 1;
    log_ip(LOG_LEVEL_INFO, "trans_auto_config_ip: Windows IP配置成功", first);
    return 1;
}

std::uint8_t trans_load_ip_config(trans_ctx_t* ctx, const char* path)
{
    if (ctx == nullptr || path == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_load_ip_config: 无效参数");
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_load_ip_config: 加载IP配置 [路径:%s]", path);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_load_ip_config: 打开文件失败 [错误:%d]", errno);
        return 0;
    }
    // A key the file leaves out keeps the endpoint's current value.
    static_ip_fields fields{};
    ip_copy(fields.local_ip, ctx->local_ip);
    ip_copy(fields.gateway, ctx->gateway);
    ip_copy(fields.netmask, ctx->netmask);
    bool dhcp = false;
    char line[KEY_LINE_BUF];
    // A line longer than 127 characters is read in several pieces, and each piece is applied as
    // its own line.
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        if (!apply_key_line(*ctx, line, dhcp, fields)) {
            std::fclose(file);
            return 0;
        }
    }
    std::fclose(file);
    // Static mode unless some IP_MODE line contained "DHCP".
    ctx->ip_mode = dhcp ? TRANS_IP_MODE_DHCP : TRANS_IP_MODE_STATIC;
    ctx->dhcp_active = dhcp ? 1 : 0;
    if (dhcp) {
        agent_log(LOG_LEVEL_INFO, "trans_load_ip_config: DHCP配置加载完成");
        return 1;
    }
    ip_copy(ctx->local_ip, fields.local_ip);
    ip_copy(ctx->gateway, fields.gateway);
    ip_copy(ctx->netmask, fields.netmask);
    agent_log(LOG_LEVEL_INFO, "trans_load_ip_config: 静态IP配置加载完成");
    return 1;
}

void trans_set_host_ip_lookup(trans_host_ip_lookup_t lookup)
{
    // Passing null restores default_host_ip_lookup.
    g_host_ip_lookup.store(lookup);
}

void trans_inject_send_error(int err, std::uint32_t count)
{
    // The error is stored before the count, so a sender that takes one from the count already sees
    // this error.
    g_send_fault_err.store(err);
    g_send_fault_count.store(count);
}

void trans_inject_recv_error(int err)
{
    // Fails the next receive on any receive thread once; 0 clears it.
    g_recv_fault_err.store(err);
}
