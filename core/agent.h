// The agent core: start-up and main loop, request context slots and admission of NMS messages
// (agent.cpp); execution of requests against the MIB and the responses (agent_exec.cpp); the
// SNMPv3 user table and the hooks of the version-3 processing (agent_users.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "config/snmp_agent_cfg.h"
#include "snmp/snmp_protocol.h"
#include "snmp/snmp_usm.h"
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
    // A GetBulk answer may shed whole repetitions of bulk_step varbinds, never going below
    // bulk_floor, until it fits one message; bulk_step is 0 for every other answer.
    std::uint8_t bulk_step;
    std::uint8_t bulk_floor;
};

extern std::array<agent_ctx_t, AGENT_MAX_CONTEXTS> msg_contexts;
extern std::uint8_t is_running;
extern std::uint32_t last_poll_time;

// Lifecycle and main loop. A null record loads vemosnmpd.ini (or the defaults when it is
// missing); a record handed in is copied whole and no file is read. 0 when the file exists but
// cannot be used: the agent is then not initialised and must not be started.
std::uint8_t agent_init(const agent_cfg_t* cfg = nullptr);
void agent_init_self();
void agent_start();
// SIGHUP: rereads vemosnmpd.ini and applies what a running agent can take (see
// agent_reload_cfg_file); an invalid file leaves everything as it is.
void agent_reload_config();
void agent_stop();
void agent_main_loop();
// What the program's wait between two passes of the main loop found.
enum agent_wait_t : std::uint8_t {
    AGENT_WAIT_TIMEOUT = 0,
    AGENT_WAIT_REQUEST = 1, // a datagram waits on the main endpoint
    AGENT_WAIT_DEAF = 2,    // the main endpoint can never receive again: the program should end
};
// Waits for a datagram on the main endpoint, at most timeout_ms and no longer than until the
// main loop has work due (a collection, an Inform time-out), but at least one main-loop period
// unless a datagram ends the wait at once.
agent_wait_t agent_wait_for_request(std::uint32_t timeout_ms);
// Ends the wait in progress (or the next one) at once, from any thread: a stop or reload signal
// takes effect without waiting out an idle agent's sleep.
void agent_interrupt_wait();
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

// Engine time: the platform's 1 ms timer calls this; every 1000th call advances it one second.
void snmp_v3_engine_time_1ms_cb();

// Periodic collection: the provider's answers land in the MIB value cache.
void agent_mib_collect_all();
void agent_mib_coll_callback_response(const snmp_oid_t* oid, const snmp_varbind_t* vb);
void agent_mib_coll_process();

// ---------------------------------------------------------------------------------------------
// SNMPv3 user table (agent_users.cpp; declarations below this line belong to it).
// ---------------------------------------------------------------------------------------------

inline constexpr std::uint8_t SNMP_V3_MAX_USERS = 5;
inline constexpr std::size_t SNMP_V3_USER_NAME_SIZE = SNMP_MAX_USER_NAME_LEN;

// One USM user. An embedding caller that adds a user of its own fills `keys` with
// snmp_usm_derive_keys (the table keeps no pass phrases); a user whose keys are not ready is
// never matched by an incoming message, except the configured user, derived on demand.
struct snmp_v3_user_t {
    std::uint8_t enabled;
    std::uint8_t name_len;
    std::array<std::uint8_t, SNMP_V3_USER_NAME_SIZE> name;
    std::uint8_t auth_proto;
    std::uint8_t priv_proto;
    snmp_usm_key_state_t keys;
};

struct snmp_v3_user_mgr_t {
    std::array<snmp_v3_user_t, SNMP_V3_MAX_USERS> users;
    std::uint8_t count;
};

extern snmp_v3_user_mgr_t g_snmpv3_user_mgr;

void snmp_v3_user_mgr_init();
std::uint8_t snmp_v3_user_add(const snmp_v3_user_t* user);
// A reference into the table, valid until the next snmp_v3_user_mgr_init.
snmp_v3_user_t* snmp_v3_user_find(const std::uint8_t* name, std::uint8_t name_len);
// Derives the localized keys of the configured user (its pass phrases live in agent_cfg) from
// agent_cfg's engine ID; other users keep the keys they were added with. 0 only for a null entry
// or a failed derivation.
std::uint8_t snmp_v3_regenerate_auth_key(snmp_v3_user_t* user);
// Number of enabled users regenerated without failure.
std::uint8_t snmp_v3_regenerate_all_auth_keys();
void snmp_v3_user_migrate_from_cfg(const agent_cfg_t* cfg);
// Fills the table from agent_cfg, derives the keys and plugs in the version-3 processing.
void agent_v3_init();
