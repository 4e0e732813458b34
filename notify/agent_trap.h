// SNMPv2c Trap and Inform sending to the NMS, with the pending-Inform cache.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "config/snmp_agent_cfg.h"

struct inform_entry_t {
    std::uint8_t in_use = 0;
    std::uint32_t request_id = 0;
    std::uint8_t acked = 0;
    std::uint32_t send_tick = 0;
};

inline constexpr std::uint16_t AGENT_TRAP_DEST_PORT = 162;
inline constexpr std::uint32_t AGENT_INFORM_TIMEOUT_MS = 3000;
inline constexpr std::size_t AGENT_INFORM_CACHE_SIZE = 5;
inline constexpr const char* AGENT_TRAP_DEFAULT_NMS_IP = "192.168.1.200";
inline constexpr const char* AGENT_TRAP_LINK_DOWN_OID = "1.3.6.1.6.3.1.1.5.3";
inline constexpr const char* AGENT_TRAP_LINK_UP_OID = "1.3.6.1.6.3.1.1.5.4";
inline constexpr const char* AGENT_TRAP_DEFAULT_COMMUNITY = "tarsin";
// RFC 3418 snmpTraps.
inline constexpr const char* AGENT_TRAP_COLD_START_OID = "1.3.6.1.6.3.1.1.5.1";
inline constexpr const char* AGENT_TRAP_AUTH_FAILURE_OID = "1.3.6.1.6.3.1.1.5.5";
// authenticationFailure is sent at most once in this many milliseconds.
inline constexpr std::uint32_t AGENT_AUTH_FAILURE_GAP_MS = 1000;
// Room for "255.255.255.255" and its terminator.
inline constexpr std::size_t AGENT_TRAP_IP_STR_LEN = 16;
// Characters of an address text looked at by the IPv4 conversion.
inline constexpr std::size_t AGENT_TRAP_IP_TEXT_MAX = 63;
// A custom Trap OID text must be longer than this.
inline constexpr std::size_t AGENT_TRAP_CUSTOM_OID_MIN_LEN = 4;
inline constexpr std::size_t AGENT_TRAP_ENCODE_BUF_LEN = 1024;
inline constexpr std::uint32_t AGENT_TRAP_MAX_ENCODED_LEN = 1023;

// Guarded by platform_irq_save/platform_irq_restore. This cache tracks Informs to the manager;
// each configured target has a cache of its own.
extern std::array<inform_entry_t, AGENT_INFORM_CACHE_SIZE> g_inform_pending;
extern std::array<std::array<inform_entry_t, AGENT_INFORM_CACHE_SIZE>, CFG_TRAP_TARGETS_MAX>
    g_target_informs;

void agent_trap_init();

// All senders return 1 when the datagram went out, 0 otherwise; the destination port is
// always AGENT_TRAP_DEST_PORT.
std::uint8_t agent_send_v2c_trap_inform(const char* nms_ip, const char* trap_oid, bool is_inform);
std::uint8_t agent_send_v2c_link_down_trap(const char* nms_ip);
std::uint8_t agent_send_v2c_link_up_inform(const char* nms_ip);
std::uint8_t agent_send_v2c_custom_trap(const char* nms_ip, const char* trap_oid);
// To every configured target (agent_cfg.trap_targets), each as its kind (Trap or Inform) with
// its own request-id; 1 when every target was sent to, 0 when one failed or none is configured.
std::uint8_t agent_send_v2c_to_targets(const char* trap_oid);
// coldStart to the configured targets (none configured: nothing is sent, result 0).
std::uint8_t agent_send_v2c_cold_start();
// After agent_cfg.trap_targets was replaced (a reload): the pending Informs of every slot whose
// target is not the same address, port and kind as in before are dropped with a WARN line.
void agent_trap_targets_changed(const cfg_trap_target_t* before, std::uint8_t before_count);
// authenticationFailure to the configured targets when snmpEnableAuthenTraps is enabled
// (agent_cfg.auth_traps), at most once per AGENT_AUTH_FAILURE_GAP_MS; 1 when sent.
std::uint8_t agent_send_v2c_auth_failure();
// Called by the LED node: to the configured targets when there are any, else to the NMS of the
// main endpoint.
std::uint8_t agent_send_v2c_link_down_trap_auto();
std::uint8_t agent_send_v2c_link_up_inform_auto();

// The returned text stays valid until the next call.
const char* agent_trap_get_nms_ip_str();
// Dotted text to four bytes in network order; 1 on success, 0 (logged) on failure.
std::uint8_t agent_trap_ip_str_to_bytes(const char* text, std::uint8_t ip[4]);

// Admission calls this for every received Response: 1 when it acknowledged a pending Inform
// (the entry is then freed and nothing more is to be done with the Response).
std::uint8_t agent_trap_match_inform_resp(std::uint32_t request_id);
// The main loop calls this on every pass: frees Informs unacknowledged for the timeout.
void agent_inform_timeout_check();
void agent_inform_free(std::uint8_t index);
