#include "notify/agent_trap.h"

std::array<inform_entry_t, AGENT_INFORM_CACHE_SIZE> g_inform_pending{};

void agent_trap_init()
{
}

std::uint8_t agent_send_v2c_trap_inform(const char*, const char*, bool)
{
    return 0;
}

std::uint8_t agent_send_v2c_link_down_trap(const char*)
{
    return 0;
}

std::uint8_t agent_send_v2c_link_up_inform(const char*)
{
    return 0;
}

std::uint8_t agent_send_v2c_custom_trap(const char*, const char*)
{
    return 0;
}

std::uint8_t agent_send_v2c_link_down_trap_auto()
{
    return 0;
}

std::uint8_t agent_send_v2c_link_up_inform_auto()
{
    return 0;
}

const char* agent_trap_get_nms_ip_str()
{
    return AGENT_TRAP_DEFAULT_NMS_IP;
}

std::uint8_t agent_trap_ip_str_to_bytes(const char*, std::uint8_t*)
{
    return 0;
}

std::uint8_t agent_trap_match_inform_resp(std::uint32_t)
{
    return 0;
}

void agent_inform_timeout_check()
{
}

void agent_inform_free(std::uint8_t)
{
}
