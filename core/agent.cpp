// The agent core: lifecycle, main loop, admission, execution and responses.
#include "core/agent.h"

#include "mib/agent_mib.h"
#include "mib/mib_registry.h"
#include "mib/tps.h"
#include "notify/agent_trap.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_ber.h"
#include "snmp/snmp_v3.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

std::array<agent_ctx_t, AGENT_MAX_CONTEXTS> msg_contexts{};
std::uint8_t is_running = 0;
std::uint32_t last_poll_time = 0;

namespace
{

constexpr const char* BANNER_RULE = "========================================";

// Error-status values beyond the codec's SNMPv1 set (RFC 3416 numbering).
constexpr std::int32_t ERR_STATUS_WRONG_VALUE = 10;
constexpr std::int32_t ERR_STATUS_UNDO_FAILED = 15;
constexpr std::int32_t ERR_STATUS_NOT_WRITABLE = 17;

// usmStats counters that a Report names (RFC 3414).
constexpr snmp_oid_t usm_oid(std::uint32_t last)
{
    snmp_oid_t oid{};
    const std::array<std::uint32_t, 10> arcs = {1, 3, 6, 1, 6, 3, 15, 1, 1, last};
    std::copy(arcs.begin(), arcs.end(), oid.subid.begin());
    oid.len = static_cast<std::uint8_t>(arcs.size());
    return oid;
}
constexpr snmp_oid_t USM_NOT_IN_TIME_WINDOWS = usm_oid(2);
constexpr snmp_oid_t USM_UNKNOWN_USER_NAMES = usm_oid(3);
constexpr snmp_oid_t USM_UNKNOWN_ENGINE_IDS = usm_oid(4);

// The provider's collection list: hrProcessorLoad.1.
constexpr snmp_oid_t processor_load_oid()
{
    snmp_oid_t oid{};
    const std::array<std::uint32_t, 12> arcs = {1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2, 1};
    std::copy(arcs.begin(), arcs.end(), oid.subid.begin());
    oid.len = static_cast<std::uint8_t>(arcs.size());
    return oid;
}
constexpr std::array<snmp_oid_t, 1> s_collect_oids = {processor_load_oid()};

bool is_v1(const snmp_msg_t& msg)
{
    return msg.version == SNMP_VERSION_1;
}

trans_ctx_t* endpoint_of(std::uint32_t trans_type)
{
    return trans_type != TRANS_ETH ? &es_trans_ctx : &eth_trans_ctx;
}

bool community_matches(const snmp_msg_t& msg, const char* configured, std::uint8_t configured_len)
{
    return msg.community_len == configured_len &&
           std::memcmp(msg.community.data(), configured, configured_len) == 0;
}

void make_error_response(snmp_msg_t& msg, std::int32_t status, std::int32_t index)
{
    msg.pdu.type = SNMP_PDU_RESPONSE;
    msg.pdu.error_status = status;
    msg.pdu.error_index = index;
    msg.pdu.varbind_count = 0;
}

void set_exception(snmp_varbind_t& vb, std::uint8_t exception)
{
    vb.type = exception;
    vb.value = snmp_value_t{};
    vb.value_len = 0;
}

// The record holds the engine counters that the timer's callback advances: replace it only
// inside their guard.
void replace_config(const agent_cfg_t& cfg)
{
    const platform_irq_guard guard;
    agent_cfg = cfg;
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
            // SNMPv1: stop at the first failure; that varbind goes back as an empty string.
            if (agent_mib_get(&request.varbinds[i].oid, &vb) != MIB_OK) {
                vb.oid = request.varbinds[i].oid;
                vb.type = SNMP_TYPE_OCTET_STRING;
                vb.value_len = 0;
                vb.value.octets[0] = 0;
                pdu.error_status = SNMP_ERR_STATUS_NO_SUCH_NAME;
                pdu.error_index = static_cast<std::int32_t>(i + 1);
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

// RFC 3416 section 4.2.3: non-repeaters first, then the repeaters interleaved repetition by
// repetition; whole repetitions only, as many as fit the varbind table. Those that do not fit one
// datagram are shed when the answer is encoded (encode_response), so it is encoded only once.
void exec_get_bulk(agent_ctx_t& ctx, const snmp_pdu_t& request)
{
    snmp_pdu_t& pdu = ctx.msg.pdu;
    const std::int32_t n = request.varbind_count;
    const std::int32_t non_repeaters = std::clamp(request.error_status, 0, n);
    const std::int32_t repeaters = n - non_repeaters;
    const std::int32_t max_repetitions = std::max(request.error_index, 1);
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
    if (repeaters > 0) {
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
// order, and put the earlier values back when a write is refused.
void exec_set(snmp_msg_t& msg, const snmp_pdu_t& request)
{
    snmp_pdu_t& pdu = msg.pdu;
    const bool v1 = is_v1(msg);
    const std::size_t n = request.varbind_count;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t rc = agent_mib_check_set(&request.varbinds[i].oid, &request.varbinds[i]);
        if (rc != MIB_OK) {
            fail_with_request_varbinds(pdu, request, set_check_status(rc, v1), i);
            return;
        }
    }
    std::array<snmp_varbind_t, SNMP_MAX_VARBINDS> previous{};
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
        return;
    }
    copy_varbinds(pdu, request);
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
            agent_log(LOG_LEVEL_WARN,
                      "收到 'notInTimeWindow' Report。NMS 时间窗口不匹配，正在更新本地引擎时间...");
            bool behind = false;
            {
                const platform_irq_guard guard;
                behind = agent_cfg.engine_time < msg.auth_engine_time;
                if (behind) {
                    agent_cfg.engine_boots = msg.auth_engine_boots;
                    agent_cfg.engine_time = msg.auth_engine_time;
                }
            }
            if (behind) {
                agent_log(LOG_LEVEL_INFO, "已将本地引擎时间同步为: %u (boots: %u)",
                          msg.auth_engine_time, msg.auth_engine_boots);
            }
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

} // namespace

void agent_init_self()
{
    replace_config(agent_cfg_t{});
    is_running = 0;
    last_poll_time = 0;
    whitelist_count = 0;
    for (agent_ctx_t& ctx : msg_contexts) {
        ctx.in_use = 0;
        ctx.trans_ctx = nullptr;
    }
    // Clearing an endpoint that still owns a socket and a receive thread would orphan them.
    for (trans_ctx_t* ctx : {&eth_trans_ctx, &es_trans_ctx}) {
        if (ctx->state != TRANS_STATE_IDLE) {
            trans_stop(ctx);
        }
        *ctx = trans_ctx_t{};
    }
}

void agent_init(const agent_cfg_t* cfg)
{
    agent_log(LOG_LEVEL_WARN, "%s", BANNER_RULE);
    agent_log(LOG_LEVEL_WARN, "嵌入式设备 SNMP 代理 vemosnmpd");
    agent_log(LOG_LEVEL_WARN, "支持 SNMPv1/v2c/v3，正在初始化...");
    agent_log(LOG_LEVEL_WARN, "%s\n", BANNER_RULE);
    agent_init_self();
    platform_init();
    agent_trap_init();
    if (cfg != nullptr) {
        replace_config(*cfg);
    } else {
        agent_load_cfg_file(&agent_cfg);
        // RFC 3414 2.2.2: boots grow across restarts, or old captured messages would replay.
        agent_cfg.engine_boots =
            snmp_v3_engine_boots_advance(SNMP_V3_BOOTS_FILE_NAME, agent_cfg.engine_boots);
    }
    agent_v3_init();

    std::printf("Configuring IP address automatically...\n");
    trans_auto_config_ip(&eth_trans_ctx);
    static constexpr std::array<std::uint8_t, 4> no_address{};
    const std::uint8_t* local = trans_get_local_ip(&eth_trans_ctx);
    if (local == nullptr) {
        local = no_address.data();
    }
    const auto& nm = eth_trans_ctx.netmask;
    const auto& gw = eth_trans_ctx.gateway;
    std::printf("IP Configuration:\n");
    std::printf("  Mode: %s\n", eth_trans_ctx.ip_mode == TRANS_IP_MODE_DHCP ? "DHCP" : "Static");
    std::printf("  IP Address: %d.%d.%d.%d\n", local[0], local[1], local[2], local[3]);
    std::printf("  Subnet Mask: %d.%d.%d.%d\n", nm[0], nm[1], nm[2], nm[3]);
    std::printf("  Gateway: %d.%d.%d.%d\n", gw[0], gw[1], gw[2], gw[3]);

    agent_mib_init();
    tps_cfg_tps();
    tps_mib_coll_callback_reg(agent_mib_coll_callback_response);
    trans_cfg_trans(TRANS_ETH, agent_cfg.listen_port, &eth_trans_ctx);
    trans_cfg_trans(TRANS_ES, agent_cfg.es_port, &es_trans_ctx);
    if (whitelist_count != 0) {
        trans_set_nms_whitelist(&eth_trans_ctx, nms_whitelist, whitelist_count);
        trans_set_nms_whitelist(&es_trans_ctx, nms_whitelist, whitelist_count);
    }
}

void agent_start()
{
    is_running = 1;
    trans_start(&eth_trans_ctx);
    trans_start(&es_trans_ctx);
    platform_register_1ms_callback(snmp_v3_engine_time_1ms_cb);
    tps_start();
    last_poll_time = platform_get_tick();
}

void agent_stop()
{
    is_running = 0;
    trans_stop(&eth_trans_ctx);
    trans_stop(&es_trans_ctx);
    tps_stop();
}

void agent_main_loop()
{
    if (is_running == 0) {
        return;
    }
    agent_inform_timeout_check();
    agent_recv_nms_msg_loop();
    const std::uint32_t now = platform_get_tick();
    // Unsigned 32-bit difference: right across the tick's wrap after about 49.7 days.
    if (now - last_poll_time < agent_cfg.poll_interval) {
        return;
    }
    agent_mib_collect_all();
    agent_mib_update_all();
    last_poll_time = now;
}

void agent_recv_nms_msg_loop()
{
    std::array<std::uint8_t, AGENT_MAX_MSG_LEN> buf{};
    std::uint16_t len = 0;
    trans_peer_t from{};
    if (trans_recv(&eth_trans_ctx, buf.data(), &len, &from) != 0 && len != 0) {
        agent_nms_snmp_msg(TRANS_ETH, buf.data(), len, &from);
    }
}

void agent_mib_coll_loop()
{
    agent_mib_collect_all();
    agent_mib_update_all();
}

void agent_mib_coll_callback_reg()
{
    tps_mib_coll_callback_reg(agent_mib_coll_callback_response);
}

std::uint8_t agent_alloc_context()
{
    for (std::uint8_t i = 0; i < AGENT_MAX_CONTEXTS; ++i) {
        agent_ctx_t& ctx = msg_contexts[i];
        if (ctx.in_use != 0) {
            continue;
        }
        std::memset(&ctx.msg, 0, sizeof ctx.msg);
        ctx.trans_type = TRANS_ETH;
        ctx.in_use = 1;
        ctx.trans_ctx = nullptr;
        ctx.reply_to = trans_peer_t{};
        ctx.reply_to_valid = 0;
        ctx.bulk_step = 0;
        ctx.bulk_floor = 0;
        ctx.msg.msg_id = static_cast<std::uint32_t>(snmp_generate_request_id());
        return i;
    }
    return AGENT_CTX_NONE;
}

void agent_free_context(std::uint8_t index)
{
    if (index >= AGENT_MAX_CONTEXTS) {
        return;
    }
    msg_contexts[index].in_use = 0;
    msg_contexts[index].trans_ctx = nullptr;
}

void agent_nms_snmp_msg(std::uint32_t trans_type, const std::uint8_t* data, std::uint16_t len,
                        const trans_peer_t* from)
{
    if (data == nullptr || len == 0 || len > AGENT_MAX_MSG_LEN) {
        agent_log(LOG_LEVEL_ERROR, "无效输入：data=%p, len=%u（超出最大长度%d）",
                  static_cast<const void*>(data), static_cast<unsigned>(len),
                  static_cast<int>(AGENT_MAX_MSG_LEN));
        return;
    }
    const std::uint8_t index = agent_alloc_context();
    if (index == AGENT_CTX_NONE) {
        agent_log(LOG_LEVEL_ERROR, "无空闲上下文（最大支持%d个），丢弃消息",
                  static_cast<int>(AGENT_MAX_CONTEXTS));
        return;
    }
    agent_ctx_t& ctx = msg_contexts[index];
    ctx.trans_type = trans_type;
    ctx.trans_ctx = endpoint_of(trans_type);
    if (from != nullptr) {
        ctx.reply_to = *from;
        ctx.reply_to_valid = 1;
    }
    agent_log(LOG_LEVEL_DEBUG, "分配上下文成功：索引=%u, 传输类型=%s", static_cast<unsigned>(index),
              trans_type != TRANS_ETH ? "ES" : "ETH");

    snmp_msg_t& msg = ctx.msg;
    std::uint16_t used = 0;
    const std::int32_t rc = snmp_ber_decode_snmp_message(data, len, &msg, &used);
    if (rc == SNMP_V3_ERR_REPORT && snmp_v3_build_report(&msg) == SNMP_OK) {
        // The version-3 security checks refused it and the manager asked for Reports.
        agent_func_mib_response(index);
        return;
    }
    if (rc != SNMP_OK) {
        // Nothing trustworthy to answer with: no request-id, perhaps no community.
        agent_log(LOG_LEVEL_ERROR, "SNMP消息解码失败: %d", rc);
        agent_free_context(index);
        return;
    }
    agent_log(
        LOG_LEVEL_DEBUG, "agent_nms_snmp_msg: 消息解码成功（版本=%u, 操作类型=%d, 请求ID=%d）",
        static_cast<unsigned>(msg.version), static_cast<int>(msg.pdu.type), msg.pdu.request_id);

    if (msg.version == SNMP_VERSION_3) {
        // The security processing already admitted it while decoding; what remains is access
        // control: the user has read-write access at its configured security level only.
        if (msg.pdu.type != SNMP_PDU_REPORT && !snmp_v3_access_allowed(&msg)) {
            agent_log(LOG_LEVEL_WARN, "v3 安全级别低于用户配置级别，拒绝访问（msgID=%u）",
                      static_cast<unsigned>(msg.msg_id));
            msg.pdu.type = SNMP_PDU_RESPONSE;
            msg.pdu.error_status = SNMP_ERR_STATUS_AUTHORIZATION_ERROR;
            msg.pdu.error_index = 0;
            agent_func_mib_response(index);
            return;
        }
        agent_func_mib_proc(index);
        return;
    }
    if (msg.version != SNMP_VERSION_1 && msg.version != SNMP_VERSION_2C) {
        agent_log(LOG_LEVEL_ERROR, "收到未知SNMP版本消息（version=%u），静默丢弃",
                  static_cast<unsigned>(msg.version));
        agent_free_context(index);
        return;
    }

    if (community_matches(msg, agent_cfg.ro_community, agent_cfg.ro_community_len)) {
        agent_log(
            LOG_LEVEL_DEBUG, "v1/v2c 匹配只读共同体：%s",
            agent_log_mask_secret(agent_cfg.ro_community, agent_cfg.ro_community_len).text.data());
        if (msg.pdu.type == SNMP_PDU_SET) {
            agent_log(LOG_LEVEL_WARN, "v1/v2c 权限不足：ro共同体不允许执行SET操作");
            // SNMPv1 has no noAccess: RFC 3584 section 4.4 maps it to noSuchName. The varbinds
            // stay, as an error-index must name one (managers refuse the answer otherwise).
            msg.pdu.type = SNMP_PDU_RESPONSE;
            msg.pdu.error_status =
                is_v1(msg) ? SNMP_ERR_STATUS_NO_SUCH_NAME : SNMP_ERR_STATUS_NO_ACCESS;
            msg.pdu.error_index = 1;
            agent_func_mib_response(index);
            return;
        }
    } else if (community_matches(msg, agent_cfg.rw_community, agent_cfg.rw_community_len)) {
        agent_log(
            LOG_LEVEL_DEBUG, "v1/v2c 匹配读写共同体：%s",
            agent_log_mask_secret(agent_cfg.rw_community, agent_cfg.rw_community_len).text.data());
    } else {
        agent_log(
            LOG_LEVEL_WARN, "v1/v2c 共同体名验证失败：请求='%s'，支持ro='%s'、rw='%s'",
            agent_log_mask_secret(msg.community.data(), msg.community_len).text.data(),
            agent_log_mask_secret(agent_cfg.ro_community, agent_cfg.ro_community_len).text.data(),
            agent_log_mask_secret(agent_cfg.rw_community, agent_cfg.rw_community_len).text.data());
        make_error_response(msg, SNMP_ERR_STATUS_NO_SUCH_NAME, 0);
        agent_func_mib_response(index);
        return;
    }

    if (msg.pdu.type == SNMP_PDU_RESPONSE &&
        agent_trap_match_inform_resp(static_cast<std::uint32_t>(msg.pdu.request_id)) != 0) {
        agent_free_context(index);
        return;
    }
    agent_log(LOG_LEVEL_DEBUG, "v1/v2c 共同体和权限校验通过，进入MIB处理：上下文索引=%u",
              static_cast<unsigned>(index));
    agent_func_mib_proc(index);
}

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
        // Answering either would let two agents answer each other forever; no manager
        // expects a reply to them.
        agent_log(LOG_LEVEL_WARN, "丢弃不需应答的PDU（类型=%u，请求ID=%d）",
                  static_cast<unsigned>(request.type), request.request_id);
        agent_free_context(index);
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
    std::array<std::uint8_t, AGENT_MAX_MSG_LEN> buf;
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

void snmp_v3_engine_time_1ms_cb()
{
    // snmpEngineTime counts seconds (RFC 3414 2.2.1). The millisecond count sits inside the
    // counters' guard too, so the callback may be driven from any thread.
    const platform_irq_guard guard;
    if (snmp_v3_engine_second_elapsed()) {
        snmp_v3_update_local_engine_time(&agent_cfg);
    }
}

void agent_mib_collect_all()
{
    snmp_varbind_t vb{};
    tps_mib_coll_req(&s_collect_oids[0], &vb);
}

void agent_mib_coll_callback_response(const snmp_oid_t* oid, const snmp_varbind_t* vb)
{
    if (oid != nullptr && vb != nullptr) {
        agent_mib_update(oid, vb);
    }
}

void agent_mib_coll_process()
{
    std::uint8_t count = 0;
    const mib_node_t* nodes = mib_registry_get_all(&count);
    count = std::min(count, MIB_MAX_NODES);
    const std::uint32_t now = platform_get_tick();
    agent_log(LOG_LEVEL_DEBUG, "开始采集处理，节点总数: %d", static_cast<int>(count));
    if (nodes == nullptr || count == 0) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const mib_node_t& node = nodes[i];
        if (node.access == MIB_ACCESS_NONE || node.interval == 0 || node.read == nullptr) {
            continue;
        }
        // A tick below the last collection time has wrapped: collect at once.
        const bool due = now - g_last_poll_time[i] >= node.interval || now < g_last_poll_time[i];
        if (!due) {
            continue;
        }
        agent_log(LOG_LEVEL_DEBUG, "采集节点: %s", node.name);
        if (agent_mib_refresh_slot(i, node)) {
            agent_log(LOG_LEVEL_INFO, "采集成功: %s", node.name);
        } else {
            agent_log(LOG_LEVEL_ERROR, "采集失败: %s", node.name);
        }
        g_last_poll_time[i] = now;
    }
}

// ---------------------------------------------------------------------------------------------
// SNMPv3 user table and the hooks that give the version-3 message processing its users and the
// local engine.
// ---------------------------------------------------------------------------------------------

snmp_v3_user_mgr_t g_snmpv3_user_mgr{};

namespace
{

const char* name_text(const std::uint8_t* name)
{
    return static_cast<const char*>(static_cast<const void*>(name));
}

bool is_configured_user(const snmp_v3_user_t& user)
{
    return agent_cfg.username_len != 0 && user.name_len == agent_cfg.username_len &&
           std::memcmp(user.name.data(), agent_cfg.username, user.name_len) == 0;
}

std::span<const std::uint8_t> pass_phrase(const char* text, std::uint8_t len, std::size_t size)
{
    return {static_cast<const std::uint8_t*>(static_cast<const void*>(text)),
            std::min<std::size_t>(len, size - 1)};
}

bool v3_find_user(const std::uint8_t* name, std::uint8_t name_len, snmp_v3_user_view_t* view)
{
    snmp_v3_user_t* user = snmp_v3_user_find(name, name_len);
    if (user == nullptr) {
        return false;
    }
    if (user->keys.ready == 0) {
        snmp_v3_regenerate_auth_key(user);
    }
    if (user->keys.ready == 0) {
        return false;
    }
    view->auth_proto = user->auth_proto;
    view->priv_proto = user->priv_proto;
    view->keys = user->keys;
    return true;
}

void v3_local_engine(snmp_v3_engine_t* engine)
{
    const platform_irq_guard guard;
    engine->engine_id_len =
        std::min<std::uint8_t>(agent_cfg.engine_id_len, SNMP_USM_MAX_ENGINE_ID_LEN);
    std::memcpy(engine->engine_id.data(), agent_cfg.engine_id, engine->engine_id_len);
    engine->engine_boots = agent_cfg.engine_boots;
    engine->engine_time = agent_cfg.engine_time;
}

} // namespace

void snmp_v3_user_mgr_init()
{
    for (snmp_v3_user_t& user : g_snmpv3_user_mgr.users) {
        mbedtls_platform_zeroize(&user.keys, sizeof user.keys);
    }
    g_snmpv3_user_mgr = snmp_v3_user_mgr_t{};
    agent_log(LOG_LEVEL_INFO, "SNMPv3 多用户管理器初始化完成（最大支持%d个用户）",
              static_cast<int>(SNMP_V3_MAX_USERS));
}

std::uint8_t snmp_v3_user_add(const snmp_v3_user_t* user)
{
    if (user == nullptr || user->name_len == 0 || user->name_len > SNMP_V3_USER_NAME_SIZE) {
        agent_log(LOG_LEVEL_ERROR, "snmp_v3_user_add：无效用户参数");
        return 0;
    }
    snmp_v3_user_mgr_t& mgr = g_snmpv3_user_mgr;
    if (mgr.count >= SNMP_V3_MAX_USERS) {
        agent_log(LOG_LEVEL_ERROR, "snmp_v3_user_add：用户数已达上限（%d）",
                  static_cast<int>(SNMP_V3_MAX_USERS));
        return 0;
    }
    for (std::size_t i = 0; i < mgr.count; ++i) {
        const snmp_v3_user_t& existing = mgr.users[i];
        if (existing.name_len == user->name_len &&
            std::memcmp(existing.name.data(), user->name.data(), user->name_len) == 0) {
            agent_log(LOG_LEVEL_ERROR, "snmp_v3_user_add：用户名重复（%.*s）",
                      static_cast<int>(user->name_len), name_text(user->name.data()));
            return 0;
        }
    }
    mgr.users[mgr.count] = *user;
    ++mgr.count;
    agent_log(LOG_LEVEL_INFO, "snmp_v3_user_add：添加用户成功（%.*s）",
              static_cast<int>(user->name_len), name_text(user->name.data()));
    return 1;
}

snmp_v3_user_t* snmp_v3_user_find(const std::uint8_t* name, std::uint8_t name_len)
{
    if (name == nullptr || name_len == 0) {
        return nullptr;
    }
    snmp_v3_user_mgr_t& mgr = g_snmpv3_user_mgr;
    for (std::size_t i = 0; i < mgr.count; ++i) {
        snmp_v3_user_t& user = mgr.users[i];
        if (user.enabled != 0 && user.name_len == name_len &&
            std::memcmp(user.name.data(), name, name_len) == 0) {
            return &user;
        }
    }
    agent_log(LOG_LEVEL_WARN, "snmp_v3_user_find：用户未找到或未启用（%.*s）",
              static_cast<int>(std::min<std::size_t>(name_len, SNMP_V3_USER_NAME_SIZE)),
              name_text(name));
    return nullptr;
}

std::uint8_t snmp_v3_regenerate_auth_key(snmp_v3_user_t* user)
{
    if (user == nullptr) {
        return 0;
    }
    if (!is_configured_user(*user)) {
        return 1; // its keys are whatever its caller added it with
    }
    const std::span<const std::uint8_t> engine_id(
        agent_cfg.engine_id,
        std::min<std::size_t>(agent_cfg.engine_id_len, SNMP_USM_MAX_ENGINE_ID_LEN));
    const int rc = snmp_usm_derive_keys(
        user->auth_proto, user->priv_proto,
        pass_phrase(agent_cfg.auth_pass, agent_cfg.auth_pass_len, sizeof agent_cfg.auth_pass),
        pass_phrase(agent_cfg.priv_pass, agent_cfg.priv_pass_len, sizeof agent_cfg.priv_pass),
        engine_id, &user->keys);
    if (rc != SNMP_USM_OK) {
        agent_log(LOG_LEVEL_ERROR,
                  "snmp_v3_regenerate_auth_key：用户 '%.*s' 密钥生成失败（错误码:%d）",
                  static_cast<int>(user->name_len), name_text(user->name.data()), rc);
        return 0;
    }
    return 1;
}

std::uint8_t snmp_v3_regenerate_all_auth_keys()
{
    snmp_v3_user_mgr_t& mgr = g_snmpv3_user_mgr;
    if (mgr.count == 0) {
        agent_log(LOG_LEVEL_WARN, "snmp_v3_regenerate_all_auth_keys：无任何用户，无需更新");
        return 0;
    }
    std::uint8_t ready = 0;
    for (std::size_t i = 0; i < mgr.count; ++i) {
        snmp_v3_user_t& user = mgr.users[i];
        if (user.enabled != 0 && snmp_v3_regenerate_auth_key(&user) != 0) {
            ++ready;
        }
    }
    agent_log(LOG_LEVEL_INFO, "snmp_v3_regenerate_all_auth_keys：更新完成（成功%d/%d）",
              static_cast<int>(ready), static_cast<int>(mgr.count));
    return ready;
}

void snmp_v3_user_migrate_from_cfg(const agent_cfg_t* cfg)
{
    if (cfg == nullptr || cfg->enable_v3 == 0 || cfg->username_len == 0) {
        agent_log(LOG_LEVEL_INFO, "用户迁移：未启用V3或无默认用户，跳过");
        return;
    }
    snmp_v3_user_t user{};
    user.enabled = 1;
    user.name_len = std::min<std::uint8_t>(cfg->username_len, SNMP_V3_USER_NAME_SIZE);
    std::memcpy(user.name.data(), cfg->username, user.name_len);
    user.auth_proto = cfg->auth_proto;
    user.priv_proto = cfg->priv_proto;
    agent_log(LOG_LEVEL_INFO, "用户迁移：开始处理用户 '%.*s' (密钥暂未生成)",
              static_cast<int>(user.name_len), name_text(user.name.data()));
    if (snmp_v3_user_add(&user) != 0) {
        agent_log(LOG_LEVEL_INFO, "用户迁移：用户 '%.*s' 迁移完成，等待第一个认证请求以生成密钥",
                  static_cast<int>(user.name_len), name_text(user.name.data()));
    } else {
        agent_log(LOG_LEVEL_ERROR, "用户迁移：添加用户 '%.*s' 失败",
                  static_cast<int>(user.name_len), name_text(user.name.data()));
    }
}

void agent_v3_init()
{
    snmp_v3_user_mgr_init();
    snmp_v3_user_migrate_from_cfg(&agent_cfg);
    snmp_v3_regenerate_all_auth_keys();
    static constexpr snmp_v3_hooks_t hooks{v3_find_user, v3_local_engine};
    snmp_v3_init(&hooks);
}
