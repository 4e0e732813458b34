// SNMP message records, their limits and codes, and the small helpers that work on them.
#pragma once

#include "config/snmp_agent_cfg.h"

#include <array>
#include <cstdint>

inline constexpr std::uint8_t SNMP_MAX_OID_LEN = 32;
inline constexpr std::uint16_t SNMP_MAX_STRING_LEN = 300;
inline constexpr std::uint8_t SNMP_MAX_VARBINDS = 16;
// The longest community the configuration holds. The record keeps one byte more, so that a
// received community longer than any configurable one stays longer and never matches.
inline constexpr std::uint16_t SNMP_MAX_COMMUNITY_LEN = CFG_COMMUNITY_SIZE - 1;
inline constexpr std::uint16_t SNMP_COMMUNITY_FIELD_LEN = SNMP_MAX_COMMUNITY_LEN + 1;
// RFC 3411 SnmpEngineID (SIZE(5..32)) and SnmpAdminString (SIZE(0..32)) for user and context
// names; the configuration record holds the same limits.
inline constexpr std::uint16_t SNMP_MAX_ENGINE_ID_LEN = CFG_ENGINE_ID_SIZE;
inline constexpr std::uint16_t SNMP_MAX_USER_NAME_LEN = CFG_USERNAME_SIZE;
inline constexpr std::uint16_t SNMP_MAX_CONTEXT_NAME_LEN = SNMP_MAX_USER_NAME_LEN;
static_assert(SNMP_MAX_ENGINE_ID_LEN == 32 && SNMP_MAX_USER_NAME_LEN == 32);
// Largest datagram the agent receives or sends, and the size of every message scratch area.
inline constexpr std::uint16_t SNMP_MAX_MSG_LEN = 1024;

inline constexpr std::uint8_t SNMP_VERSION_1 = 0;
inline constexpr std::uint8_t SNMP_VERSION_2C = 1;
inline constexpr std::uint8_t SNMP_VERSION_3 = 3;

// PDU type values held in snmp_pdu_t::type (not the wire tags: see snmp_get_pdu_type).
inline constexpr std::uint32_t SNMP_PDU_GET = 0;
inline constexpr std::uint32_t SNMP_PDU_GETNEXT = 1;
inline constexpr std::uint32_t SNMP_PDU_RESPONSE = 2;
inline constexpr std::uint32_t SNMP_PDU_SET = 3;
inline constexpr std::uint32_t SNMP_PDU_GETBULK = 5;
inline constexpr std::uint32_t SNMP_PDU_TRAP = 6;
inline constexpr std::uint32_t SNMP_PDU_INFORM = 7;
inline constexpr std::uint32_t SNMP_PDU_REPORT = 8;
inline constexpr std::uint32_t SNMP_PDU_INVALID = 255;

// PDU wire tags.
inline constexpr std::uint8_t SNMP_TAG_GET = 0xA0;
inline constexpr std::uint8_t SNMP_TAG_GETNEXT = 0xA1;
inline constexpr std::uint8_t SNMP_TAG_RESPONSE = 0xA2;
inline constexpr std::uint8_t SNMP_TAG_SET = 0xA3;
inline constexpr std::uint8_t SNMP_TAG_V1_TRAP = 0xA4;
inline constexpr std::uint8_t SNMP_TAG_GETBULK = 0xA5;
inline constexpr std::uint8_t SNMP_TAG_INFORM = 0xA6;
inline constexpr std::uint8_t SNMP_TAG_V2_TRAP = 0xA7;
inline constexpr std::uint8_t SNMP_TAG_REPORT = 0xA8;

// Value type tags: the BER tag byte is the varbind's type.
inline constexpr std::uint8_t SNMP_TYPE_INTEGER = 0x02;
inline constexpr std::uint8_t SNMP_TYPE_OCTET_STRING = 0x04;
inline constexpr std::uint8_t SNMP_TYPE_NULL = 0x05;
inline constexpr std::uint8_t SNMP_TYPE_OID = 0x06;
inline constexpr std::uint8_t SNMP_TYPE_SEQUENCE = 0x30;
inline constexpr std::uint8_t SNMP_TYPE_IPADDRESS = 0x40;
inline constexpr std::uint8_t SNMP_TYPE_COUNTER32 = 0x41;
inline constexpr std::uint8_t SNMP_TYPE_GAUGE32 = 0x42;
inline constexpr std::uint8_t SNMP_TYPE_TIMETICKS = 0x43;
inline constexpr std::uint8_t SNMP_TYPE_OPAQUE = 0x44;
inline constexpr std::uint8_t SNMP_TYPE_COUNTER64 = 0x46;
inline constexpr std::uint8_t SNMP_TYPE_NO_SUCH_OBJECT = 0x80;
inline constexpr std::uint8_t SNMP_TYPE_NO_SUCH_INSTANCE = 0x81;
inline constexpr std::uint8_t SNMP_TYPE_END_OF_MIB_VIEW = 0x82;

// Codec return codes.
inline constexpr std::int32_t SNMP_OK = 0;
inline constexpr std::int32_t SNMP_ERR_BUF_TOO_SMALL = -1;
inline constexpr std::int32_t SNMP_ERR_BAD_ARG = -2;
inline constexpr std::int32_t SNMP_ERR_BAD_LENGTH = -3;
inline constexpr std::int32_t SNMP_ERR_BAD_OID = -4;
inline constexpr std::int32_t SNMP_ERR_NULL_ARG = -5;
inline constexpr std::int32_t SNMP_ERR_VERSION = -8;
// The message-level outcomes below share their callers with the MIB's codes (-10 to -16, -35)
// and version-3 processing's (-20 to -23, -30, -31): they take a block of their own.
// A message that does not decode as a whole (snmpInASNParseErrs, RFC 3418); the element
// decoders keep their finer codes.
inline constexpr std::int32_t SNMP_ERR_PARSE = -40;
// A well-formed PDU with more varbinds than a record holds: the first SNMP_MAX_VARBINDS and
// the PDU's header fields are filled in, so that the answer can be tooBig (RFC 3416 4.2.1).
inline constexpr std::int32_t SNMP_ERR_TOO_MANY_VARBINDS = -41;
// A well-formed PDU of a type the agent never takes (the SNMPv1 Trap): the community and the
// PDU type are filled in, so that it is dropped and counted like any unconfirmed PDU.
inline constexpr std::int32_t SNMP_ERR_UNHANDLED_PDU = -42;

// Error-status values (RFC 3416 numbering).
inline constexpr std::int32_t SNMP_ERR_STATUS_NO_ERROR = 0;
inline constexpr std::int32_t SNMP_ERR_STATUS_TOO_BIG = 1;
inline constexpr std::int32_t SNMP_ERR_STATUS_NO_SUCH_NAME = 2;
inline constexpr std::int32_t SNMP_ERR_STATUS_BAD_VALUE = 3;
inline constexpr std::int32_t SNMP_ERR_STATUS_READ_ONLY = 4;
inline constexpr std::int32_t SNMP_ERR_STATUS_GEN_ERR = 5;
inline constexpr std::int32_t SNMP_ERR_STATUS_NO_ACCESS = 6;
inline constexpr std::int32_t SNMP_ERR_STATUS_WRONG_TYPE = 7;
inline constexpr std::int32_t SNMP_ERR_STATUS_WRONG_LENGTH = 8;
inline constexpr std::int32_t SNMP_ERR_STATUS_WRONG_ENCODING = 9;

// The records are trivially copyable: zero them with `{}` or memset, copy with `=` or memcpy.
struct snmp_oid_t {
    std::array<std::uint32_t, SNMP_MAX_OID_LEN> subid;
    std::uint8_t len;
};

union snmp_value_t {
    std::int32_t integer;
    std::uint32_t uint32;
    std::uint64_t counter64;
    std::array<std::uint8_t, SNMP_MAX_STRING_LEN> octets;
    snmp_oid_t oid;
};

struct snmp_varbind_t {
    snmp_oid_t oid;
    std::uint8_t type;
    snmp_value_t value;
    std::uint16_t value_len;
};

struct snmp_pdu_t {
    std::uint32_t type;
    std::int32_t request_id;
    std::int32_t error_status; // non-repeaters in a GetBulkRequest
    std::int32_t error_index;  // max-repetitions in a GetBulkRequest
    std::array<snmp_varbind_t, SNMP_MAX_VARBINDS> varbinds;
    std::uint8_t varbind_count;
};

// What the version-3 processing learnt from one received message: the Response or Report to it
// is built from this. All zero in v1/v2c messages and in messages the agent originates.
struct snmp_v3_state_t {
    std::uint8_t valid;
    std::uint8_t report;     // usmStats counter to report (SNMP_USM_STAT_*), 0 when none
    std::uint8_t msg_flags;  // as received
    std::uint8_t user_level; // security level the user is configured for
    std::uint32_t msg_max_size;
    std::int32_t request_id; // of the scoped PDU when it could be read, else 0
    std::array<std::uint8_t, SNMP_MAX_USER_NAME_LEN> user_name;
    std::uint8_t user_name_len;
    std::array<std::uint8_t, SNMP_MAX_ENGINE_ID_LEN> context_engine_id;
    std::uint8_t context_engine_id_len;
    std::array<std::uint8_t, SNMP_MAX_CONTEXT_NAME_LEN> context_name;
    std::uint8_t context_name_len;
};

struct snmp_msg_t {
    std::uint8_t version;
    std::array<std::uint8_t, SNMP_COMMUNITY_FIELD_LEN> community;
    std::uint16_t community_len;
    std::uint32_t auth_engine_boots;
    std::uint32_t auth_engine_time;
    std::array<std::uint8_t, SNMP_MAX_ENGINE_ID_LEN> auth_engine_id;
    std::uint16_t auth_engine_id_len;
    snmp_pdu_t pdu;
    std::uint8_t msg_hdr_byte;
    std::uint32_t msg_id;
    snmp_v3_state_t v3;
};

// The stored identity of one peer engine.
struct snmp_remote_engine_t {
    std::array<std::uint8_t, SNMP_MAX_ENGINE_ID_LEN> engine_id;
    std::uint8_t engine_id_len;
    std::uint32_t engine_boots;
    std::uint32_t engine_time;
    std::uint8_t valid;
};

extern snmp_remote_engine_t g_remote_engine;
extern std::int32_t g_next_request_id;

bool snmp_oid_compare(const snmp_oid_t* a, const snmp_oid_t* b);
void snmp_oid_copy(snmp_oid_t* dst, const snmp_oid_t* src);
bool snmp_oid_is_subtree(const snmp_oid_t* oid, const snmp_oid_t* root);
std::int32_t snmp_oid_compare_lexicographic(const snmp_oid_t* a, const snmp_oid_t* b);

bool snmp_validate_version(std::uint8_t version);
// Wire tag of an operation in a version; 0 when the version has none.
std::uint8_t snmp_get_pdu_type(std::uint32_t operation, std::uint8_t version);
std::uint32_t snmp_get_operation_from_pdu_type(std::uint32_t tag);
std::uint32_t snmp_get_response_op(std::uint32_t operation);

// The new, zeroed entry; null when the PDU is null or full.
snmp_varbind_t* snmp_pdu_add_varbind(snmp_pdu_t* pdu);
void snmp_pdu_clear_varbinds(snmp_pdu_t* pdu);
std::uint32_t snmp_map_error_code(std::uint32_t error, std::uint8_t version);

void snmp_v3_store_engine_info(const std::uint8_t* engine_id, std::uint8_t len, std::uint32_t boots,
                               std::uint32_t time);
// 1 when the message was filled from the stored record, 0 otherwise.
std::int32_t snmp_v3_get_stored_engine_info(snmp_msg_t* msg);
void snmp_v3_update_local_engine_time(agent_cfg_t* cfg);
std::int32_t snmp_generate_request_id();

// Bytes that carry text (names, communities) as a char pointer for "%.*s": the length always
// travels beside it, as the bytes need not end in a NUL.
const char* snmp_bytes_as_text(const std::uint8_t* bytes);
// RFC 3411 section 2.8: the confirmed class, the PDUs that expect an answer.
bool snmp_pdu_is_confirmed_class(std::uint32_t type);
