// The levelled console log: one line per message, stamped with the millisecond tick.
#include "platform/agent_log.h"

#include "platform/platform.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

log_config_t g_log_config{};

const char* const g_log_level_str[LOG_LEVEL_MAX + 1] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

namespace
{
const char* level_name(std::uint32_t level)
{
    return level <= LOG_LEVEL_MAX ? g_log_level_str[level] : "?";
}

} // namespace

void(agent_log)(std::uint32_t level, const char* fmt, ...)
{
    // Direct calls of the function skip the macro's test.
    if (!agent_log_enabled(level) || fmt == nullptr) {
        return;
    }
    std::array<char, LOG_LINE_BUF_SIZE> msg{};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(msg.data(), msg.size() - 1, fmt, args);
    va_end(args);
    // One formatted-output call per line keeps lines from different threads whole.
    std::printf("[%u] [%s] %s\n", platform_get_tick_ms(), level_name(level), msg.data());
}

void agent_log_printf(const char* fmt, ...)
{
    if (fmt == nullptr) {
        return;
    }
    std::array<char, LOG_PRINTF_BUF_SIZE> msg{};
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(msg.data(), msg.size(), fmt, args);
    va_end(args);
    agent_log(LOG_LEVEL_INFO, "%s", msg.data());
}

void agent_log_hexdump(const char* title, const std::uint8_t* data, std::uint16_t len)
{
    if (title != nullptr && data != nullptr && len != 0) {
        agent_log(LOG_LEVEL_DEBUG, "%s", title);
    }
    if (data == nullptr || len == 0 || !agent_log_enabled(LOG_LEVEL_DEBUG)) {
        return;
    }
    constexpr std::uint32_t GROUP_WIDTH = 3;
    std::array<char, LOG_HEX_BYTES_PER_LINE * GROUP_WIDTH + 1> line{};
    for (std::uint32_t i = 0; i < len; ++i) {
        const std::uint32_t col = i % LOG_HEX_BYTES_PER_LINE;
        std::snprintf(&line[col * GROUP_WIDTH], line.size() - col * GROUP_WIDTH, "%02X ",
                      static_cast<unsigned>(data[i]));
        if (col == LOG_HEX_BYTES_PER_LINE - 1 || i + 1 == len) {
            agent_log(LOG_LEVEL_DEBUG, "%s", line.data());
            line.fill('\0');
        }
    }
}

void agent_log_set_level(std::uint32_t level)
{
    if (level > LOG_LEVEL_MAX) {
        agent_log(LOG_LEVEL_ERROR, "无效的日志级别: %d（范围：0-%d）", static_cast<int>(level),
                  static_cast<int>(LOG_LEVEL_MAX));
        return;
    }
    const std::uint32_t old_level = g_log_config.level;
    g_log_config.level = level;
    agent_log(LOG_LEVEL_INFO, "日志级别已变更: %s → %s", level_name(old_level), level_name(level));
}

void agent_log_init(const log_config_t* config)
{
    if (config == nullptr) {
        return;
    }
    // A level with no name is refused as the level setter refuses it; the rest is taken over.
    if (config->level <= LOG_LEVEL_MAX) {
        g_log_config.level = config->level;
    } else {
        agent_log(LOG_LEVEL_ERROR, "无效的日志级别: %d（范围：0-%d）",
                  static_cast<int>(config->level), static_cast<int>(LOG_LEVEL_MAX));
    }
    g_log_config.target_mask = config->target_mask;
    g_log_config.max_entries =
        (config->max_entries >= 1 && config->max_entries <= LOG_MAX_ENTRIES_LIMIT)
            ? config->max_entries
            : LOG_DEFAULT_MAX_ENTRIES;
    agent_log(LOG_LEVEL_INFO, "日志系统初始化完成，级别: %s，目标: 0x%x",
              level_name(g_log_config.level), g_log_config.target_mask);
}

std::int32_t agent_log_get_count()
{
    return 0;
}

std::int32_t agent_log_get_entry(std::uint32_t /*index*/, char* /*buf*/, std::uint32_t /*buf_len*/)
{
    return 0;
}

void agent_log_clear_flash()
{
    agent_log(LOG_LEVEL_DEBUG, "尝试清空FLASH日志（未实现）");
}

agent_log_masked_t agent_log_mask_secret(const void* data, std::size_t len)
{
    constexpr std::size_t shown_chars = 3;
    agent_log_masked_t masked{};
    if (data == nullptr || len == 0) {
        return masked;
    }
    const agent_log_escaped_t shown = agent_log_escape(data, len > shown_chars ? shown_chars : 0);
    // At most three bytes of four characters each, then "***" and the terminator: it fits.
    const std::size_t n = std::strlen(shown.text.data());
    static_assert(sizeof masked.text >= 3 * 4 + 3 + 1);
    std::memcpy(masked.text.data(), shown.text.data(), n);
    std::memcpy(masked.text.data() + n, "***", 4);
    return masked;
}

agent_log_escaped_t agent_log_escape(const void* data, std::size_t len)
{
    constexpr std::size_t ESCAPED_WIDTH = 4; // \xNN
    constexpr std::string_view CUT_MARK = "...";
    constexpr char DIGITS[] = "0123456789ABCDEF";
    agent_log_escaped_t out{};
    if (data == nullptr) {
        return out;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Room for one more escaped byte, the cut mark and the terminator is kept at every step.
    const std::size_t limit = out.text.size() - ESCAPED_WIDTH - CUT_MARK.size() - 1;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (pos > limit) {
            std::memcpy(&out.text[pos], CUT_MARK.data(), CUT_MARK.size());
            pos += CUT_MARK.size();
            break;
        }
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.text[pos++] = static_cast<char>(c);
        } else {
            out.text[pos++] = '\\';
            out.text[pos++] = 'x';
            out.text[pos++] = DIGITS[c >> 4];
            out.text[pos++] = DIGITS[c & 0x0F];
        }
    }
    out.text[pos] = '\0';
    return out;
}

namespace
{

struct log_limit_t {
    std::uint32_t window_start_ms;
    std::uint32_t lines;      // written in the current second
    std::uint32_t suppressed; // in the current second
    std::uint32_t suppressed_total;
};

constexpr const char* CAUSE_NAMES[LOG_CAUSE_COUNT] = {"白名单拒绝", "共同体错误", "USM验证失败",
                                                      "无法解码的数据报"};

// Lines of these causes come from the receive thread and from the main thread.
std::mutex g_limit_lock;
std::array<log_limit_t, LOG_CAUSE_COUNT> g_limits{};

// Ends the cause's second when it is over; returns the lines it suppressed. Lock held.
std::uint32_t end_window_if_over(log_limit_t& l, std::uint32_t now)
{
    if (now - l.window_start_ms < LOG_LIMIT_WINDOW_MS) {
        return 0;
    }
    const std::uint32_t suppressed = l.suppressed;
    l = log_limit_t{now, 0, 0, l.suppressed_total};
    return suppressed;
}

void log_suppressed(agent_log_cause_t cause, std::uint32_t count)
{
    if (count != 0) {
        agent_log(LOG_LEVEL_WARN, "agent_log：上一秒内抑制了%u行“%s”日志（计数器照常累计）", count,
                  CAUSE_NAMES[cause]);
    }
}

} // namespace

bool agent_log_limit_allow(agent_log_cause_t cause)
{
    if (cause >= LOG_CAUSE_COUNT) {
        return true;
    }
    std::uint32_t ended = 0;
    bool allowed = false;
    {
        const std::lock_guard<std::mutex> guard(g_limit_lock);
        log_limit_t& l = g_limits[cause];
        ended = end_window_if_over(l, platform_get_tick_ms());
        allowed = l.lines < LOG_LIMIT_LINES_PER_SECOND;
        if (allowed) {
            ++l.lines;
        } else {
            ++l.suppressed;
            ++l.suppressed_total;
        }
    }
    log_suppressed(cause, ended);
    return allowed;
}

void agent_log_limits_flush()
{
    // Runs on every pass of the main loop: one lock for all causes, and no clock read while
    // nothing is suppressed.
    std::array<std::uint32_t, LOG_CAUSE_COUNT> ended{};
    {
        const std::lock_guard<std::mutex> guard(g_limit_lock);
        std::uint32_t now = 0;
        for (std::uint8_t c = 0; c < LOG_CAUSE_COUNT; ++c) {
            log_limit_t& l = g_limits[c];
            if (l.suppressed != 0) {
                now = now != 0 ? now : platform_get_tick_ms();
                ended[c] = end_window_if_over(l, now);
            }
        }
    }
    for (std::uint8_t c = 0; c < LOG_CAUSE_COUNT; ++c) {
        log_suppressed(static_cast<agent_log_cause_t>(c), ended[c]);
    }
}

std::uint32_t agent_log_suppressed_total(agent_log_cause_t cause)
{
    const std::lock_guard<std::mutex> guard(g_limit_lock);
    return cause < LOG_CAUSE_COUNT ? g_limits[cause].suppressed_total : 0;
}
