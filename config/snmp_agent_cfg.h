// Agent configuration record with its defaults, the vemosnmpd.ini loader and its text helpers.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* AGENT_CFG_FILE_NAME = "vemosnmpd.ini";

inline constexpr std::size_t CFG_COMMUNITY_SIZE = 32; // 31 characters + NUL
inline constexpr std::size_t CFG_USERNAME_SIZE = 32;
inline constexpr std::size_t CFG_PASS_SIZE = 64; // 63 characters + NUL
inline constexpr std::size_t CFG_ENGINE_ID_SIZE = 32;
inline constexpr std::size_t CFG_SYS_TEXT_SIZE = 64; // contact, location
inline constexpr std::size_t CFG_WHITELIST_SIZE = 8;
inline constexpr std::size_t CFG_IPV4_LEN = 4;
inline constexpr std::size_t CFG_HEX_MAX_BYTES = 128; // longest input of bytes_to_hex

// Authentication and privacy protocol codes, the one definition the USM refers to.
inline constexpr std::uint8_t AUTH_PROTO_MD5 = 1;
inline constexpr std::uint8_t AUTH_PROTO_SHA = 2;
inline constexpr std::uint8_t AUTH_PROTO_SHA256 = 3;
inline constexpr std::uint8_t AUTH_PROTO_SHA256FULL = 4;
inline constexpr std::uint8_t AUTH_PROTO_SHA224 = 5;
inline constexpr std::uint8_t AUTH_PROTO_SHA384 = 6;
inline constexpr std::uint8_t AUTH_PROTO_SHA512 = 7;

inline constexpr std::uint8_t PRIV_PROTO_DES = 1;
inline constexpr std::uint8_t PRIV_PROTO_AES = 2;
inline constexpr std::uint8_t PRIV_PROTO_AES192 = 3;
inline constexpr std::uint8_t PRIV_PROTO_AES256 = 4;
inline constexpr std::uint8_t PRIV_PROTO_3DES = 5;
inline constexpr std::uint8_t PRIV_PROTO_AES192C = 6; // Reeder key extension
inline constexpr std::uint8_t PRIV_PROTO_AES256C = 7;

// Which objects the MIB serves: the device's own set, or that set with the standard system, snmp,
// snmpEngine and usmStats objects and the device objects at their scalar instances.
inline constexpr std::uint8_t CFG_MIB_PROFILE_DEFAULT = 0;
inline constexpr std::uint8_t CFG_MIB_PROFILE_STANDARD = 1;

inline constexpr std::size_t CFG_TRAP_TARGETS_MAX = 4;
inline constexpr std::uint16_t CFG_TRAP_DEFAULT_PORT = 162;

// A configured notification receiver; community_len 0 means the read-only community.
struct cfg_trap_target_t {
    std::uint8_t ip[CFG_IPV4_LEN];
    std::uint16_t port;
    std::uint8_t inform; // 1 InformRequest, 0 SNMPv2-Trap
    char community[CFG_COMMUNITY_SIZE];
    std::uint8_t community_len;
};

// Text fields are NUL-terminated; each *_len field holds its text's length.
struct agent_cfg_t {
    std::uint8_t enable_v1;
    std::uint8_t enable_v2c;
    std::uint8_t enable_v3;
    char ro_community[CFG_COMMUNITY_SIZE];
    std::uint8_t ro_community_len;
    char rw_community[CFG_COMMUNITY_SIZE];
    std::uint8_t rw_community_len;
    char username[CFG_USERNAME_SIZE];
    std::uint8_t username_len;
    char auth_pass[CFG_PASS_SIZE];
    std::uint8_t auth_pass_len;
    char priv_pass[CFG_PASS_SIZE];
    std::uint8_t priv_pass_len;
    std::uint8_t auth_proto;
    std::uint8_t priv_proto;
    std::uint8_t engine_id[CFG_ENGINE_ID_SIZE];
    std::uint8_t engine_id_len;
    std::uint32_t engine_boots;
    std::uint32_t engine_time;
    std::uint16_t listen_port;
    std::uint16_t es_port;
    std::uint32_t poll_interval;
    char contact[CFG_SYS_TEXT_SIZE];
    char location[CFG_SYS_TEXT_SIZE];
    std::uint8_t mib_profile;
    char sys_name[CFG_SYS_TEXT_SIZE]; // empty: the host name
    std::uint8_t auth_traps;          // snmpEnableAuthenTraps: 1 enabled
    cfg_trap_target_t trap_targets[CFG_TRAP_TARGETS_MAX];
    std::uint8_t trap_target_count;
};

extern agent_cfg_t agent_cfg;

// The configured NMS whitelist (network-order IPv4), installed on both endpoints at start-up.
extern std::uint8_t nms_whitelist[CFG_WHITELIST_SIZE][CFG_IPV4_LEN];
extern std::uint8_t whitelist_count;

// Writes the defaults, then applies vemosnmpd.ini from the working directory when it is valid
// as a whole, and logs the summary. A missing file keeps the defaults. 0 for a null record (left
// untouched) and for a file that exists but cannot be read or holds an invalid item: every
// cause is logged at ERROR, and the caller must not serve the defaults left in the record.
std::uint8_t agent_load_cfg_file(agent_cfg_t* cfg);

// Rereads vemosnmpd.ini into running when the file is present and valid as a whole (else
// running and the whitelist stay as they are, with an ERROR line; 0). What can change while the
// agent runs is taken: versions, communities, the USM user, poll interval, contact, location,
// log level and the whitelist (nms_whitelist; the caller installs it on the endpoints and
// derives the user's keys). Ports and the engine ID keep their running values, with a WARN line
// when the file changed them: they need a restart. The engine counters are not touched.
std::uint8_t agent_reload_cfg_file(agent_cfg_t* running);

// True when the last agent_load_cfg_file applied an engine_id from the file; otherwise the
// engine ID is the one the engine state keeps (generated at first start).
bool agent_cfg_engine_id_from_file();

// The default half of agent_load_cfg_file: record, endpoint default NMS addresses, whitelist.
std::uint8_t agent_cfg_load_defaults(agent_cfg_t* cfg);

// Name shown in the configuration summary for a protocol code ("UNKNOWN" when unknown).
const char* agent_cfg_auth_proto_name(std::uint8_t code);
const char* agent_cfg_priv_proto_name(std::uint8_t code);

// The transport's ip_str_to_bytes rules without its log lines (the configuration logs its own).
namespace cfg
{
std::uint8_t ip_str_to_bytes(const char* text, std::uint8_t out[CFG_IPV4_LEN]);
}

// "address[:port][,trap|inform[,community]]" (port 162, trap and the read-only community when
// left out); 1 parsed into out, 0 refused (out then unspecified).
std::uint8_t cfg_parse_trap_target(const char* text, cfg_trap_target_t* out);
// The profile keyword ("default" or "standard"); 1 with the code in out, 0 for another text.
std::uint8_t cfg_parse_mib_profile(const char* text, std::uint8_t* out);

// Shared static buffer, overwritten by the next call; "invalid" for len outside 1..128.
const char* bytes_to_hex(const std::uint8_t* bytes, std::uint16_t len);
void trim_str(char* text);
// Returns the number of bytes written to out (capacity 32), 0 on failure.
std::uint16_t hex_str_to_bytes(const char* text, std::uint8_t out[CFG_ENGINE_ID_SIZE]);
