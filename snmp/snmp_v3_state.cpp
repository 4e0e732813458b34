// Engine boots and engine ID across restarts (RFC 3414 2.2.2, RFC 3411 5).
//
// The state file is text, one "key=value" per line:
//   boots=12
//   engine_id=800030390501A2B3C4D5E6F708
// engine_id is present when the agent generated it; a file holding only a boots number (the
// earlier form) is read too.
#include "snmp/snmp_v3_state.h"

#include "platform/agent_log.h"
#include "platform/platform_file.h"
#include "snmp/snmp_usm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace
{

// Headroom kept in path buffers for the ".lock" suffix that snmp_v3_state_start appends, checked
// before any copy.
constexpr std::size_t LOCK_SUFFIX_ROOM = 8;

// Process-wide record of the state file between snmp_v3_state_start and snmp_v3_state_save: where
// it is, whether it may be rewritten, what was stored at start, and the lock descriptor held until
// the next start.
struct state_file_t {
    char path[PLATFORM_FILE_PATH_MAX + 1];
    bool usable; // false once the start found the boots unusable: nothing is written then
    snmp_v3_engine_state_t state;
    int lock_fd;
};

// lock_fd -1 means no lock is held yet, so a first start has nothing of its own to release.
state_file_t g_state_file{.path = {}, .usable = false, .state = {}, .lock_fd = -1};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// 1..2147483647 in plain decimal and nothing else.
bool parse_boots(std::string_view text, std::uint32_t* boots)
{
    constexpr std::size_t MAX_DIGITS = 10;
    if (text.empty() || text.size() > MAX_DIGITS) {
        return false;
    }
    std::uint64_t v = 0;
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v < 1 || v > SNMP_USM_MAX_BOOTS) {
        return false;
    }
    *boots = static_cast<std::uint32_t>(v);
    return true;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only space, tab, CR and LF count as blanks, so CRLF files and indented lines read the same as
// plain ones.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// One "key=value" line; has_boots reports whether a valid boots line was seen. Unknown keys, a bad
// boots value and an engine ID outside the limits each fail the whole parse. A repeated key takes
// its later value.
bool parse_line(std::string_view line, snmp_v3_engine_state_t& st, bool& has_boots)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "boots") {
        has_boots = parse_boots(value, &st.boots);
        return has_boots;
    }
    if (key == "engine_id") {
        // Room for the longest hex form of an engine ID plus the terminator; a longer value is
        // refused before copying, and the zero fill terminates the shorter copy.
        char hex[2 * CFG_ENGINE_ID_SIZE + 1]{};
        if (value.size() >= sizeof hex) {
            return false;
        }
        value.copy(hex, value.size());
        // hex_str_to_bytes returns the byte count, or 0 for odd length or non-hex text, which then
        // fails the 5-octet minimum below.
        const std::uint16_t n = hex_str_to_bytes(hex, st.engine_id);
        st.engine_id_len = static_cast<std::uint8_t>(n);
        return n >= 5; // RFC 3411: 5 to 32 octets
    }
    return false;
}

void log_unusable(const char* path, const char* cause)
{
    agent_log(LOG_LEVEL_ERROR, "snmp_v3_state_start：引擎状态文件 %s %s", path, cause);
}

// RFC 3414 2.2.2: boots at their maximum stop authenticated SNMPv3 until an operator acts.
void log_latched(const char* path)
{
    agent_log(LOG_LEVEL_ERROR,
              "snmp_v3_state_start：引擎启动次数为 %u，经过认证的 SNMPv3 请求将被拒绝（SNMPv1/v2c "
              "照常服务）。处理：停止代理，删除 %s，并删除 vemosnmpd.ini 中的 engine_id（或设置"
              "新的 engine_id），再启动：新的 Engine ID，启动次数从 1 开始。",
              static_cast<unsigned>(SNMP_USM_MAX_BOOTS), path);
}

// Builds enterprise number, format octet and random octets; with enterprise 12345 (0x3039) the
// prefix is 80 00 30 39 05. A failed random read leaves engine_id_len 0, which the caller treats
// as unusable.
void generate_engine_id(snmp_v3_engine_state_t& st)
{
    st.engine_id[0] = static_cast<std::uint8_t>(0x80 | (SNMP_V3_ENTERPRISE_NUMBER >> 24));
    st.engine_id[1] = static_cast<std::uint8_t>(SNMP_V3_ENTERPRISE_NUMBER >> 16);
    st.engine_id[2] = static_cast<std::uint8_t>(SNMP_V3_ENTERPRISE_NUMBER >> 8);
    st.engine_id[3] = static_cast<std::uint8_t>(SNMP_V3_ENTERPRISE_NUMBER);
    st.engine_id[4] = 5; // RFC 3411: octets administratively assigned
    st.engine_id_len = platform_os_random(&st.engine_id[5], SNMP_V3_ENGINE_ID_RANDOM_LEN) == 1
                           ? static_cast<std::uint8_t>(SNMP_V3_GENERATED_ENGINE_ID_LEN)
                           : 0;
}

// On failure cause points at the errno text; a zero-length format (truncated or failed snprintf)
// is reported as EINVAL without touching the file.
bool store(const char* path, const snmp_v3_engine_state_t& st, const char** cause)
{
    char text[SNMP_V3_STATE_TEXT_MAX + 1];
    const std::size_t len = snmp_v3_state_format(st, text, sizeof text);
    const platform_file_err_t err = len == 0 ? EINVAL : platform_file_replace(path, text, len);
    if (err != 0) {
        *cause = std::strerror(err);
        return false;
    }
    return true;
}

// engine_id_len never exceeds the cfg array: parsed IDs are bounded by the hex buffer and
// generated ones by the static_assert in the header.
void use_engine_id(agent_cfg_t& cfg, const snmp_v3_engine_state_t& st)
{
    std::memcpy(cfg.engine_id, st.engine_id, st.engine_id_len);
    cfg.engine_id_len = st.engine_id_len;
}

} // namespace

// Returns the text length, or 0 when snprintf fails or the text would not fit, so a caller never
// writes a truncated state.
std::size_t snmp_v3_state_format(const snmp_v3_engine_state_t& state, char* out,
                                 std::size_t capacity)
{
    const int n =
        state.engine_id_len == 0
            ? std::snprintf(out, capacity, "boots=%u\n", static_cast<unsigned>(state.boots))
            : std::snprintf(out, capacity, "boots=%u\nengine_id=%s\n",
                            static_cast<unsigned>(state.boots),
                            bytes_to_hex(state.engine_id, state.engine_id_len));
    // n equal to capacity already means truncation, since the terminator took the last byte.
    return n > 0 && static_cast<std::size_t>(n) < capacity ? static_cast<std::size_t>(n) : 0;
}

// *state is written only on success, so on any failure the caller's record keeps whatever it held
// before.
bool snmp_v3_state_parse(const char* text, std::size_t len, snmp_v3_engine_state_t* state)
{
    snmp_v3_engine_state_t st{};
    std::string_view rest{text, len};
    // A whole text that is just a number ("12" or "12\n") is the earlier form: boots 12, no engine
    // ID.
    if (parse_boots(trim(rest), &st.boots)) {
        *state = st; // the earlier form: one number
        return true;
    }
    bool has_boots = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = trim(rest.substr(0, end));
        // Blank lines and lines starting with '#' are skipped; any other line must parse or the
        // file is rejected.
        if (!line.empty() && line.front() != '#' && !parse_line(line, st, has_boots)) {
            return false;
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    if (!has_boots) {
        return false;
    }
    *state = st;
    return true;
}

// Order matters: lock, read, settle the engine ID, then bump and store boots, so a second agent
// cannot read the same count. A path too long for the lock suffix also returns 0.
std::uint8_t snmp_v3_state_start(const char* path, agent_cfg_t* cfg, bool keep_cfg_engine_id)
{
    if (path == nullptr || cfg == nullptr ||
        std::strlen(path) + LOCK_SUFFIX_ROOM > PLATFORM_FILE_PATH_MAX) {
        return 0;
    }
    std::snprintf(g_state_file.path, sizeof g_state_file.path, "%s", path);
    g_state_file.usable = false;
    char lock_path[PLATFORM_FILE_PATH_MAX + 1];
    std::snprintf(lock_path, sizeof lock_path, "%s.lock", path);
    // A start again in the same process (an embedder's restart) gives up its own lock first.
    platform_file_unlock(g_state_file.lock_fd);
    g_state_file.lock_fd = -1;
    const platform_file_err_t lock_err = platform_file_lock(lock_path, &g_state_file.lock_fd);
    if (lock_err == EWOULDBLOCK) {
        agent_log(LOG_LEVEL_ERROR,
                  "snmp_v3_state_start：引擎状态文件 %s 正被另一个代理使用（%s 已锁定）："
                  "同一目录只能运行一个代理",
                  path, lock_path);
        return 0;
    }
    // A lock failure other than contention is logged and the start goes on unlocked.
    if (lock_err != 0) {
        agent_log(LOG_LEVEL_ERROR, "snmp_v3_state_start：无法锁定 %s：%s", lock_path,
                  std::strerror(lock_err));
    }

    snmp_v3_engine_state_t st{};
    char text[SNMP_V3_STATE_TEXT_MAX + 1]{};
    std::size_t len = 0;
    const platform_file_err_t read_err =
        platform_file_read(path, text, SNMP_V3_STATE_TEXT_MAX, &len);
    const char* cause = nullptr;
    if (read_err == ENOENT) {
        // A missing file starts at 0, which the increment below makes 1.
        st.boots = 0; // first start
    } else if (read_err != 0) {
        cause = std::strerror(read_err);
    } else if (!snmp_v3_state_parse(text, len, &st)) {
        cause = "内容无效（应为 1 到 2147483647 的启动次数）";
    }
    // A generated ID is only kept when the read succeeded; after a read or parse failure the file
    // is not touched, so generating one would be lost.
    if (!keep_cfg_engine_id && cause == nullptr && st.engine_id_len == 0) {
        generate_engine_id(st);
        if (st.engine_id_len == 0) {
            cause = "无法生成 Engine ID（系统随机数不可用）";
        } else {
            agent_log(LOG_LEVEL_WARN, "snmp_v3_state_start：生成新的 Engine ID %s，保存于 %s",
                      bytes_to_hex(st.engine_id, st.engine_id_len), path);
        }
    }
    // With a read failure st stays zeroed, so cfg keeps its own engine ID.
    if (!keep_cfg_engine_id && st.engine_id_len != 0) {
        use_engine_id(*cfg, st);
    }
    if (cause == nullptr) {
        // RFC 3414 2.2.2: the count stops at its maximum rather than wrapping.
        st.boots = st.boots < SNMP_USM_MAX_BOOTS ? st.boots + 1 : SNMP_USM_MAX_BOOTS;
        if (!store(path, st, &cause)) {
            agent_log(LOG_LEVEL_ERROR, "snmp_v3_state_start：无法写入引擎状态文件 %s：%s", path,
                      cause);
        }
    } else {
        log_unusable(path, cause);
    }
    // A count that was not stored would come back at the next start, and with it every message
    // captured in between.
    cfg->engine_boots = cause == nullptr ? st.boots : SNMP_USM_MAX_BOOTS;
    g_state_file.usable = cause == nullptr;
    g_state_file.state = st;
    // Also fires when the count reached the maximum by incrementing: a stored 2147483647 stays
    // 2147483647 and is latched.
    if (cfg->engine_boots == SNMP_USM_MAX_BOOTS) {
        log_latched(path);
    }
    agent_log(LOG_LEVEL_INFO, "snmp_v3_state_start：Engine ID %s，启动次数 %u",
              bytes_to_hex(cfg->engine_id, cfg->engine_id_len),
              static_cast<unsigned>(cfg->engine_boots));
    return 1;
}

// Writes the boots from cfg with the engine ID captured at start; returns 0 without writing when
// the start left the file unusable or was never run.
std::uint8_t snmp_v3_state_save(const agent_cfg_t* cfg)
{
    if (cfg == nullptr || !g_state_file.usable) {
        return 0;
    }
    // The engine ID stored at start stays, whether or not the configuration overrides it.
    snmp_v3_engine_state_t st = g_state_file.state;
    st.boots = cfg->engine_boots;
    const char* cause = nullptr;
    if (!store(g_state_file.path, st, &cause)) {
        agent_log(LOG_LEVEL_ERROR, "snmp_v3_state_save：无法写入引擎状态文件 %s：%s",
                  g_state_file.path, cause);
        return 0;
    }
    return 1;
}
