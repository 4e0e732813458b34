// IP configuration of an endpoint: from the host's own address, or from a key file.
#include "transport/trans_internal.h"

#include "platform/agent_log.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace
{

constexpr std::uint8_t LOOPBACK_IP[TRANS_IPV4_LEN] = {127, 0, 0, 1};
constexpr std::uint8_t FALLBACK_LOCAL_IP[TRANS_IPV4_LEN] = {192, 168, 1, 100};
constexpr std::uint8_t FALLBACK_GATEWAY[TRANS_IPV4_LEN] = {192, 168, 1, 1};
constexpr std::uint8_t CLASS_C_NETMASK[TRANS_IPV4_LEN] = {255, 255, 255, 0};
constexpr std::size_t HOST_NAME_BUF = 256;
constexpr std::size_t KEY_LINE_BUF = 128; // 127 characters per read, as the key file is specified

// Host-address lookup installed by trans_set_host_ip_lookup. Null means trans_auto_config_ip uses
// default_host_ip_lookup. It is atomic so the setter and a configuring thread may run at the same
// time.
std::atomic<trans_host_ip_lookup_t> g_host_ip_lookup{nullptr};

// Writes the first IPv4 address the host's own name resolves to into out and returns 1. Returns 0
// when getting the name or resolving it fails, and out is then not written.
std::uint8_t default_host_ip_lookup(std::uint8_t out[TRANS_IPV4_LEN])
{
    char host[HOST_NAME_BUF] = {};
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the name stays
    // terminated even when it is cut short.
    if (gethostname(host, sizeof(host) - 1) != 0) {
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Asking for one socket type keeps each address from coming back once per protocol, though
    // only the first entry is looked at anyway.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) {
        return 0;
    }
    std::uint8_t found = 0;
    if (result->ai_addr != nullptr && result->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in sa{};
        std::memcpy(&sa, result->ai_addr, sizeof(sa));
        std::memcpy(out, &sa.sin_addr.s_addr, TRANS_IPV4_LEN);
        found = 1;
    }
    freeaddrinfo(result);
    return found;
}

// Used when no usable host address is found. Switches the endpoint to static mode with fixed
// local, gateway and netmask values, replacing the DHCP state trans_auto_config_ip set just
// before.
void write_fallback_ip_config(trans_ctx_t& ctx)
{
    ctx.ip_mode = TRANS_IP_MODE_STATIC;
    ctx.dhcp_active = 0;
    trans_ip_copy(ctx.local_ip, FALLBACK_LOCAL_IP);
    trans_ip_copy(ctx.gateway, FALLBACK_GATEWAY);
    trans_ip_copy(ctx.netmask, CLASS_C_NETMASK);
    trans_log_ip(LOG_LEVEL_WARN, "trans_auto_config_ip: 自动配置失败，使用默认IP",
                 FALLBACK_LOCAL_IP);
}

// Reads the value after the first '=' of a key-file line into out.
bool parse_key_value(const char* line, std::uint8_t out[TRANS_IPV4_LEN])
{
    // Only the first '=' counts. ip_str_to_bytes writes out only when the text parses in full, so
    // a failed line leaves the field's previous value.
    const char* eq = std::strchr(line, '=');
    return eq != nullptr && ip_str_to_bytes(eq + 1, out) != 0;
}

// Staging copy of the static addresses. Key lines write here, and trans_load_ip_config copies them
// into the endpoint only after the whole file is read in static mode.
struct static_ip_fields {
    std::uint8_t local_ip[TRANS_IPV4_LEN];
    std::uint8_t gateway[TRANS_IPV4_LEN];
    std::uint8_t netmask[TRANS_IPV4_LEN];
};

// A key-file line in static mode that names an address field: parses it into field. False after
// logging the failure.
bool read_static_field(const char* line, std::uint8_t field[TRANS_IPV4_LEN], const char* fail_msg,
                       const char* ok_prefix)
{
    if (!parse_key_value(line, field)) {
        agent_log(LOG_LEVEL_ERROR, "%s", fail_msg);
        return false;
    }
    trans_log_ip(LOG_LEVEL_DEBUG, ok_prefix, field);
    return true;
}

// Applies one line of the key file; false on a bad address (already logged).
bool apply_key_line(trans_ctx_t& ctx, const char* line, bool& dhcp, static_ip_fields& fields)
{
    // Keys are found with strstr anywhere in the line, and a line is taken by the first test it
    // matches.
    if (std::strstr(line, "IP_MODE=") != nullptr) {
        // Every IP_MODE= line sets the mode again, so a later one overrides an earlier one.
        // 'IP_MODE=DHCP' sets DHCP; any value without the text DHCP sets static.
        dhcp = std::strstr(line, "DHCP") != nullptr;
        agent_log(LOG_LEVEL_DEBUG, dhcp ? "trans_load_ip_config: 配置IP模式为DHCP"
                                        : "trans_load_ip_config: 配置IP模式为静态");
        return true;
    }
    // The mode seen so far decides. Address lines before an IP_MODE=DHCP line are still parsed
    // into fields, while those after it are skipped without any check.
    if (!dhcp) {
        if (std::strstr(line, "IP_ADDRESS=") != nullptr) {
            return read_static_field(line, fields.local_ip, "trans_load_ip_config: 解析IP地址失败",
                                     "trans_load_ip_config: 配置IP地址");
        }
        if (std::strstr(line, "GATEWAY=") != nullptr) {
            return read_static_field(line, fields.gateway, "trans_load_ip_config: 解析网关失败",
                                     "trans_load_ip_config: 配置网关");
        }
        if (std::strstr(line, "SUBNET_MASK=") != nullptr) {
            return read_static_field(line, fields.netmask, "trans_load_ip_config: 解析子网掩码失败",
                                     "trans_load_ip_config: 配置子网掩码");
        }
    }
    // The NMS address is read in either mode and written straight into ctx, so it stays even when
    // a later line makes the load fail.
    if (std::strstr(line, "DEFAULT_NMS_IP=") != nullptr) {
        std::uint8_t nms[TRANS_IPV4_LEN] = {};
        if (!parse_key_value(line, nms)) {
            agent_log(LOG_LEVEL_ERROR, "trans_load_ip_config: 解析默认NMS IP失败");
            return false;
        }
        trans_ip_copy(ctx.default_nms_ip, nms);
        trans_log_ip(LOG_LEVEL_DEBUG, "trans_load_ip_config: 配置默认NMS IP", nms);
    }
    // Lines with no known key, such as blank lines, are accepted and change nothing.
    return true;
}

} // namespace

// Derives the endpoint's addressing from the host's own address. Returns 0 only for a null ctx,
// since a failed lookup still leaves the fixed fallback configuration.
std::uint8_t trans_auto_config_ip(trans_ctx_t* ctx)
{
    if (ctx == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_auto_config_ip: 无效参数");
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_auto_config_ip: 开始自动配置IP");
    // The endpoint is marked DHCP before the lookup; the fallback path then switches it to static.
    ctx->dhcp_active = 1;
    ctx->ip_mode = TRANS_IP_MODE_DHCP;
    const trans_host_ip_lookup_t lookup = g_host_ip_lookup.load();
    std::uint8_t first[TRANS_IPV4_LEN] = {};
    // An installed lookup replaces the resolver lookup completely.
    const std::uint8_t found = lookup != nullptr ? lookup(first) : default_host_ip_lookup(first);
    // Only the first address counts: a host that resolves to loopback first has no usable one.
    if (found == 0 || trans_ip_equal(first, LOOPBACK_IP)) {
        agent_log(LOG_LEVEL_WARN, "trans_auto_config_ip: Windows IP配置失败");
        write_fallback_ip_config(*ctx);
        return 1;
    }
    trans_ip_copy(ctx->local_ip, first);
    trans_ip_copy(ctx->netmask, CLASS_C_NETMASK);
    trans_ip_copy(ctx->gateway, first);
    ctx->gateway[TRANS_IPV4_LEN - 1] = 1;
    trans_log_ip(LOG_LEVEL_INFO, "trans_auto_config_ip: Windows IP配置成功", first);
    return 1;
}

// Reads key=value lines from path. Returns 1 when the file is read to its end, and 0 for a null
// argument, a file that cannot be opened, or an address line that fails to parse.
std::uint8_t trans_load_ip_config(trans_ctx_t* ctx, const char* path)
{
    if (ctx == nullptr || path == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "trans_load_ip_config: 无效参数");
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "trans_load_ip_config: 加载IP配置 [路径:%s]", path);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        // errno is passed as an argument, so it is read before agent_log runs and can change it.
        agent_log(LOG_LEVEL_ERROR, "trans_load_ip_config: 打开文件失败 [错误:%d]", errno);
        return 0;
    }
    // A key the file leaves out keeps the endpoint's current value.
    static_ip_fields fields{};
    trans_ip_copy(fields.local_ip, ctx->local_ip);
    trans_ip_copy(fields.gateway, ctx->gateway);
    trans_ip_copy(fields.netmask, ctx->netmask);
    // A file without an IP_MODE line loads as static.
    bool dhcp = false;
    char line[KEY_LINE_BUF];
    // fgets reads at most 127 characters at a time. A longer line arrives in pieces, and each
    // piece is handled as a line of its own.
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        if (!apply_key_line(*ctx, line, dhcp, fields)) {
            // On failure, the mode and the three static address fields of ctx keep their values.
            // Only an NMS address already read has been applied.
            std::fclose(file);
            return 0;
        }
    }
    std::fclose(file);
    ctx->ip_mode = dhcp ? TRANS_IP_MODE_DHCP : TRANS_IP_MODE_STATIC;
    ctx->dhcp_active = dhcp ? 1 : 0;
    // In DHCP mode the staged addresses are dropped, and the endpoint keeps its current local,
    // gateway and netmask values.
    if (dhcp) {
        agent_log(LOG_LEVEL_INFO, "trans_load_ip_config: DHCP配置加载完成");
        return 1;
    }
    trans_ip_copy(ctx->local_ip, fields.local_ip);
    trans_ip_copy(ctx->gateway, fields.gateway);
    trans_ip_copy(ctx->netmask, fields.netmask);
    agent_log(LOG_LEVEL_INFO, "trans_load_ip_config: 静态IP配置加载完成");
    return 1;
}

// Installs the host-address lookup used by later trans_auto_config_ip calls; null restores the
// resolver lookup.
void trans_set_host_ip_lookup(trans_host_ip_lookup_t lookup)
{
    g_host_ip_lookup.store(lookup);
}
