// Execution of admitted requests against the MIB, and their responses.
#include "core/agent.h"

#include "core/agent_counters.h"
#include "core/agent_internal.h"
#include "mib/agent_mib.h"
#include "mib/user_mib.h"
#include "notify/agent_trap.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_ber.h"
#include "snmp/snmp_usm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

// Error-status values beyond the codec's SNMPv1 set (RFC 3416 numbering).
constexpr std::int32_t ERR_STATUS_WRONG_VALUE = 10;
constexpr std::int32_t ERR_STATUS_UNDO_FAILED = 15;
constexpr std::int32_t ERR_STATUS_NOT_WRITABLE = 17;

// usmStats counters that a Report names (RFC 3414).
constexpr snmp_oid_t USM_NOT_IN_TIME_WINDOWS =
    snmp_usm_stats_oid(SNMP_USM_STAT_NOT_IN_TIME_WINDOWS, false);
constexpr snmp_oid_t USM_UNKNOWN_USER_NAMES =
    snmp_usm_stats_oid(SNMP_USM_STAT_UNKNOWN_USER_NAMES, false);
constexpr snmp_oid_t USM_UNKNOWN_ENGINE_IDS =
    snmp_usm_stats_oid(SNMP_USM_STAT_UNKNOWN_ENGINE_IDS, false);

void set_exception(snmp_varbind_t& vb, std::uint8_t exception)
{
    vb.type = exception;
    vb.value = snmp_value_t{};
    vb.value_len = 0;
}

// The varbinds in use only: the table holds sixteen of some 440 bytes each, and a request
// rarely uses more than one.
void copy_varbinds(snmp_pdu_t& to, const snmp_pdu_t& from)
{
    const std::size_t n = std::min<std::size_t>(from.varbind_count, SNMP_MAX_VARBINDS);
    std::copy_n(from.varbinds.begin(), n, to.varbinds.begin());
    to.varbind_count = static_cast<std::uint8_t>(n);
}

// The request as received, for reading while its answer is built in place over it. One request
// runs at a time, on the main thread.
snmp_pdu_t g_request_copy{};

const snmp_pdu_t& keep_request(const snmp_pdu_t& pdu)
{
    snmp_pdu_t& copy = g_request_copy;
    copy.type = pdu.type;
    copy.request_id = pdu.request_id;
    copy.error_status = pdu.error_status;
    copy.error_index = pdu.error_index;
    copy_varbinds(copy, pdu);
    return copy;
}

// An error answer carries the varbinds as they were received (RFC 3416 section 4.2).
void fail_with_request_varbinds(snmp_pdu_t& pdu, const snmp_pdu_t& request, std::int32_t status,
                                std::size_t failed)
{
    copy_varbinds(pdu, request);
    pdu.error_status = status;
    pdu.error_index = static_cast<std::int32_t>(failed + 1);
}

void exec_get(snmp_msg_t& msg, const snmp_pdu_t& request)
{
    snmp_pdu_t& pdu = msg.pdu;
    for (std::size_t i = 0; i < pdu.varbind_count; ++i) {
        snmp_varbind_t& vb = pdu.varbinds[i];
        if (is_v1(msg)) {
            // SNMPv1 has no exceptions: the first failure is noSuchName (RFC 1157 4.1.2).
            if (agent_mib_get(&request.varbinds[i].oid, &vb) != MIB_OK) {
                fail_with_request_varbinds(pdu, request, SNMP_ERR_STATUS_NO_SUCH_NAME, i);
                return;
            }
            continue;
        }
        const std::int32_t check = agent_mib_check_get(&request.varbinds[i].oid);
        if (check == MIB_ERR_NO_SUCH_OBJECT) {
            set_exception(vb, SNMP_TYPE_NO_SUCH_OBJECT);
            continue;
        }
        if (check == MIB_ERR_ACCESS || check == MIB_ERR_NO_CALLBACK) {
            set_exception(vb, SNMP_TYPE_NO_SUCH_INSTANCE);
            continue;
        }
        if (check != MIB_OK || agent_mib_get(&request.varbinds[i].oid, &vb) != MIB_OK) {
            fail_with_request_varbinds(pdu, request, SNMP_ERR_STATUS_GEN_ERR, i);
            return;
        }
    }
}

enum class next_result_t { found, end_of_mib, failed };

// The successor of `from` into vb (its OID included); at the end vb becomes endOfMibView
// named `from`.
next_result_t next_into(const snmp_oid_t& from, snmp_varbind_t& vb)
{
    snmp_oid_t next{};
    const std::int32_t rc = agent_mib_get_next(&from, &next, &vb);
    if (rc == MIB_OK) {
        snmp_oid_copy(&vb.oid, &next);
        return next_result_t::found;
    }
    if (rc == MIB_ERR_END_OF_MIB) {
        snmp_oid_copy(&vb.oid, &from);
        set_exception(vb, SNMP_TYPE_END_OF_MIB_VIEW);
        return next_result_t::end_of_mib;
    }
    return next_result_t::failed;
}

void exec_get_next(snmp_msg_t& msg, const snmp_pdu_t& request)
{
    snmp_pdu_t& pdu = msg.pdu;
    if (agent_mib_get_total_nodes() == 0) {
        std::printf("[DEBUG] GETNEXT：MIB为空，无可用节点\n");
    }
    for (std::size_t i = 0; i < pdu.varbind_count; ++i) {
        const next_result_t r = next_into(request.varbinds[i].oid, pdu.varbinds[i]);
        if (r == next_result_t::failed) {
            fail_with_request_varbinds(pdu, request, SNMP_ERR_STATUS_GEN_ERR, i);
            return;
        }
        if (r == next_result_t::end_of_mib && is_v1(msg)) {
            fail_with_request_varbinds(pdu, request, SNMP_ERR_STATUS_NO_SUCH_NAME, i);
            return;
        }
    }
}

std::int32_t encode_message(const snmp_msg_t& msg, std::array<std::uint8_t, AGENT_MAX_MSG_LEN>& buf,
                            std::uint32_t& length)
{
    const snmp_sec_params_t same_as_request{};
    length = 0;
    return snmp_ber_encode_snmp_message(buf.data(), static_cast<std::uint16_t>(buf.size()),
                                        &same_as_request, &msg, &length);
}

// A GetBulk answer that does not fit sheds its last whole repetition until it does.
std::int32_t encode_response(agent_ctx_t& ctx, std::array<std::uint8_t, AGENT_MAX_MSG_LEN>& buf,
                             std::uint32_t& length)
{
    snmp_pdu_t& pdu = ctx.msg.pdu;
    std::int32_t rc = encode_message(ctx.msg, buf, length);
    while (rc != SNMP_OK && ctx.bulk_step != 0 &&
           pdu.varbind_count >= ctx.bulk_floor + ctx.bulk_step) {
        pdu.varbind_count = static_cast<std::uint8_t>(pdu.varbind_count - ctx.bulk_step);
        rc = encode_message(ctx.msg, buf, length);
    }
    return rc;
}

// The GetBulk the request path uses (agent_mib_get_bulk walks one OID only and serves tests and
// embedders). RFC 3416 section 4.2.3: non-repeaters first, then the repeaters interleaved
// repetition by repetition; whole repetitions only, as many as fit the varbind table. Those that do
// not fit one datagram are shed when the answer is encoded (encode_response), so it is encoded only
// once.
void exec_get_bulk(agent_ctx_t& ctx, const snmp_pdu_t& request)
{
    snmp_pdu_t& pdu = ctx.msg.pdu;
    const std::int32_t n = request.varbind_count;
    const std::int32_t non_repeaters = std::clamp(request.error_status, 0, n);
    const std::int32_t repeaters = n - non_repeaters;
    // M = max(max-repetitions, 0): a manager asks for 0 to read the non-repeaters only.
    const std::int32_t max_repetitions = std::max(request.error_index, 0);
    pdu.error_status = 0;
    pdu.error_index = 0;

    for (std::int32_t i = 0; i < non_repeaters; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        if (next_into(request.varbinds[idx].oid, pdu.varbinds[idx]) == next_result_t::failed) {
            fail_with_request_varbinds(pdu, request, SNMP_ERR_STATUS_GEN_ERR, idx);
            return;
        }
    }
    std::int32_t repetitions = 0;
    if (repeaters > 0 && max_repetitions > 0) {
        const std::int32_t room = (SNMP_MAX_VARBINDS - non_repeaters) / repeaters;
        const std::int32_t limit = std::min(max_repetitions, room);
        bool all_ended = false;
        while (repetitions < limit && !all_ended) {
            all_ended = true;
            for (std::int32_t j = 0; j < repeaters; ++j) {
                const auto out =
                    static_cast<std::size_t>(non_repeaters + repetitions * repeaters + j);
                const auto req = static_cast<std::size_t>(non_repeaters + j);
                // Each repeater continues from its own answer in the previous repetition.
                const snmp_varbind_t& prev =
                    repetitions == 0 ? request.varbinds[req]
                                     : pdu.varbinds[out - static_cast<std::size_t>(repeaters)];
                const snmp_oid_t from = prev.oid;
                if (repetitions > 0 && prev.type == SNMP_TYPE_END_OF_MIB_VIEW) {
                    snmp_oid_copy(&pdu.varbinds[out].oid, &from);
                    set_exception(pdu.varbinds[out], SNMP_TYPE_END_OF_MIB_VIEW);
                    continue;
                }
                const next_result_t r = next_into(from, pdu.varbinds[out]);
                if (r == next_result_t::failed) {
                    fail_with_request_varbinds(pdu, request, SNMP_ERR_STATUS_GEN_ERR, req);
                    return;
                }
                all_ended = all_ended && r == next_result_t::end_of_mib;
            }
            ++repetitions;
        }
    }
    pdu.varbind_count = static_cast<std::uint8_t>(non_repeaters + repetitions * repeaters);
    ctx.bulk_step = static_cast<std::uint8_t>(repeaters);
    ctx.bulk_floor = static_cast<std::uint8_t>(non_repeaters);
}

std::int32_t set_check_status(std::int32_t rc, bool v1)
{
    const bool not_writable =
        rc == MIB_ERR_NO_SUCH_OBJECT || rc == MIB_ERR_ACCESS || rc == MIB_ERR_NO_CALLBACK;
    if (not_writable) {
        return v1 ? SNMP_ERR_STATUS_NO_SUCH_NAME : ERR_STATUS_NOT_WRITABLE;
    }
    if (rc == MIB_ERR_WRONG_TYPE) {
        return v1 ? SNMP_ERR_STATUS_BAD_VALUE : SNMP_ERR_STATUS_WRONG_TYPE;
    }
    return SNMP_ERR_STATUS_GEN_ERR;
}

std::int32_t set_write_status(std::int32_t rc, bool v1)
{
    if (rc == MIB_ERR_WRONG_VALUE) {
        return v1 ? SNMP_ERR_STATUS_BAD_VALUE : ERR_STATUS_WRONG_VALUE;
    }
    if (rc == MIB_ERR_WRONG_TYPE) {
        return v1 ? SNMP_ERR_STATUS_BAD_VALUE : SNMP_ERR_STATUS_WRONG_TYPE;
    }
    return SNMP_ERR_STATUS_GEN_ERR;
}

// All varbinds apply as if at once (RFC 3416 section 4.2.5): check every one, then write in
// order, and put the earlier values back when a write is refused. The earlier values wait in the
// answer's own varbinds, which the request's replace in every outcome. True when all committed.
bool apply_set(snmp_msg_t& msg, const snmp_pdu_t& request)
{
    snmp_pdu_t& pdu = msg.pdu;
    const bool v1 = is_v1(msg);
    const std::size_t n = request.varbind_count;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t rc = agent_mib_check_set(&request.varbinds[i].oid, &request.varbinds[i]);
        if (rc != MIB_OK) {
            fail_with_request_varbinds(pdu, request, set_check_status(rc, v1), i);
            return false;
        }
    }
    std::array<snmp_varbind_t, SNMP_MAX_VARBINDS>& previous = pdu.varbinds;
    std::array<bool, SNMP_MAX_VARBINDS> has_previous{};
    for (std::size_t i = 0; i < n; ++i) {
        const snmp_oid_t& oid = request.varbinds[i].oid;
        has_previous[i] = agent_mib_get(&oid, &previous[i]) == MIB_OK;
        previous[i].oid = oid;
        const std::int32_t rc = agent_mib_set(&oid, &request.varbinds[i]);
        if (rc == MIB_OK) {
            continue;
        }
        bool undone = true;
        for (std::size_t j = i; j-- > 0;) {
            undone = has_previous[j] && agent_mib_set(&previous[j].oid, &previous[j]) == MIB_OK &&
                     undone;
        }
        const std::int32_t status = undone
                                        ? set_write_status(rc, v1)
                                        : (v1 ? SNMP_ERR_STATUS_GEN_ERR : ERR_STATUS_UNDO_FAILED);
        fail_with_request_varbinds(pdu, request, status, i);
        return false;
    }
    copy_varbinds(pdu, request);
    return true;
}

// A node's side effects (the LED's link notification) follow the outcome: nothing for a refused
// or rolled-back Set, once for each committed one.
void exec_set(snmp_msg_t& msg, const snmp_pdu_t& request)
{
    user_mib_hold_link_reports();
    const bool committed = apply_set(msg, request);
    user_mib_release_link_reports(committed);
}

void handle_report(std::uint8_t index)
{
    const snmp_msg_t& msg = msg_contexts[index].msg;
    agent_log(LOG_LEVEL_INFO, "收到 NMS 发来的 Report 消息，正在处理...");
    if (msg.pdu.varbind_count == 0) {
        agent_log(LOG_LEVEL_WARN, "收到一个空的 Report 消息（无 VarBinds）。");
    } else {
        const snmp_oid_t& oid = msg.pdu.varbinds[0].oid;
        agent_log(LOG_LEVEL_DEBUG, "Report PDU 内容: OID节点数=%u", static_cast<unsigned>(oid.len));
        if (snmp_oid_compare(&oid, &USM_NOT_IN_TIME_WINDOWS)) {
            // The agent is the authoritative engine for every request it answers (RFC 3414
            // section 2.3): a Report never moves its own boots or clock, or each one inside the
            // window could push it further. The sender's view is kept as the remote engine's.
            agent_log(LOG_LEVEL_WARN,
                      "收到 'notInTimeWindow' Report。NMS 时间窗口不匹配，本地引擎时间不变");
            snmp_v3_store_engine_info(msg.auth_engine_id.data(),
                                      static_cast<std::uint8_t>(msg.auth_engine_id_len),
                                      msg.auth_engine_boots, msg.auth_engine_time);
            agent_log(LOG_LEVEL_INFO, "handle_report: 已记录远端引擎时间: %u (boots: %u)",
                      msg.auth_engine_time, msg.auth_engine_boots);
        } else if (snmp_oid_compare(&oid, &USM_UNKNOWN_ENGINE_IDS)) {
            agent_log(
                LOG_LEVEL_WARN,
                "收到 'unknownEngineID' Report。NMS 不认识我们的 Engine ID，请检查两端配置。");
        } else if (snmp_oid_compare(&oid, &USM_UNKNOWN_USER_NAMES)) {
            agent_log(LOG_LEVEL_WARN,
                      "收到 'unknownSecurityName' Report。NMS 不认识我们发送的用户名。");
        } else {
            agent_log(LOG_LEVEL_INFO, "收到未知类型的 Report 消息，OID节点数=%u",
                      static_cast<unsigned>(oid.len));
        }
    }
    agent_log(LOG_LEVEL_INFO, "Report 消息处理完毕，按规范不发送响应。");
    agent_free_context(index);
}

// A Response may acknowledge an Inform the agent sent; it and a Trap are never answered
// (answering either would let two agents answer each other forever), and when no part of the
// agent takes them they are counted.
void consume_unconfirmed(std::uint8_t index, const snmp_pdu_t& pdu)
{
    const bool acknowledged =
        pdu.type == SNMP_PDU_RESPONSE &&
        agent_trap_match_inform_resp(static_cast<std::uint32_t>(pdu.request_id)) != 0;
    if (!acknowledged) {
        agent_snmp_count(&agent_snmp_counters_t::unknown_pdu_handlers);
        agent_log(LOG_LEVEL_WARN, "丢弃不需应答的PDU（类型=%u，请求ID=%d）",
                  static_cast<unsigned>(pdu.type), pdu.request_id);
    }
    agent_free_context(index);
}

} // namespace

void agent_func_mib_proc(std::uint8_t index)
{
    if (index >= AGENT_MAX_CONTEXTS || msg_contexts[index].in_use == 0) {
        return;
    }
    snmp_msg_t& msg = msg_contexts[index].msg;
    const snmp_pdu_t& request = keep_request(msg.pdu);
    msg.pdu.type = SNMP_PDU_RESPONSE;
    msg.pdu.error_status = 0;
    msg.pdu.error_index = 0;

    switch (request.type) {
    case SNMP_PDU_GET:
        exec_get(msg, request);
        break;
    case SNMP_PDU_GETNEXT:
        exec_get_next(msg, request);
        break;
    case SNMP_PDU_SET:
        exec_set(msg, request);
        break;
    case SNMP_PDU_GETBULK:
        exec_get_bulk(msg_contexts[index], request);
        break;
    case SNMP_PDU_REPORT:
        handle_report(index);
        return;
    case SNMP_PDU_RESPONSE:
    case SNMP_PDU_TRAP:
        consume_unconfirmed(index, request);
        return;
    default:
        // InformRequest and anything else this agent does not serve.
        msg.pdu.error_status = SNMP_ERR_STATUS_GEN_ERR;
        break;
    }
    agent_func_mib_response(index);
}

void agent_func_mib_response(std::uint8_t index)
{
    if (index >= AGENT_MAX_CONTEXTS) {
        agent_log(LOG_LEVEL_ERROR, "agent_func_mib_response：无效上下文索引=%u",
                  static_cast<unsigned>(index));
        return;
    }
    agent_ctx_t& ctx = msg_contexts[index];
    if (ctx.in_use == 0) {
        agent_log(LOG_LEVEL_ERROR, "agent_func_mib_response：上下文索引=%u 未占用",
                  static_cast<unsigned>(index));
        agent_free_context(index);
        return;
    }
    snmp_msg_t& msg = ctx.msg;
    const int version = msg.version;
    if (msg.version != SNMP_VERSION_3) {
        agent_log(LOG_LEVEL_DEBUG, "处理SNMPv%d响应（共同体名：%s）", version,
                  agent_log_mask_secret(msg.community.data(), msg.community_len).text.data());
    }
    // Off the stack, which the encoder below needs: one response is encoded at a time.
    static std::array<std::uint8_t, AGENT_MAX_MSG_LEN> buf;
    std::uint32_t length = 0;
    std::int32_t rc = encode_response(ctx, buf, length);
    if (rc != SNMP_OK || length == 0) {
        agent_log(LOG_LEVEL_ERROR, "V%d编码失败（错误码=%d，长度=%u）", version, rc,
                  static_cast<unsigned>(length));
        // A response that cannot be sent whole becomes tooBig without varbinds (RFC 3416
        // section 4.2.1), so the manager learns why instead of timing out.
        if (msg.pdu.varbind_count != 0) {
            make_error_response(msg, SNMP_ERR_STATUS_TOO_BIG, 0);
            rc = encode_message(msg, buf, length);
        }
        if (rc != SNMP_OK) {
            agent_snmp_count(&agent_snmp_counters_t::silent_drops);
        }
    }
    if (rc == SNMP_OK && length != 0 && length <= AGENT_MAX_MSG_LEN) {
        agent_log(LOG_LEVEL_DEBUG, "V%d编码成功（%u字节）", version, static_cast<unsigned>(length));
        agent_log(LOG_LEVEL_INFO, "发送响应：版本=%d，长度=%u字节", version,
                  static_cast<unsigned>(length));
        agent_nms_msg_response(ctx.trans_type, buf.data(), static_cast<std::uint16_t>(length),
                               ctx.reply_to_valid != 0 ? &ctx.reply_to : nullptr);
    } else {
        agent_log(LOG_LEVEL_ERROR, "响应处理失败（版本=%d）", version);
    }
    agent_free_context(index);
    agent_log(LOG_LEVEL_DEBUG, "上下文索引=%u 已释放", static_cast<unsigned>(index));
}

void agent_nms_msg_response(std::uint32_t trans_type, const std::uint8_t* data, std::uint16_t len,
                            const trans_peer_t* to)
{
    if (data == nullptr || len == 0 || len > AGENT_MAX_MSG_LEN) {
        return;
    }
    trans_ctx_t* endpoint = endpoint_of(trans_type);
    trans_peer_t dst{};
    if (to != nullptr) {
        dst = *to;
    } else if (trans_get_nms_addr(endpoint, &dst) == 0) {
        const std::uint8_t* ip = trans_get_nms_ip(endpoint);
        const bool no_address = ip == nullptr || std::all_of(ip, ip + sizeof dst.ip,
                                                             [](std::uint8_t b) { return b == 0; });
        const std::uint8_t* chosen = no_address ? AGENT_FALLBACK_NMS_IP.data() : ip;
        std::memcpy(dst.ip, chosen, sizeof dst.ip);
        dst.port = trans_type != TRANS_ETH ? agent_cfg.es_port : agent_cfg.listen_port;
    }
    trans_send(endpoint, data, len, dst.ip, dst.port);
}
