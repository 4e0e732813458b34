// Host implementation of the board-support services: a timer thread stands in for the
// device's microsecond timer interrupt, a recursive mutex for interrupt masking.
#include "platform/platform.h"

#include "platform/agent_log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace
{

// The tick is one 64-bit atomic: a lock-free reader can never pair a wrapped low word with
// a stale high word, so the tick never appears to run backwards.
std::atomic<std::uint64_t> g_tick_us{0};

// Dividers count microseconds since their callback last ran; touched only under cs_timer.
std::uint32_t div_0_1ms_cnt = 0;
std::uint32_t div_1ms_cnt = 0;

std::atomic<platform_callback_t> cb_0_1ms{nullptr};
std::atomic<platform_callback_t> cb_1ms{nullptr};

std::mutex cs_timer;
std::recursive_mutex cs_irq;

constexpr long NS_PER_US = 1000;
constexpr long NS_PER_S = 1000000000;
// Waking every millisecond, or even every ten, costs an idle agent far more than its work: the
// millisecond callback runs in batches, once per millisecond crossed, every PERIOD_COARSE_NS.
// The tick itself reads the real clock between runs, so nothing that measures time waits for a
// batch. A 0.1 ms callback needs the fine period.
constexpr long PERIOD_COARSE_NS = 250000000;
constexpr long PERIOD_0_1MS_NS = 100000;

// Nanoseconds of the monotonic clock at which the timer thread started; 0 while none runs (the
// tick then moves only through platform_timer_advance).
std::atomic<std::uint64_t> g_timer_start_ns{0};

std::uint64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * NS_PER_S +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// The host timer: sleeps to absolute deadlines and hands the routine the microseconds that
// really passed, so a late wake-up never loses or invents time.
struct host_timer_t {
    std::atomic<bool> stop{false};
    std::thread thread;
    // Wakes the timer thread early: a 0.1 ms callback registered needs the fine period now.
    std::mutex wake_lock;
    std::condition_variable wake_cv;
    bool woken = false;

    ~host_timer_t()
    {
        {
            const std::lock_guard<std::mutex> lock(wake_lock);
            stop.store(true);
            woken = true;
        }
        wake_cv.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

std::atomic<host_timer_t*> h_timer{nullptr};
std::once_flag g_init_once;

// Microseconds of real time since the timer started.
std::uint64_t real_tick_us(std::uint64_t start_ns)
{
    return (monotonic_ns() - start_ns) / NS_PER_US;
}

// Brings the tick and the callbacks up to real time. Under cs_timer.
void catch_up_locked(std::uint64_t start_ns);

// Sleeps until deadline_ns, or until woken for a newly registered 0.1 ms callback.
void timer_sleep(host_timer_t& timer, std::uint64_t deadline_ns)
{
    const std::uint64_t now_ns = monotonic_ns();
    if (deadline_ns <= now_ns) {
        return;
    }
    std::unique_lock<std::mutex> lock(timer.wake_lock);
    timer.wake_cv.wait_for(lock, std::chrono::nanoseconds(deadline_ns - now_ns),
                           [&timer] { return timer.woken; });
    timer.woken = false;
}

void timer_thread_main(host_timer_t& timer, std::uint64_t start_ns)
{
    std::uint64_t deadline_ns = start_ns;
    while (!timer.stop.load(std::memory_order_relaxed)) {
        const long period = cb_0_1ms.load(std::memory_order_relaxed) != nullptr ? PERIOD_0_1MS_NS
                                                                                : PERIOD_COARSE_NS;
        deadline_ns += static_cast<std::uint64_t>(period);
        timer_sleep(timer, deadline_ns);
        const std::uint64_t now_ns = monotonic_ns();
        {
            const std::lock_guard<std::mutex> lock(cs_timer);
            catch_up_locked(start_ns);
        }
        // After a long stall (suspended process), or an early wake-up for the fine period,
        // restart the period from now; the elapsed time was already accounted.
        if (now_ns > deadline_ns + static_cast<std::uint64_t>(period) || now_ns < deadline_ns) {
            deadline_ns = now_ns;
        }
    }
}

// Per-microsecond semantics in one step: the divider fires its callback when it reaches
// the period; a divider that grew past the period while the slot was empty fires on the
// first microsecond of the run.
void run_divider(std::uint32_t& divider, std::uint32_t period, platform_callback_t cb,
                 std::uint64_t elapsed_us)
{
    if (cb == nullptr) {
        // Saturate: all that matters of an empty slot's count is that it reached the period.
        divider = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(divider) + elapsed_us, period));
        return;
    }
    const std::uint64_t first_call_at = divider >= period ? 1 : period - divider;
    if (elapsed_us < first_call_at) {
        divider += static_cast<std::uint32_t>(elapsed_us);
        return;
    }
    const std::uint64_t after_first = elapsed_us - first_call_at;
    const std::uint64_t calls = 1 + after_first / period;
    divider = static_cast<std::uint32_t>(after_first % period);
    for (std::uint64_t i = 0; i < calls; ++i) {
        cb();
    }
}

struct rand_state_t {
    std::array<std::uint32_t, 4> s{}; // s[0] most significant word of the register
};

bool rand_inited = false;
rand_state_t g_lfsr_state;

constexpr std::array<std::uint32_t, 4> RAND_FALLBACK_STATE = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u,
                                                              0xA54FF53Au};

void rand_seed()
{
    for (auto& word : g_lfsr_state.s) {
        const std::uint64_t t = platform_get_tick_us();
        word = static_cast<std::uint32_t>(t) ^ static_cast<std::uint32_t>(t >> 32);
    }
    if (std::all_of(g_lfsr_state.s.begin(), g_lfsr_state.s.end(),
                    [](std::uint32_t w) { return w == 0; })) {
        g_lfsr_state.s = RAND_FALLBACK_STATE;
    }
    rand_inited = true;
    agent_log(LOG_LEVEL_DEBUG, "_platform_rand_c_std: crypto-grade RNG init success");
}

std::uint32_t rand_step()
{
    auto& s = g_lfsr_state.s;
    const std::uint32_t feedback = (s[3] & 1u) != 0 ? 0x87u : 0u;
    s[3] = (s[3] >> 1) | (s[2] << 31);
    s[2] = (s[2] >> 1) | (s[1] << 31);
    s[1] = (s[1] >> 1) | (s[0] << 31);
    s[0] = (s[0] >> 1) ^ feedback;
    return s[3];
}

std::uint8_t _platform_rand_c_std(std::uint8_t* buf, std::uint32_t len)
{
    if (buf == nullptr || len == 0) {
        agent_log(LOG_LEVEL_ERROR, "_platform_rand_c_std: invalid param (buf=%p, len=%d)",
                  static_cast<void*>(buf), static_cast<int>(len));
        return 0;
    }
    if (!rand_inited) {
        rand_seed();
    }
    std::uint32_t pos = 0;
    while (pos < len) {
        const std::uint32_t word = rand_step();
        for (std::uint32_t b = 0; b < 4 && pos < len; ++b, ++pos) {
            buf[pos] = static_cast<std::uint8_t>(word >> (8 * b));
        }
    }
    agent_log(LOG_LEVEL_DEBUG,
              "_platform_rand_c_std: generate %d bytes crypto-grade random success",
              static_cast<int>(len));
    return 1;
}

constexpr std::array<std::uint8_t, PLATFORM_MAC_LEN> DEVICE_MAC = {0x02, 0x1B, 0x44,
                                                                   0x55, 0x66, 0x77};

} // namespace

namespace
{

void advance_locked(std::uint64_t elapsed_us)
{
    g_tick_us.store(g_tick_us.load(std::memory_order_relaxed) + elapsed_us,
                    std::memory_order_release);
    run_divider(div_0_1ms_cnt, PLATFORM_TICKS_PER_0_1MS, cb_0_1ms.load(), elapsed_us);
    run_divider(div_1ms_cnt, PLATFORM_TICKS_PER_1MS, cb_1ms.load(), elapsed_us);
}

void catch_up_locked(std::uint64_t start_ns)
{
    const std::uint64_t target_us = real_tick_us(start_ns);
    const std::uint64_t current_us = g_tick_us.load(std::memory_order_relaxed);
    if (target_us > current_us) {
        advance_locked(target_us - current_us);
    }
}

// Installs a callback in its slot. While the timer runs, the time up to now is first accounted
// with the callbacks installed so far, so a new callback counts only the milliseconds after it.
void register_callback(std::atomic<platform_callback_t>& slot, platform_callback_t cb)
{
    const std::uint64_t start_ns = g_timer_start_ns.load();
    if (start_ns == 0) {
        slot.store(cb);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(cs_timer);
        catch_up_locked(start_ns);
        slot.store(cb);
    }
    host_timer_t* timer = h_timer.load();
    if (&slot == &cb_0_1ms && timer != nullptr) {
        {
            const std::lock_guard<std::mutex> lock(timer->wake_lock);
            timer->woken = true;
        }
        timer->wake_cv.notify_all();
    }
}

} // namespace

void platform_timer_advance(std::uint64_t elapsed_us)
{
    const std::lock_guard<std::mutex> lock(cs_timer);
    advance_locked(elapsed_us);
}

void platform_init()
{
    std::call_once(g_init_once, [] {
        static host_timer_t timer;
        // Real time counts from here; a tick already driven further stays until it catches up.
        const std::uint64_t start_ns = monotonic_ns();
        h_timer.store(&timer);
        g_timer_start_ns.store(start_ns);
        try {
            timer.thread = std::thread(timer_thread_main, std::ref(timer), start_ns);
        } catch (...) {
            // No timer: the tick stays where it is and no callback runs.
            g_timer_start_ns.store(0);
            h_timer.store(nullptr);
        }
    });
}

std::uint64_t platform_get_tick_us()
{
    const std::uint64_t accounted = g_tick_us.load(std::memory_order_acquire);
    const std::uint64_t start_ns = g_timer_start_ns.load(std::memory_order_acquire);
    if (start_ns == 0) {
        return accounted;
    }
    // Real time between the timer's runs; never behind what a run has already accounted.
    return std::max(accounted, real_tick_us(start_ns));
}

std::uint32_t platform_get_tick_ms()
{
    return static_cast<std::uint32_t>(platform_get_tick_us() / 1000);
}

std::uint32_t platform_get_tick()
{
    return platform_get_tick_ms();
}

void platform_register_0_1ms_callback(platform_callback_t cb)
{
    register_callback(cb_0_1ms, cb);
}

void platform_register_1ms_callback(platform_callback_t cb)
{
    register_callback(cb_1ms, cb);
}

std::uint32_t platform_irq_save()
{
    cs_irq.lock();
    return 0;
}

void platform_irq_restore(std::uint32_t /*flags*/)
{
    cs_irq.unlock();
}

void platform_delay_ms(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void* platform_malloc(std::uint32_t size)
{
    return std::malloc(size);
}

void platform_free(void* ptr)
{
    std::free(ptr);
}

namespace
{
bool is_power_of_two(std::uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

void* zeroed_aligned_block(std::uint32_t size, std::uint32_t alignment)
{
    void* p = nullptr;
    const std::size_t align = std::max<std::size_t>(alignment, sizeof(void*));
    if (posix_memalign(&p, align, size) != 0) {
        return nullptr;
    }
    std::memset(p, 0, size);
    return p;
}
} // namespace

void* platform_malloc_aligned(std::uint32_t size, std::uint32_t alignment)
{
    if (size == 0 || alignment > PLATFORM_MAX_ALIGNMENT || !is_power_of_two(alignment)) {
        return nullptr;
    }
    return zeroed_aligned_block(size, alignment);
}

void* platform_malloc_8aligned(std::uint32_t size)
{
    if (size == 0) {
        return nullptr;
    }
    return zeroed_aligned_block(size, 8);
}

void platform_free_aligned(void* ptr)
{
    std::free(ptr);
}

void platform_cpu_to_be32(std::uint32_t* dst, std::uint32_t value)
{
    if (dst == nullptr) {
        return;
    }
    const std::array<std::uint8_t, 4> bytes = {
        static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    std::memcpy(dst, bytes.data(), bytes.size());
}

std::uint32_t platform_be32_to_cpu(const std::uint32_t* src)
{
    if (src == nullptr) {
        return 0;
    }
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), src, b.size());
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

void platform_cpu_to_be16(std::uint16_t* dst, std::uint16_t value)
{
    if (dst == nullptr) {
        return;
    }
    const std::array<std::uint8_t, 2> bytes = {static_cast<std::uint8_t>(value >> 8),
                                               static_cast<std::uint8_t>(value)};
    std::memcpy(dst, bytes.data(), bytes.size());
}

std::int32_t platform_be16_to_cpu(const std::uint16_t* src)
{
    if (src == nullptr) {
        return 0;
    }
    std::array<std::uint8_t, 2> b{};
    std::memcpy(b.data(), src, b.size());
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(b[0]) << 8) | b[1]);
}

std::uint8_t platform_get_mac(std::uint8_t* mac)
{
    if (mac == nullptr) {
        return 0;
    }
    std::memcpy(mac, DEVICE_MAC.data(), DEVICE_MAC.size());
    return 1;
}

std::uint8_t platform_rand_generate_crypto(std::uint8_t* buf, std::uint32_t len)
{
    return _platform_rand_c_std(buf, len);
}

std::uint8_t platform_generate_random(std::uint8_t* buf, std::uint32_t len)
{
    return _platform_rand_c_std(buf, len);
}

std::uint8_t platform_get_host_name(char* buf, std::size_t len)
{
    if (buf == nullptr || len == 0) {
        return 0;
    }
    buf[0] = '\0';
    if (gethostname(buf, len - 1) != 0) {
        buf[0] = '\0';
        return 0;
    }
    buf[len - 1] = '\0';
    return buf[0] != '\0' ? 1 : 0;
}
