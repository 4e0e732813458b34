// Board-support services on the host: microsecond tick, periodic callbacks, guard pair,
// memory, byte order, MAC address and random bytes.
#pragma once

#include <cstddef>
#include <cstdint>

using platform_callback_t = void (*)();

inline constexpr std::uint32_t PLATFORM_TICKS_PER_0_1MS = 100;
inline constexpr std::uint32_t PLATFORM_TICKS_PER_1MS = 1000;
inline constexpr std::uint32_t PLATFORM_MAX_ALIGNMENT = 65536;
inline constexpr std::uint32_t PLATFORM_MAC_LEN = 6;

void platform_init();

std::uint64_t platform_get_tick_us();
std::uint32_t platform_get_tick_ms();
std::uint32_t platform_get_tick();

void platform_register_0_1ms_callback(platform_callback_t cb);
void platform_register_1ms_callback(platform_callback_t cb);

std::uint32_t platform_irq_save();
void platform_irq_restore(std::uint32_t flags);

// A guarded region for the length of a scope; nests within one thread like interrupt masking.
class platform_irq_guard
{
  public:
    platform_irq_guard() : flags_(platform_irq_save()) {}
    ~platform_irq_guard()
    {
        platform_irq_restore(flags_);
    }
    platform_irq_guard(const platform_irq_guard&) = delete;
    platform_irq_guard& operator=(const platform_irq_guard&) = delete;

  private:
    std::uint32_t flags_;
};

void platform_delay_ms(std::uint32_t ms);

void* platform_malloc(std::uint32_t size);
void platform_free(void* ptr);
void* platform_malloc_aligned(std::uint32_t size, std::uint32_t alignment);
void* platform_malloc_8aligned(std::uint32_t size);
void platform_free_aligned(void* ptr);

void platform_cpu_to_be32(std::uint32_t* dst, std::uint32_t value);
std::uint32_t platform_be32_to_cpu(const std::uint32_t* src);
void platform_cpu_to_be16(std::uint16_t* dst, std::uint16_t value);
std::int32_t platform_be16_to_cpu(const std::uint16_t* src);

std::uint8_t platform_get_mac(std::uint8_t* mac);
// The host's name, terminated and cut to len - 1 characters; 1 on success, 0 (buf empty) when
// the host has none.
std::uint8_t platform_get_host_name(char* buf, std::size_t len);

std::uint8_t platform_rand_generate_crypto(std::uint8_t* buf, std::uint32_t len);
std::uint8_t platform_generate_random(std::uint8_t* buf, std::uint32_t len);

// One run of the timer routine covering elapsed_us microseconds: advances the tick and both
// dividers and calls each callback once per 0.1 ms / 1 ms boundary crossed. The timer thread
// calls it; tests call it directly (without platform_init) to drive the tick deterministically.
void platform_timer_advance(std::uint64_t elapsed_us);
