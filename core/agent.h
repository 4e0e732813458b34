// The agent core: start-up and main loop, request context slots, admission of NMS messages,
// execution of requests against the MIB and the responses.
#pragma once

#include <array>
#include <cstdint>

#include "config/snmp_agent_cfg.h"
#include "snmp/snmp_protocol.h"
#include "transport/trans.h"

inline constexpr std::uint8_t AGENT_MAX_CONTEXTS = 4;
inline constexpr std::uint8_t AGENT_CTX_NONE = 255; // agent_alloc_context: every slot taken
static_assert(AGENT_MAX_CONTEXTS < AGENT_CTX_NONE);

inline constexpr std::uint16_t AGENT_MAX_MSG_LEN = 1024;
static_assert(AGENT_MAX_MSG_LEN == SNMP_MAX_MSG_LEN && AGENT_MAX_MSG_LEN == TRANS_MAX_MSG_LEN);
inline constexpr std::uint32_t AGENT_MAIN_LOOP_PERIOD_MS = 10;
// Replies go out through an endpoint that knows no NMS at all only as a last resort.
inline constexpr std::array<std::uint8_t, 4> AGENT_FALLBACK_NMS_IP = {192, 168, 1, 200};
inline constexpr std::uint8_t AGENT_BULK_MAX_REPETITIONS = 16;

// One request context slot: the request, and in the same record its response.
struct agent_ctx_t {
    snmp_msg_t msg;
    std::uint32_t trans_type;
    std::uint8_t in_use;
    trans_ctx_t* trans_ctx;
    // The datagram's own sender: the response goes back there, whichever station the endpoint
    // heard from last.
    trans_peer_t reply_to;
    std::uint8_t reply_to_valid;
};

extern std::array<agent_ctx_t, AGENT_MAX_CONTEXTS> msg_contexts;
extern std::uint8_t is_running;
extern std::uint32_t last_poll_time;

// Lifecycle and main loop. A null record loads vemosnmpd.ini (or the defaults); a record
// handed in is copied whole and no file is read.
void agent_init(const agent_cfg_t* cfg = nullptr);
void agent_init_self();
void agent_start();
void agent_stop();
void agent_main_loop();
void agent_recv_nms_msg_loop();
void agent_mib_coll_loop();
void agent_mib_coll_callback_reg();

// Request contexts and admission.
std::uint8_t agent_alloc_context();
void agent_free_context(std::uint8_t index);
// `from` is the datagram's sender; without it the reply goes to the endpoint's current NMS.
void agent_nms_snmp_msg(std::uint32_t trans_type, const std::uint8_t* data, std::uint16_t len,
                        const trans_peer_t* from = nullptr);

// Execution and response.
void agent_func_mib_proc(std::uint8_t index);
void agent_func_mib_response(std::uint8_t index);
// `to` overrides the endpoint's current NMS address and port.
void agent_nms_msg_response(std::uint32_t trans_type, const std::uint8_t* data, std::uint16_t len,
                            const trans_peer_t* to = nullptr);

// Engine time: advanced every millisecond by the platform timer and once per main-loop pass.
void snmp_v3_engine_time_1ms_cb();

// Periodic collection: the provider's answers land in the MIB value cache.
void agent_mib_collect_all();
void agent_mib_coll_callback_response(const snmp_oid_t* oid, const snmp_varbind_t* vb);
void agent_mib_coll_process();

// ---------------------------------------------------------------------------------------------
// SNMPv3 user table (kept in this module; declarations below this line belong to it).
// ---------------------------------------------------------------------------------------------
