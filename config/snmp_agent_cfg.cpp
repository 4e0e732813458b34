/*
 * Loads the agent's settings from a small INI-style file into an agent_cfg_t, starting from
 * built-in defaults. The text is read whole, split into lines, and each key's raw value is stored
 * in a cfg_file_values_t; then validate checks every value and reports each fault, and only if all
 * pass does apply copy the given values over the defaults. A failed read or any invalid value
 * makes the load return 0 rather than run on defaults, while a missing file keeps the defaults.
 * Reload runs the same load into a fresh record and copies only the settings that can change
 * without a restart. The NMS whitelist and the engine-id flag are file-level state that load,
 * apply and reload all write.
 */
#include "config/snmp_agent_cfg.h"

#include "platform/agent_log.h"
#include "transport/trans.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

// The agent's settings record, filled by agent_cfg_load_defaults and agent_load_cfg_file when
// callers pass it.
agent_cfg_t agent_cfg{};
namespace
{
// Set by apply when the file gave engine_id and cleared at the start of each load; reload reads it
// to decide whether an engine-id change is worth a warning.
bool g_engine_id_from_file = false;
}
// Addresses in network byte order, one row of CFG_IPV4_LEN octets per entry; rows at or past
// whitelist_count are not meaningful.
std::uint8_t nms_whitelist[CFG_WHITELIST_SIZE][CFG_IPV4_LEN]{};
// Never above CFG_WHITELIST_SIZE: both the defaults loop and apply_whitelist stop at that bound or
// before it.
std::uint8_t whitelist_count = 0;

namespace
{

// One byte more than this is read, so a file of 4096 bytes or more is detected and refused instead
// of being cut.
constexpr std::size_t CFG_READ_MAX = 4095;
constexpr std::size_t CFG_LINE_MAX = 255;
// Holds a longest line plus its terminating NUL, so any value taken from one line fits a
// cfg_value_t without truncation.
constexpr std::size_t CFG_LINE_SIZE = CFG_LINE_MAX + 1;
constexpr std::size_t CFG_COMMUNITY_MAX = CFG_COMMUNITY_SIZE - 1;
constexpr std::size_t CFG_USERNAME_MAX = CFG_USERNAME_SIZE - 1;
constexpr std::size_t CFG_PASS_MAX = CFG_PASS_SIZE - 1;
constexpr std::size_t CFG_PASS_MIN = 8;
constexpr std::size_t CFG_ENGINE_ID_MIN = 5;
constexpr std::size_t CFG_SYS_TEXT_MAX = CFG_SYS_TEXT_SIZE - 1;
constexpr std::int32_t CFG_POLL_MIN_MS = 10;

// Every *_len field is a u8 filled from strlen of these buffers, so the buffers must stay below
// 256 bytes.
static_assert(CFG_PASS_SIZE <= 255 && CFG_COMMUNITY_SIZE <= 255, "lengths are held in a u8");

// Eight octets, inside the 5..32 range that check_engine_id enforces for file values.
constexpr std::uint8_t DEFAULT_ENGINE_ID[] = {0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};
constexpr const char* DEFAULT_RO_COMMUNITY = "tarsin";
constexpr const char* DEFAULT_RW_COMMUNITY = "quorrel";
constexpr const char* DEFAULT_USERNAME = "c5newu";
constexpr const char* DEFAULT_AUTH_PASS = "lorvinst274";
constexpr const char* DEFAULT_PRIV_PASS = "gaspelor613";
constexpr const char* DEFAULT_CONTACT = "snmp-admin@example.com";
constexpr const char* DEFAULT_LOCATION = "Data Center";
constexpr std::uint16_t DEFAULT_LISTEN_PORT = 161;
constexpr std::uint16_t DEFAULT_ES_PORT = 1610;
constexpr std::uint32_t DEFAULT_POLL_INTERVAL_MS = 1000;
constexpr std::uint8_t DEFAULT_ETH_NMS_IP[CFG_IPV4_LEN] = {192, 168, 1, 200};
constexpr std::uint8_t DEFAULT_ES_NMS_IP[CFG_IPV4_LEN] = {192, 168, 1, 201};
constexpr const char* DEFAULT_WHITELIST[] = {"192.168.3.54", "127.0.0.1"};

// keyword is the exact, case-sensitive text the file must use; summary_name is what the start-up
// summary prints for that code.
struct proto_entry_t {
    std::uint8_t code;
    const char* keyword;
    const char* summary_name;
};

constexpr std::array<proto_entry_t, 7> AUTH_PROTOS{{
    {AUTH_PROTO_MD5, "MD5", "MD5"},
    {AUTH_PROTO_SHA, "SHA", "SHA(SHA1)"},
    {AUTH_PROTO_SHA256, "SHA256", "SHA256"},
    {AUTH_PROTO_SHA256FULL, "SHA256FULL", "SHA256FULL"},
    {AUTH_PROTO_SHA224, "SHA224", "SHA224"},
    {AUTH_PROTO_SHA384, "SHA384", "SHA384"},
    {AUTH_PROTO_SHA512, "SHA512", "SHA512"},
}};

constexpr std::array<proto_entry_t, 7> PRIV_PROTOS{{
    {PRIV_PROTO_DES, "DES", "DES"},
    {PRIV_PROTO_AES, "AES", "AES"},
    {PRIV_PROTO_AES192, "AES192", "AES192"},
    {PRIV_PROTO_AES256, "AES256", "AES256"},
    {PRIV_PROTO_3DES, "3DES", "3DES"},
    {PRIV_PROTO_AES192C, "AES192C", "AES192C"},
    {PRIV_PROTO_AES256C, "AES256C", "AES256C"},
}};

// none is both the state before the first header and the state after an unknown header; no key
// belongs to it, so keys under it are reported as unknown.
enum class cfg_section_t { none, community, snmp, usm_user, whitelist, system, log, mib, trap };

using cfg_value_t = char[CFG_LINE_SIZE];

// Values as read from the file, before validation; an empty text means "not given" and keeps
// the record's value.
struct cfg_file_values_t {
    cfg_value_t ro_community;
    cfg_value_t rw_community;
    cfg_value_t listen_port;
    cfg_value_t es_port;
    cfg_value_t poll_interval;
    cfg_value_t enable_v1;
    cfg_value_t enable_v2c;
    cfg_value_t enable_v3;
    cfg_value_t engine_id;
    cfg_value_t username;
    cfg_value_t auth_proto;
    cfg_value_t auth_pass;
    cfg_value_t priv_proto;
    cfg_value_t priv_pass;
    cfg_value_t allow_ip;
    cfg_value_t contact;
    cfg_value_t location;
    cfg_value_t log_level;
    cfg_value_t mib_profile;
    cfg_value_t sys_name;
    cfg_value_t auth_traps;
    cfg_value_t trap_targets[CFG_TRAP_TARGETS_MAX];
};

// Maps a key within a section to the field that stores its raw text; the same key text in two
// sections names two different entries.
struct cfg_key_t {
    cfg_section_t section;
    std::string_view key;
    cfg_value_t cfg_file_values_t::*field;
};

// Looked up by linear search in find_key; trap targetN keys are handled separately by
// find_trap_target and are not listed here.
constexpr cfg_key_t CFG_KEYS[] = {
    {cfg_section_t::community, "ro_community", &cfg_file_values_t::ro_community},
    {cfg_section_t::community, "rw_community", &cfg_file_values_t::rw_community},
    {cfg_section_t::snmp, "listen_port", &cfg_file_values_t::listen_port},
    {cfg_section_t::snmp, "es_port", &cfg_file_values_t::es_port},
    {cfg_section_t::snmp, "poll_interval", &cfg_file_values_t::poll_interval},
    {cfg_section_t::snmp, "enable_v1", &cfg_file_values_t::enable_v1},
    {cfg_section_t::snmp, "enable_v2c", &cfg_file_values_t::enable_v2c},
    {cfg_section_t::snmp, "enable_v3", &cfg_file_values_t::enable_v3},
    {cfg_section_t::snmp, "engine_id", &cfg_file_values_t::engine_id},
    {cfg_section_t::usm_user, "username", &cfg_file_values_t::username},
    {cfg_section_t::usm_user, "auth_proto", &cfg_file_values_t::auth_proto},
    {cfg_section_t::usm_user, "auth_pass", &cfg_file_values_t::auth_pass},
    {cfg_section_t::usm_user, "priv_proto", &cfg_file_values_t::priv_proto},
    {cfg_section_t::usm_user, "priv_pass", &cfg_file_values_t::priv_pass},
    {cfg_section_t::whitelist, "allow_ip", &cfg_file_values_t::allow_ip},
    {cfg_section_t::system, "contact", &cfg_file_values_t::contact},
    {cfg_section_t::system, "location", &cfg_file_values_t::location},
    {cfg_section_t::log, "level", &cfg_file_values_t::log_level},
    {cfg_section_t::mib, "profile", &cfg_file_values_t::mib_profile},
    {cfg_section_t::system, "name", &cfg_file_values_t::sys_name},
    {cfg_section_t::trap, "auth_traps", &cfg_file_values_t::auth_traps},
};

// [trap] target1 .. target4.
constexpr std::string_view CFG_TRAP_TARGET_KEYS[CFG_TRAP_TARGETS_MAX] = {"target1", "target2",
                                                                         "target3", "target4"};

// A number key takes a whole decimal number within [min, max] and nothing else.
struct cfg_number_t {
    // The name used in error messages; for the log section it is the file key "level".
    const char* key;
    cfg_value_t cfg_file_values_t::*field;
    long long min;
    long long max;
};

constexpr long long CFG_PORT_MAX = 65535;
// The largest int32 value, so a validated poll interval always fits a 32-bit field.
constexpr long long CFG_POLL_MAX_MS = 2147483647;

// Every entry is checked by check_number during validation; an entry missing here would let any
// text reach number_value, which then falls back to the current value.
constexpr cfg_number_t CFG_NUMBERS[] = {
    {"listen_port", &cfg_file_values_t::listen_port, 1, CFG_PORT_MAX},
    {"es_port", &cfg_file_values_t::es_port, 1, CFG_PORT_MAX},
    {"poll_interval", &cfg_file_values_t::poll_interval, CFG_POLL_MIN_MS, CFG_POLL_MAX_MS},
    {"enable_v1", &cfg_file_values_t::enable_v1, 0, 1},
    {"enable_v2c", &cfg_file_values_t::enable_v2c, 0, 1},
    {"enable_v3", &cfg_file_values_t::enable_v3, 0, 1},
    {"level", &cfg_file_values_t::log_level, 0, LOG_LEVEL_MAX},
    {"auth_traps", &cfg_file_values_t::auth_traps, 0, 1},
};

template <std::size_t N> void copy_text(char (&dst)[N], std::string_view src)
{
    // Silently truncates to N-1 characters; callers rely on validation having refused overlong
    // values beforehand.
    const std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

template <std::size_t N> std::uint8_t copy_text_len(char (&dst)[N], std::string_view src)
{
    // The returned length is a u8, so the buffer must hold at most 255 characters plus the NUL.
    static_assert(N <= 256, "the length must fit a u8");
    copy_text(dst, src);
    return static_cast<std::uint8_t>(std::strlen(dst));
}

bool is_space(char c)
{
    // The same set as the C isspace in the "C" locale, without depending on locale or on sign of
    // char.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// An optional '-' and 1..18 digits (no overflow possible), nothing before or after.
bool parse_decimal(const char* text, long long& value)
{
    // 18 decimal digits stay below 10^18, well inside long long, so the accumulation cannot
    // overflow.
    constexpr std::size_t MAX_DIGITS = 18;
    // Only a leading '-' is taken; "+5", " 5" and "5 " are all refused, while "007" is read as 7.
    const bool negative = *text == '-';
    const char* p = negative ? text + 1 : text;
    std::size_t digits = 0;
    long long v = 0;
    for (; is_digit(*p); ++p) {
        if (++digits > MAX_DIGITS) {
            return false;
        }
        v = v * 10 + (*p - '0');
    }
    // Catches both an empty digit run, such as "-" alone, and trailing text, such as "12ms".
    if (digits == 0 || *p != '\0') {
        return false;
    }
    value = negative ? -v : v;
    return true;
}

// The value of a number key that validation has accepted (or def when not given).
long long number_value(const char* text, long long def)
{
    // Empty text or text that does not parse gives def; after validation only the empty case
    // should reach the fallback.
    long long v = def;
    return text[0] != '\0' && parse_decimal(text, v) ? v : def;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // Callers treat -1 as a refusal of the whole hex string.
    return -1;
}

// Secrets reach the console only as the log masks them.
agent_log_masked_t mask_secret(const char* secret)
{
    // The secret's length is passed with it, so the mask can reflect length without the text.
    return agent_log_mask_secret(secret, std::strlen(secret));
}

cfg_section_t section_from_name(std::string_view name)
{
    struct named_section_t {
        std::string_view name;
        cfg_section_t section;
    };
    constexpr named_section_t sections[] = {
        {"community", cfg_section_t::community},
        {"snmp", cfg_section_t::snmp},
        {"usm_user", cfg_section_t::usm_user},
        {"whitelist", cfg_section_t::whitelist},
        {"system", cfg_section_t::system},
        {"log", cfg_section_t::log},
        {"mib", cfg_section_t::mib},
        {"trap", cfg_section_t::trap},
    };
    // Names are case-sensitive: "[SNMP]" is not the snmp section and is reported as unknown.
    for (const auto& s : sections) {
        if (s.name == name) {
            return s.section;
        }
    }
    return cfg_section_t::none;
}

std::string_view trimmed(std::string_view s)
{
    // Strips every blank kind, unlike the space-and-tab trim used for trap target fields.
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

const cfg_key_t* find_key(cfg_section_t section, std::string_view key)
{
    for (const auto& k : CFG_KEYS) {
        // Returns the first match; each section/key pair appears once in CFG_KEYS, so order only
        // matters for speed.
        if (k.section == section && k.key == key) {
            return &k;
        }
    }
    return nullptr;
}

// The file value a [trap] targetN key fills, or null.
cfg_value_t* find_trap_target(cfg_file_values_t& fv, cfg_section_t section, std::string_view key)
{
    // The section test sits in the loop condition, so a targetN key outside [trap] falls through
    // to find_key and is reported as unknown.
    for (std::size_t i = 0; section == cfg_section_t::trap && i < CFG_TRAP_TARGETS_MAX; ++i) {
        if (CFG_TRAP_TARGET_KEYS[i] == key) {
            return &fv.trap_targets[i];
        }
    }
    return nullptr;
}

// State carried across the lines of one block: the current section, the 1-based line number for
// messages, and whether any line was bad.
struct cfg_parser_t {
    cfg_file_values_t& fv;
    cfg_section_t section = cfg_section_t::none;
    unsigned line_no = 0;
    bool ok = true;
};

void parse_error(cfg_parser_t& ps, const char* what, std::string_view text)
{
    // The offending text is escaped before logging, so control bytes in the file do not reach the
    // console raw.
    agent_log(LOG_LEVEL_ERROR, "配置不合法: 第%u行 %s '%s'", ps.line_no, what,
              agent_log_escape(text.data(), text.size()).text.data());
    // The caller keeps parsing after an error, so one run lists every bad line.
    ps.ok = false;
}

// One line without its line end. Every line is a comment, a section header or a key of the
// current section: anything else is a typo that would otherwise leave a default in force.
void parse_line(cfg_parser_t& ps, std::string_view raw)
{
    // Blank lines and ';' comments are dropped before the length check, so comment lines of any
    // length are accepted.
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == ';') {
        return;
    }
    // Measured on the untrimmed line, so leading and trailing blanks count toward the
    // 255-character limit; only the first 32 characters are shown.
    if (raw.size() > CFG_LINE_MAX) {
        parse_error(ps, "超过255个字符", line.substr(0, 32));
        return;
    }
    // A header must be the whole trimmed line, e.g. "[ snmp ]" selects snmp because the name
    // inside is trimmed again.
    if (line.front() == '[' && line.back() == ']') {
        const std::string_view name = trimmed(line.substr(1, line.size() - 2));
        ps.section = section_from_name(name);
        if (ps.section == cfg_section_t::none) {
            parse_error(ps, "未知的节", name);
        }
        return;
    }
    // Splits at the first '=', so a value may itself contain '=' characters, e.g. "rw_community =
    // a=b" stores "a=b".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        parse_error(ps, "既不是节也不是键值", line);
        return;
    }
    const std::string_view key = trimmed(line.substr(0, eq));
    const std::string_view value = trimmed(line.substr(eq + 1));
    // An empty target value is stored as empty and later treated as not given, without the
    // empty-value warning other keys get.
    if (cfg_value_t* target = find_trap_target(ps.fv, ps.section, key)) {
        copy_text(*target, value);
        return;
    }
    const cfg_key_t* k = find_key(ps.section, key);
    if (k == nullptr) {
        parse_error(ps, "未知的键", key);
        return;
    }
    // A key given twice keeps its last value; an empty value overwrites an earlier non-empty one
    // and so restores the default.
    copy_text(ps.fv.*(k->field), value);
    if (value.empty()) {
        agent_log(LOG_LEVEL_WARN, "配置警告: 第%u行 %s 的值为空，保留默认值", ps.line_no,
                  k->key.data());
    } else if (k->field == &cfg_file_values_t::allow_ip) {
        agent_log(LOG_LEVEL_INFO, "解析到白名单配置: allow_ip=%s", ps.fv.allow_ip);
    }
}

// False when a line is invalid; every invalid line is reported.
bool parse_block(cfg_file_values_t& fv, std::string_view block)
{
    // A UTF-8 byte-order mark at the start is skipped, so a file saved with one does not make the
    // first header unknown.
    constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
    if (block.substr(0, UTF8_BOM.size()) == UTF8_BOM) {
        block.remove_prefix(UTF8_BOM.size());
    }
    cfg_parser_t ps{fv};
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        std::string_view raw = block.substr(0, end);
        // Strips the carriage return of CRLF line ends so it does not end up in values or header
        // names.
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        ++ps.line_no;
        parse_line(ps, raw);
        // The last line needs no newline; a final newline leaves an empty block and ends the loop
        // without an extra empty line.
        if (end == std::string_view::npos) {
            break;
        }
        block.remove_prefix(end + 1);
    }
    return ps.ok;
}

// missing keeps the defaults, unreadable and invalid make the load fail.
enum class cfg_read_t { parsed, missing, unreadable, invalid };

// Reads one byte more than the agent takes, so that a longer file is seen and refused rather
// than cut.
cfg_read_t read_cfg_file(cfg_file_values_t& fv)
{
    std::FILE* f = std::fopen(AGENT_CFG_FILE_NAME, "rb");
    if (f == nullptr) {
        // Only a file that does not exist counts as missing; any other open failure, such as
        // permission denied, is unreadable.
        if (errno == ENOENT) {
            return cfg_read_t::missing;
        }
        agent_log(LOG_LEVEL_ERROR, "agent_load_cfg_file：无法打开配置文件 '%s'：%s",
                  AGENT_CFG_FILE_NAME, std::strerror(errno));
        return cfg_read_t::unreadable;
    }
    // Static, not on the stack (the frame budget is 2 KB): only the main thread reads the file.
    static char block[CFG_READ_MAX + 1];
    const std::size_t n = std::fread(block, 1, sizeof block, f);
    // errno is captured before fclose, which may change it, and only when the stream reports an
    // error.
    const int read_errno = std::ferror(f) != 0 ? errno : 0;
    std::fclose(f);
    if (read_errno != 0) {
        agent_log(LOG_LEVEL_ERROR, "agent_load_cfg_file：无法读取配置文件 '%s'：%s",
                  AGENT_CFG_FILE_NAME, std::strerror(read_errno));
        return cfg_read_t::unreadable;
    }
    // n can only exceed CFG_READ_MAX when the file has at least CFG_READ_MAX + 1 bytes, because
    // that is the most fread was asked for.
    if (n > CFG_READ_MAX) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: 文件超过%u字节",
                  static_cast<unsigned>(CFG_READ_MAX));
        return cfg_read_t::invalid;
    }
    const std::string_view text{block, n};
    // Values are later handled as C strings, so an embedded NUL would silently cut a value; such a
    // file is refused outright.
    if (text.find('\0') != std::string_view::npos) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: 文件含有NUL字节，不是文本文件");
        return cfg_read_t::invalid;
    }
    return parse_block(fv, text) ? cfg_read_t::parsed : cfg_read_t::invalid;
}

// Walks the comma-separated addresses of an allow_ip text (empty fields skipped, blanks around
// an address dropped); visit returns false to stop the walk.
template <typename Visit> void for_each_allow_ip(const char* list, Visit visit)
{
    // The walk works on a view of the list, so the list itself is never modified.
    std::string_view rest{list};
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view field = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (field.empty()) {
            continue;
        }
        // The list came from one line of at most 255 characters, so one address always fits this
        // buffer.
        char addr[CFG_LINE_SIZE];
        copy_text(addr, trimmed(field));
        if (!visit(static_cast<const char*>(addr))) {
            return;
        }
    }
}

// Four dotted decimal numbers of 1..3 digits, each at most 255, and nothing else: no prefix
// length, no second address after a blank, no sign.
bool is_plain_dotted_ipv4(const char* text)
{
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        // The separator is consumed only between parts, so "1.2.3" fails at the missing fourth dot
        // and "1.2.3.4." fails the final NUL test.
        if (part > 0 && *p++ != '.') {
            return false;
        }
        int value = 0;
        int digits = 0;
        // At most four digits are read so that a run like "1234" is seen as too long rather than
        // split into two parts.
        for (; is_digit(*p) && digits < 4; ++p, ++digits) {
            value = value * 10 + (*p - '0');
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return false;
        }
    }
    return *p == '\0';
}

bool check_number(const cfg_file_values_t& fv, const cfg_number_t& n)
{
    // Looks up the raw text through the table's member pointer, so one routine checks every number
    // key.
    const char* text = fv.*(n.field);
    long long v = 0;
    // Empty text means not given and always passes; otherwise the whole text must parse and lie
    // within [min, max].
    if (text[0] == '\0' || (parse_decimal(text, v) && v >= n.min && v <= n.max)) {
        return true;
    }
    // A poll interval under 10 ms gets its own message; a larger or non-numeric value falls to the
    // generic range message.
    if (n.field == &cfg_file_values_t::poll_interval && parse_decimal(text, v) && v < n.min) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: poll_interval=%lld (必须大于等于 10ms)", v);
        return false;
    }
    agent_log(LOG_LEVEL_ERROR, "配置不合法: %s='%s' (必须为%lld到%lld之间的整数)", n.key,
              agent_log_escape(text, std::strlen(text)).text.data(), n.min, n.max);
    return false;
}

bool check_community(const char* name, const char* value)
{
    // Only the upper bound is checked here; an empty value means not given and keeps the current
    // community.
    if (std::strlen(value) <= CFG_COMMUNITY_MAX) {
        return true;
    }
    agent_log(LOG_LEVEL_ERROR, "配置不合法: %s='%s' (不能为空且长度不超过31)", name,
              mask_secret(value).text.data());
    return false;
}

// RFC 3414 section 11.2: pass phrases of fewer than 8 characters are refused by the managers
// too, so such a user could never be reached.
bool check_pass(const char* name, const char* value)
{
    // Length is counted in bytes, so a multi-byte UTF-8 pass phrase counts each byte toward both
    // limits.
    const std::size_t len = std::strlen(value);
    if (len == 0) {
        return true;
    }
    if (len < CFG_PASS_MIN) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: %s (长度不能少于8位)", name);
        return false;
    }
    if (len > CFG_PASS_MAX) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: %s (长度不能超过63位)", name);
        return false;
    }
    return true;
}

template <std::size_t N>
const proto_entry_t* find_proto(const char* keyword, const std::array<proto_entry_t, N>& table)
{
    for (const auto& e : table) {
        if (std::strcmp(e.keyword, keyword) == 0) {
            return &e;
        }
    }
    return nullptr;
}

template <std::size_t N>
bool check_proto(const char* name, const char* keyword, const std::array<proto_entry_t, N>& table)
{
    // An empty keyword means not given; otherwise the keyword must match a table entry exactly,
    // e.g. "sha" is refused.
    if (keyword[0] == '\0' || find_proto(keyword, table) != nullptr) {
        return true;
    }
    agent_log(LOG_LEVEL_ERROR, "配置不合法: %s='%s' (未知的协议关键字)", name,
              agent_log_escape(keyword, std::strlen(keyword)).text.data());
    return false;
}

bool check_allow_ip(const char* list)
{
    bool ok = true;
    std::size_t count = 0;
    // The walk stops at the first malformed address, so only that one is reported even if later
    // ones are also bad.
    for_each_allow_ip(list, [&ok, &count](const char* addr) {
        if (!is_plain_dotted_ipv4(addr)) {
            agent_log(LOG_LEVEL_ERROR, "配置不合法: allow_ip 中的 IP='%s' (格式错误)",
                      agent_log_escape(addr, std::strlen(addr)).text.data());
            ok = false;
            return false;
        }
        ++count;
        return true;
    });
    // The count limit is checked only when every address was well formed, so a bad list gets one
    // message.
    if (ok && count > CFG_WHITELIST_SIZE) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: allow_ip 有%u个地址 (最多%u个)",
                  static_cast<unsigned>(count), static_cast<unsigned>(CFG_WHITELIST_SIZE));
        ok = false;
    }
    return ok;
}

// RFC 3411 SnmpEngineID: 5 to 32 octets.
bool check_engine_id(const char* text)
{
    if (text[0] == '\0') {
        return true;
    }
    std::uint8_t engine_id[CFG_ENGINE_ID_SIZE];
    // hex_str_to_bytes returns 0 for odd length, too many bytes, or a non-hex character, logging
    // the first two cases itself.
    const std::uint16_t len = hex_str_to_bytes(text, engine_id);
    if (len == 0) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: engine_id='%s' (无效的十六进制格式或长度超出限制)",
                  agent_log_escape(text, std::strlen(text)).text.data());
        return false;
    }
    // Example: "80001F88" decodes to 4 octets and is refused; "80001F8801" gives 5 and passes.
    if (len < CFG_ENGINE_ID_MIN) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: engine_id='%s' (至少%u字节)", text,
                  static_cast<unsigned>(CFG_ENGINE_ID_MIN));
        return false;
    }
    return true;
}

// A target is never the agent's own endpoint: its notifications would come back as requests.
// Messages show the target without its community, which is a secret like the others.
bool check_trap_target(const char* text, std::uint16_t listen_port)
{
    if (text[0] == '\0') {
        return true;
    }
    const std::string_view whole = text;
    // shown covers the text up to the second comma, i.e. address and kind, so the community never
    // reaches the log.
    const std::size_t kind_comma = whole.find(',');
    const std::size_t community_comma =
        kind_comma == std::string_view::npos ? kind_comma : whole.find(',', kind_comma + 1);
    const std::string_view shown = whole.substr(0, community_comma);
    const char* why = nullptr;
    cfg_trap_target_t target{};
    // Parsing uses the same routine apply_trap_targets uses later, so a target that passes here is
    // also accepted there.
    if (cfg_parse_trap_target(text, &target) == 0) {
        why = "格式应为 地址[:端口][,trap|inform[,共同体]]";
    } else if ((target.ip[0] == 127 || std::memcmp(target.ip, "\0\0\0\0", CFG_IPV4_LEN) == 0) &&
               target.port == listen_port) {
        why = "不能是代理自身的监听端点";
    }
    if (why != nullptr) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: target='%s' (%s)",
                  agent_log_escape(shown.data(), shown.size()).text.data(), why);
    }
    return why == nullptr;
}

const char* given_or(const char* value, const char* current)
{
    // Gives the value that would be in force after apply: the file's text when given, else the
    // record's current one.
    return value[0] != '\0' ? value : current;
}

// Runs every check so that one run reports every invalid item. cfg holds the values that stay
// when a key is not given.
bool validate(const cfg_file_values_t& fv, const agent_cfg_t& cfg)
{
    bool ok = true;
    for (const auto& n : CFG_NUMBERS) {
        // The check is written first so it still runs, and logs, after an earlier failure has
        // already cleared ok.
        ok = check_number(fv, n) && ok;
    }
    ok = check_community("ro_community", fv.ro_community) && ok;
    ok = check_community("rw_community", fv.rw_community) && ok;
    // The read-write community would always match as read-only first: every Set would fail.
    if (std::strcmp(given_or(fv.ro_community, cfg.ro_community),
                    given_or(fv.rw_community, cfg.rw_community)) == 0) {
        agent_log(LOG_LEVEL_ERROR,
                  "配置不合法: ro_community 与 rw_community 相同 (读写共同体将无法写入)");
        ok = false;
    }
    // An empty username passes as not given; only the upper bound is enforced.
    if (std::strlen(fv.username) > CFG_USERNAME_MAX) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: username='%s' (不能为空且长度不超过31)",
                  agent_log_escape(fv.username, std::strlen(fv.username)).text.data());
        ok = false;
    }
    ok = check_proto("auth_proto", fv.auth_proto, AUTH_PROTOS) && ok;
    ok = check_pass("auth_pass", fv.auth_pass) && ok;
    ok = check_proto("priv_proto", fv.priv_proto, PRIV_PROTOS) && ok;
    ok = check_pass("priv_pass", fv.priv_pass) && ok;
    ok = check_allow_ip(fv.allow_ip) && ok;
    ok = check_engine_id(fv.engine_id) && ok;
    if (std::strlen(fv.contact) > CFG_SYS_TEXT_MAX) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: contact长度超过63字符");
        ok = false;
    }
    if (std::strlen(fv.location) > CFG_SYS_TEXT_MAX) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: location长度超过63字符");
        ok = false;
    }
    if (std::strlen(fv.sys_name) > CFG_SYS_TEXT_MAX) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: name长度超过63字符");
        ok = false;
    }
    std::uint8_t profile = 0;
    // Parsed into a throw-away value; the real profile is set in apply.
    if (fv.mib_profile[0] != '\0' && cfg_parse_mib_profile(fv.mib_profile, &profile) == 0) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: profile='%s' (只能为default或standard)",
                  agent_log_escape(fv.mib_profile, std::strlen(fv.mib_profile)).text.data());
        ok = false;
    }
    // The listen port in force after apply, so targets are checked against the port the agent will
    // actually use.
    const auto listen_port = static_cast<std::uint16_t>(
        number_value(fv.listen_port, static_cast<long long>(cfg.listen_port)));
    for (const cfg_value_t& target : fv.trap_targets) {
        ok = check_trap_target(target, listen_port) && ok;
    }
    return ok;
}

template <std::size_t N>
void apply_proto(std::uint8_t& code, const char* keyword, const std::array<proto_entry_t, N>& table)
{
    // Keywords not found leave the code unchanged; after validation that only happens for an empty
    // keyword.
    if (const proto_entry_t* e = find_proto(keyword, table)) {
        code = e->code;
    }
}

void apply_whitelist(const char* list)
{
    // Given addresses replace the defaults entirely rather than adding to them.
    whitelist_count = 0;
    agent_log(LOG_LEVEL_INFO, "开始应用自定义白名单: %s", list);
    for_each_allow_ip(list, [](const char* addr) {
        // Stops at capacity; validation has already refused longer lists, so this bound is only a
        // guard for the fixed array.
        if (whitelist_count >= CFG_WHITELIST_SIZE) {
            return false;
        }
        // Uses the transport's scanning parser, which must accept every address that
        // is_plain_dotted_ipv4 let through for the count to match the file.
        if (cfg::ip_str_to_bytes(addr, nms_whitelist[whitelist_count]) == 1) {
            agent_log(LOG_LEVEL_INFO, "白名单添加成功: %s", addr);
            ++whitelist_count;
        }
        return true;
    });
    agent_log(LOG_LEVEL_INFO, "自定义白名单应用完成，共%d个有效IP", whitelist_count);
}

template <typename T> void apply_number(T& dst, const char* text)
{
    // The current value is the fallback, so an empty text leaves dst as the defaults set it; the
    // cast relies on validation having bounded the number to the field's range.
    dst = static_cast<T>(number_value(text, static_cast<long long>(dst)));
}

template <std::size_t N> void apply_text(char (&dst)[N], const char* value)
{
    if (value[0] != '\0') {
        copy_text(dst, value);
    }
}

template <std::size_t N> void apply_text_len(char (&dst)[N], std::uint8_t& len, const char* value)
{
    // The length is updated together with the text, so the two never disagree; empty leaves both
    // as they were.
    if (value[0] != '\0') {
        len = copy_text_len(dst, value);
    }
}

// Targets keep their key order; keys left out leave no gap.
void apply_trap_targets(agent_cfg_t& cfg, const cfg_file_values_t& fv)
{
    // Rebuilt from scratch on each apply, so targets removed from the file disappear. Example:
    // target1 and target3 given fill slots 0 and 1 and the count is 2.
    cfg.trap_target_count = 0;
    for (const cfg_value_t& text : fv.trap_targets) {
        if (text[0] != '\0' &&
            cfg_parse_trap_target(text, &cfg.trap_targets[cfg.trap_target_count]) == 1) {
            ++cfg.trap_target_count;
        }
    }
}

// Runs only after validate has passed, so every given value here is already known to parse and
// fit.
void apply(agent_cfg_t& cfg, const cfg_file_values_t& fv)
{
    agent_log(LOG_LEVEL_INFO, "配置文件 '%s' 验证通过，正在应用...", AGENT_CFG_FILE_NAME);
    apply_number(cfg.listen_port, fv.listen_port);
    apply_number(cfg.es_port, fv.es_port);
    apply_number(cfg.poll_interval, fv.poll_interval);
    apply_number(cfg.enable_v1, fv.enable_v1);
    apply_number(cfg.enable_v2c, fv.enable_v2c);
    apply_number(cfg.enable_v3, fv.enable_v3);
    // Decided from the file text alone: a file without engine_id keeps the default engine id and
    // leaves the flag false.
    g_engine_id_from_file = fv.engine_id[0] != '\0';
    if (g_engine_id_from_file) {
        // hex_str_to_bytes writes straight into the record; validation has proved the text decodes
        // to at least 5 octets.
        cfg.engine_id_len =
            static_cast<std::uint8_t>(hex_str_to_bytes(fv.engine_id, cfg.engine_id));
        agent_log(LOG_LEVEL_INFO, "应用自定义Engine ID（长度：%d 字节）: %s", cfg.engine_id_len,
                  bytes_to_hex(cfg.engine_id, cfg.engine_id_len));
    }
    apply_text_len(cfg.ro_community, cfg.ro_community_len, fv.ro_community);
    apply_text_len(cfg.rw_community, cfg.rw_community_len, fv.rw_community);
    apply_text_len(cfg.username, cfg.username_len, fv.username);
    apply_proto(cfg.auth_proto, fv.auth_proto, AUTH_PROTOS);
    apply_text_len(cfg.auth_pass, cfg.auth_pass_len, fv.auth_pass);
    apply_proto(cfg.priv_proto, fv.priv_proto, PRIV_PROTOS);
    apply_text_len(cfg.priv_pass, cfg.priv_pass_len, fv.priv_pass);
    if (fv.allow_ip[0] != '\0') {
        apply_whitelist(fv.allow_ip);
    }
    apply_text(cfg.contact, fv.contact);
    apply_text(cfg.location, fv.location);
    apply_text(cfg.sys_name, fv.sys_name);
    if (fv.mib_profile[0] != '\0') {
        cfg_parse_mib_profile(fv.mib_profile, &cfg.mib_profile);
    }
    apply_number(cfg.auth_traps, fv.auth_traps);
    apply_trap_targets(cfg, fv);
    // The log level changes at once, before the summary is written, so the summary is filtered by
    // the new level.
    if (fv.log_level[0] != '\0') {
        agent_log_set_level(static_cast<std::uint32_t>(number_value(fv.log_level, 0)));
    }
    agent_log(LOG_LEVEL_INFO, "配置文件 '%s' 已成功应用。", AGENT_CFG_FILE_NAME);
}

const char* yes_no(std::uint8_t flag)
{
    return flag != 0 ? "是" : "否";
}

void log_summary(const agent_cfg_t& cfg)
{
    // Only written at the end of a successful load, with every secret passed through mask_secret.
    constexpr const char* RULE = "========================================";
    agent_log(LOG_LEVEL_INFO, "%s", RULE);
    agent_log(LOG_LEVEL_INFO, "         最终生效配置项汇总              ");
    agent_log(LOG_LEVEL_INFO, "%s", RULE);
    agent_log(LOG_LEVEL_INFO, "【SNMPv1/v2c 共同体配置】");
    agent_log(LOG_LEVEL_INFO, "  只读共同体(ro)  : %s（长度：%u）",
              mask_secret(cfg.ro_community).text.data(),
              static_cast<unsigned>(cfg.ro_community_len));
    agent_log(LOG_LEVEL_INFO, "  读写共同体(rw)  : %s（长度：%u）",
              mask_secret(cfg.rw_community).text.data(),
              static_cast<unsigned>(cfg.rw_community_len));
    agent_log(LOG_LEVEL_INFO, "【基础通信配置】");
    agent_log(LOG_LEVEL_INFO, "  监听端口（ETH）: %d", cfg.listen_port);
    agent_log(LOG_LEVEL_INFO, "  ES传输层端口    : %d", cfg.es_port);
    agent_log(LOG_LEVEL_INFO, "  MIB采集周期     : %d ms", static_cast<int>(cfg.poll_interval));
    agent_log(LOG_LEVEL_INFO, "【SNMP版本启用状态】");
    agent_log(LOG_LEVEL_INFO, "  启用SNMPv1      : %s", yes_no(cfg.enable_v1));
    agent_log(LOG_LEVEL_INFO, "  启用SNMPv2c     : %s", yes_no(cfg.enable_v2c));
    agent_log(LOG_LEVEL_INFO, "  启用SNMPv3      : %s", yes_no(cfg.enable_v3));
    agent_log(LOG_LEVEL_INFO, "【SNMPv3 安全配置】");
    agent_log(LOG_LEVEL_INFO, "  用户名          : %s", cfg.username);
    agent_log(LOG_LEVEL_INFO, "  认证协议        : %s", agent_cfg_auth_proto_name(cfg.auth_proto));
    agent_log(LOG_LEVEL_INFO, "  认证密码        : %s", mask_secret(cfg.auth_pass).text.data());
    agent_log(LOG_LEVEL_INFO, "  加密协议        : %s", agent_cfg_priv_proto_name(cfg.priv_proto));
    agent_log(LOG_LEVEL_INFO, "  加密密码        : %s", mask_secret(cfg.priv_pass).text.data());
    agent_log(LOG_LEVEL_INFO, "【SNMPv3 EngineID】");
    agent_log(LOG_LEVEL_INFO, "  EngineID(hex)   : %s",
              bytes_to_hex(cfg.engine_id, cfg.engine_id_len));
    agent_log(LOG_LEVEL_INFO, "  引擎启动次数    : %d", static_cast<int>(cfg.engine_boots));
    agent_log(LOG_LEVEL_INFO, "  引擎运行时间    : %d", static_cast<int>(cfg.engine_time));
    agent_log(LOG_LEVEL_INFO, "【系统信息配置】");
    agent_log(LOG_LEVEL_INFO, "  联系信息        : %s", cfg.contact);
    agent_log(LOG_LEVEL_INFO, "  位置信息        : %s", cfg.location);
    agent_log(LOG_LEVEL_INFO, "【NMS访问白名单】");
    agent_log(LOG_LEVEL_INFO, "  白名单IP数量    : %d", whitelist_count);
    // The second bound keeps the loop inside the array even if the count were ever larger than its
    // capacity.
    for (std::size_t i = 0; i < whitelist_count && i < CFG_WHITELIST_SIZE; ++i) {
        agent_log(LOG_LEVEL_INFO, "  白名单IP[%d]    : %s", static_cast<int>(i + 1),
                  trans_ip_format(nms_whitelist[i]).text);
    }
    if (whitelist_count == 0) {
        agent_log(LOG_LEVEL_INFO, "  提示            : 白名单为空，允许所有IP访问");
    }
    agent_log(LOG_LEVEL_INFO, "%s", RULE);
    agent_log(LOG_LEVEL_INFO, "Agent本地EngineID (hex): %s",
              bytes_to_hex(cfg.engine_id, cfg.engine_id_len));
}

// Searches by code, not keyword; an unknown code prints "UNKNOWN" instead of failing.
const char* proto_name(std::uint8_t code, std::span<const proto_entry_t> table)
{
    for (const auto& e : table) {
        if (e.code == code) {
            return e.summary_name;
        }
    }
    return "UNKNOWN";
}

} // namespace

// Returns 0 only for a null record; otherwise the record is fully reset, so no value from an
// earlier load survives.
std::uint8_t agent_cfg_load_defaults(agent_cfg_t* cfg)
{
    if (cfg == nullptr) {
        return 0;
    }
    *cfg = agent_cfg_t{};
    agent_log(LOG_LEVEL_INFO, "正在加载默认配置...");
    cfg->enable_v1 = 1;
    cfg->enable_v2c = 1;
    cfg->enable_v3 = 1;
    cfg->ro_community_len = copy_text_len(cfg->ro_community, DEFAULT_RO_COMMUNITY);
    cfg->rw_community_len = copy_text_len(cfg->rw_community, DEFAULT_RW_COMMUNITY);
    cfg->username_len = copy_text_len(cfg->username, DEFAULT_USERNAME);
    cfg->auth_pass_len = copy_text_len(cfg->auth_pass, DEFAULT_AUTH_PASS);
    cfg->priv_pass_len = copy_text_len(cfg->priv_pass, DEFAULT_PRIV_PASS);
    cfg->auth_proto = AUTH_PROTO_SHA;
    cfg->priv_proto = PRIV_PROTO_DES;
    cfg->listen_port = DEFAULT_LISTEN_PORT;
    cfg->es_port = DEFAULT_ES_PORT;
    cfg->poll_interval = DEFAULT_POLL_INTERVAL_MS;
    copy_text(cfg->contact, DEFAULT_CONTACT);
    copy_text(cfg->location, DEFAULT_LOCATION);

    // Also sets state outside the record, on both transport contexts, each time defaults are
    // loaded.
    trans_set_default_nms_ip(&eth_trans_ctx, DEFAULT_ETH_NMS_IP);
    trans_set_default_nms_ip(&es_trans_ctx, DEFAULT_ES_NMS_IP);

    // The global whitelist is reset to the built-in addresses here, so every load, including a
    // failed one, overwrites it.
    whitelist_count = 0;
    for (const char* ip : DEFAULT_WHITELIST) {
        if (cfg::ip_str_to_bytes(ip, nms_whitelist[whitelist_count]) == 1) {
            ++whitelist_count;
        }
    }

    std::memcpy(cfg->engine_id, DEFAULT_ENGINE_ID, sizeof DEFAULT_ENGINE_ID);
    agent_log(LOG_LEVEL_INFO, "生成固定 contextEngineID（长度：%d 字节）: %s",
              static_cast<int>(sizeof DEFAULT_ENGINE_ID),
              bytes_to_hex(DEFAULT_ENGINE_ID, sizeof DEFAULT_ENGINE_ID));
    cfg->engine_id_len = static_cast<std::uint8_t>(sizeof DEFAULT_ENGINE_ID);
    // Boots start at 1 and time at 0 on each defaults load; the file has no key for either.
    cfg->engine_boots = 1;
    cfg->engine_time = 0;
    agent_log(LOG_LEVEL_INFO, "默认配置加载完毕。");
    return 1;
}

std::uint8_t agent_load_cfg_file(agent_cfg_t* cfg)
{
    // Defaults come first so that every key the file leaves out keeps its default value through
    // apply.
    if (agent_cfg_load_defaults(cfg) == 0) {
        return 0;
    }
    // Cleared here so that a file without engine_id, or a failed load, never reports the previous
    // file's engine id.
    g_engine_id_from_file = false;
    // Static, not on the stack (about 6 KB, the frame budget is 2 KB): the file is read only on
    // the main thread, at start-up and at reload.
    static cfg_file_values_t fv;
    // Reset on each call because the static buffer would otherwise carry values from the previous
    // load into this one.
    fv = cfg_file_values_t{};
    switch (read_cfg_file(fv)) {
    // A missing file is not an error: the defaults loaded above stay in force and the load returns
    // 1.
    case cfg_read_t::missing:
        agent_log(LOG_LEVEL_INFO, "配置文件 '%s' 不存在，将使用默认配置。", AGENT_CFG_FILE_NAME);
        agent_log(LOG_LEVEL_WARN, "配置文件 '%s' 存在不合法项，将继续使用默认配置。",
                  AGENT_CFG_FILE_NAME);
        break;
    case cfg_read_t::unreadable:
        // Serving the published defaults instead would hand the device to anyone.
        agent_log(LOG_LEVEL_ERROR, "配置文件 '%s' 无法读取，不使用默认配置。", AGENT_CFG_FILE_NAME);
        return 0;
    case cfg_read_t::invalid:
        // Parsing already failed, but validation still runs so that bad values on the good lines
        // are reported in the same run.
        validate(fv, *cfg);
        agent_log(LOG_LEVEL_ERROR, "配置文件 '%s' 存在不合法项，不使用默认配置。",
                  AGENT_CFG_FILE_NAME);
        return 0;
    case cfg_read_t::parsed:
        // Nothing is applied unless every check passes, so a partly valid file never leaves a
        // half-applied record.
        if (!validate(fv, *cfg)) {
            agent_log(LOG_LEVEL_ERROR, "配置文件 '%s' 存在不合法项，不使用默认配置。",
                      AGENT_CFG_FILE_NAME);
            return 0;
        }
        apply(*cfg, fv);
        break;
    }
    log_summary(*cfg);
    return 1;
}

namespace
{

template <std::size_t N> bool same_text(const char (&a)[N], const char (&b)[N])
{
    // Compares up to the terminating NUL of each buffer, so bytes after it do not count.
    return std::strncmp(a, b, N) == 0;
}

// The settings a running agent can take without a restart.
void take_changeable(agent_cfg_t& running, const agent_cfg_t& next)
{
    // Ports, engine id, MIB profile, boots and time are deliberately left out; reload only warns
    // when those differ.
    running.enable_v1 = next.enable_v1;
    running.enable_v2c = next.enable_v2c;
    running.enable_v3 = next.enable_v3;
    std::memcpy(running.ro_community, next.ro_community, sizeof running.ro_community);
    running.ro_community_len = next.ro_community_len;
    std::memcpy(running.rw_community, next.rw_community, sizeof running.rw_community);
    running.rw_community_len = next.rw_community_len;
    std::memcpy(running.username, next.username, sizeof running.username);
    running.username_len = next.username_len;
    std::memcpy(running.auth_pass, next.auth_pass, sizeof running.auth_pass);
    running.auth_pass_len = next.auth_pass_len;
    std::memcpy(running.priv_pass, next.priv_pass, sizeof running.priv_pass);
    running.priv_pass_len = next.priv_pass_len;
    running.auth_proto = next.auth_proto;
    running.priv_proto = next.priv_proto;
    running.poll_interval = next.poll_interval;
    std::memcpy(running.contact, next.contact, sizeof running.contact);
    std::memcpy(running.location, next.location, sizeof running.location);
    std::memcpy(running.sys_name, next.sys_name, sizeof running.sys_name);
    running.auth_traps = next.auth_traps;
    // Copies the whole target array along with the count, so slots past the count may hold stale
    // entries but are not counted.
    std::memcpy(running.trap_targets, next.trap_targets, sizeof running.trap_targets);
    running.trap_target_count = next.trap_target_count;
}

} // namespace

// Returns 1 only when a file was present, valid and its changeable settings were taken; on 0 the
// running record is unchanged.
std::uint8_t agent_reload_cfg_file(agent_cfg_t* running)
{
    if (running == nullptr) {
        return 0;
    }
    agent_log(LOG_LEVEL_WARN, "agent_reload_cfg_file：重新读取配置文件 '%s'", AGENT_CFG_FILE_NAME);
    // A missing file would mean the published defaults: a running agent keeps what it has.
    std::FILE* probe = std::fopen(AGENT_CFG_FILE_NAME, "rb");
    if (probe == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "agent_reload_cfg_file：无法打开 '%s'：%s，继续使用当前配置",
                  AGENT_CFG_FILE_NAME, std::strerror(errno));
        return 0;
    }
    // The probe only tests that the file opens; the real read follows in agent_load_cfg_file.
    std::fclose(probe);
    std::uint8_t saved_whitelist[CFG_WHITELIST_SIZE][CFG_IPV4_LEN];
    // The load below rewrites the global whitelist even when it fails, so the current list is
    // saved to be put back.
    std::memcpy(saved_whitelist, nms_whitelist, sizeof saved_whitelist);
    const std::uint8_t saved_count = whitelist_count;
    agent_cfg_t next{};
    // Loads into a separate record so the running one is untouched until the file has passed every
    // check.
    if (agent_load_cfg_file(&next) == 0) {
        std::memcpy(nms_whitelist, saved_whitelist, sizeof saved_whitelist);
        whitelist_count = saved_count;
        agent_log(LOG_LEVEL_ERROR, "agent_reload_cfg_file：配置文件 '%s' 无效，继续使用当前配置",
                  AGENT_CFG_FILE_NAME);
        return 0;
    }
    // Port changes are only reported; take_changeable leaves the running ports as they are.
    if (next.listen_port != running->listen_port || next.es_port != running->es_port) {
        agent_log(LOG_LEVEL_WARN, "agent_reload_cfg_file：端口变更（%u/%u）需要重启才能生效",
                  static_cast<unsigned>(next.listen_port), static_cast<unsigned>(next.es_port));
    }
    // Lengths are compared first so the memcmp never compares bytes past either engine id; no
    // warning is given when the file has no engine_id.
    if (g_engine_id_from_file &&
        (next.engine_id_len != running->engine_id_len ||
         std::memcmp(next.engine_id, running->engine_id, next.engine_id_len) != 0)) {
        agent_log(LOG_LEVEL_WARN, "agent_reload_cfg_file：engine_id 变更需要重启才能生效");
    }
    // The profile decides which nodes are registered, and the registry is filled once.
    if (next.mib_profile != running->mib_profile) {
        agent_log(LOG_LEVEL_WARN, "agent_reload_cfg_file：MIB profile 变更需要重启才能生效");
    }
    // Computed before take_changeable overwrites the running communities, which would make the
    // comparison always equal.
    const bool communities_changed = !same_text(next.ro_community, running->ro_community) ||
                                     !same_text(next.rw_community, running->rw_community);
    take_changeable(*running, next);
    agent_log(LOG_LEVEL_WARN, "agent_reload_cfg_file：配置已重新加载%s",
              communities_changed ? "（共同体已更新）" : "");
    return 1;
}

bool agent_cfg_engine_id_from_file()
{
    // Reflects the most recent load or reload attempt, because each load clears it before reading.
    return g_engine_id_from_file;
}

const char* agent_cfg_auth_proto_name(std::uint8_t code)
{
    return proto_name(code, AUTH_PROTOS);
}

const char* agent_cfg_priv_proto_name(std::uint8_t code)
{
    return proto_name(code, PRIV_PROTOS);
}

namespace cfg
{
// The whitelist rows are passed straight to the transport parser, so both sides must agree on the
// address length.
static_assert(CFG_IPV4_LEN == TRANS_IPV4_LEN);

std::uint8_t ip_str_to_bytes(const char* text, std::uint8_t out[CFG_IPV4_LEN])
{
    // Maps the transport status to 1 or 0; unlike is_plain_dotted_ipv4 it uses the transport's
    // scanning syntax.
    return trans_ip_parse(text, out, TRANS_IP_SYNTAX_SCAN).status == TRANS_IP_TEXT_OK ? 1 : 0;
}
} // namespace cfg

const char* bytes_to_hex(const std::uint8_t* bytes, std::uint16_t len)
{
    // One shared buffer: each call overwrites the text the previous call returned, so a result
    // must be used before the next call.
    static char hex[2 * CFG_HEX_MAX_BYTES + 1];
    // Returns a fixed "invalid" text rather than null, so callers can pass the result straight to
    // a %s format.
    if (bytes == nullptr || len == 0 || len > CFG_HEX_MAX_BYTES) {
        return "invalid";
    }
    constexpr char DIGITS[] = "0123456789ABCDEF";
    std::memset(hex, 0, sizeof hex);
    for (std::size_t i = 0; i < len; ++i) {
        // Upper-case digits, high nibble first. Example: {0x80, 0x1F} gives "801F".
        hex[2 * i] = DIGITS[bytes[i] >> 4];
        hex[2 * i + 1] = DIGITS[bytes[i] & 0x0F];
    }
    return hex;
}

void trim_str(char* text)
{
    if (text == nullptr) {
        return;
    }
    // The view points into text itself, so the move below overlaps its source; memmove handles
    // that where memcpy would not.
    const std::string_view t = trimmed(text);
    std::memmove(text, t.data(), t.size());
    // An all-blank string becomes empty.
    text[t.size()] = '\0';
}

std::uint16_t hex_str_to_bytes(const char* text, std::uint8_t out[CFG_ENGINE_ID_SIZE])
{
    if (text == nullptr || out == nullptr) {
        return 0;
    }
    const std::size_t len = std::strlen(text);
    // Each byte needs two hex digits, so an odd count cannot be decoded.
    if (len % 2 != 0) {
        agent_log(LOG_LEVEL_ERROR, "engine_id格式错误：十六进制字符串长度必须为偶数");
        return 0;
    }
    if (len > 2 * CFG_ENGINE_ID_SIZE) {
        agent_log(LOG_LEVEL_ERROR, "engine_id过长：最大支持%d字节，当前为%d字节",
                  static_cast<int>(CFG_ENGINE_ID_SIZE), static_cast<int>(len / 2));
        return 0;
    }
    // Empty text returns 0 without a message, which callers read as not given or invalid depending
    // on context.
    if (len == 0) {
        return 0;
    }
    // Decoded into a local buffer first so that out is left untouched when a bad digit is found
    // part way.
    std::uint8_t bytes[CFG_ENGINE_ID_SIZE];
    for (std::size_t i = 0; i < len / 2; ++i) {
        const int hi = hex_digit_value(text[2 * i]);
        const int lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return 0;
        }
        // Example: "80001F" gives 0x80, 0x00, 0x1F and the function returns 3.
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    std::memcpy(out, bytes, len / 2);
    return static_cast<std::uint16_t>(len / 2);
}
