// The levelled console log every module reports through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t LOG_LEVEL_DEBUG = 0;
inline constexpr std::uint32_t LOG_LEVEL_INFO = 1;
inline constexpr std::uint32_t LOG_LEVEL_WARN = 2;
inline constexpr std::uint32_t LOG_LEVEL_ERROR = 3;
inline constexpr std::uint32_t LOG_LEVEL_FATAL = 4;
inline constexpr std::uint32_t LOG_LEVEL_MAX = LOG_LEVEL_FATAL;

inline constexpr std::uint32_t LOG_TARGET_CONSOLE = 0x1;
inline constexpr std::uint16_t LOG_DEFAULT_MAX_ENTRIES = 256;
inline constexpr std::uint16_t LOG_MAX_ENTRIES_LIMIT = 1024;
inline constexpr std::uint32_t LOG_LINE_BUF_SIZE = 1024;
inline constexpr std::uint32_t LOG_PRINTF_BUF_SIZE = 256;
inline constexpr std::uint32_t LOG_HEX_BYTES_PER_LINE = 16;

struct log_config_t {
    std::uint32_t level = LOG_LEVEL_WARN;
    std::uint32_t target_mask = LOG_TARGET_CONSOLE;
    std::uint32_t reserved = 0; // not read or taken over by the log
    std::uint16_t max_entries = LOG_DEFAULT_MAX_ENTRIES;
};

extern log_config_t g_log_config;
extern const char* const g_log_level_str[LOG_LEVEL_MAX + 1];

// True when a line of this level reaches the console. Callers that must build costly arguments
// (OID texts, dumps) test it first.
inline bool agent_log_enabled(std::uint32_t level)
{
    return level >= g_log_config.level && (g_log_config.target_mask & LOG_TARGET_CONSOLE) != 0;
}

// The name in parentheses keeps the macro below from rewriting the declaration: the function
// stays callable as (agent_log)(...) and its address can be taken.
void(agent_log)(std::uint32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The hot paths log at DEBUG on every step. Testing the level at the call site makes a suppressed
// line cost one load and compare: no call, and no argument evaluated.
#define agent_log(level, ...)                                                                      \
    (agent_log_enabled(level) ? (agent_log)((level), __VA_ARGS__) : static_cast<void>(0))
void agent_log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void agent_log_hexdump(const char* title, const std::uint8_t* data, std::uint16_t len);
void agent_log_set_level(std::uint32_t level);
void agent_log_init(const log_config_t* config);

// No entries are kept on this system: the count is always 0 and nothing is filled.
std::int32_t agent_log_get_count();
std::int32_t agent_log_get_entry(std::uint32_t index, char* buf, std::uint32_t buf_len);
void agent_log_clear_flash();

// A secret as a log line may show it: the first three characters of a longer one (escaped as
// agent_log_escape does), nothing of a shorter one, then "***"; an empty secret stays empty.
struct agent_log_masked_t {
    std::array<char, 16> text{}; // three escaped bytes (agent_log_escape) and "***"
};
agent_log_masked_t agent_log_mask_secret(const void* data, std::size_t len);

// Bytes that someone else chose (a peer's user name, community, engine ID, context, OID, or a
// line of a file), fit for one log line: printable ASCII as it is, every other byte and the
// backslash as \xNN, so that no line break, terminal control or look-alike escape gets through.
// Cut, with "..." at the end, when the result would not fit.
inline constexpr std::size_t LOG_ESCAPE_SIZE = 512;
struct agent_log_escaped_t {
    std::array<char, LOG_ESCAPE_SIZE> text{};
};
agent_log_escaped_t agent_log_escape(const void* data, std::size_t len);

// Causes of lines that any sender can trigger, each limited to LOG_LIMIT_LINES_PER_SECOND lines
// a second; the lines beyond are counted, and one line then says how many were suppressed.
enum agent_log_cause_t : std::uint8_t {
    LOG_CAUSE_WHITELIST,   // datagram from an address not in the whitelist
    LOG_CAUSE_COMMUNITY,   // wrong community
    LOG_CAUSE_USM,         // USM failure: unknown user or engine, time window, digest...
    LOG_CAUSE_UNDECODABLE, // datagram that cannot be decoded, too long or of unknown version
    LOG_CAUSE_COUNT,
};
inline constexpr std::uint32_t LOG_LIMIT_LINES_PER_SECOND = 10;
inline constexpr std::uint32_t LOG_LIMIT_WINDOW_MS = 1000;

// True when a line of this cause may be written now; counts it as suppressed otherwise. Writes
// the suppressed-lines line of the cause's previous second first when there is one.
bool agent_log_limit_allow(agent_log_cause_t cause);
// Writes the suppressed-lines line of every cause whose second has ended (from the main loop, so
// that the count of a flood that stopped is told too).
void agent_log_limits_flush();
// Lines of this cause suppressed since the start.
std::uint32_t agent_log_suppressed_total(agent_log_cause_t cause);

#define agent_log_limited(cause, level, ...)                                                       \
    (agent_log_enabled(level) && agent_log_limit_allow(cause) ? (agent_log)((level), __VA_ARGS__)  \
                                                              : static_cast<void>(0))
