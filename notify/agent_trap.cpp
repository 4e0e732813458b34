/*
 * Sends SNMPv2c Trap and Inform notifications and tracks each Inform until it is acknowledged or
 * times out. A public sender picks the destination: either a dotted address text at the fixed port
 * with the manager cache, or each configured target with its own cache and community. notify_one
 * then draws a request-id, build_notification fills the single shared message record and encodes
 * it into the single shared output buffer, and send_trap or send_inform hands the bytes to the
 * transport. An Inform claims a slot in its destination's cache before it goes out. The slot is
 * freed by a matching Response, by the periodic timeout check, by a failed send, or when a reload
 * changes its target. Because the record and buffer are shared, notifications must be built one at
 * a time.
 */
#include "notify/agent_trap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "config/snmp_agent_cfg.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_ber.h"
#include "snmp/snmp_protocol.h"
#include "snmp/snmp_trap.h"
#include "transport/trans.h"

// Informs sent by address text go here. g_target_informs holds one cache per configured target
// slot, indexed like agent_cfg.trap_targets, so a reload can drop one slot's entries alone.
std::array<inform_entry_t, AGENT_INFORM_CACHE_SIZE> g_inform_pending{};
std::array<std::array<inform_entry_t, AGENT_INFORM_CACHE_SIZE>, CFG_TRAP_TARGETS_MAX>
    g_target_informs{};

static_assert(AGENT_TRAP_ENCODE_BUF_LEN == SNMP_MAX_MSG_LEN);
// The encoder is given the whole buffer, but build_notification refuses any length above this, so
// a message filling every byte counts as a failure.
static_assert(AGENT_TRAP_MAX_ENCODED_LEN == AGENT_TRAP_ENCODE_BUF_LEN - 1);
// agent_trap_get_nms_ip_str copies the formatted text whole, terminator included, into ip_str.
static_assert(AGENT_TRAP_IP_STR_LEN >= sizeof(trans_ip_str_t::text));
static_assert(AGENT_INFORM_CACHE_SIZE <= UINT8_MAX, "cache indices are bytes");

namespace
{

constexpr std::size_t IPV4_LEN = 4;
constexpr std::uint32_t TICKS_PER_TIMETICK = 10; // ms per hundredth of a second

// Backs the pointer returned by agent_trap_get_nms_ip_str; each call overwrites it.
std::array<char, AGENT_TRAP_IP_STR_LEN> ip_str{};

using inform_cache_t = std::span<inform_entry_t, AGENT_INFORM_CACHE_SIZE>;

// Where one notification goes: the address as bytes and as text for the log lines, the port,
// the cache its Informs are tracked in, and the target whose community it carries, if any.
struct destination_t {
    std::uint8_t ip[IPV4_LEN];
    const char* ip_text;
    std::uint16_t port;
    inform_cache_t cache;
    const cfg_trap_target_t* target;
};

// Chooses the community in this order: the target's own if it is non-empty and fits, else the
// configured read-only one if its length is 1 to the maximum, else the default constant with a
// WARN. For example, a target with community_len 0 falls through to the read-only community.
void set_notification_community(snmp_msg_t& msg, const cfg_trap_target_t* target)
{
    if (target != nullptr && target->community_len != 0 &&
        target->community_len <= SNMP_MAX_COMMUNITY_LEN) {
        std::memcpy(msg.community.data(), target->community, target->community_len);
        msg.community_len = target->community_len;
        return;
    }
    const std::uint8_t len = agent_cfg.ro_community_len;
    if (len >= 1 && len <= SNMP_MAX_COMMUNITY_LEN) {
        std::memcpy(msg.community.data(), agent_cfg.ro_community, len);
        msg.community_len = len;
        return;
    }
    agent_log(LOG_LEVEL_WARN, "配置的只读共同体无效，使用默认值tarsin");
    const std::size_t default_len = std::strlen(AGENT_TRAP_DEFAULT_COMMUNITY);
    std::memcpy(msg.community.data(), AGENT_TRAP_DEFAULT_COMMUNITY, default_len);
    msg.community_len = static_cast<std::uint16_t>(default_len);
}

// len is the byte count written by the encoder; build_notification accepts only 1 to
// AGENT_TRAP_MAX_ENCODED_LEN.
struct encoded_t {
    std::array<std::uint8_t, AGENT_TRAP_ENCODE_BUF_LEN> buf{};
    std::uint32_t len = 0;
};

// The notification being built: a message record is some 7 KB, too large for the stack of a
// request that sends one. Notifications are built on the main thread, one at a time.
snmp_msg_t g_notification_msg;
encoded_t g_notification_out;

// Builds and encodes the notification; false (logged) when either step fails.
bool build_notification(const char* trap_oid, bool is_inform, std::uint32_t request_id,
                        const cfg_trap_target_t* target, encoded_t* out)
{
    snmp_msg_t& msg = g_notification_msg;
    // Clears everything left in the shared record by the previous notification, so only what this
    // call sets gets encoded.
    std::memset(&msg, 0, sizeof msg);
    msg.version = SNMP_VERSION_2C;
    set_notification_community(msg, target);
    // sysUpTime is in hundredths of a second: a tick of 123456 ms gives 12345.
    const std::uint32_t uptime = platform_get_tick() / TICKS_PER_TIMETICK;
    agent_log(LOG_LEVEL_DEBUG, "构造Trap/Inform PDU [RequestID:%u, Uptime:%u, OID:%s]", request_id,
              uptime, trap_oid);

    const std::int32_t build_rc =
        snmp_trap_build_v2c_v3_pdu(&msg.pdu, is_inform, uptime, trap_oid, request_id);
    if (build_rc != SNMP_OK) {
        agent_log(LOG_LEVEL_ERROR, "调用协议层构造PDU失败 [err=%d]", build_rc);
        return false;
    }
    const snmp_sec_params_t sec{};
    const std::int32_t enc_rc = snmp_ber_encode_snmp_message(
        out->buf.data(), static_cast<std::uint16_t>(out->buf.size()), &sec, &msg, &out->len);
    // Bounding len here also keeps it within the uint16_t cast in send_to.
    if (enc_rc != SNMP_OK || out->len == 0 || out->len > AGENT_TRAP_MAX_ENCODED_LEN) {
        agent_log(LOG_LEVEL_ERROR, "协议层编码失败 [err=%d, len=%u]", enc_rc, out->len);
        return false;
    }
    return true;
}

bool send_to(const encoded_t& enc, const destination_t& dest)
{
    // Only a return of exactly 1 from trans_send counts as sent.
    return trans_send(&eth_trans_ctx, enc.buf.data(), static_cast<std::uint16_t>(enc.len), dest.ip,
                      dest.port) == 1;
}

// Index of the entry taken for request_id, or AGENT_INFORM_CACHE_SIZE when all are in use.
std::size_t take_inform_entry(inform_cache_t cache, std::uint32_t request_id)
{
    // Claiming under the guard keeps a claim from interleaving with a match, age or free on the
    // same cache.
    const platform_irq_guard guard;
    for (std::size_t i = 0; i < cache.size(); ++i) {
        inform_entry_t& entry = cache[i];
        // The first free slot wins. send_tick is stamped by send_inform only after a successful
        // send.
        if (entry.in_use == 0) {
            entry.in_use = 1;
            entry.request_id = request_id;
            entry.acked = 0;
            return i;
        }
    }
    return AGENT_INFORM_CACHE_SIZE;
}

void log_send_failure(const char* kind, const destination_t& dest, const char* trap_oid,
                      std::uint32_t request_id)
{
    agent_log(LOG_LEVEL_ERROR, "%s发送失败 [NMS:%s:%d, OID:%s, RequestID:%u]", kind, dest.ip_text,
              dest.port, trap_oid, request_id);
}

std::uint8_t send_trap(const encoded_t& enc, const destination_t& dest, const char* trap_oid,
                       std::uint32_t request_id)
{
    if (!send_to(enc, dest)) {
        log_send_failure("Trap", dest, trap_oid, request_id);
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "Trap发送成功 [NMS:%s:%d, OID:%s, RequestID:%u]", dest.ip_text,
              dest.port, trap_oid, request_id);
    return 1;
}

void free_entry(inform_cache_t cache, std::size_t index)
{
    // The id is copied inside the guard so the log line, written after the guard ends, names the
    // entry actually freed.
    std::uint32_t freed_id = 0;
    {
        const platform_irq_guard guard;
        inform_entry_t& entry = cache[index];
        freed_id = entry.request_id;
        entry.in_use = 0;
        entry.request_id = 0;
        entry.acked = 0;
    }
    agent_log(LOG_LEVEL_DEBUG, "Inform缓存释放成功 [索引:%u, RequestID:%u]",
              static_cast<unsigned>(index), freed_id);
}

std::uint8_t send_inform(const encoded_t& enc, const destination_t& dest, const char* trap_oid,
                         std::uint32_t request_id)
{
    const std::size_t index = take_inform_entry(dest.cache, request_id);
    if (index == AGENT_INFORM_CACHE_SIZE) {
        // Sent anyway, untracked: its acknowledgement will find no match.
        agent_log(LOG_LEVEL_ERROR, "Inform缓存已满，无法申请新缓存 [RequestID:%u]", request_id);
        agent_log(LOG_LEVEL_WARN, "Inform缓存已满，发送可能无法匹配响应 [NMS:%s:%d, RequestID:%u]",
                  dest.ip_text, dest.port, request_id);
        if (!send_to(enc, dest)) {
            log_send_failure("Inform", dest, trap_oid, request_id);
            return 0;
        }
        return 1;
    }
    agent_log(LOG_LEVEL_DEBUG, "Inform缓存申请成功 [索引:%u, RequestID:%u]",
              static_cast<unsigned>(index), request_id);
    // A failed send releases the claimed slot at once rather than leaving it to occupy the cache
    // until the timeout.
    if (!send_to(enc, dest)) {
        free_entry(dest.cache, index);
        log_send_failure("Inform", dest, trap_oid, request_id);
        return 0;
    }
    // The timeout runs from the moment the datagram left, not from the claim.
    dest.cache[index].send_tick = platform_get_tick();
    agent_log(
        LOG_LEVEL_INFO, "Inform发送成功（等待响应） [NMS:%s:%d, OID:%s, RequestID:%u, 超时:%dms]",
        dest.ip_text, dest.port, trap_oid, request_id, static_cast<int>(AGENT_INFORM_TIMEOUT_MS));
    return 1;
}

// Builds one notification with its own request-id and sends it to dest.
std::uint8_t notify_one(const destination_t& dest, const char* trap_oid, bool is_inform)
{
    // A fresh id per notification lets each target's Inform be acknowledged independently.
    const auto request_id = static_cast<std::uint32_t>(snmp_generate_request_id());
    // Both Trap and Inform encode into this shared buffer; its length is reset before each build.
    encoded_t& enc = g_notification_out;
    enc.len = 0;
    if (!build_notification(trap_oid, is_inform, request_id, dest.target, &enc)) {
        return 0;
    }
    return is_inform ? send_inform(enc, dest, trap_oid, request_id)
                     : send_trap(enc, dest, trap_oid, request_id);
}

// A target at the agent's own bound port on a local address would feed its notifications back
// in as requests (the bound port may be a fallback the configuration could not foresee).
bool is_own_endpoint(const cfg_trap_target_t& t)
{
    if (t.port != eth_trans_ctx.port) {
        return false;
    }
    static constexpr std::uint8_t any[IPV4_LEN] = {};
    return t.ip[0] == 127 || std::memcmp(t.ip, any, IPV4_LEN) == 0 ||
           std::memcmp(t.ip, eth_trans_ctx.local_ip, IPV4_LEN) == 0;
}

std::uint8_t notify_targets(const char* trap_oid)
{
    std::uint8_t all_sent = 1;
    // Clamping keeps a larger configured count from indexing past trap_targets or
    // g_target_informs.
    const std::size_t count =
        std::min<std::size_t>(agent_cfg.trap_target_count, CFG_TRAP_TARGETS_MAX);
    for (std::size_t i = 0; i < count; ++i) {
        const cfg_trap_target_t& t = agent_cfg.trap_targets[i];
        // The text is formatted before the skip check so the warning can show it; dest.ip_text
        // points into it for this iteration only.
        const trans_ip_str_t text = trans_ip_format(t.ip);
        if (is_own_endpoint(t)) {
            agent_log(LOG_LEVEL_WARN, "通知目标是代理自身的端点，已跳过 [%s:%d]", text.text,
                      t.port);
            // A skipped target makes the overall result 0, but the loop goes on to the rest.
            all_sent = 0;
            continue;
        }
        // Slot i's notifications use cache i and target i's community.
        destination_t dest{{}, text.text, t.port, g_target_informs[i], &t};
        std::memcpy(dest.ip, t.ip, IPV4_LEN);
        // RFC 3413 snmpNotifyType: the target decides between Trap and Inform.
        if (notify_one(dest, trap_oid, t.inform != 0) == 0) {
            all_sent = 0;
        }
    }
    // 1 only when every target counted was sent to; a single failure does not stop later targets.
    return all_sent;
}

bool match_in(inform_cache_t cache, std::uint32_t request_id)
{
    const platform_irq_guard guard;
    // Only this cache is searched. The first in-use entry with the id is marked acknowledged and
    // freed at once.
    for (std::size_t i = 0; i < cache.size(); ++i) {
        inform_entry_t& entry = cache[i];
        if (entry.in_use == 1 && entry.request_id == request_id) {
            entry.acked = 1;
            agent_log(LOG_LEVEL_DEBUG, "Inform响应标记已收到 [索引:%u, RequestID:%u]",
                      static_cast<unsigned>(i), request_id);
            free_entry(cache, i);
            return true;
        }
    }
    return false;
}

// Inside the guard.
void age_cache_locked(inform_cache_t cache, std::uint32_t now)
{
    // Unacknowledged entries at least the timeout old are freed. Example: send_tick 0xFFFFFF00 and
    // now 0x00000A00 differ by 2816, under 3000, so the entry is kept.
    for (std::size_t i = 0; i < cache.size(); ++i) {
        const inform_entry_t& entry = cache[i];
        // Unsigned difference: correct across the tick's wrap.
        if (entry.in_use == 1 && entry.acked == 0 &&
            now - entry.send_tick >= AGENT_INFORM_TIMEOUT_MS) {
            agent_log(LOG_LEVEL_WARN, "Inform响应超时 [RequestID:%u, 超时:%dms]", entry.request_id,
                      static_cast<int>(AGENT_INFORM_TIMEOUT_MS));
            free_entry(cache, i);
        }
    }
}

bool same_target(const cfg_trap_target_t& a, const cfg_trap_target_t& b)
{
    // The community is not compared, so a target whose only change is its community keeps its
    // pending Informs.
    return std::memcmp(a.ip, b.ip, IPV4_LEN) == 0 && a.port == b.port && a.inform == b.inform;
}

// Every pending entry of the cache is freed: its acknowledgement would come from a receiver that
// is no longer configured, or never.
void drop_pending(inform_cache_t cache)
{
    for (std::size_t i = 0; i < cache.size(); ++i) {
        // The id is read under the guard; the log line and the free run after the guard is
        // released.
        std::uint32_t request_id = 0;
        {
            const platform_irq_guard guard;
            if (cache[i].in_use == 0) {
                continue;
            }
            request_id = cache[i].request_id;
        }
        agent_log(LOG_LEVEL_WARN,
                  "agent_trap_targets_changed：Inform已丢弃（通知目标已变更） "
                  "[RequestID:%u]",
                  request_id);
        free_entry(cache, i);
    }
}

std::uint16_t nms_port_for_log()
{
    trans_peer_t peer{};
    // This port only appears in the log line; these sends always go to AGENT_TRAP_DEST_PORT.
    if (trans_get_nms_addr(&eth_trans_ctx, &peer) == 1) {
        return peer.port;
    }
    agent_log(LOG_LEVEL_WARN, "传输层无NMS端口记录，使用默认值：%d", AGENT_TRAP_DEST_PORT);
    return AGENT_TRAP_DEST_PORT;
}

std::uint8_t ip_conversion_failed(const char* text)
{
    agent_log(LOG_LEVEL_ERROR, "IP地址转换失败 [%s]", text);
    // Returns 0 so callers can return its result directly.
    return 0;
}

} // namespace

void agent_trap_init()
{
    // Empties the manager cache and every target cache within one guarded section.
    const platform_irq_guard guard;
    g_inform_pending.fill(inform_entry_t{});
    for (auto& cache : g_target_informs) {
        cache.fill(inform_entry_t{});
    }
}

void agent_trap_targets_changed(const cfg_trap_target_t* before, std::uint8_t before_count)
{
    const std::size_t old_count =
        before != nullptr ? std::min<std::size_t>(before_count, CFG_TRAP_TARGETS_MAX) : 0;
    const std::size_t new_count =
        std::min<std::size_t>(agent_cfg.trap_target_count, CFG_TRAP_TARGETS_MAX);
    for (std::size_t i = 0; i < g_target_informs.size(); ++i) {
        // A slot is kept only when it existed both before and after the reload with the same
        // address, port and kind. Example: 2 targets reduced to 1 drops slot 1's pending Informs.
        // With a null before, every slot is dropped.
        const bool kept =
            i < old_count && i < new_count && same_target(before[i], agent_cfg.trap_targets[i]);
        if (!kept) {
            drop_pending(g_target_informs[i]);
        }
    }
}

std::uint8_t agent_trap_ip_str_to_bytes(const char* text, std::uint8_t ip[4])
{
    if (text == nullptr || ip == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "IP转换失败：格式错误 [%s]", "NULL");
        return ip_conversion_failed("NULL");
    }
    // At most AGENT_TRAP_IP_TEXT_MAX characters are copied into zeroed storage, so the parser
    // always sees terminated text; a 70-character input is parsed as its first 63.
    std::array<char, AGENT_TRAP_IP_TEXT_MAX + 1> work{};
    std::memcpy(work.data(), text, strnlen(text, AGENT_TRAP_IP_TEXT_MAX));
    const trans_ip_text_t found = trans_ip_parse(work.data(), ip, TRANS_IP_SYNTAX_PIECES);
    // Each failure kind logs its own detail, then the common failure line through
    // ip_conversion_failed.
    switch (found.status) {
    case TRANS_IP_TEXT_OK:
        return 1;
    case TRANS_IP_TEXT_NOT_DECIMAL:
        agent_log(LOG_LEVEL_ERROR, "IP转换失败：包含非数字字符 [%.*s]",
                  static_cast<int>(found.piece_len), work.data() + found.piece_at);
        break;
    case TRANS_IP_TEXT_BAD_PART:
        agent_log(LOG_LEVEL_ERROR, "IP转换失败：字节值超出范围 [%d]", found.bad_part);
        break;
    case TRANS_IP_TEXT_UNREAD:
        agent_log(LOG_LEVEL_ERROR, "IP转换失败：格式错误 [%s]", text);
        break;
    }
    return ip_conversion_failed(text);
}

std::uint8_t agent_send_v2c_trap_inform(const char* nms_ip, const char* trap_oid, bool is_inform)
{
    if (nms_ip == nullptr || trap_oid == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "Trap/Inform入参无效 [ip=%s, oid=%s]",
                  nms_ip != nullptr ? nms_ip : "NULL", trap_oid != nullptr ? trap_oid : "NULL");
        return 0;
    }
    // Address-text senders use the manager cache, the fixed port and no target, so the community
    // comes from the read-only setting or the default.
    destination_t dest{{}, nms_ip, AGENT_TRAP_DEST_PORT, g_inform_pending, nullptr};
    if (agent_trap_ip_str_to_bytes(nms_ip, dest.ip) == 0) {
        return 0;
    }
    return notify_one(dest, trap_oid, is_inform);
}

std::uint8_t agent_send_v2c_to_targets(const char* trap_oid)
{
    // With no configured targets nothing is sent and the result is 0.
    if (trap_oid == nullptr || agent_cfg.trap_target_count == 0) {
        return 0;
    }
    return notify_targets(trap_oid);
}

std::uint8_t agent_send_v2c_cold_start()
{
    if (agent_cfg.trap_target_count == 0) {
        return 0;
    }
    agent_log(LOG_LEVEL_INFO, "agent_send_v2c_cold_start：发送coldStart到配置的通知目标");
    return notify_targets(AGENT_TRAP_COLD_START_OID);
}

std::uint8_t agent_send_v2c_auth_failure()
{
    // The rate-limit state persists across calls; the first call is never held back by the gap.
    static bool sent_before = false;
    static std::uint32_t last_sent = 0;
    if (agent_cfg.auth_traps == 0 || agent_cfg.trap_target_count == 0) {
        return 0;
    }
    // A flood of wrong communities must not become a flood of notifications.
    const std::uint32_t now = platform_get_tick();
    // Example: last send at 5000 and now 5600 gives 600, under 1000, so nothing is sent. The
    // timestamp is recorded even if every send then fails, so a failed send still starts a new
    // gap.
    if (sent_before && now - last_sent < AGENT_AUTH_FAILURE_GAP_MS) {
        agent_log(LOG_LEVEL_DEBUG, "agent_send_v2c_auth_failure：距上次不足%ums，不发送",
                  AGENT_AUTH_FAILURE_GAP_MS);
        return 0;
    }
    sent_before = true;
    last_sent = now;
    return notify_targets(AGENT_TRAP_AUTH_FAILURE_OID);
}

std::uint8_t agent_send_v2c_link_down_trap(const char* nms_ip)
{
    return agent_send_v2c_trap_inform(nms_ip, AGENT_TRAP_LINK_DOWN_OID, false);
}

std::uint8_t agent_send_v2c_link_up_inform(const char* nms_ip)
{
    return agent_send_v2c_trap_inform(nms_ip, AGENT_TRAP_LINK_UP_OID, true);
}

std::uint8_t agent_send_v2c_custom_trap(const char* nms_ip, const char* trap_oid)
{
    // The OID text must exceed AGENT_TRAP_CUSTOM_OID_MIN_LEN characters: a 4-character text is
    // refused and a 5-character one passes.
    if (trap_oid == nullptr || std::strlen(trap_oid) <= AGENT_TRAP_CUSTOM_OID_MIN_LEN) {
        agent_log(LOG_LEVEL_ERROR, "自定义Trap OID非法：%s",
                  trap_oid != nullptr ? trap_oid : "NULL");
        return 0;
    }
    return agent_send_v2c_trap_inform(nms_ip, trap_oid, false);
}

std::uint8_t agent_send_v2c_link_down_trap_auto()
{
    // When targets are configured they replace the transport's NMS address entirely.
    if (agent_cfg.trap_target_count != 0) {
        return notify_targets(AGENT_TRAP_LINK_DOWN_OID);
    }
    const char* nms_ip = agent_trap_get_nms_ip_str();
    agent_log(LOG_LEVEL_INFO, "自动选择NMS地址发送链路断开Trap：%s:%d", nms_ip, nms_port_for_log());
    return agent_send_v2c_link_down_trap(nms_ip);
}

std::uint8_t agent_send_v2c_link_up_inform_auto()
{
    if (agent_cfg.trap_target_count != 0) {
        return notify_targets(AGENT_TRAP_LINK_UP_OID);
    }
    const char* nms_ip = agent_trap_get_nms_ip_str();
    agent_log(LOG_LEVEL_INFO, "自动选择NMS地址发送链路恢复Inform：%s:%d", nms_ip,
              nms_port_for_log());
    return agent_send_v2c_link_up_inform(nms_ip);
}

const char* agent_trap_get_nms_ip_str()
{
    const std::uint8_t* ip = trans_get_nms_ip(&eth_trans_ctx);
    // Null means the transport has no NMS recorded, so the default address constant is used
    // instead.
    if (ip == nullptr) {
        agent_log(LOG_LEVEL_WARN, "传输层无NMS IP记录，使用默认值：%s", AGENT_TRAP_DEFAULT_NMS_IP);
        return AGENT_TRAP_DEFAULT_NMS_IP;
    }
    const trans_ip_str_t text = trans_ip_format(ip);
    // text is local, so it is copied into ip_str; the returned pointer stays valid only until the
    // next call.
    std::memcpy(ip_str.data(), text.text, sizeof(text.text));
    return ip_str.data();
}

std::uint8_t agent_trap_match_inform_resp(std::uint32_t request_id)
{
    // The manager cache is searched first, then the target caches in order, stopping at the first
    // match, so a Response frees at most one entry.
    bool matched = match_in(g_inform_pending, request_id);
    for (std::size_t i = 0; i < g_target_informs.size() && !matched; ++i) {
        matched = match_in(g_target_informs[i], request_id);
    }
    agent_log(LOG_LEVEL_DEBUG, "Inform响应匹配结果 [RequestID:%u, 是否Inform:%d]", request_id,
              matched ? 1 : 0);
    return matched ? 1 : 0;
}

void agent_inform_timeout_check()
{
    // The clock is read once so every cache is aged against the same moment.
    const std::uint32_t now = platform_get_tick();
    // Runs on every pass of the main loop: one guarded section for all the caches.
    const platform_irq_guard guard;
    age_cache_locked(g_inform_pending, now);
    for (auto& cache : g_target_informs) {
        age_cache_locked(cache, now);
    }
}

void agent_inform_free(std::uint8_t index)
{
    // Only the manager cache can be freed this way; an index past its size is ignored.
    if (index < g_inform_pending.size()) {
        free_entry(g_inform_pending, index);
    }
}
