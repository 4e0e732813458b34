// The local SNMPv3 engine's state across restarts: engine boots and the generated engine ID in
// one small text file beside the configuration, locked while the agent runs.
#pragma once

#include "config/snmp_agent_cfg.h"

#include <cstddef>
#include <cstdint>

inline constexpr const char* SNMP_V3_STATE_FILE_NAME = "vemosnmpd.boots";
// The device's enterprise number (mibs/VEMO-DEVICE-MIB.txt: enterprises 12345), the prefix of
// every engine ID the agent generates.
inline constexpr std::uint32_t SNMP_V3_ENTERPRISE_NUMBER = 12345;
inline constexpr std::size_t SNMP_V3_ENGINE_ID_RANDOM_LEN = 8;
// RFC 3411 SnmpEngineID: 4 octets of enterprise number with the top bit set, the format octet
// (5: octets assigned by the engine), then the octets.
inline constexpr std::size_t SNMP_V3_GENERATED_ENGINE_ID_LEN = 5 + SNMP_V3_ENGINE_ID_RANDOM_LEN;
static_assert(SNMP_V3_GENERATED_ENGINE_ID_LEN <= CFG_ENGINE_ID_SIZE);

// At start: locks "<path>.lock" for the life of the process, reads the state, and stores the
// next engine boots durably. Sets cfg's engine_boots and, unless keep_cfg_engine_id, its engine
// ID: the stored one, or at first start one generated from the OS's random source. Boots that
// cannot be determined or stored are set to 2147483647 (RFC 3414 2.2.2: authenticated SNMPv3
// stops) with ERROR lines naming the file and the remedy; the file is then left as it is.
// 0 only when another process holds the lock: the agent must not start.
std::uint8_t snmp_v3_state_start(const char* path, agent_cfg_t* cfg, bool keep_cfg_engine_id);

// Stores cfg's engine boots again (at a clean stop), unless the start found them unusable.
// 1 when written.
std::uint8_t snmp_v3_state_save(const agent_cfg_t* cfg);

// The state file's text for boots and an optional engine ID (engine_id_len 0: none), and its
// reader; a file holding only a boots number is read as well. Exposed for the tests.
struct snmp_v3_engine_state_t {
    std::uint32_t boots = 0;
    std::uint8_t engine_id[CFG_ENGINE_ID_SIZE]{};
    std::uint8_t engine_id_len = 0;
};
inline constexpr std::size_t SNMP_V3_STATE_TEXT_MAX = 255;
std::size_t snmp_v3_state_format(const snmp_v3_engine_state_t& state, char* out,
                                 std::size_t capacity);
bool snmp_v3_state_parse(const char* text, std::size_t len, snmp_v3_engine_state_t* state);
