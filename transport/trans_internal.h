// Shared by the transport's sources only: the socket-layer record and the helpers they share.
#pragma once

#include "transport/trans.h"

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

inline constexpr std::size_t TRANS_OWN_ADDR_MAX = 16;
// How long the receive thread polls its socket, and the main loop its queue, for the next
// datagram of a manager that waits for each answer: about one turnaround on loopback.
inline constexpr auto TRANS_POLL_SPAN = std::chrono::microseconds(50);

// Looks until `ready` holds or `until` passes, giving the processor away between looks: on a
// busy machine the thread this one waits for, or the manager, may need exactly this core.
template <typename Ready>
bool trans_poll_until(Ready&& ready, std::chrono::steady_clock::time_point until)
{
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        sched_yield();
    }
    return true;
}
// Receive buffer of an endpoint socket. While one sender floods, the receive thread reads faster
// than datagrams arrive, but not while the scheduler keeps it off the processor: the buffer must
// hold what arrives meanwhile (a few milliseconds of a flood), or the kernel drops at random,
// other managers' requests too. Without CAP_NET_ADMIN the kernel caps it at net.core.rmem_max.
inline constexpr int TRANS_RX_SOCKET_BUFFER = 2 * 1024 * 1024;
// Datagrams one receive call may take: every datagram a wake-up finds, up to this many.
inline constexpr std::size_t TRANS_RX_BATCH = 16;

// The receive thread's batch: one buffer and sender per datagram, filled by one recvmmsg.
struct trans_rx_batch_t {
    std::uint8_t buf[TRANS_RX_BATCH][TRANS_MAX_MSG_LEN];
    sockaddr_in from[TRANS_RX_BATCH];
    iovec iov[TRANS_RX_BATCH];
    mmsghdr msgs[TRANS_RX_BATCH];
};

// One answer for each datagram the main loop takes in a pass.
inline constexpr std::size_t TRANS_TX_BATCH = TRANS_QUEUE_DEPTH;
// Answers waiting for one sendmmsg (trans_send_batch_begin): used by the one thread that opened
// the batch only.
struct trans_tx_batch_t {
    std::uint8_t buf[TRANS_TX_BATCH][TRANS_MAX_MSG_LEN];
    std::uint16_t len[TRANS_TX_BATCH];
    trans_peer_t to[TRANS_TX_BATCH];
    sockaddr_in addr[TRANS_TX_BATCH];
    iovec iov[TRANS_TX_BATCH];
    mmsghdr msgs[TRANS_TX_BATCH];
    std::size_t count;
};

struct trans_hw_t {
    int sock = TRANS_INVALID_SOCKET;
    std::thread recv_thread;
    std::atomic<std::int32_t> running{0};
    std::mutex sock_lock;
    // Bumped whenever a receive thread is told to end, so that a thread told to end still ends
    // when a later start sets `running` again before it notices.
    std::atomic<std::uint32_t> generation{0};
    // Written by stop and reset to wake a receive thread waiting for a datagram at once.
    int wake_fd = TRANS_INVALID_SOCKET;
    // Receive threads not yet finished; guarded by exit_lock, signalled through exit_cv.
    std::mutex exit_lock;
    std::condition_variable exit_cv;
    std::uint32_t live_threads = 0;
    // Set by a receive thread that ended because rebuilding its socket kept failing.
    std::atomic<std::uint8_t> gave_up{0};
    // The host's own IPv4 addresses, found when the socket was opened (under sock_lock): a
    // datagram sent to one of them at the endpoint's own port would come straight back.
    std::uint8_t own_addrs[TRANS_OWN_ADDR_MAX][TRANS_IPV4_LEN] = {};
    std::uint8_t own_count = 0;
    // Used by the one receive thread only; allocated with the record, never on a stack.
    trans_rx_batch_t rx_batch{};
};

inline constexpr std::uint8_t TRANS_QUEUE_MASK = TRANS_QUEUE_DEPTH - 1;
static_assert((TRANS_QUEUE_DEPTH & TRANS_QUEUE_MASK) == 0, "ring indices wrap by masking");

inline bool trans_ip_equal(const std::uint8_t a[TRANS_IPV4_LEN],
                           const std::uint8_t b[TRANS_IPV4_LEN])
{
    return std::memcmp(a, b, TRANS_IPV4_LEN) == 0;
}

inline void trans_ip_copy(std::uint8_t dst[TRANS_IPV4_LEN], const std::uint8_t src[TRANS_IPV4_LEN])
{
    std::memcpy(dst, src, TRANS_IPV4_LEN);
}

inline bool trans_hw_should_run(const trans_hw_t& hw, std::uint32_t generation)
{
    return hw.running.load() == 1 && hw.generation.load() == generation;
}

// Logs "<prefix> a.b.c.d<suffix>".
void trans_log_ip(std::uint32_t level, const char* prefix, const std::uint8_t ip[TRANS_IPV4_LEN],
                  const char* suffix = "");

// Queue (trans_queue.cpp). The _locked forms run inside the platform guard.
void trans_queue_clear_locked(trans_queue_t& q);
// Read without the guard: the main loop polls it while the receive thread fills the queue.
std::uint8_t trans_queue_count(trans_ctx_t& ctx);
void trans_forget_nms_locked(trans_ctx_t& ctx);
// Holds the receive thread while the queue is full, at most a bounded time, until the main loop
// takes a datagram or the thread is told to end.
void trans_wait_for_room(trans_ctx_t& ctx, const trans_hw_t& hw, std::uint32_t generation);
// Wakes every receive thread waiting for room, e.g. one being told to end.
void trans_wake_room_waiters();
// Between hold and release, the calling thread's enqueues wake a waiting main loop once, at the
// release, instead of once each: a receive thread hands over its batch with one wake-up.
void trans_hold_rx_wakeups();
void trans_release_rx_wakeups();
class trans_rx_wakeup_batch
{
  public:
    trans_rx_wakeup_batch()
    {
        trans_hold_rx_wakeups();
    }
    ~trans_rx_wakeup_batch()
    {
        trans_release_rx_wakeups();
    }
    trans_rx_wakeup_batch(const trans_rx_wakeup_batch&) = delete;
    trans_rx_wakeup_batch& operator=(const trans_rx_wakeup_batch&) = delete;
};

// Socket layer (trans_udp.cpp).
// The socket error of this thread's last failed trans_hw_send.
int trans_last_send_error();
// Sends batch datagrams from `first` on with one sendmmsg and returns how many left from there.
// Stops before a datagram to the endpoint's own address or while a send fault is injected, and
// at the first that fails: the caller sends that one alone, with the usual refusal and recovery.
std::size_t trans_hw_send_batch(trans_ctx_t& ctx, trans_tx_batch_t& batch, std::size_t first);
// Ends every receive thread of hw within the bound; false when one is still running (detached).
bool trans_end_recv_threads(trans_hw_t& hw);
// 0 on success, else the platform error code.
int trans_launch_recv_thread(trans_ctx_t* ctx, trans_hw_t& hw);

// Receive thread (trans_rx.cpp).
int trans_recv_loop(trans_ctx_t* ctx, std::uint32_t generation);
// Socket resources served by the calling thread when it is a receive thread, else null.
const trans_hw_t* trans_current_recv_hw();
