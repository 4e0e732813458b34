// The receive queue of an endpoint: enqueue by the receive thread, dequeue and waiting by the
// main loop.
#include "transport/trans_internal.h"

#include "platform/agent_log.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>

namespace
{

// trans_wait_rx sleeps here; every enqueue counts up g_rx_enqueues and wakes all waiters, each
// then checks its own queue. The queue guard is never taken under g_rx_wait_lock, so an enqueue
// may run inside a guarded region without a lock-order conflict.
std::mutex g_rx_wait_lock;
std::condition_variable g_rx_wait_cv;
std::atomic<std::uint64_t> g_rx_enqueues{0};
std::atomic<std::uint32_t> g_rx_waiters{0};
// Set by trans_interrupt_wait, taken by the wait it ends.
std::atomic<bool> g_rx_interrupt{false};
// A receive thread facing a full queue sleeps on g_rx_room_cv until g_rx_dequeues moves; as
// above, the queue guard is never taken under g_rx_room_lock.
std::mutex g_rx_room_lock;
std::condition_variable g_rx_room_cv;
std::atomic<std::uint64_t> g_rx_dequeues{0};
constexpr auto FULL_QUEUE_WAIT = std::chrono::milliseconds(1000);

std::atomic<std::int64_t> g_recv_last_state{-1};

// A receive thread handing over a batch wakes the main loop once, after the batch.
thread_local bool t_wakeups_held = false;
thread_local bool t_wakeup_pending = false;

// Taking the waiters' lock before notifying closes the gap between a waiter's check of its
// predicate and its sleep, in which a notification would be lost.
void wake_all(std::mutex& lock, std::condition_variable& cv)
{
    {
        std::lock_guard<std::mutex> held(lock);
    }
    cv.notify_all();
}

void notify_rx_waiters()
{
    if (t_wakeups_held) {
        t_wakeup_pending = true;
        return;
    }
    // Paired with the waiter's count-then-check in block_for_rx: either this side sees the
    // waiter, or the waiter sees the new count. A main loop still spinning needs no wake-up call.
    g_rx_enqueues.fetch_add(1);
    if (g_rx_waiters.load() == 0) {
        return;
    }
    wake_all(g_rx_wait_lock, g_rx_wait_cv);
}

// A datagram that lands just after the last look is found by block_for_rx's first look.
bool spin_for_rx(trans_ctx_t& ctx, std::chrono::steady_clock::time_point spin_end)
{
    return trans_poll_until([&ctx] { return trans_queue_count(ctx) != 0; }, spin_end);
}

bool block_for_rx(trans_ctx_t& ctx, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // An enqueue after this read changes the count, so the wait below cannot miss it.
        const std::uint64_t seen = g_rx_enqueues.load();
        if (trans_queue_count(ctx) > 0) {
            return true;
        }
        std::unique_lock<std::mutex> lock(g_rx_wait_lock);
        g_rx_waiters.fetch_add(1);
        const bool woken = g_rx_wait_cv.wait_until(lock, deadline, [seen] {
            return g_rx_enqueues.load() != seen || g_rx_interrupt.load();
        });
        g_rx_waiters.fetch_sub(1);
        if (!woken) {
            return false;
        }
        if (g_rx_interrupt.exchange(false)) {
            return trans_queue_count(ctx) > 0;
        }
    }
}

// The count is written under the guard but also read without it, by the main loop's poll and the
// receive thread's wait for room: every write goes through an atomic reference so that those
// reads never see a torn or stale value.
void store_count(trans_queue_t& q, std::uint8_t count)
{
    std::atomic_ref<std::uint8_t>(q.count).store(count, std::memory_order_release);
}

// Moves the oldest datagram out into buf; inside the guard, with the queue not empty.
std::uint16_t take_oldest_locked(trans_queue_t& q, std::uint8_t* buf, trans_peer_t* from)
{
    const std::uint8_t slot = q.head;
    const std::uint16_t taken = q.len[slot];
    std::memcpy(buf, q.buf[slot], taken);
    if (from != nullptr) {
        *from = q.src[slot];
    }
    // Enqueue leaves the bytes past a datagram zero, so clearing its own bytes clears the slot.
    std::memset(q.buf[slot], 0, taken);
    q.len[slot] = 0;
    q.src[slot] = trans_peer_t{};
    q.head = static_cast<std::uint8_t>((q.head + 1) & TRANS_QUEUE_MASK);
    store_count(q, static_cast<std::uint8_t>(q.count - 1));
    return taken;
}

// After the main loop took datagrams: lets a receive thread waiting for room go on.
void note_taken(std::uint8_t taken, std::uint8_t count_before)
{
    g_rx_dequeues.fetch_add(taken);
    if (count_before == TRANS_QUEUE_DEPTH) {
        trans_wake_room_waiters();
    }
}

bool ready_to_receive(const trans_ctx_t& ctx)
{
    if (ctx.state == TRANS_STATE_READY) {
        return true;
    }
    const std::int64_t state = ctx.state;
    if (g_recv_last_state.exchange(state) != state) {
        agent_log(LOG_LEVEL_DEBUG, "trans_recv: 传输层未就绪 [state=%d]", static_cast<int>(state));
    }
    return false;
}

void log_taken(std::uint16_t len, std::uint8_t remaining)
{
    agent_log(LOG_LEVEL_DEBUG, "trans_queue_dequeue: 出队成功 [长度:%d, 队列计数:%d]", len,
              remaining);
}

} // namespace

void trans_queue_clear_locked(trans_queue_t& q)
{
    std::memset(q.buf, 0, sizeof(q.buf));
    std::memset(q.len, 0, sizeof(q.len));
    std::memset(q.src, 0, sizeof(q.src));
    q.head = 0;
    q.tail = 0;
    store_count(q, 0);
}

std::uint8_t trans_queue_count(trans_ctx_t& ctx)
{
    return std::atomic_ref<std::uint8_t>(ctx.rx_queue.count).load(std::memory_order_acquire);
}

void trans_hold_rx_wakeups()
{
    t_wakeups_held = true;
}

void trans_release_rx_wakeups()
{
    t_wakeups_held = false;
    if (t_wakeup_pending) {
        t_wakeup_pending = false;
        notify_rx_waiters();
    }
}

void trans_forget_nms_locked(trans_ctx_t& ctx)
{
    ctx.nms_valid = 0;
    ctx.nms_port = 0;
    std::memset(ctx.nms_ip, 0, sizeof(ctx.nms_ip));
}

void trans_wake_room_waiters()
{
    wake_all(g_rx_room_lock, g_rx_room_cv);
}

// While the queue is full the receive thread leaves datagrams in the socket's buffer instead of
// overwriting the oldest queued one, so a manager keeping more requests in flight than the queue
// holds loses none. Bounded: a main loop that stopped taking datagrams still gets the newest.
void trans_wait_for_room(trans_ctx_t& ctx, const trans_hw_t& hw, std::uint32_t generation)
{
    const auto deadline = std::chrono::steady_clock::now() + FULL_QUEUE_WAIT;
    for (;;) {
        // A dequeue after this read changes the count, so the wait below cannot miss it.
        const std::uint64_t seen = g_rx_dequeues.load();
        if (trans_queue_count(ctx) < TRANS_QUEUE_DEPTH) {
            return;
        }
        std::unique_lock<std::mutex> lock(g_rx_room_lock);
        const bool freed = g_rx_room_cv.wait_until(lock, deadline, [&] {
            return g_rx_dequeues.load() != seen || !trans_hw_should_run(hw, generation);
        });
        if (!freed || !trans_hw_should_run(hw, generation)) {
            return;
        }
    }
}

std::uint8_t trans_recv(trans_ctx_t* ctx, std::uint8_t* buf, std::uint16_t* len, trans_peer_t* from)
{
    if (ctx == nullptr || buf == nullptr || len == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_recv: 无效参数");
        if (len != nullptr) {
            *len = 0;
        }
        return 0;
    }
    *len = 0;
    if (!ready_to_receive(*ctx)) {
        return 0;
    }
    std::uint16_t taken = 0;
    std::uint8_t before = 0;
    {
        platform_irq_guard guard;
        trans_queue_t& q = ctx->rx_queue;
        before = q.count;
        if (before == 0) {
            return 0;
        }
        taken = take_oldest_locked(q, buf, from);
    }
    note_taken(1, before);
    *len = taken;
    log_taken(taken, static_cast<std::uint8_t>(before - 1));
    return 1;
}

std::uint8_t trans_recv_all(trans_ctx_t* ctx, trans_inbox_t* inbox)
{
    if (ctx == nullptr || inbox == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_recv: 无效参数");
        if (inbox != nullptr) {
            inbox->count = 0;
        }
        return 0;
    }
    inbox->count = 0;
    if (!ready_to_receive(*ctx)) {
        return 0;
    }
    std::uint8_t before = 0;
    {
        platform_irq_guard guard;
        trans_queue_t& q = ctx->rx_queue;
        before = q.count;
        for (std::uint8_t i = 0; i < before; ++i) {
            inbox->len[i] = take_oldest_locked(q, inbox->buf[i], &inbox->from[i]);
        }
    }
    inbox->count = before;
    if (before == 0) {
        return 0;
    }
    note_taken(before, before);
    for (std::uint8_t i = 0; i < before; ++i) {
        log_taken(inbox->len[i], static_cast<std::uint8_t>(before - 1 - i));
    }
    return before;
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
        if (q.count >= TRANS_QUEUE_DEPTH) {
            q.head = static_cast<std::uint8_t>((q.head + 1) & TRANS_QUEUE_MASK);
            store_count(q, static_cast<std::uint8_t>(q.count - 1));
            dropped = true;
            // Logged inside the section so the warning precedes any dequeue of the new datagram.
            agent_log(LOG_LEVEL_WARN,
                      "trans_queue_enqueue: 队列溢出，丢弃 oldest 消息 [当前深度:%d]",
                      static_cast<int>(TRANS_QUEUE_DEPTH));
        }
        std::memcpy(q.buf[q.tail], data, len);
        if (len < TRANS_MAX_MSG_LEN) {
            std::memset(q.buf[q.tail] + len, 0, TRANS_MAX_MSG_LEN - len);
        }
        q.len[q.tail] = len;
        q.src[q.tail] = from != nullptr ? *from : trans_peer_t{};
        q.tail = static_cast<std::uint8_t>((q.tail + 1) & TRANS_QUEUE_MASK);
        count = static_cast<std::uint8_t>(q.count + 1);
        store_count(q, count);
    }
    agent_log(LOG_LEVEL_DEBUG, "trans_queue_enqueue: 入队%s [长度:%d, 队列计数:%d]",
              dropped ? "(溢出处理后)" : "成功", len, count);
    notify_rx_waiters();
    return 1;
}

void trans_interrupt_wait()
{
    g_rx_interrupt.store(true);
    wake_all(g_rx_wait_lock, g_rx_wait_cv);
}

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
    if (g_rx_interrupt.exchange(false)) {
        return trans_queue_count(*ctx) > 0 ? 1 : 0;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + std::chrono::milliseconds(timeout_ms);
    if (traffic_flowing) {
        const auto spin_end = std::min(deadline, now + TRANS_POLL_SPAN);
        if (spin_for_rx(*ctx, spin_end)) {
            return 1;
        }
    }
    traffic_flowing = block_for_rx(*ctx, deadline);
    return traffic_flowing ? 1 : 0;
}
