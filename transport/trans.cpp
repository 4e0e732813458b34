#include "transport/trans.h"

trans_ctx_t eth_trans_ctx{};
trans_ctx_t es_trans_ctx{};
const std::uint16_t g_fallback_ports[TRANS_FALLBACK_PORT_COUNT] = {161,   1610,  10161,
                                                                   20161, 30161, 40161};

std::uint8_t trans_init(std::uint32_t, std::uint16_t, trans_rx_callback_t, trans_ctx_t*)
{
    return 0;
}
std::uint8_t trans_cfg_trans(std::uint32_t, std::uint16_t, trans_ctx_t*)
{
    return 0;
}
std::uint8_t trans_reset(trans_ctx_t*)
{
    return 0;
}
std::uint8_t trans_send(trans_ctx_t*, const std::uint8_t*, std::uint16_t, const std::uint8_t*,
                        std::uint16_t)
{
    return 0;
}
std::uint8_t trans_recv(trans_ctx_t*, std::uint8_t*, std::uint16_t* len, trans_peer_t*)
{
    if (len != nullptr) {
        *len = 0;
    }
    return 0;
}
std::uint8_t trans_queue_enqueue(trans_queue_t*, const std::uint8_t*, std::uint16_t,
                                 const trans_peer_t*)
{
    return 0;
}
void trans_eth_irq_handler(trans_ctx_t*, const std::uint8_t*, std::uint16_t, const std::uint8_t*,
                           std::uint16_t)
{
}
void trans_es_irq_handler(trans_ctx_t*, const std::uint8_t*, std::uint16_t, const std::uint8_t*,
                          std::uint16_t)
{
}
std::uint8_t trans_send_eth(const std::uint8_t*, std::uint16_t)
{
    return 0;
}
std::uint8_t trans_send_es(const std::uint8_t*, std::uint16_t)
{
    return 0;
}
std::uint8_t trans_wait_rx(trans_ctx_t*, std::uint32_t)
{
    return 0;
}
std::uint8_t is_port_available(std::uint16_t)
{
    return 0;
}
std::uint8_t trans_bind_port(trans_ctx_t*, std::uint16_t)
{
    return 0;
}
std::uint8_t trans_hw_init(trans_ctx_t*)
{
    return 0;
}
std::uint8_t trans_hw_send(trans_ctx_t*, const std::uint8_t*, std::uint16_t, const std::uint8_t*,
                           std::uint16_t)
{
    return 0;
}
std::uint8_t trans_hw_reset(trans_ctx_t*)
{
    return 0;
}
std::uint8_t trans_start(trans_ctx_t*)
{
    return 0;
}
void trans_stop(trans_ctx_t*) {}
int udp_recv_thread(trans_ctx_t*)
{
    return 1;
}
std::uint8_t ip_str_to_bytes(const char*, std::uint8_t*)
{
    return 0;
}
void trans_set_default_nms_ip(trans_ctx_t*, const std::uint8_t*) {}
const std::uint8_t* trans_get_nms_ip(trans_ctx_t*)
{
    return nullptr;
}
std::uint8_t trans_get_nms_addr(trans_ctx_t*, trans_peer_t*)
{
    return 0;
}
const std::uint8_t* trans_get_local_ip(trans_ctx_t*)
{
    return nullptr;
}
void trans_set_nms_whitelist(trans_ctx_t*, const std::uint8_t (*)[TRANS_IPV4_LEN], std::uint8_t)
{
}
std::uint8_t ip_in_whitelist(trans_ctx_t*, const std::uint8_t*)
{
    return 0;
}
std::uint8_t trans_auto_config_ip(trans_ctx_t*)
{
    return 0;
}
std::uint8_t trans_load_ip_config(trans_ctx_t*, const char*)
{
    return 0;
}
void trans_set_host_ip_lookup(trans_host_ip_lookup_t) {}
void trans_inject_send_error(int, std::uint32_t) {}
void trans_inject_recv_error(int) {}
