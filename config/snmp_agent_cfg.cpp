#include "config/snmp_agent_cfg.h"

#include "platform/agent_log.h"
#include "transport/trans.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

agent_cfg_t agent_cfg{};
std::uint8_t nms_whitelist[CFG_WHITELIST_SIZE][CFG_IPV4_LEN]{};
std::uint8_t whitelist_count = 0;

namespace
{

constexpr std::size_t CFG_READ_MAX = 4095;
constexpr std::size_t CFG_LINE_MAX = 255;
constexpr std::size_t CFG_LINE_SIZE = CFG_LINE_MAX + 1;
constexpr std::size_t CFG_PROTO_SIZE = 16;     // keywords keep their first 15 characters
constexpr std::size_t CFG_ALLOW_IP_SIZE = 128; // the address list keeps its first 127
constexpr std::size_t CFG_COMMUNITY_MAX = CFG_COMMUNITY_SIZE - 1;
constexpr std::size_t CFG_USERNAME_MAX = CFG_USERNAME_SIZE - 1;
constexpr std::size_t CFG_PASS_MAX = CFG_PASS_SIZE - 1;
constexpr std::size_t CFG_PASS_MIN = 6;
constexpr std::size_t CFG_SYS_TEXT_MAX = CFG_SYS_TEXT_SIZE - 1;
constexpr std::int32_t CFG_POLL_MIN_MS = 10;

static_assert(CFG_PASS_SIZE <= 255 && CFG_COMMUNITY_SIZE <= 255, "lengths are held in a u8");
static_assert(CFG_ALLOW_IP_SIZE <= CFG_LINE_SIZE && CFG_PROTO_SIZE <= CFG_LINE_SIZE);

constexpr std::uint8_t DEFAULT_ENGINE_ID[] = {0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};
constexpr const char* DEFAULT_ENGINE_ID_HEX = "80001F8800000001";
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

struct proto_entry_t {
    std::uint8_t code;
    const char* keyword;
    const char* summary_name;
};

constexpr std::array<proto_entry_t, 4> AUTH_PROTOS{{
    {AUTH_PROTO_MD5, "MD5", "MD5"},
    {AUTH_PROTO_SHA, "SHA", "SHA(SHA1)"},
    {AUTH_PROTO_SHA256, "SHA256", "SHA256"},
    {AUTH_PROTO_SHA256FULL, "SHA256FULL", "SHA256FULL"},
}};

constexpr std::array<proto_entry_t, 5> PRIV_PROTOS{{
    {PRIV_PROTO_DES, "DES", "DES"},
    {PRIV_PROTO_AES, "AES", "AES"},
    {PRIV_PROTO_AES192, "AES192", "AES192"},
    {PRIV_PROTO_AES256, "AES256", "AES256"},
    {PRIV_PROTO_3DES, "3DES", "3DES"},
}};

enum class cfg_section_t { none, community, snmp, usm_user, whitelist, system, log };

// Values as read from the file, before validation; 0 or an empty text means "not given",
// except for the log level, where 0 is a level of its own.
struct cfg_file_values_t {
    std::uint16_t listen_port = 0;
    std::uint16_t es_port = 0;
    std::int32_t poll_interval = 0;
    std::uint8_t enable_v1 = 1;
    std::uint8_t enable_v2c = 1;
    std::uint8_t enable_v3 = 1;
    char ro_community[CFG_LINE_SIZE]{};
    char rw_community[CFG_LINE_SIZE]{};
    char engine_id[CFG_LINE_SIZE]{};
    char username[CFG_LINE_SIZE]{};
    char auth_proto[CFG_PROTO_SIZE]{};
    char auth_pass[CFG_LINE_SIZE]{};
    char priv_proto[CFG_PROTO_SIZE]{};
    char priv_pass[CFG_LINE_SIZE]{};
    char allow_ip[CFG_ALLOW_IP_SIZE]{};
    char contact[CFG_LINE_SIZE]{};
    char location[CFG_LINE_SIZE]{};
    char log_level[CFG_LINE_SIZE]{};
    bool log_level_given = false;
};

template <std::size_t N> void copy_text(char (&dst)[N], std::string_view src)
{
    const std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

template <std::size_t N> std::uint8_t copy_text_len(char (&dst)[N], std::string_view src)
{
    static_assert(N <= 256, "the length must fit a u8");
    copy_text(dst, src);
    return static_cast<std::uint8_t>(std::strlen(dst));
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

const char* skip_blanks(const char* p)
{
    while (is_blank(*p)) {
        ++p;
    }
    return p;
}

// The standard decimal conversion: leading white space, a sign, digits up to the first
// non-digit, no digits give 0. Saturates instead of overflowing; callers keep the low bits.
long long to_integer(const char* text)
{
    return std::strtoll(text, nullptr, 10);
}

std::uint16_t to_u16(const char* text)
{
    return static_cast<std::uint16_t>(static_cast<unsigned long long>(to_integer(text)));
}

std::int32_t to_i32(const char* text)
{
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<unsigned long long>(to_integer(text))));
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
    return -1;
}

// Secrets reach the console only as the log masks them.
agent_log_masked_t mask_secret(const char* secret)
{
    return agent_log_mask_secret(secret, std::strlen(secret));
}

cfg_section_t section_from_name(std::string_view name)
{
    struct named_section_t {
        std::string_view name;
        cfg_section_t section;
    };
    constexpr named_section_t sections[] = {
        {"community", cfg_section_t::community}, {"snmp", cfg_section_t::snmp},
        {"usm_user", cfg_section_t::usm_user},   {"whitelist", cfg_section_t::whitelist},
        {"system", cfg_section_t::system},       {"log", cfg_section_t::log},
    };
    for (const auto& s : sections) {
        if (s.name == name) {
            return s.section;
        }
    }
    return cfg_section_t::none;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

void store_value(cfg_file_values_t& fv, cfg_section_t section, std::string_view key,
                 const char* value)
{
    const std::string_view v{value};
    switch (section) {
    case cfg_section_t::community:
        if (key == "ro_community") {
            copy_text(fv.ro_community, v);
        } else if (key == "rw_community") {
            copy_text(fv.rw_community, v);
        }
        break;
    case cfg_section_t::snmp:
        if (key == "listen_port") {
            fv.listen_port = to_u16(value);
        } else if (key == "es_port") {
            fv.es_port = to_u16(value);
        } else if (key == "poll_interval") {
            fv.poll_interval = to_i32(value);
        } else if (key == "enable_v1") {
            fv.enable_v1 = to_integer(value) != 0 ? 1 : 0;
        } else if (key == "enable_v2c") {
            fv.enable_v2c = to_integer(value) != 0 ? 1 : 0;
        } else if (key == "enable_v3") {
            fv.enable_v3 = to_integer(value) != 0 ? 1 : 0;
        } else if (key == "engine_id") {
            copy_text(fv.engine_id, v);
        }
        break;
    case cfg_section_t::usm_user:
        if (key == "username") {
            copy_text(fv.username, v);
        } else if (key == "auth_proto") {
            copy_text(fv.auth_proto, v);
        } else if (key == "auth_pass") {
            copy_text(fv.auth_pass, v);
        } else if (key == "priv_proto") {
            copy_text(fv.priv_proto, v);
        } else if (key == "priv_pass") {
            copy_text(fv.priv_pass, v);
        }
        break;
    case cfg_section_t::whitelist:
        if (key == "allow_ip") {
            copy_text(fv.allow_ip, v);
            agent_log(LOG_LEVEL_INFO, "解析到白名单配置: allow_ip=%s", fv.allow_ip);
        }
        break;
    case cfg_section_t::system:
        if (key == "contact") {
            copy_text(fv.contact, v);
        } else if (key == "location") {
            copy_text(fv.location, v);
        }
        break;
    case cfg_section_t::log:
        if (key == "level") {
            copy_text(fv.log_level, v);
            fv.log_level_given = true;
        }
        break;
    case cfg_section_t::none:
        break;
    }
}

// One line, already cut to its first 255 characters.
void parse_line(cfg_file_values_t& fv, cfg_section_t& section, const char* line)
{
    const char* p = skip_blanks(line);
    const std::size_t len = std::strlen(p);
    if (len == 0 || *p == ';') {
        return;
    }
    if (*p == '[' && p[len - 1] == ']') {
        // The trimmed name is compared whole and never cut, so an over-long name (padded
        // inside the brackets, say) cannot alias a known section: it selects none.
        section = section_from_name(trimmed(std::string_view{p + 1, len - 2}));
        return;
    }
    const char* eq = std::strchr(p, '=');
    if (eq == nullptr) {
        return;
    }
    char key[CFG_LINE_SIZE];
    char value[CFG_LINE_SIZE];
    copy_text(key, trimmed(std::string_view{p, static_cast<std::size_t>(eq - p)}));
    copy_text(value, trimmed(std::string_view{eq + 1}));
    store_value(fv, section, key, value);
}

void parse_block(cfg_file_values_t& fv, std::string_view block)
{
    cfg_section_t section = cfg_section_t::none;
    while (!block.empty()) {
        const std::size_t end = block.find_first_of("\r\n");
        const std::string_view raw = block.substr(0, end);
        if (!raw.empty()) {
            char line[CFG_LINE_SIZE];
            copy_text(line, raw);
            parse_line(fv, section, line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        block.remove_prefix(end + 1);
    }
}

// Fills fv from the file; false when it cannot be opened.
bool read_cfg_file(cfg_file_values_t& fv)
{
    std::FILE* f = std::fopen(AGENT_CFG_FILE_NAME, "r");
    if (f == nullptr) {
        return false;
    }
    char block[CFG_READ_MAX + 1];
    const std::size_t n = std::fread(block, 1, CFG_READ_MAX, f);
    std::fclose(f);
    // The block is text: a NUL byte ends it like the end of the file.
    const std::string_view text{block, n};
    parse_block(fv, text.substr(0, text.find('\0')));
    return true;
}

// Walks the comma-separated addresses of an allow_ip text (empty fields skipped, leading
// blanks dropped); visit returns false to stop the walk.
template <typename Visit> void for_each_allow_ip(const char* list, Visit visit)
{
    std::string_view rest{list};
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view field = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (field.empty()) {
            continue;
        }
        char addr[CFG_ALLOW_IP_SIZE];
        copy_text(addr, field);
        if (!visit(skip_blanks(addr))) {
            return;
        }
    }
}

bool parse_log_level(const char* text, std::uint32_t& level)
{
    if (text[0] < '0' || text[0] > '9' || text[1] != '\0') {
        return false;
    }
    level = static_cast<std::uint32_t>(text[0] - '0');
    return level <= LOG_LEVEL_MAX;
}

bool check_community(const char* name, const char* value)
{
    const std::size_t len = std::strlen(value);
    if (len != 0 && len <= CFG_COMMUNITY_MAX) {
        return true;
    }
    agent_log(LOG_LEVEL_ERROR, "配置不合法: %s='%s' (不能为空且长度不超过31)", name,
              mask_secret(value).text.data());
    return false;
}

bool check_pass(const char* name, const char* value)
{
    const std::size_t len = std::strlen(value);
    if (len == 0) {
        return true;
    }
    if (len < CFG_PASS_MIN) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: %s (长度不能少于6位)", name);
        return false;
    }
    if (len > CFG_PASS_MAX) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: %s (长度不能超过63位)", name);
        return false;
    }
    return true;
}

bool check_allow_ip(const char* list)
{
    bool ok = true;
    for_each_allow_ip(list, [&ok](const char* addr) {
        std::uint8_t ip[CFG_IPV4_LEN];
        if (addr[0] != '\0' && cfg::ip_str_to_bytes(addr, ip) == 1) {
            return true;
        }
        agent_log(LOG_LEVEL_ERROR, "配置不合法: allow_ip 中的 IP='%s' (格式错误)", addr);
        ok = false;
        return false;
    });
    return ok;
}

// Runs every check so that one run reports every invalid item.
bool validate(const cfg_file_values_t& fv)
{
    bool ok = true;
    if (fv.poll_interval != 0 && fv.poll_interval < CFG_POLL_MIN_MS) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: poll_interval=%d (必须大于等于 10ms)",
                  fv.poll_interval);
        ok = false;
    }
    ok = check_community("ro_community", fv.ro_community) && ok;
    ok = check_community("rw_community", fv.rw_community) && ok;
    if (std::strlen(fv.username) > CFG_USERNAME_MAX) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: username='%s' (不能为空且长度不超过31)",
                  fv.username);
        ok = false;
    }
    ok = check_pass("auth_pass", fv.auth_pass) && ok;
    ok = check_pass("priv_pass", fv.priv_pass) && ok;
    if (fv.allow_ip[0] != '\0') {
        ok = check_allow_ip(fv.allow_ip) && ok;
    }
    std::uint8_t engine_id[CFG_ENGINE_ID_SIZE];
    if (hex_str_to_bytes(fv.engine_id, engine_id) == 0) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: engine_id='%s' (无效的十六进制格式或长度超出限制)",
                  fv.engine_id);
        ok = false;
    }
    if (std::strlen(fv.contact) > CFG_SYS_TEXT_MAX) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: contact长度超过63字符");
        ok = false;
    }
    if (std::strlen(fv.location) > CFG_SYS_TEXT_MAX) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: location长度超过63字符");
        ok = false;
    }
    std::uint32_t level = 0;
    if (fv.log_level_given && !parse_log_level(fv.log_level, level)) {
        agent_log(LOG_LEVEL_ERROR, "配置不合法: level='%s' (必须为0到4之间的整数)", fv.log_level);
        ok = false;
    }
    return ok;
}

template <std::size_t N>
void apply_proto(std::uint8_t& code, const char* keyword, const std::array<proto_entry_t, N>& table)
{
    for (const auto& e : table) {
        if (std::strcmp(e.keyword, keyword) == 0) {
            code = e.code;
            return;
        }
    }
}

void apply_whitelist(const char* list)
{
    whitelist_count = 0;
    agent_log(LOG_LEVEL_INFO, "开始应用自定义白名单: %s", list);
    for_each_allow_ip(list, [](const char* addr) {
        if (whitelist_count >= CFG_WHITELIST_SIZE) {
            return false;
        }
        if (cfg::ip_str_to_bytes(addr, nms_whitelist[whitelist_count]) == 1) {
            agent_log(LOG_LEVEL_INFO, "白名单添加成功: %s", addr);
            ++whitelist_count;
        }
        return true;
    });
    agent_log(LOG_LEVEL_INFO, "自定义白名单应用完成，共%d个有效IP", whitelist_count);
}

void apply(agent_cfg_t& cfg, const cfg_file_values_t& fv)
{
    agent_log(LOG_LEVEL_INFO, "配置文件 '%s' 验证通过，正在应用...", AGENT_CFG_FILE_NAME);
    if (fv.listen_port != 0) {
        cfg.listen_port = fv.listen_port;
    }
    if (fv.es_port != 0) {
        cfg.es_port = fv.es_port;
    }
    if (fv.poll_interval != 0) {
        cfg.poll_interval = static_cast<std::uint32_t>(fv.poll_interval);
    }
    cfg.enable_v1 = fv.enable_v1;
    cfg.enable_v2c = fv.enable_v2c;
    cfg.enable_v3 = fv.enable_v3;
    cfg.engine_id_len = static_cast<std::uint8_t>(hex_str_to_bytes(fv.engine_id, cfg.engine_id));
    agent_log(LOG_LEVEL_INFO, "应用自定义Engine ID（长度：%d 字节）: %s", cfg.engine_id_len,
              bytes_to_hex(cfg.engine_id, cfg.engine_id_len));
    cfg.ro_community_len = copy_text_len(cfg.ro_community, fv.ro_community);
    cfg.rw_community_len = copy_text_len(cfg.rw_community, fv.rw_community);
    if (fv.username[0] != '\0') {
        cfg.username_len = copy_text_len(cfg.username, fv.username);
    }
    apply_proto(cfg.auth_proto, fv.auth_proto, AUTH_PROTOS);
    if (fv.auth_pass[0] != '\0') {
        cfg.auth_pass_len = copy_text_len(cfg.auth_pass, fv.auth_pass);
    }
    apply_proto(cfg.priv_proto, fv.priv_proto, PRIV_PROTOS);
    if (fv.priv_pass[0] != '\0') {
        cfg.priv_pass_len = copy_text_len(cfg.priv_pass, fv.priv_pass);
    }
    if (fv.allow_ip[0] != '\0') {
        apply_whitelist(fv.allow_ip);
    }
    if (fv.contact[0] != '\0') {
        copy_text(cfg.contact, fv.contact);
    }
    if (fv.location[0] != '\0') {
        copy_text(cfg.location, fv.location);
    }
    std::uint32_t level = 0;
    if (fv.log_level_given && parse_log_level(fv.log_level, level)) {
        agent_log_set_level(level);
    }
    agent_log(LOG_LEVEL_INFO, "配置文件 '%s' 已成功应用。", AGENT_CFG_FILE_NAME);
}

const char* yes_no(std::uint8_t flag)
{
    return flag != 0 ? "是" : "否";
}

void log_summary(const agent_cfg_t& cfg)
{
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

    trans_set_default_nms_ip(&eth_trans_ctx, DEFAULT_ETH_NMS_IP);
    trans_set_default_nms_ip(&es_trans_ctx, DEFAULT_ES_NMS_IP);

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
    cfg->engine_boots = 1;
    cfg->engine_time = 0;
    agent_log(LOG_LEVEL_INFO, "默认配置加载完毕。");
    return 1;
}

std::uint8_t agent_load_cfg_file(agent_cfg_t* cfg)
{
    if (agent_cfg_load_defaults(cfg) == 0) {
        return 0;
    }
    cfg_file_values_t fv{};
    copy_text(fv.ro_community, DEFAULT_RO_COMMUNITY);
    copy_text(fv.rw_community, DEFAULT_RW_COMMUNITY);
    copy_text(fv.engine_id, DEFAULT_ENGINE_ID_HEX);
    copy_text(fv.contact, DEFAULT_CONTACT);
    copy_text(fv.location, DEFAULT_LOCATION);

    if (!read_cfg_file(fv)) {
        agent_log(LOG_LEVEL_INFO, "配置文件 '%s' 不存在，将使用默认配置。", AGENT_CFG_FILE_NAME);
        agent_log(LOG_LEVEL_WARN, "配置文件 '%s' 存在不合法项，将继续使用默认配置。",
                  AGENT_CFG_FILE_NAME);
    } else if (!validate(fv)) {
        agent_log(LOG_LEVEL_WARN, "配置文件 '%s' 存在不合法项，将继续使用默认配置。",
                  AGENT_CFG_FILE_NAME);
    } else {
        apply(*cfg, fv);
    }
    log_summary(*cfg);
    return 1;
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
static_assert(CFG_IPV4_LEN == TRANS_IPV4_LEN);

std::uint8_t ip_str_to_bytes(const char* text, std::uint8_t out[CFG_IPV4_LEN])
{
    return trans_ip_parse(text, out, TRANS_IP_SYNTAX_SCAN).status == TRANS_IP_TEXT_OK ? 1 : 0;
}
} // namespace cfg

const char* bytes_to_hex(const std::uint8_t* bytes, std::uint16_t len)
{
    static char hex[2 * CFG_HEX_MAX_BYTES + 1];
    if (bytes == nullptr || len == 0 || len > CFG_HEX_MAX_BYTES) {
        return "invalid";
    }
    constexpr char DIGITS[] = "0123456789ABCDEF";
    std::memset(hex, 0, sizeof hex);
    for (std::size_t i = 0; i < len; ++i) {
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
    const std::string_view t = trimmed(text);
    std::memmove(text, t.data(), t.size());
    text[t.size()] = '\0';
}

std::uint16_t hex_str_to_bytes(const char* text, std::uint8_t out[CFG_ENGINE_ID_SIZE])
{
    if (text == nullptr || out == nullptr) {
        return 0;
    }
    const std::size_t len = std::strlen(text);
    if (len % 2 != 0) {
        agent_log(LOG_LEVEL_ERROR, "engine_id格式错误：十六进制字符串长度必须为偶数");
        return 0;
    }
    if (len > 2 * CFG_ENGINE_ID_SIZE) {
        agent_log(LOG_LEVEL_ERROR, "engine_id过长：最大支持%d字节，当前为%d字节",
                  static_cast<int>(CFG_ENGINE_ID_SIZE), static_cast<int>(len / 2));
        return 0;
    }
    if (len == 0) {
        return 0;
    }
    std::uint8_t bytes[CFG_ENGINE_ID_SIZE];
    for (std::size_t i = 0; i < len / 2; ++i) {
        const int hi = hex_digit_value(text[2 * i]);
        const int lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return 0;
        }
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    std::memcpy(out, bytes, len / 2);
    return static_cast<std::uint16_t>(len / 2);
}
