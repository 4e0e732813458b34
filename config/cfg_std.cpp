// Value readers of the MIB profile and notification target keys.
#include <cstring>
#include <string_view>

#include "config/snmp_agent_cfg.h"
#include "transport/trans.h"

namespace
{

constexpr std::size_t IP_TEXT_MAX = 15; // 255.255.255.255

// A whole decimal port 1..65535 and nothing else.
bool parse_port(std::string_view text, std::uint16_t& port)
{
    constexpr std::size_t PORT_DIGITS_MAX = 5;
    if (text.empty() || text.size() > PORT_DIGITS_MAX) {
        return false;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > UINT16_MAX) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Splits at the first sep: returns the part before it (trimmed), leaves the rest in text.
std::string_view take_field(std::string_view& text, char sep)
{
    const std::size_t at = text.find(sep);
    const std::string_view field = trim(text.substr(0, at));
    text = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
    return field;
}

bool parse_address(std::string_view text, cfg_trap_target_t& out)
{
    std::string_view rest = text;
    const std::string_view ip = take_field(rest, ':');
    if (ip.empty() || ip.size() > IP_TEXT_MAX) {
        return false;
    }
    char ip_text[IP_TEXT_MAX + 1] = {};
    std::memcpy(ip_text, ip.data(), ip.size());
    if (trans_ip_parse(ip_text, out.ip).status != TRANS_IP_TEXT_OK) {
        return false;
    }
    out.port = CFG_TRAP_DEFAULT_PORT;
    return text.find(':') == std::string_view::npos || parse_port(trim(rest), out.port);
}

} // namespace

std::uint8_t cfg_parse_trap_target(const char* text, cfg_trap_target_t* out)
{
    if (text == nullptr || out == nullptr) {
        return 0;
    }
    *out = cfg_trap_target_t{};
    std::string_view rest = text;
    if (!parse_address(take_field(rest, ','), *out)) {
        return 0;
    }
    const bool has_kind = !rest.empty();
    const std::string_view kind = take_field(rest, ',');
    if (kind == "inform") {
        out->inform = 1;
    } else if (has_kind && kind != "trap") {
        return 0;
    }
    // The community is the rest of the text, commas included.
    const std::string_view community = trim(rest);
    if (community.size() >= CFG_COMMUNITY_SIZE) {
        return 0;
    }
    // An empty view may hold no pointer at all: copy() never touches it for zero characters.
    community.copy(out->community, community.size());
    out->community[community.size()] = '\0';
    out->community_len = static_cast<std::uint8_t>(community.size());
    return 1;
}

std::uint8_t cfg_parse_mib_profile(const char* text, std::uint8_t* out)
{
    if (text == nullptr || out == nullptr) {
        return 0;
    }
    const std::string_view name = text;
    if (name == "default") {
        *out = CFG_MIB_PROFILE_DEFAULT;
        return 1;
    }
    if (name == "standard") {
        *out = CFG_MIB_PROFILE_STANDARD;
        return 1;
    }
    return 0;
}
