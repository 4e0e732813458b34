/*
 * Builds and checks SNMPv2c/v3 notification PDUs. Dotted OID text is copied into a bounded buffer
 * and split by snmp_trap_next_dotted_piece; each piece is checked and valued before it becomes a
 * sub-identifier. The same parser names the sysUpTime.0 and snmpTrapOID.0 varbinds and supplies
 * the reference OIDs that validation compares against. snmp_trap_build_v2c_v3_pdu runs
 * snmp_trap_pdu_init and then snmp_trap_add_mandatory_varbinds, so the two mandatory varbinds sit
 * at indexes 0 and 1, exactly where snmp_trap_validate_message looks. snmp_inform_build_response
 * turns a received Inform into an empty Response carrying its request ID and either a community or
 * the v3 message ID.
 */
#include "snmp/snmp_trap.h"

#include <array>
#include <cstring>

#include "platform/agent_log.h"
#include "snmp/snmp_ber.h"

namespace
{

using oid_text_buf_t = std::array<char, SNMP_TRAP_OID_TEXT_MAX + 1>;

// Clears the whole record, not only len, so a failed parse leaves no partial sub-identifiers
// behind. It returns 0 so callers can return it directly as the parse result.
std::uint8_t fail_parse(snmp_oid_t* oid)
{
    *oid = snmp_oid_t{};
    return 0;
}

// True only when text parses and snmp_oid_compare accepts the pair. *parsed tells the caller which
// of the two failed, so its log can say whether the reference text or the received OID was at
// fault.
bool oid_text_equals(const char* text, const snmp_oid_t& oid, bool* parsed)
{
    snmp_oid_t expected{};
    *parsed = snmp_trap_parse_oid(text, &expected) == 1;
    return *parsed && snmp_oid_compare(&expected, &oid);
}

bool is_printable(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        // Accepts 0x20 through 0x7E only. Bytes above 0x7E are refused whether char is signed
        // (they read as negative) or unsigned.
        if (*p < 0x20 || *p > 0x7E) {
            return false;
        }
    }
    return true;
}

std::int32_t set_v2c_community(snmp_msg_t* response, const char* community)
{
    if (community == nullptr || community[0] == '\0') {
        agent_log(LOG_LEVEL_ERROR, "snmp_inform_build_response: v2c共同体名为空");
        return SNMP_ERR_NULL_ARG;
    }
    if (!is_printable(community)) {
        agent_log(LOG_LEVEL_ERROR, "共同体名包含非打印字符");
        return SNMP_ERR_NULL_ARG;
    }
    // A community longer than SNMP_MAX_COMMUNITY_LEN is cut to that length rather than refused.
    const std::size_t len = strnlen(community, SNMP_MAX_COMMUNITY_LEN);
    std::memcpy(response->community.data(), community, len);
    response->community_len = static_cast<std::uint16_t>(len);
    // A community is a credential: only its first characters reach the log.
    agent_log(LOG_LEVEL_DEBUG, "snmp_inform_build_response: v2c共同体名设置成功 %s",
              agent_log_mask_secret(community, len).text.data());
    return SNMP_OK;
}

std::int32_t set_v3_header(snmp_msg_t* response, const snmp_msg_t* inform,
                           const snmp_v3_user_t* v3_user)
{
    if (v3_user == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "snmp_inform_build_response: v3用户信息为空");
        return SNMP_ERR_NULL_ARG;
    }
    // The response reuses the Inform's msgID and header byte so the sender can match it to its
    // request.
    response->msg_id = inform->msg_id;
    response->msg_hdr_byte = inform->msg_hdr_byte;
    agent_log(LOG_LEVEL_DEBUG, "snmp_inform_build_response: v3用户信息设置成功 (msgID=%u)",
              response->msg_id);
    return SNMP_OK;
}

} // namespace

bool snmp_trap_piece_is_decimal(const char* piece)
{
    if (piece == nullptr || *piece == '\0') {
        return false;
    }
    for (const char* p = piece; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

std::uint64_t snmp_trap_piece_value(const char* piece)
{
    std::uint64_t value = 0;
    // Stops once value passes the cap, so at most one digit past it is folded in and the uint64
    // cannot overflow. For 99999999999 the loop halts after ten digits at 9999999999 and the cap
    // is returned.
    for (const char* p = piece; *p != '\0' && value <= SNMP_TRAP_PIECE_VALUE_CAP; ++p) {
        value = value * 10U + static_cast<std::uint64_t>(*p - '0');
    }
    // Example: 4294967295 comes back as is, while 4294967296 and anything larger come back as the
    // cap, which the OID parser then refuses as above UINT32_MAX.
    return value < SNMP_TRAP_PIECE_VALUE_CAP ? value : SNMP_TRAP_PIECE_VALUE_CAP;
}

char* snmp_trap_next_dotted_piece(std::span<char> work, std::size_t len, std::size_t* pos)
{
    if (len >= work.size()) {
        return nullptr; // no room for the terminator of a last piece
    }
    // Leading, doubled and trailing dots are skipped, so .1..3. yields the pieces 1 and 3.
    while (*pos < len && work[*pos] == '.') {
        ++*pos;
    }
    if (*pos >= len) {
        return nullptr;
    }
    const std::size_t start = *pos;
    while (*pos < len && work[*pos] != '.') {
        ++*pos;
    }
    // When the piece ends at len this writes the terminator at work[len], which the size check
    // above keeps inside work.
    work[*pos] = '\0';
    ++*pos;
    return &work[start];
}

std::uint8_t snmp_trap_parse_oid(const char* text, snmp_oid_t* oid)
{
    // The record is cleared before the null check so a caller's oid reads as empty even when text
    // is null.
    if (oid != nullptr) {
        *oid = snmp_oid_t{};
    }
    if (text == nullptr || oid == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_parse_oid: 入参为空");
        return 0;
    }
    oid_text_buf_t work{};
    // Text past SNMP_TRAP_OID_TEXT_MAX characters is ignored. The zeroed buffer keeps one byte
    // spare for the terminator.
    const std::size_t len = strnlen(text, SNMP_TRAP_OID_TEXT_MAX);
    std::memcpy(work.data(), text, len);

    std::size_t pos = 0;
    for (const char* piece = snmp_trap_next_dotted_piece(work, len, &pos); piece != nullptr;
         piece = snmp_trap_next_dotted_piece(work, len, &pos)) {
        // Pieces beyond SNMP_MAX_OID_LEN are dropped without failing the parse.
        if (oid->len >= SNMP_MAX_OID_LEN) {
            break;
        }
        if (!snmp_trap_piece_is_decimal(piece)) {
            agent_log(LOG_LEVEL_ERROR, "snmp_trap_parse_oid: OID节点包含非数字字符 %s", piece);
            return fail_parse(oid);
        }
        // Sub-identifiers are unsigned 32-bit: a larger piece is refused rather than wrapped.
        const std::uint64_t value = snmp_trap_piece_value(piece);
        if (value > UINT32_MAX) {
            agent_log(LOG_LEVEL_ERROR, "snmp_trap_parse_oid: OID节点数值超出32位范围 %s", piece);
            return fail_parse(oid);
        }
        oid->subid[oid->len++] = static_cast<std::uint32_t>(value);
    }
    // Reached when the text is empty or holds only dots.
    if (oid->len == 0) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_parse_oid: OID解析失败 %s", text);
        return 0;
    }
    // X.690 8.19.4: 1.40.1 would go out as 2.0.1; what cannot travel as written is refused here.
    if (oid->subid[0] > 2 || (oid->len >= 2 && !snmp_ber_oid_encodable(oid))) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_parse_oid: OID前两个节点无法编码 %s", text);
        return fail_parse(oid);
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_trap_parse_oid: 解析成功 %s (节点数=%d)", text, oid->len);
    return 1;
}

std::int32_t snmp_trap_pdu_init(snmp_pdu_t* pdu, std::uint8_t type, std::uint32_t request_id)
{
    if (pdu == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_pdu_init: pdu为空");
        return SNMP_ERR_NULL_ARG;
    }
    // Only the numeric range of the type is bounded here. Which types a notification may carry is
    // checked in snmp_trap_validate_message.
    if (type > SNMP_TRAP_MAX_PDU_TYPE) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_pdu_init: 非法PDU类型 %u", type);
        return SNMP_ERR_NULL_ARG;
    }
    *pdu = snmp_pdu_t{};
    pdu->type = type;
    // Stored as a signed 32-bit value: 0x80000000 becomes -2147483648 under C++20's modular
    // conversion, and snmp_inform_build_response casts it back to the same unsigned number.
    pdu->request_id = static_cast<std::int32_t>(request_id);
    agent_log(LOG_LEVEL_DEBUG, "snmp_trap_pdu_init: PDU初始化成功 (类型=%d, RequestID=%u)", type,
              request_id);
    return SNMP_OK;
}

namespace
{

bool varbind_list_full(const snmp_pdu_t& pdu)
{
    // Full once varbind_count reaches SNMP_MAX_VARBINDS, checked before any slot is touched.
    if (pdu.varbind_count < SNMP_MAX_VARBINDS) {
        return false;
    }
    agent_log(LOG_LEVEL_ERROR, "snmp_trap_check_varbind_count: VarBind数量超限 (当前=%d, 最大=%d)",
              pdu.varbind_count, SNMP_MAX_VARBINDS);
    return true;
}

// Clears the next free varbind and names it by oid_text; parse_failure is logged when the text
// does not parse. The varbind is counted by the caller once its value is set.
std::int32_t next_named_varbind(snmp_pdu_t& pdu, const char* oid_text, const char* parse_failure,
                                snmp_varbind_t** out)
{
    if (varbind_list_full(pdu)) {
        return SNMP_ERR_BUF_TOO_SMALL;
    }
    // The slot is cleared even if the OID then fails to parse. varbind_count is not raised, so the
    // next call reuses the slot.
    snmp_varbind_t& vb = pdu.varbinds[pdu.varbind_count];
    vb = snmp_varbind_t{};
    if (snmp_trap_parse_oid(oid_text, &vb.oid) == 0) {
        agent_log(LOG_LEVEL_ERROR, "%s", parse_failure);
        return SNMP_ERR_BAD_OID;
    }
    *out = &vb;
    return SNMP_OK;
}

} // namespace

std::int32_t snmp_trap_add_mandatory_varbinds(snmp_pdu_t* pdu, std::uint32_t uptime,
                                              const char* trap_oid)
{
    if (pdu == nullptr || trap_oid == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_add_mandatory_varbinds: 入参为空");
        return SNMP_ERR_NULL_ARG;
    }
    snmp_varbind_t* uptime_vb = nullptr;
    std::int32_t rc =
        next_named_varbind(*pdu, SNMP_TRAP_SYS_UPTIME_OID_TEXT,
                           "snmp_trap_add_mandatory_varbinds: 解析sysUpTime OID失败", &uptime_vb);
    if (rc != SNMP_OK) {
        return rc;
    }
    // The varbind is counted only once its type and value are set.
    uptime_vb->type = SNMP_TYPE_TIMETICKS;
    uptime_vb->value.uint32 = uptime;
    ++pdu->varbind_count;
    agent_log(LOG_LEVEL_DEBUG, "snmp_trap_add_mandatory_varbinds: 添加sysUpTime.0成功 (值=%u)",
              uptime);

    // sysUpTime.0 stays counted when snmpTrapOID.0 no longer fits.
    snmp_varbind_t* trap_vb = nullptr;
    rc = next_named_varbind(*pdu, SNMP_TRAP_SNMP_TRAP_OID_TEXT,
                            "snmp_trap_add_mandatory_varbinds: 解析snmpTrapOID OID失败", &trap_vb);
    if (rc != SNMP_OK) {
        return rc;
    }
    trap_vb->type = SNMP_TYPE_OID;
    // A bad trap_oid leaves this slot named but uncounted, while sysUpTime.0 stays counted.
    if (snmp_trap_parse_oid(trap_oid, &trap_vb->value.oid) == 0) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_add_mandatory_varbinds: 解析Trap OID失败 %s",
                  trap_oid);
        return SNMP_ERR_BAD_OID;
    }
    ++pdu->varbind_count;
    agent_log(LOG_LEVEL_DEBUG, "snmp_trap_add_mandatory_varbinds: 添加snmpTrapOID.0成功 (OID=%s)",
              trap_oid);
    return SNMP_OK;
}

std::int32_t snmp_trap_build_v2c_v3_pdu(snmp_pdu_t* pdu, bool is_inform, std::uint32_t uptime,
                                        const char* trap_oid, std::uint32_t request_id)
{
    if (pdu == nullptr || trap_oid == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_build_v2c_v3_pdu: 入参为空");
        return SNMP_ERR_NULL_ARG;
    }
    const auto type = static_cast<std::uint8_t>(is_inform ? SNMP_PDU_INFORM : SNMP_PDU_TRAP);
    // Initialising first empties the varbind list, so the mandatory pair lands at indexes 0 and 1
    // as validation requires.
    const std::int32_t init_rc = snmp_trap_pdu_init(pdu, type, request_id);
    if (init_rc != SNMP_OK) {
        return init_rc;
    }
    const std::int32_t rc = snmp_trap_add_mandatory_varbinds(pdu, uptime, trap_oid);
    if (rc != SNMP_OK) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_build_v2c_v3_pdu: 添加必备VarBind失败 (错误码=%d)",
                  rc);
        return rc;
    }
    agent_log(LOG_LEVEL_INFO,
              "snmp_trap_build_v2c_v3_pdu: v2c/v3 %s PDU构造成功 (RequestID=%u, TrapOID=%s)",
              is_inform ? "Inform" : "Trap", request_id, trap_oid);
    return SNMP_OK;
}

std::uint8_t snmp_trap_validate_message(const snmp_msg_t* msg)
{
    if (msg == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_validate_message: 消息为空");
        return 0;
    }
    if (msg->version != SNMP_VERSION_2C && msg->version != SNMP_VERSION_3) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_validate_message: 不支持的SNMP版本 %d", msg->version);
        return 0;
    }
    const snmp_pdu_t& pdu = msg->pdu;
    if (pdu.type != SNMP_PDU_TRAP && pdu.type != SNMP_PDU_INFORM) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_validate_message: 非法PDU类型 %d",
                  static_cast<int>(pdu.type));
        return 0;
    }
    // This check must stay ahead of the index 1 read further down, which needs at least two
    // varbinds.
    if (pdu.varbind_count < SNMP_TRAP_MIN_VARBINDS) {
        agent_log(LOG_LEVEL_ERROR, "snmp_trap_validate_message: VarBind数量不足 (当前=%d, 最小=2)",
                  pdu.varbind_count);
        return 0;
    }
    // parsed is shared by both comparisons, and each call overwrites it.
    bool parsed = false;
    if (!oid_text_equals(SNMP_TRAP_SYS_UPTIME_OID_TEXT, pdu.varbinds[0].oid, &parsed)) {
        agent_log(LOG_LEVEL_ERROR, parsed
                                       ? "snmp_trap_validate_message: 第一个VarBind不是sysUpTime.0"
                                       : "snmp_trap_validate_message: 解析sysUpTime OID失败");
        return 0;
    }
    if (!oid_text_equals(SNMP_TRAP_SNMP_TRAP_OID_TEXT, pdu.varbinds[1].oid, &parsed)) {
        agent_log(LOG_LEVEL_ERROR,
                  parsed ? "snmp_trap_validate_message: 第二个VarBind不是snmpTrapOID.0"
                         : "snmp_trap_validate_message: 解析snmpTrapOID OID失败");
        return 0;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_trap_validate_message: Trap/Inform消息校验通过");
    return 1;
}

std::int32_t snmp_inform_build_response(snmp_msg_t* response, const snmp_msg_t* inform,
                                        std::uint8_t version, const char* community,
                                        const snmp_v3_user_t* v3_user)
{
    if (response == nullptr || inform == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "snmp_inform_build_response: 入参为空");
        return SNMP_ERR_NULL_ARG;
    }
    if (version != SNMP_VERSION_2C && version != SNMP_VERSION_3) {
        agent_log(LOG_LEVEL_ERROR, "snmp_inform_build_response: 不支持的版本 %d", version);
        return SNMP_ERR_VERSION;
    }
    *response = snmp_msg_t{};
    // The response was cleared just above, so on a later failure it holds only this version.
    response->version = version;
    const std::int32_t rc = version == SNMP_VERSION_2C ? set_v2c_community(response, community)
                                                       : set_v3_header(response, inform, v3_user);
    if (rc != SNMP_OK) {
        return rc;
    }
    const auto request_id = static_cast<std::uint32_t>(inform->pdu.request_id);
    // The response carries no varbinds and echoes the Inform's request ID.
    snmp_trap_pdu_init(&response->pdu, static_cast<std::uint8_t>(SNMP_PDU_RESPONSE), request_id);
    response->pdu.error_status = SNMP_ERR_STATUS_NO_ERROR;
    response->pdu.error_index = 0;
    agent_log(LOG_LEVEL_INFO, "snmp_inform_build_response: Inform响应消息构造成功 (RequestID=%u)",
              request_id);
    return SNMP_OK;
}
