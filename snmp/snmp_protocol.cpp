// Helpers around the SNMP records: OID ordering, PDU type mapping, request-ids, engine identity.
#include "snmp/snmp_protocol.h"

#include "config/snmp_agent_cfg.h"
#include "platform/agent_log.h"

#include <algorithm>
#include <cstring>

// The one stored peer identity. It stays invalid (valid 0) until snmp_v3_store_engine_info fills
// it, and each later store replaces it whole.
snmp_remote_engine_t g_remote_engine{};
// The next request-id snmp_generate_request_id hands out. It starts at 1 and is never 0 when
// returned.
std::int32_t g_next_request_id = 1;

namespace
{

// RFC 3414 section 2.2.2: snmpEngineTime and snmpEngineBoots are 0..2147483647; the time
// wraps to 0 with a new boot, and boots at the maximum stay there (latched).
constexpr std::uint32_t ENGINE_TIME_MAX = 2147483647U;
constexpr std::uint32_t ENGINE_BOOTS_MAX = 2147483647U;

// Zero stands for "no wire tag". snmp_get_pdu_type also returns it for a bad operation or version.
constexpr std::uint8_t NO_TAG = 0;

// One row per operation: the tag sent in SNMPv1, and the tag sent in SNMPv2c and SNMPv3.
struct pdu_tag_row_t {
    std::uint8_t v1;
    std::uint8_t v2_v3;
};

// Indexed by operation; SNMPv1 sends its Trap as 0xA4 and knows no GetBulk or Inform.
constexpr std::array<pdu_tag_row_t, 8> PDU_TAGS = {{
    {SNMP_TAG_GET, SNMP_TAG_GET},
    {SNMP_TAG_GETNEXT, SNMP_TAG_GETNEXT},
    {SNMP_TAG_RESPONSE, SNMP_TAG_RESPONSE},
    {SNMP_TAG_SET, SNMP_TAG_SET},
    {NO_TAG, NO_TAG},
    {NO_TAG, SNMP_TAG_GETBULK},
    {SNMP_TAG_V1_TRAP, SNMP_TAG_V2_TRAP},
    {NO_TAG, SNMP_TAG_INFORM},
}};

// One row per SNMPv2 error-status. The v1 column is used for SNMPv1 and the v2_v3 column for the
// other versions.
struct error_map_row_t {
    std::uint8_t v1;
    std::uint8_t v2_v3;
};

// RFC 3584 section 4.4: the SNMPv2 error-status values SNMPv1 lacks fold onto its own.
constexpr std::array<error_map_row_t, 10> ERROR_MAP = {{
    {0, 0},
    {1, 1},
    {2, 2},
    {3, 3},
    {4, 6},
    {5, 8},
    {5, 6},
    {3, 7},
    {3, 8},
    {3, 9},
}};
// Used for any error-status of 10 or more. For example, 12 in SNMPv1 gives 5.
constexpr error_map_row_t ERROR_MAP_OTHER = {5, 8};

} // namespace

// Equality, not order. Different lengths are unequal, and a null argument gives false. The length
// is clamped to the array size, so a corrupt len never reads past subid.
bool snmp_oid_compare(const snmp_oid_t* a, const snmp_oid_t* b)
{
    if (a == nullptr || b == nullptr || a->len != b->len) {
        return false;
    }
    const std::uint8_t len = std::min(a->len, SNMP_MAX_OID_LEN);
    return std::equal(a->subid.begin(), a->subid.begin() + len, b->subid.begin());
}

// The destination is zeroed first, so the arcs past the copied length are always 0. A src->len
// above 32 is stored as 32.
void snmp_oid_copy(snmp_oid_t* dst, const snmp_oid_t* src)
{
    if (dst == nullptr || src == nullptr) {
        return;
    }
    const std::uint8_t len = std::min(src->len, SNMP_MAX_OID_LEN);
    dst->subid.fill(0);
    std::copy_n(src->subid.begin(), len, dst->subid.begin());
    dst->len = len;
}

// True when root is a prefix of oid, with equal OIDs included. A root of length 0 matches any OID.
bool snmp_oid_is_subtree(const snmp_oid_t* oid, const snmp_oid_t* root)
{
    if (oid == nullptr || root == nullptr || oid->len < root->len) {
        return false;
    }
    const std::uint8_t len = std::min(root->len, SNMP_MAX_OID_LEN);
    return std::equal(root->subid.begin(), root->subid.begin() + len, oid->subid.begin());
}

std::int32_t snmp_oid_compare_lexicographic(const snmp_oid_t* a, const snmp_oid_t* b)
{
    if (a == nullptr || b == nullptr) {
        return -1;
    }
    const std::uint8_t common = std::min({a->len, b->len, SNMP_MAX_OID_LEN});
    for (std::uint8_t i = 0; i < common; ++i) {
        if (a->subid[i] != b->subid[i]) {
            return a->subid[i] < b->subid[i] ? -1 : 1;
        }
    }
    if (a->len == b->len) {
        return 0;
    }
    return a->len < b->len ? -1 : 1;
}

bool snmp_validate_version(std::uint8_t version)
{
    return version == SNMP_VERSION_1 || version == SNMP_VERSION_2C || version == SNMP_VERSION_3;
}

// For example, SNMP_PDU_TRAP (6) gives 0xA4 in SNMPv1 and 0xA7 in SNMPv2c, while SNMP_PDU_GETBULK
// in SNMPv1 gives 0. An operation at or past the table's size gives 0.
std::uint8_t snmp_get_pdu_type(std::uint32_t operation, std::uint8_t version)
{
    if (operation >= PDU_TAGS.size() || !snmp_validate_version(version)) {
        return NO_TAG;
    }
    return version == SNMP_VERSION_1 ? PDU_TAGS[operation].v1 : PDU_TAGS[operation].v2_v3;
}

// Only the low byte of tag is looked at. Both trap tags give SNMP_PDU_TRAP, so the version cannot
// be told from the result. Any other byte gives SNMP_PDU_INVALID.
std::uint32_t snmp_get_operation_from_pdu_type(std::uint32_t tag)
{
    switch (tag & 0xFFU) {
    case SNMP_TAG_GET:
        return SNMP_PDU_GET;
    case SNMP_TAG_GETNEXT:
        return SNMP_PDU_GETNEXT;
    case SNMP_TAG_RESPONSE:
        return SNMP_PDU_RESPONSE;
    case SNMP_TAG_SET:
        return SNMP_PDU_SET;
    case SNMP_TAG_V1_TRAP:
    case SNMP_TAG_V2_TRAP:
        return SNMP_PDU_TRAP;
    case SNMP_TAG_GETBULK:
        return SNMP_PDU_GETBULK;
    case SNMP_TAG_INFORM:
        return SNMP_PDU_INFORM;
    default:
        return SNMP_PDU_INVALID;
    }
}

// Every listed operation maps to SNMP_PDU_RESPONSE. Anything else is logged as a warning and gives
// SNMP_PDU_INVALID.
std::uint32_t snmp_get_response_op(std::uint32_t operation)
{
    switch (operation) {
    case SNMP_PDU_GET:
    case SNMP_PDU_GETNEXT:
    case SNMP_PDU_SET:
    case SNMP_PDU_GETBULK:
    case SNMP_PDU_TRAP:
    case SNMP_PDU_INFORM:
    case SNMP_PDU_REPORT:
        return SNMP_PDU_RESPONSE;
    default:
        agent_log(LOG_LEVEL_WARN, "snmp_get_response_op: 无效请求类型=%u，返回UNKNOWN", operation);
        return SNMP_PDU_INVALID;
    }
}

// The slot is zeroed before the count grows, so the caller always gets a blank varbind. Once 16
// are in use, the call returns null and the PDU is unchanged.
snmp_varbind_t* snmp_pdu_add_varbind(snmp_pdu_t* pdu)
{
    if (pdu == nullptr || pdu->varbind_count >= SNMP_MAX_VARBINDS) {
        return nullptr;
    }
    snmp_varbind_t* entry = &pdu->varbinds[pdu->varbind_count];
    std::memset(entry, 0, sizeof(*entry));
    ++pdu->varbind_count;
    return entry;
}

void snmp_pdu_clear_varbinds(snmp_pdu_t* pdu)
{
    if (pdu == nullptr) {
        return;
    }
    // Only the entries in use are zeroed. The count is clamped so that a corrupt varbind_count
    // stays within the array.
    const std::uint8_t count = std::min(pdu->varbind_count, SNMP_MAX_VARBINDS);
    std::memset(pdu->varbinds.data(), 0, count * sizeof(snmp_varbind_t));
    pdu->varbind_count = 0;
}

// For example, wrongType (7) in SNMPv1 gives badValue (3). Values 0 to 3 come back unchanged in
// every version.
std::uint32_t snmp_map_error_code(std::uint32_t error, std::uint8_t version)
{
    const error_map_row_t& row = error < ERROR_MAP.size() ? ERROR_MAP[error] : ERROR_MAP_OTHER;
    return version == SNMP_VERSION_1 ? row.v1 : row.v2_v3;
}

// An empty or over-long id is ignored, and the old record stays. The record is reset first, so the
// id bytes past len are zero.
void snmp_v3_store_engine_info(const std::uint8_t* engine_id, std::uint8_t len, std::uint32_t boots,
                               std::uint32_t time)
{
    if (engine_id == nullptr || len == 0 || len > SNMP_MAX_ENGINE_ID_LEN) {
        return;
    }
    g_remote_engine = snmp_remote_engine_t{};
    std::memcpy(g_remote_engine.engine_id.data(), engine_id, len);
    g_remote_engine.engine_id_len = len;
    g_remote_engine.engine_boots = boots;
    g_remote_engine.engine_time = time;
    g_remote_engine.valid = 1;
}

std::int32_t snmp_v3_get_stored_engine_info(snmp_msg_t* msg)
{
    if (msg == nullptr || g_remote_engine.valid == 0) {
        return 0;
    }
    msg->auth_engine_id = g_remote_engine.engine_id;
    msg->auth_engine_id_len = g_remote_engine.engine_id_len;
    msg->auth_engine_boots = g_remote_engine.engine_boots;
    msg->auth_engine_time = g_remote_engine.engine_time;
    return 1;
}

// The time counts up to ENGINE_TIME_MAX. The next call sets it to 0 and adds one boot, unless
// boots already sit at ENGINE_BOOTS_MAX.
void snmp_v3_update_local_engine_time(agent_cfg_t* cfg)
{
    if (cfg == nullptr) {
        return;
    }
    if (cfg->engine_time < ENGINE_TIME_MAX) {
        ++cfg->engine_time;
        return;
    }
    cfg->engine_time = 0;
    if (cfg->engine_boots < ENGINE_BOOTS_MAX) {
        ++cfg->engine_boots;
    }
}

std::int32_t snmp_generate_request_id()
{
    const std::int32_t id = g_next_request_id;
    if (id < 0) {
        // The counter ran past 2^31 - 1: the sequence starts again at 1; 0 is never handed out.
        g_next_request_id = 2;
        return 1;
    }
    // INT32_MIN is stored instead of computing INT32_MAX + 1, which would overflow. The next call
    // sees a negative value and returns 1.
    g_next_request_id = id == INT32_MAX ? INT32_MIN : id + 1;
    return id;
}

// The pointer is only reinterpreted. Nothing is copied and no NUL is added.
const char* snmp_bytes_as_text(const std::uint8_t* bytes)
{
    return static_cast<const char*>(static_cast<const void*>(bytes));
}

// Response, Trap and Report are not in the confirmed class.
bool snmp_pdu_is_confirmed_class(std::uint32_t type)
{
    return type == SNMP_PDU_GET || type == SNMP_PDU_GETNEXT || type == SNMP_PDU_SET ||
           type == SNMP_PDU_GETBULK || type == SNMP_PDU_INFORM;
}
