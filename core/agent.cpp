// The agent core: lifecycle, main loop, admission, execution and responses.
#include "core/agent.h"

std::array<agent_ctx_t, AGENT_MAX_CONTEXTS> msg_contexts{};
std::uint8_t is_running = 0;
std::uint32_t last_poll_time = 0;

void agent_init(const agent_cfg_t*) {}
void agent_init_self() {}
void agent_start() {}
void agent_stop() {}
void agent_main_loop() {}
void agent_recv_nms_msg_loop() {}
void agent_mib_coll_loop() {}
void agent_mib_coll_callback_reg() {}
std::uint8_t agent_alloc_context()
{
    return AGENT_CTX_NONE;
}
void agent_free_context(std::uint8_t) {}
void agent_nms_snmp_msg(std::uint32_t, const std::uint8_t*, std::uint16_t, const trans_peer_t*) {}
void agent_func_mib_proc(std::uint8_t) {}
void agent_func_mib_response(std::uint8_t) {}
void agent_nms_msg_response(std::uint32_t, const std::uint8_t*, std::uint16_t, const trans_peer_t*)
{
}
void snmp_v3_engine_time_1ms_cb() {}
void agent_mib_collect_all() {}
void agent_mib_coll_callback_response(const snmp_oid_t*, const snmp_varbind_t*) {}
void agent_mib_coll_process() {}
