#include "platform/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{

std::atomic<int> g_calls_a{0};
std::atomic<int> g_calls_b{0};
void count_a()
{
    ++g_calls_a;
}
void count_b()
{
    ++g_calls_b;
}

// Tests in this binary drive the timer routine by hand; the real timer thread only runs in
// child processes (death tests re-run the binary), so the tick here moves only when told.
class TimerRoutine : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform_register_0_1ms_callback(nullptr);
        platform_register_1ms_callback(nullptr);
        platform_timer_advance(2000); // both dividers now past their period with empty slots
        g_calls_a = 0;
        g_calls_b = 0;
    }
    void TearDown() override
    {
        platform_register_0_1ms_callback(nullptr);
        platform_register_1ms_callback(nullptr);
    }
};

TEST_F(TimerRoutine, TickAndMillisecondViewsFollowMicroseconds)
{
    const std::uint64_t t0 = platform_get_tick_us();
    platform_timer_advance(1500);
    EXPECT_EQ(platform_get_tick_us(), t0 + 1500);
    EXPECT_EQ(platform_get_tick_ms(), static_cast<std::uint32_t>((t0 + 1500) / 1000));
    EXPECT_EQ(platform_get_tick(), platform_get_tick_ms());
}

TEST_F(TimerRoutine, LateRegisteredCallbackRunsOnNextTickThenEveryPeriod)
{
    platform_timer_advance(5'000'000); // five seconds with nothing registered
    platform_register_1ms_callback(count_a);
    platform_timer_advance(1);
    EXPECT_EQ(g_calls_a, 1);
    platform_timer_advance(999);
    EXPECT_EQ(g_calls_a, 1);
    platform_timer_advance(1);
    EXPECT_EQ(g_calls_a, 2);
    // A batch covering several periods calls once per boundary crossed.
    platform_timer_advance(3500);
    EXPECT_EQ(g_calls_a, 5);
    platform_timer_advance(499);
    EXPECT_EQ(g_calls_a, 5);
    platform_timer_advance(1);
    EXPECT_EQ(g_calls_a, 6);
}

TEST_F(TimerRoutine, TenthMillisecondCallbackPeriodInSingleAndBatchedRuns)
{
    platform_register_0_1ms_callback(count_a);
    platform_timer_advance(1);
    EXPECT_EQ(g_calls_a, 1);
    for (int i = 0; i < 100; ++i) {
        platform_timer_advance(1);
    }
    EXPECT_EQ(g_calls_a, 2);
    platform_timer_advance(1000);
    EXPECT_EQ(g_calls_a, 12);
}

TEST_F(TimerRoutine, RegisteringReplacesAndNullStops)
{
    platform_register_1ms_callback(count_a);
    platform_timer_advance(1);
    platform_register_1ms_callback(count_b);
    platform_timer_advance(2000);
    EXPECT_EQ(g_calls_a, 1);
    EXPECT_EQ(g_calls_b, 2);
    platform_register_1ms_callback(nullptr);
    platform_timer_advance(5000);
    EXPECT_EQ(g_calls_b, 2);
}

TEST_F(TimerRoutine, TickCrossesThe32BitMicrosecondBoundaryWithoutRunningBackwards)
{
    constexpr std::uint64_t last_low = 0xFFFFFFFFull;
    const std::uint64_t now = platform_get_tick_us();
    ASSERT_LE(now, last_low);
    platform_timer_advance(last_low - now);
    ASSERT_EQ(platform_get_tick_us(), last_low);

    std::atomic<bool> done{false};
    std::atomic<bool> went_back{false};
    std::thread reader([&] {
        std::uint64_t prev = 0;
        while (!done) {
            const std::uint64_t t = platform_get_tick_us();
            if (t < prev || t < last_low) {
                went_back = true;
            }
            prev = t;
        }
    });
    for (int i = 0; i < 1000; ++i) {
        platform_timer_advance(1);
    }
    done = true;
    reader.join();
    EXPECT_FALSE(went_back);
    EXPECT_EQ(platform_get_tick_us(), last_low + 1000);
}

TEST_F(TimerRoutine, MillisecondTickWrapsAfter2To32Milliseconds)
{
    constexpr std::uint64_t wrap_us = (1ull << 32) * 1000;
    const std::uint64_t now = platform_get_tick_us();
    ASSERT_LT(now, wrap_us - 1000);
    platform_timer_advance(wrap_us - 1000 - now);
    EXPECT_EQ(platform_get_tick(), 0xFFFFFFFFu);
    platform_timer_advance(1000);
    EXPECT_EQ(platform_get_tick(), 0u);
    EXPECT_EQ(platform_get_tick_ms(), 0u);
    EXPECT_EQ(platform_get_tick_us(), wrap_us);
}

// The real timer thread: runs in a fresh child process so this binary's tick stays scripted.
TEST(PlatformTimerDeathTest, InitStartsRealTimeTickOnceAndDrivesTheCallback)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int fails = 0;
            fails += platform_get_tick_us() != 0 || platform_get_tick() != 0;
            platform_init();
            platform_register_1ms_callback(count_a);
            // Between the timer's sparse runs the tick still reads real time.
            platform_delay_ms(60);
            fails += platform_get_tick_us() < 60'000;
            platform_delay_ms(240);
            platform_init(); // changes nothing: still one timer, one rate
            platform_delay_ms(300);
            // The tick is read on both sides of the count, so that a preempted test thread
            // cannot make the count look wrong.
            const std::uint64_t us = platform_get_tick_us();
            const int calls = g_calls_a;
            const std::uint64_t us_after = platform_get_tick_us();
            // Real time, one tick per microsecond: 600 ms of sleep, generous upper slack for
            // a loaded machine; the callback runs once per millisecond of tick.
            const int ms = static_cast<int>(us / 1000);
            const int ms_after = static_cast<int>(us_after / 1000);
            fails += us < 600'000 || us > 5'000'000;           // the tick is real time
            fails += calls < ms - 260 || calls > ms_after + 1; // runs come in batches of 250 ms
            // The 0.1 ms callback: one call per 100 us of tick, however the runs fall.
            const std::uint64_t fine_from = platform_get_tick_us();
            platform_register_0_1ms_callback(count_b);
            platform_delay_ms(200);
            platform_register_0_1ms_callback(nullptr);
            const int fine_calls = g_calls_b;
            const auto fine_expected = static_cast<int>((platform_get_tick_us() - fine_from) / 100);
            fails += fine_calls < 1000 || fine_calls > fine_expected + 2;
            std::fprintf(stderr, "tick %llu us, %d calls, %d fine calls of %d\n",
                         static_cast<unsigned long long>(us), calls, fine_calls, fine_expected);
            std::exit(fails);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PlatformGuard, IrqSaveNestsWithinOneThreadAndExcludesOthers)
{
    const std::uint32_t outer = platform_irq_save();
    const std::uint32_t inner = platform_irq_save(); // must not deadlock
    std::atomic<bool> entered{false};
    std::thread other([&] {
        const std::uint32_t f = platform_irq_save();
        entered = true;
        platform_irq_restore(f);
    });
    platform_delay_ms(20);
    platform_irq_restore(inner);
    platform_delay_ms(20);
    EXPECT_FALSE(entered); // still held by the outer region
    platform_irq_restore(outer);
    other.join();
    EXPECT_TRUE(entered);
}

TEST(PlatformMemory, AlignedAllocationRefusalsAndZeroFill)
{
    EXPECT_EQ(platform_malloc_aligned(100, 3), nullptr);
    EXPECT_EQ(platform_malloc_aligned(100, 131072), nullptr);
    EXPECT_EQ(platform_malloc_aligned(100, 0), nullptr);
    EXPECT_EQ(platform_malloc_aligned(0, 8), nullptr);
    EXPECT_EQ(platform_malloc_8aligned(0), nullptr);

    for (const std::uint32_t align : {8u, 4096u, 65536u}) {
        auto* p = static_cast<std::uint8_t*>(platform_malloc_aligned(100, align));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u);
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(p[i], 0) << "align " << align << " byte " << i;
        }
        platform_free_aligned(p);
    }
    auto* q = static_cast<std::uint8_t*>(platform_malloc_8aligned(33));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q) % 8, 0u);
    EXPECT_EQ(q[32], 0);
    platform_free_aligned(q);
    platform_free_aligned(nullptr);
}

TEST(PlatformByteOrder, BigEndianStoreAndLoad)
{
    alignas(4) std::array<std::uint8_t, 4> raw = {0x12, 0x34, 0x56, 0x78};
    std::uint32_t word = 0;
    std::memcpy(&word, raw.data(), 4);
    EXPECT_EQ(platform_be32_to_cpu(&word), 0x12345678u);
    EXPECT_EQ(platform_be32_to_cpu(nullptr), 0u);

    platform_cpu_to_be32(&word, 0xA1B2C3D4u);
    std::memcpy(raw.data(), &word, 4);
    EXPECT_EQ(raw, (std::array<std::uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4}));
    platform_cpu_to_be32(nullptr, 1);

    std::uint16_t half = 0;
    platform_cpu_to_be16(&half, 0xFEDC);
    std::array<std::uint8_t, 2> hb{};
    std::memcpy(hb.data(), &half, 2);
    EXPECT_EQ(hb, (std::array<std::uint8_t, 2>{0xFE, 0xDC}));
    EXPECT_EQ(platform_be16_to_cpu(&half), 0xFEDC); // positive: no sign extension
    EXPECT_EQ(platform_be16_to_cpu(nullptr), 0);
    platform_cpu_to_be16(nullptr, 1);
}

TEST(PlatformMac, FixedDeviceAddress)
{
    std::array<std::uint8_t, 6> mac{};
    EXPECT_EQ(platform_get_mac(mac.data()), 1);
    EXPECT_EQ(mac, (std::array<std::uint8_t, 6>{0x02, 0x1B, 0x44, 0x55, 0x66, 0x77}));
    EXPECT_EQ(platform_get_mac(nullptr), 0);
}

// Reference model of the generator's 128-bit shift register (s0 most significant).
struct lfsr_model_t {
    std::array<std::uint32_t, 4> s{};
    std::uint32_t step()
    {
        const std::uint32_t fb = (s[3] & 1u) ? 0x87u : 0u;
        s[3] = (s[3] >> 1) | (s[2] << 31);
        s[2] = (s[2] >> 1) | (s[1] << 31);
        s[1] = (s[1] >> 1) | (s[0] << 31);
        s[0] = (s[0] >> 1) ^ fb;
        return s[3];
    }
};

// The only test in this binary that calls the generator: it checks the one-time seeding.
TEST(PlatformRandom, RefusalsDoNotSeedAndBytesFollowTheRegisterSteps)
{
    std::array<std::uint8_t, 8> buf{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(platform_rand_generate_crypto(nullptr, 4), 0);
    EXPECT_EQ(platform_generate_random(buf.data(), 0), 0);
    const std::string refused = testing::internal::GetCapturedStdout();
    EXPECT_NE(refused.find("[ERROR] _platform_rand_c_std: invalid param (buf=(nil), len=4)"),
              std::string::npos);
    EXPECT_NE(refused.find("len=0)"), std::string::npos);

    // Move the tick so a seed taken by a refused call would differ from the real one.
    platform_timer_advance(0x1234567);
    const std::uint64_t t = platform_get_tick_us();
    const std::uint32_t w = static_cast<std::uint32_t>(t) ^ static_cast<std::uint32_t>(t >> 32);
    ASSERT_NE(w, 0u);
    lfsr_model_t model{{w, w, w, w}};

    ASSERT_EQ(platform_rand_generate_crypto(buf.data(), 5), 1);
    const std::uint32_t first = model.step();
    const std::uint32_t second = model.step();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(buf[i], static_cast<std::uint8_t>(first >> (8 * i))) << i;
    }
    EXPECT_EQ(buf[4], static_cast<std::uint8_t>(second));
    EXPECT_EQ(buf[5], 0); // untouched beyond the requested length

    // The state carries over: the next call continues the same register.
    ASSERT_EQ(platform_generate_random(buf.data(), 4), 1);
    const std::uint32_t third = model.step();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(buf[i], static_cast<std::uint8_t>(third >> (8 * i))) << i;
    }
}

} // namespace
