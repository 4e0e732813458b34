// The agent core: start-up and main loop, request context slots, admission of NMS messages and
// the periodic collection.
#include "core/agent.h"

#include "core/agent_counters.h"
#include "core/agent_internal.h"
#include "mib/agent_mib.h"
#include "mib/mib_registry.h"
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
    agent_log(LOG_LEVEL_WARN, "丢弃未通过校验且不需应答的PDU（类型=%u）",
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
    return is_confirmed_class(msg.pdu.type);
}

// A version-3 message that the security processing refused.
void refuse_v3(std::uint8_t index, std::int32_t rc)
{
    snmp_msg_t& msg = msg_contexts[index].msg;
    if (report_due(msg, rc) && snmp_v3_build_report(&msg) == SNMP_OK) {
        agent_func_mib_response(index);
        return;
    }
    agent_log(LOG_LEVEL_DEBUG, "v3 消息未通过安全处理，不发送Report（错误码=%d）", rc);
    agent_free_context(index);
}

// The security processing admitted it while decoding; what remains is access control: the user
// has read-write access at its configured security level only.
void admit_v3(std::uint8_t index)
{
    snmp_msg_t& msg = msg_contexts[index].msg;
    if (msg.pdu.type != SNMP_PDU_REPORT && !snmp_v3_access_allowed(&msg)) {
        agent_log(LOG_LEVEL_WARN, "v3 安全级别低于用户配置级别，拒绝访问（msgID=%u）",
                  static_cast<unsigned>(msg.msg_id));
        if (!is_confirmed_class(msg.pdu.type)) {
            refuse_unconfirmed(index);
            return;
        }
        msg.pdu.type = SNMP_PDU_RESPONSE;
        msg.pdu.error_status = SNMP_ERR_STATUS_AUTHORIZATION_ERROR;
        msg.pdu.error_index = 0;
        agent_func_mib_response(index);
        return;
    }
    agent_func_mib_proc(index);
}

// Communities compare whole: same length, every byte.
void admit_community(std::uint8_t index)
{
    snmp_msg_t& msg = msg_contexts[index].msg;
    if (community_matches(msg, agent_cfg.ro_community, agent_cfg.ro_community_len)) {
        agent_log(
            LOG_LEVEL_DEBUG, "v1/v2c 匹配只读共同体：%s",
            agent_log_mask_secret(agent_cfg.ro_community, agent_cfg.ro_community_len).text.data());
        if (msg.pdu.type == SNMP_PDU_SET) {
            agent_log(LOG_LEVEL_WARN, "v1/v2c 权限不足：ro共同体不允许执行SET操作");
            agent_snmp_count(&agent_snmp_counters_t::in_bad_community_uses);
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
        // Nothing of the configured communities: any sender can make this line.
        agent_log_limited(
            LOG_CAUSE_COMMUNITY, LOG_LEVEL_WARN, "v1/v2c 共同体名验证失败：请求='%s'",
            agent_log_mask_secret(msg.community.data(), msg.community_len).text.data());
        agent_snmp_count(&agent_snmp_counters_t::in_bad_community_names);
        if (!is_confirmed_class(msg.pdu.type)) {
            refuse_unconfirmed(index);
            return;
        }
        // An error answer carries the varbinds as received (RFC 3416 section 4.2).
        msg.pdu.type = SNMP_PDU_RESPONSE;
        msg.pdu.error_status = SNMP_ERR_STATUS_NO_SUCH_NAME;
        msg.pdu.error_index = 0;
        agent_func_mib_response(index);
        return;
    }
    agent_log(LOG_LEVEL_DEBUG, "v1/v2c 共同体和权限校验通过，进入MIB处理：上下文索引=%u",
              static_cast<unsigned>(index));
    agent_func_mib_proc(index);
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
    if (agent_reload_cfg_file(&agent_cfg) == 0) {
        return;
    }
    // Queued requests stay queued: only the list the receive thread checks is replaced.
    trans_set_nms_whitelist(&eth_trans_ctx, nms_whitelist, whitelist_count);
    trans_set_nms_whitelist(&es_trans_ctx, nms_whitelist, whitelist_count);
    sys_contact_apply_config(agent_cfg.contact);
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
    return 1;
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

agent_wait_t agent_wait_for_request(std::uint32_t timeout_ms)
{
    if (trans_is_deaf(&eth_trans_ctx) != 0) {
        return AGENT_WAIT_DEAF;
    }
    return trans_wait_rx(&eth_trans_ctx, timeout_ms) != 0 ? AGENT_WAIT_REQUEST : AGENT_WAIT_TIMEOUT;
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
    agent_snmp_count(&agent_snmp_counters_t::in_pkts);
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
    // Stays so unless the decoder reaches the PDU: whether a Report is due depends on it.
    msg.pdu.type = SNMP_PDU_INVALID;
    std::uint16_t used = 0;
    const std::int32_t rc = snmp_ber_decode_snmp_message(data, len, &msg, &used);
    if (rc == SNMP_V3_ERR_REPORT || rc == SNMP_V3_ERR_DROP) {
        refuse_v3(index, rc);
        return;
    }
    if (rc != SNMP_OK) {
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
        admit_v3(index);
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
    admit_community(index);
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
