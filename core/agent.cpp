// The agent core: start-up and main loop, request context slots, admission of NMS messages and
// the periodic collection.
#include "core/agent.h"

#include "core/agent_counters.h"
#include "core/agent_internal.h"
#include "core/agent_std_counters.h"
#include "mib/agent_mib.h"
#include "mib/mib_registry.h"
#include "mib/std_mib.h"
#include "mib/sys_mib.h"
#include "mib/tps.h"
#include "notify/agent_trap.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_ber.h"
#include "snmp/snmp_v3.h"
#include "snmp/snmp_v3_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::array<agent_ctx_t, AGENT_MAX_CONTEXTS> msg_contexts{};
std::uint8_t is_running = 0;
std::uint32_t last_poll_time = 0;

namespace
{

constexpr const char* BANNER_RULE = "========================================";

// The provider's collection list.
const std::array<const snmp_oid_t*, 1> s_collect_oids = {&tps_processor_load_oid};

bool community_matches(const snmp_msg_t& msg, const char* configured, std::uint8_t configured_len)
{
    return msg.community_len == configured_len &&
           std::memcmp(msg.community.data(), configured, configured_len) == 0;
}

// The record holds the engine counters that the timer's callback advances: replace it only
// inside their guard.
void replace_config(const agent_cfg_t& cfg)
{
    const platform_irq_guard guard;
    agent_cfg = cfg;
}

// A wrong community or security level is answered for a request only: an answer to a Response
// or Trap is how two agents, or an agent and a spoofed copy of itself, start answering each
// other without end.
void refuse_unconfirmed(std::uint8_t index)
{
    agent_log_limited(LOG_CAUSE_COMMUNITY, LOG_LEVEL_WARN,
                      "丢弃未通过校验且不需应答的PDU（类型=%u）",
                      static_cast<unsigned>(msg_contexts[index].msg.pdu.type));
    agent_free_context(index);
}

// RFC 3412 section 6.4: a Report may answer a confirmed-class PDU, whatever its reportable flag
// says, and never a Response, Report or Trap. Only a PDU that could not be read (encrypted under
// keys that failed) is left to the flag, which the decoder has looked at.
bool report_due(const snmp_msg_t& msg, std::int32_t rc)
{
    if (msg.pdu.type == SNMP_PDU_INVALID) {
        return rc == SNMP_V3_ERR_REPORT;
    }
    return snmp_pdu_is_confirmed_class(msg.pdu.type);
}

// A version-3 message that the security processing refused.
void refuse_v3(std::uint8_t index, std::int32_t rc)
{
    snmp_msg_t& msg = msg_contexts[index].msg;
    if (msg.v3.valid != 0 && msg.v3.report == SNMP_USM_STAT_WRONG_DIGESTS) {
        agent_send_v2c_auth_failure();
    }
    if (report_due(msg, rc) && snmp_v3_build_report(&msg) == SNMP_OK) {
        agent_func_mib_response(index);
        return;
    }
    agent_log(LOG_LEVEL_DEBUG, "v3 消息未通过安全处理，不发送Report（错误码=%d）", rc);
    agent_free_context(index);
}

// An error answer carries the varbinds as received (RFC 3416 section 4.2), unless it goes
// without any: a request with more varbinds than the agent holds cannot have them all back.
void answer_refusal(std::uint8_t index, std::int32_t status, std::int32_t error_index,
                    bool without_varbinds)
{
    snmp_pdu_t& pdu = msg_contexts[index].msg.pdu;
    pdu.type = SNMP_PDU_RESPONSE;
    pdu.error_status = status;
    pdu.error_index = without_varbinds ? 0 : error_index;
    if (without_varbinds) {
        pdu.varbind_count = 0;
    }
    agent_func_mib_response(index);
}

// Notifications follow the last manager that proved itself (community or USM), not whoever
// sent a datagram: only an admitted request's sender becomes the endpoint's current NMS.
void remember_manager(std::uint8_t index)
{
    const agent_ctx_t& ctx = msg_contexts[index];
    if (ctx.reply_to_valid != 0 && snmp_pdu_is_confirmed_class(ctx.msg.pdu.type)) {
        trans_set_nms_addr(ctx.trans_ctx, &ctx.reply_to);
    }
}

// Admitted: executed, unless it holds more varbinds than the agent can (RFC 3416 sections 4.2.1
// and 4.2.5: a local constraint makes it tooBig, with nothing applied).
void execute(std::uint8_t index, bool too_many_varbinds)
{
    remember_manager(index);
    const snmp_pdu_t& pdu = msg_contexts[index].msg.pdu;
    if (too_many_varbinds && snmp_pdu_is_confirmed_class(pdu.type)) {
        agent_log(LOG_LEVEL_WARN, "请求的变量绑定超过%d个，回复tooBig（请求ID=%d）",
                  static_cast<int>(SNMP_MAX_VARBINDS), pdu.request_id);
        answer_refusal(index, SNMP_ERR_STATUS_TOO_BIG, 0, true);
        return;
    }
    agent_func_mib_proc(index);
}

// snmpUnknownPDUHandlers (RFC 3412) and snmpUnknownContexts (RFC 3413), as the Reports name them.
constexpr snmp_oid_t UNKNOWN_PDU_HANDLERS_OID = {{1, 3, 6, 1, 6, 3, 11, 2, 1, 3, 0}, 11};
constexpr snmp_oid_t UNKNOWN_CONTEXTS_OID = {{1, 3, 6, 1, 6, 3, 12, 1, 5, 0}, 10};

// Answers with a Report naming one counter (after counting it), in place of the request.
void answer_with_report(std::uint8_t index, std::uint32_t agent_snmp_counters_t::*counter,
                        const snmp_oid_t& oid)
{
    agent_snmp_count(counter);
    snmp_pdu_t& pdu = msg_contexts[index].msg.pdu;
    pdu.type = SNMP_PDU_REPORT;
    pdu.error_status = 0;
    pdu.error_index = 0;
    pdu.varbind_count = 1;
    snmp_varbind_t& vb = pdu.varbinds[0];
    vb.oid = oid;
    vb.type = SNMP_TYPE_COUNTER32;
    vb.value.uint32 = agent_snmp_counters()->*counter;
    vb.value_len = 0;
    agent_func_mib_response(index);
}

// RFC 3412 section 4.2.2.1 and RFC 3413 section 3.2: the agent serves one context, the default
// (empty contextName) of its own contextEngineID. False when a Report has answered instead.
bool context_served(std::uint8_t index)
{
    const snmp_v3_state_t& st = msg_contexts[index].msg.v3;
    const std::uint8_t own_len =
        std::min<std::uint8_t>(agent_cfg.engine_id_len, CFG_ENGINE_ID_SIZE);
    const bool own_engine =
        st.context_engine_id_len == own_len &&
        std::memcmp(st.context_engine_id.data(), agent_cfg.engine_id, own_len) == 0;
    if (!own_engine) {
        agent_log_limited(LOG_CAUSE_USM, LOG_LEVEL_WARN,
                          "v3 上下文引擎ID不是本引擎，回复Report（msgID=%u）",
                          static_cast<unsigned>(msg_contexts[index].msg.msg_id));
        answer_with_report(index, &agent_snmp_counters_t::unknown_pdu_handlers,
                           UNKNOWN_PDU_HANDLERS_OID);
        return false;
    }
    if (st.context_name_len != 0) {
        agent_log_limited(LOG_CAUSE_USM, LOG_LEVEL_WARN, "v3 未知上下文名（长度=%u），回复Report",
                          static_cast<unsigned>(st.context_name_len));
        answer_with_report(index, &agent_snmp_counters_t::unknown_contexts, UNKNOWN_CONTEXTS_OID);
        return false;
    }
    return true;
}

// The security processing admitted it while decoding; what remains is the context and access
// control: the user has read-write access at its configured security level only.
void admit_v3(std::uint8_t index, bool too_many_varbinds)
{
    snmp_msg_t& msg = msg_contexts[index].msg;
    if (snmp_pdu_is_confirmed_class(msg.pdu.type) && !context_served(index)) {
        return;
    }
    if (msg.pdu.type != SNMP_PDU_REPORT && !snmp_v3_access_allowed(&msg)) {
        agent_log(LOG_LEVEL_WARN, "v3 安全级别低于用户配置级别，拒绝访问（msgID=%u）",
                  static_cast<unsigned>(msg.msg_id));
        if (!snmp_pdu_is_confirmed_class(msg.pdu.type)) {
            refuse_unconfirmed(index);
            return;
        }
        answer_refusal(index, SNMP_ERR_STATUS_AUTHORIZATION_ERROR, 0, too_many_varbinds);
        return;
    }
    execute(index, too_many_varbinds);
}

// Communities compare whole: same length, every byte.
void admit_community(std::uint8_t index, bool too_many_varbinds)
{
    snmp_msg_t& msg = msg_contexts[index].msg;
    if (community_matches(msg, agent_cfg.ro_community, agent_cfg.ro_community_len)) {
        agent_log(
            LOG_LEVEL_DEBUG, "v1/v2c 匹配只读共同体：%s",
            agent_log_mask_secret(agent_cfg.ro_community, agent_cfg.ro_community_len).text.data());
        if (msg.pdu.type == SNMP_PDU_SET) {
            agent_log(LOG_LEVEL_WARN, "v1/v2c 权限不足：ro共同体不允许执行SET操作");
            agent_snmp_count(&agent_snmp_counters_t::in_bad_community_uses);
            remember_manager(index);
            // SNMPv1 has no noAccess: RFC 3584 section 4.4 maps it to noSuchName. The varbinds
            // stay, as an error-index must name one (managers refuse the answer otherwise).
            answer_refusal(index,
                           is_v1(msg) ? SNMP_ERR_STATUS_NO_SUCH_NAME : SNMP_ERR_STATUS_NO_ACCESS, 1,
                           too_many_varbinds);
            return;
        }
    } else if (community_matches(msg, agent_cfg.rw_community, agent_cfg.rw_community_len)) {
        agent_log(
            LOG_LEVEL_DEBUG, "v1/v2c 匹配读写共同体：%s",
            agent_log_mask_secret(agent_cfg.rw_community, agent_cfg.rw_community_len).text.data());
    } else {
        // Nothing of the configured communities: any sender can make this line.
        agent_log_limited(
            LOG_CAUSE_COMMUNITY, LOG_LEVEL_WARN, "v1/v2c 共同体名验证失败：请求='%s'",
            agent_log_mask_secret(msg.community.data(), msg.community_len).text.data());
        agent_snmp_count(&agent_snmp_counters_t::in_bad_community_names);
        agent_send_v2c_auth_failure();
        if (!snmp_pdu_is_confirmed_class(msg.pdu.type)) {
            refuse_unconfirmed(index);
            return;
        }
        // Without varbinds: a sender that has not proved itself gets nothing of its own back,
        // so the answer is smaller than the request and useless as a reflector.
        answer_refusal(index, SNMP_ERR_STATUS_NO_SUCH_NAME, 0, true);
        return;
    }
    agent_log(LOG_LEVEL_DEBUG, "v1/v2c 共同体和权限校验通过，进入MIB处理：上下文索引=%u",
              static_cast<unsigned>(index));
    execute(index, too_many_varbinds);
}

// The configured notification targets are admitted whatever the whitelist says: they are
// configured management systems, and their Inform acknowledgements come back to this endpoint.
void install_whitelist(trans_ctx_t* ctx)
{
    static_assert(TRANS_WHITELIST_MAX >= CFG_WHITELIST_SIZE + CFG_TRAP_TARGETS_MAX);
    std::uint8_t list[TRANS_WHITELIST_MAX][TRANS_IPV4_LEN] = {};
    std::size_t count = 0;
    for (std::size_t i = 0; i < whitelist_count && i < CFG_WHITELIST_SIZE; ++i) {
        std::memcpy(list[count++], nms_whitelist[i], TRANS_IPV4_LEN);
    }
    for (std::size_t i = 0; i < agent_cfg.trap_target_count && i < CFG_TRAP_TARGETS_MAX; ++i) {
        std::memcpy(list[count++], agent_cfg.trap_targets[i].ip, TRANS_IPV4_LEN);
    }
    trans_set_nms_whitelist(ctx, list, static_cast<std::uint8_t>(count));
}

// A version the configuration switches off is treated as one the agent does not speak: no answer,
// not even a Report, and counted in snmpInBadVersions (RFC 3418). Looked at before any decoding,
// so a switched-off SNMPv3 costs no cryptography.
bool version_switched_off(const std::uint8_t* data, std::uint16_t len)
{
    std::uint8_t version = 0;
    std::uint16_t used = 0;
    if (snmp_ber_peek_version(data, len, &version, &used) != SNMP_OK) {
        return false; // the decoder refuses it and counts why
    }
    switch (version) {
    case SNMP_VERSION_1:
        return agent_cfg.enable_v1 == 0;
    case SNMP_VERSION_2C:
        return agent_cfg.enable_v2c == 0;
    case SNMP_VERSION_3:
        return agent_cfg.enable_v3 == 0;
    default:
        return false;
    }
}

} // namespace

void agent_init_self()
{
    replace_config(agent_cfg_t{});
    agent_snmp_counters_reset();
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

void agent_reload_config()
{
    cfg_trap_target_t targets_before[CFG_TRAP_TARGETS_MAX];
    std::memcpy(targets_before, agent_cfg.trap_targets, sizeof targets_before);
    const std::uint8_t target_count_before = agent_cfg.trap_target_count;
    if (agent_reload_cfg_file(&agent_cfg) == 0) {
        return;
    }
    // Queued requests stay queued: only the list the receive thread checks is replaced.
    install_whitelist(&eth_trans_ctx);
    install_whitelist(&es_trans_ctx);
    agent_trap_targets_changed(targets_before, target_count_before);
    sys_contact_apply_config(agent_cfg.contact);
    if (agent_cfg.mib_profile == CFG_MIB_PROFILE_STANDARD) {
        std_mib_apply_config();
    }
    agent_v3_init(); // the user's keys derived anew from the new pass phrases
}

std::uint8_t agent_init(const agent_cfg_t* cfg)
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
        if (agent_load_cfg_file(&agent_cfg) == 0) {
            return 0;
        }
        // RFC 3414 2.2.2: boots grow across restarts, or old captured messages would replay.
        if (snmp_v3_state_start(SNMP_V3_STATE_FILE_NAME, &agent_cfg,
                                agent_cfg_engine_id_from_file()) == 0) {
            return 0;
        }
    }
    agent_v3_init();

    std::printf("Configuring IP address automatically...\n");
    trans_auto_config_ip(&eth_trans_ctx);
    static constexpr std::array<std::uint8_t, 4> no_address{};
    const std::uint8_t* local = trans_get_local_ip(&eth_trans_ctx);
    if (local == nullptr) {
        local = no_address.data();
    }
    std::printf("IP Configuration:\n");
    std::printf("  Mode: %s\n", eth_trans_ctx.ip_mode == TRANS_IP_MODE_DHCP ? "DHCP" : "Static");
    std::printf("  IP Address: %s\n", trans_ip_format(local).text);
    std::printf("  Subnet Mask: %s\n", trans_ip_format(eth_trans_ctx.netmask).text);
    std::printf("  Gateway: %s\n", trans_ip_format(eth_trans_ctx.gateway).text);

    std_mib_set_counter_reader(agent_snmp_group_counter);
    agent_mib_init();
    tps_cfg_tps();
    tps_mib_coll_callback_reg(agent_mib_coll_callback_response);
    trans_cfg_trans(TRANS_ETH, agent_cfg.listen_port, &eth_trans_ctx);
    trans_cfg_trans(TRANS_ES, agent_cfg.es_port, &es_trans_ctx);
    if (whitelist_count != 0) {
        install_whitelist(&eth_trans_ctx);
        install_whitelist(&es_trans_ctx);
    }
    return 1;
}

void agent_start()
{
    is_running = 1;
    const std::uint8_t listening = trans_start(&eth_trans_ctx);
    trans_start(&es_trans_ctx);
    if (listening == 1) {
        agent_send_v2c_cold_start();
    }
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
    // Whatever drove the pass, lines suppressed in a second that has ended are told now.
    agent_log_limits_flush();
    const std::uint32_t now = platform_get_tick();
    // Unsigned 32-bit difference: right across the tick's wrap after about 49.7 days.
    if (now - last_poll_time < agent_cfg.poll_interval) {
        return;
    }
    agent_mib_collect_all();
    agent_mib_update_all();
    last_poll_time = now;
}

agent_wait_t agent_wait_for_request(std::uint32_t timeout_ms)
{
    if (trans_is_deaf(&eth_trans_ctx) != 0) {
        return AGENT_WAIT_DEAF;
    }
    // Until the main loop has work of its own: the next collection or the first Inform time-out.
    const std::uint32_t now = platform_get_tick();
    std::uint32_t due =
        agent_cfg.poll_interval - std::min(now - last_poll_time, agent_cfg.poll_interval);
    {
        const platform_irq_guard guard;
        for (const inform_entry_t& entry : g_inform_pending) {
            if (entry.in_use == 1 && entry.acked == 0) {
                const std::uint32_t age = std::min(now - entry.send_tick, AGENT_INFORM_TIMEOUT_MS);
                due = std::min(due, AGENT_INFORM_TIMEOUT_MS - age);
            }
        }
    }
    const std::uint32_t wait = std::min(timeout_ms, std::max(due, AGENT_MAIN_LOOP_PERIOD_MS));
    return trans_wait_rx(&eth_trans_ctx, wait) != 0 ? AGENT_WAIT_REQUEST : AGENT_WAIT_TIMEOUT;
}

void agent_interrupt_wait()
{
    trans_interrupt_wait();
}

void agent_recv_nms_msg_loop()
{
    // Off the stack, which the request below it needs.
    static trans_inbox_t inbox;
    // Every datagram this wake-up finds, bounded by what the queue holds, so that the time-outs
    // and collection of the pass are never put off for long; their answers leave together. The
    // queue is emptied in one step, so the receive thread refills it while these are answered.
    trans_send_batch_begin(&eth_trans_ctx);
    const std::uint8_t taken = trans_recv_all(&eth_trans_ctx, &inbox);
    for (std::uint8_t i = 0; i < taken; ++i) {
        agent_nms_snmp_msg(TRANS_ETH, inbox.buf[i], inbox.len[i], &inbox.from[i]);
    }
    trans_send_batch_flush();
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
    agent_snmp_count(&agent_snmp_counters_t::in_pkts);
    if (data == nullptr || len == 0 || len > AGENT_MAX_MSG_LEN) {
        agent_log_limited(LOG_CAUSE_UNDECODABLE, LOG_LEVEL_ERROR,
                          "无效输入：data=%p, len=%u（超出最大长度%d）",
                          static_cast<const void*>(data), static_cast<unsigned>(len),
                          static_cast<int>(AGENT_MAX_MSG_LEN));
        return;
    }
    if (version_switched_off(data, len)) {
        agent_log_limited(LOG_CAUSE_UNDECODABLE, LOG_LEVEL_WARN,
                          "收到已禁用版本的SNMP消息，静默丢弃");
        agent_snmp_count(&agent_snmp_counters_t::in_bad_versions);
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
    // Stays so unless the decoder reaches the PDU: whether a Report is due depends on it.
    msg.pdu.type = SNMP_PDU_INVALID;
    std::uint16_t used = 0;
    const std::int32_t rc = snmp_ber_decode_snmp_message(data, len, &msg, &used);
    if (rc == SNMP_V3_ERR_REPORT || rc == SNMP_V3_ERR_DROP) {
        refuse_v3(index, rc);
        return;
    }
    const bool too_many_varbinds = rc == SNMP_ERR_TOO_MANY_VARBINDS;
    // An unhandled PDU (the SNMPv1 Trap) goes on as the unconfirmed PDU it is: never answered,
    // counted once its community is known.
    if (rc != SNMP_OK && !too_many_varbinds && rc != SNMP_ERR_UNHANDLED_PDU) {
        // Nothing trustworthy to answer with: no request-id, perhaps no community.
        agent_log_limited(LOG_CAUSE_UNDECODABLE, LOG_LEVEL_ERROR, "SNMP消息解码失败: %d", rc);
        agent_snmp_count(rc == SNMP_ERR_VERSION ? &agent_snmp_counters_t::in_bad_versions
                                                : &agent_snmp_counters_t::in_asn_parse_errs);
        agent_free_context(index);
        return;
    }
    agent_log(
        LOG_LEVEL_DEBUG, "agent_nms_snmp_msg: 消息解码成功（版本=%u, 操作类型=%d, 请求ID=%d）",
        static_cast<unsigned>(msg.version), static_cast<int>(msg.pdu.type), msg.pdu.request_id);

    if (msg.version == SNMP_VERSION_3) {
        admit_v3(index, too_many_varbinds);
        return;
    }
    if (msg.version != SNMP_VERSION_1 && msg.version != SNMP_VERSION_2C) {
        agent_log_limited(LOG_CAUSE_UNDECODABLE, LOG_LEVEL_ERROR,
                          "收到未知SNMP版本消息（version=%u），静默丢弃",
                          static_cast<unsigned>(msg.version));
        agent_snmp_count(&agent_snmp_counters_t::in_bad_versions);
        agent_free_context(index);
        return;
    }
    admit_community(index, too_many_varbinds);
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
    tps_mib_coll_req(s_collect_oids[0], &vb);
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
