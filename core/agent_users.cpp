// The SNMPv3 user table and the hooks that give the version-3 message processing its users and
// the local engine.
#include "core/agent.h"

#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_v3.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>

// The user table: users[0..count) are live, filled in order; nothing in this file removes one, and
// only snmp_v3_user_mgr_init empties it.
snmp_v3_user_mgr_t g_snmpv3_user_mgr{};

namespace
{

// True only for the user whose name equals the configured username; an empty configured name
// matches no user, so only that one user has its keys derived from the configured pass phrases.
bool is_configured_user(const snmp_v3_user_t& user)
{
    return agent_cfg.username_len != 0 && user.name_len == agent_cfg.username_len &&
           std::memcmp(user.name.data(), agent_cfg.username, user.name_len) == 0;
}

// Views a configured pass phrase as bytes, its length capped at size - 1 so it never reaches the
// last byte of its buffer; e.g. len 40 with a 32-byte field gives 31 bytes.
std::span<const std::uint8_t> pass_phrase(const char* text, std::uint8_t len, std::size_t size)
{
    return {static_cast<const std::uint8_t*>(static_cast<const void*>(text)),
            std::min<std::size_t>(len, size - 1)};
}

// Version-3 hook for finding a user: keys are derived on the first lookup that finds them not
// ready, and a user whose keys are still not ready afterwards (derivation failed, or it is not the
// configured user and was added without keys) is reported as not found.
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
    // The view gets a copy of the keys, so the caller holds no pointer into the table.
    view->keys = user->keys;
    return true;
}

void v3_local_engine(snmp_v3_engine_t* engine)
{
    // The configured engine fields are copied under platform_irq_guard so boots, time and id are
    // read as one set.
    const platform_irq_guard guard;
    // The id length is capped at SNMP_USM_MAX_ENGINE_ID_LEN so the memcpy stays inside engine_id.
    engine->engine_id_len =
        std::min<std::uint8_t>(agent_cfg.engine_id_len, SNMP_USM_MAX_ENGINE_ID_LEN);
    std::memcpy(engine->engine_id.data(), agent_cfg.engine_id, engine->engine_id_len);
    engine->engine_boots = agent_cfg.engine_boots;
    engine->engine_time = agent_cfg.engine_time;
}

} // namespace

// Zeroizes every slot's keys and the security processing's keyed contexts before clearing the
// table, so no key material outlives a re-initialisation.
void snmp_v3_user_mgr_init()
{
    for (snmp_v3_user_t& user : g_snmpv3_user_mgr.users) {
        mbedtls_platform_zeroize(&user.keys, sizeof user.keys);
    }
    snmp_usm_forget_keys(); // the contexts the security processing keyed with them too
    g_snmpv3_user_mgr = snmp_v3_user_mgr_t{};
    agent_log(LOG_LEVEL_INFO, "SNMPv3 多用户管理器初始化完成（最大支持%d个用户）",
              static_cast<int>(SNMP_V3_MAX_USERS));
}

// Copies the user into the next free slot; returns 0 and changes nothing for a null user, an empty
// or oversize name, a full table, or a name already present, enabled or not.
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
                      static_cast<int>(user->name_len), snmp_bytes_as_text(user->name.data()));
            return 0;
        }
    }
    // The slot takes the caller's keys as they are; only the configured user gets them derived
    // later.
    mgr.users[mgr.count] = *user;
    ++mgr.count;
    agent_log(LOG_LEVEL_INFO, "snmp_v3_user_add：添加用户成功（%.*s）",
              static_cast<int>(user->name_len), snmp_bytes_as_text(user->name.data()));
    return 1;
}

// Linear search on exact name bytes; disabled users are skipped, so a disabled name is as unknown
// as an absent one. A miss is logged through the rate-limited path with the name escaped, since it
// may be any bytes.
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
    agent_log_limited(LOG_CAUSE_USM, LOG_LEVEL_WARN, "snmp_v3_user_find：用户未找到或未启用（%s）",
                      agent_log_escape(name, name_len).text.data());
    return nullptr;
}

std::uint8_t snmp_v3_regenerate_auth_key(snmp_v3_user_t* user)
{
    if (user == nullptr) {
        return 0;
    }
    // Any user other than the configured one returns 1 with its keys untouched.
    if (!is_configured_user(*user)) {
        return 1; // its keys are whatever its caller added it with
    }
    // Capped as in v3_local_engine, so keys are localized to the same engine id bytes the hook
    // reports.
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
                  static_cast<int>(user->name_len), snmp_bytes_as_text(user->name.data()), rc);
        return 0;
    }
    return 1;
}

// Returns how many enabled users regenerate with success, and each enabled user other than the
// configured one counts since regeneration returns 1 for it; e.g. two enabled users whose
// configured one fails derivation gives 1. An empty table returns 0.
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

// Adds the configured user with its name cut to SNMP_V3_USER_NAME_SIZE and no keys; skipped when
// version 3 is off or no username is set. Keys come from a later regeneration or the first lookup.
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
              static_cast<int>(user.name_len), snmp_bytes_as_text(user.name.data()));
    if (snmp_v3_user_add(&user) != 0) {
        agent_log(LOG_LEVEL_INFO, "用户迁移：用户 '%.*s' 迁移完成，等待第一个认证请求以生成密钥",
                  static_cast<int>(user.name_len), snmp_bytes_as_text(user.name.data()));
    } else {
        agent_log(LOG_LEVEL_ERROR, "用户迁移：添加用户 '%.*s' 失败",
                  static_cast<int>(user.name_len), snmp_bytes_as_text(user.name.data()));
    }
}

// The order is needed: the table is reset, the configured user added and its keys derived before
// the hooks reach the version-3 processing, so its first lookup finds a filled table.
void agent_v3_init()
{
    snmp_v3_user_mgr_init();
    snmp_v3_user_migrate_from_cfg(&agent_cfg);
    snmp_v3_regenerate_all_auth_keys();
    // Static storage keeps the pointer handed on valid after this function returns.
    static constexpr snmp_v3_hooks_t hooks{v3_find_user, v3_local_engine};
    snmp_v3_init(&hooks);
}
