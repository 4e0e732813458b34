#include "config/snmp_agent_cfg.h"

agent_cfg_t agent_cfg{};
std::uint8_t nms_whitelist[CFG_WHITELIST_SIZE][CFG_IPV4_LEN]{};
std::uint8_t whitelist_count = 0;

std::uint8_t agent_load_cfg_file(agent_cfg_t*)
{
    return 0;
}

std::uint8_t agent_cfg_load_defaults(agent_cfg_t*)
{
    return 0;
}

const char* agent_cfg_auth_proto_name(std::uint8_t)
{
    return "UNKNOWN";
}

const char* agent_cfg_priv_proto_name(std::uint8_t)
{
    return "UNKNOWN";
}

namespace cfg {
std::uint8_t ip_str_to_bytes(const char*, std::uint8_t*)
{
    return 0;
}
} // namespace cfg

const char* bytes_to_hex(const std::uint8_t*, std::uint16_t)
{
    return "invalid";
}

void trim_str(char*) {}

std::uint16_t hex_str_to_bytes(const char*, std::uint8_t*)
{
    return 0;
}
