// The built-in system group nodes (sysDescr, sysUpTime, sysContact, snmpEngineID) and the
// registration of the default nodes.
#include "mib/sys_mib.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "config/snmp_agent_cfg.h"
#include "mib/std_mib.h"
#include "mib/user_mib.h"
#include "platform/agent_log.h"
#include "platform/platform.h"

namespace
{

// sysContact holds at most SYS_CONTACT_SIZE - 1 = 299 bytes, and sys_octets_read refuses any len
// >= SNMP_MAX_STRING_LEN. This assertion makes every storable contact readable.
static_assert(SYS_CONTACT_SIZE <= SNMP_MAX_STRING_LEN);

std::array<char, SYS_CONTACT_SIZE> g_sys_contact_bytes{};
// An immediately invoked lambda puts the default contact in place during static initialisation,
// before any node is registered or read.
sys_octets_t g_sys_contact = [] {
    sys_octets_t contact{g_sys_contact_bytes, 0};
    sys_octets_set(contact, SYS_CONTACT_DEFAULT);
    return contact;
}();

// sysUpTime is TimeTicks: hundredths of a second from a millisecond tick.
constexpr std::uint32_t MS_PER_TIMETICK = 10;
constexpr std::uint32_t MS_PER_SECOND = 1000;

// Pairs a default node with its success and failure log lines, so one loop can register all four.
struct default_node_t {
    mib_node_t node;
    const char* ok_msg;
    const char* fail_msg;
};

} // namespace

// The terminator written at octets[len] is why len must stay below SNMP_MAX_STRING_LEN. On success
// it returns 0, which equals MIB_OK.
std::int32_t sys_octets_read(const char* fn, const char* bytes, std::size_t len, snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "%s失败：varbind为空", fn);
        return MIB_ERR_BAD_ARG;
    }
    if (len >= SNMP_MAX_STRING_LEN) {
        agent_log(LOG_LEVEL_ERROR, "%s失败：字符串复制错误，错误码: %d", fn, ERANGE);
        return MIB_ERR_BAD_ARG;
    }
    std::memcpy(vb->value.octets.data(), bytes, len);
    vb->value.octets[len] = 0;
    vb->type = SNMP_TYPE_OCTET_STRING;
    vb->value_len = static_cast<std::uint16_t>(len);
    agent_log(LOG_LEVEL_DEBUG, "%s成功：%s", fn, agent_log_escape(bytes, len).text.data());
    return 0;
}

// Checks run in order: null, tag, length. The store changes only after all three pass, so a
// refused write keeps the old value. For sysContact, 299 bytes are accepted and 300 are refused.
std::int32_t sys_octets_write(const char* fn, sys_octets_t& store, const snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "%s失败：varbind为空", fn);
        return MIB_ERR_WRONG_TYPE;
    }
    if (vb->type != SNMP_TYPE_OCTET_STRING) {
        agent_log(LOG_LEVEL_ERROR, "%s失败：类型错误（0x%02X），预期OCTET_STRING(0x%02X)", fn,
                  vb->type, SNMP_TYPE_OCTET_STRING);
        return MIB_ERR_WRONG_TYPE;
    }
    if (vb->value_len >= store.bytes.size()) {
        agent_log(LOG_LEVEL_ERROR, "%s失败：值过长（%u >= %u）", fn, vb->value_len,
                  static_cast<unsigned>(store.bytes.size()));
        return MIB_ERR_WRONG_VALUE;
    }
    store.len = vb->value_len;
    std::memcpy(store.bytes.data(), vb->value.octets.data(), store.len);
    store.bytes[store.len] = '\0';
    agent_log(LOG_LEVEL_INFO, "%s成功：新值为'%s'", fn,
              agent_log_escape(store.bytes.data(), store.len).text.data());
    return 0;
}

void sys_octets_set(sys_octets_t& store, const char* text)
{
    // strnlen bounds the scan to bytes.size() - 1. For example, a 400-character text in the
    // 300-byte contact store keeps its first 299 characters. text must not be null.
    store.len = static_cast<std::uint16_t>(strnlen(text, store.bytes.size() - 1));
    std::memcpy(store.bytes.data(), text, store.len);
    store.bytes[store.len] = '\0';
}

// Registration order is the four system nodes, then the device nodes from user_mib_init, then the
// standard profile if it is configured. std_mib_init copies the device nodes, so it must run after
// user_mib_init. Refusals are logged, not fatal.
void mib_registry_init_default_nodes()
{
    static const snmp_oid_t sys_descr_oid = {{1, 3, 6, 1, 2, 1, 1, 1, 0}, 9};
    static const snmp_oid_t sys_uptime_oid = {{1, 3, 6, 1, 2, 1, 1, 3, 0}, 9};
    static const snmp_oid_t sys_contact_oid = {{1, 3, 6, 1, 2, 1, 1, 4, 0}, 9};
    const std::array<default_node_t, 4> defaults = {{
        {{.oid = engine_id_oid,
          .type = SNMP_TYPE_OCTET_STRING,
          .access = MIB_ACCESS_RO,
          .read = snmp_engine_id_read,
          .name = "snmpEngineID"},
         "默认节点注册成功：snmpEngineID",
         "默认节点注册失败：snmpEngineID（SNMPv3 功能将异常）"},
        {{.oid = sys_descr_oid,
          .type = SNMP_TYPE_OCTET_STRING,
          .access = MIB_ACCESS_RO,
          .read = sys_descr_read,
          .name = "sysDescr"},
         "默认节点注册成功：sysDescr",
         "默认节点注册失败：sysDescr"},
        {{.oid = sys_uptime_oid,
          .type = SNMP_TYPE_TIMETICKS,
          .access = MIB_ACCESS_RO,
          .interval = 100,
          .read = sys_uptime_read,
          .name = "sysUpTime"},
         "默认节点注册成功：sysUpTime",
         "默认节点注册失败：sysUpTime"},
        {{.oid = sys_contact_oid,
          .type = SNMP_TYPE_OCTET_STRING,
          .access = MIB_ACCESS_RW,
          .read = sys_contact_read,
          .write = sys_contact_write,
          .name = "sysContact"},
         "默认节点注册成功：sysContact",
         "默认节点注册失败：sysContact"},
    }};

    agent_log(LOG_LEVEL_INFO, "开始初始化默认MIB节点");
    for (const default_node_t& entry : defaults) {
        if (mib_registry_add(&entry.node) != 0) {
            agent_log(LOG_LEVEL_INFO, "%s", entry.ok_msg);
        } else {
            agent_log(LOG_LEVEL_ERROR, "%s", entry.fail_msg);
        }
    }
    agent_log(LOG_LEVEL_INFO, "初始化用户自定义MIB节点");
    user_mib_init();
    // Only the standard profile adds the rest of the system group, the snmp and engine groups,
    // usmStats and the .0 device instances.
    if (agent_cfg.mib_profile == CFG_MIB_PROFILE_STANDARD) {
        std_mib_init();
    }
    agent_log(LOG_LEVEL_INFO, "默认MIB节点初始化完成，当前总节点数: %d",
              static_cast<int>(mib_registry_get_count()));
}

std::int32_t sys_descr_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    // The string_view length excludes the terminator, so the varbind carries just the visible
    // text.
    return sys_octets_read("sys_descr_read", SYS_DESCR_TEXT,
                           std::string_view(SYS_DESCR_TEXT).size(), vb);
}

std::int32_t sys_contact_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    return sys_octets_read("sys_contact_read", g_sys_contact.bytes.data(), g_sys_contact.len, vb);
}

std::int32_t sys_contact_write(void* /*ctx*/, const snmp_varbind_t* vb)
{
    return sys_octets_write("sys_contact_write", g_sys_contact, vb);
}

// A null or empty contact leaves the current value, default or written by a Set, unchanged.
void sys_contact_apply_config(const char* contact)
{
    if (contact != nullptr && contact[0] != '\0') {
        sys_octets_set(g_sys_contact, contact);
    }
}

// Worked example: a tick of 123456 ms gives 12345 TimeTicks, and the log line shows 123 seconds. A
// null varbind returns MIB_ERR_BAD_ARG.
std::int32_t sys_uptime_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "sys_uptime_read失败：varbind为空");
        return MIB_ERR_BAD_ARG;
    }
    const std::uint32_t tick = platform_get_tick();
    vb->type = SNMP_TYPE_TIMETICKS;
    vb->value.uint32 = tick / MS_PER_TIMETICK;
    // The line keeps counting whole seconds; the value itself is in hundredths.
    agent_log(LOG_LEVEL_DEBUG, "sys_uptime_read成功：%d秒",
              static_cast<std::int32_t>(tick / MS_PER_SECOND));
    return 0;
}

std::int32_t snmp_engine_id_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "snmp_engine_id_read: varbind 为空");
        return MIB_ERR_BAD_ARG;
    }
    // The configured length is clamped to CFG_ENGINE_ID_SIZE. Zero is refused with
    // MIB_ERR_UNAVAILABLE, and the varbind is left untouched.
    const std::uint8_t len =
        std::min(agent_cfg.engine_id_len, static_cast<std::uint8_t>(CFG_ENGINE_ID_SIZE));
    if (len == 0) {
        agent_log(LOG_LEVEL_ERROR, "snmp_engine_id_read: engine_id 未初始化");
        return MIB_ERR_UNAVAILABLE;
    }
    vb->type = SNMP_TYPE_OCTET_STRING;
    std::memcpy(vb->value.octets.data(), agent_cfg.engine_id, len);
    vb->value_len = len;
    agent_log(LOG_LEVEL_INFO, "snmp_engine_id_read: 成功，engine_id=%s（长度=%d）",
              bytes_to_hex(agent_cfg.engine_id, len), len);
    return 0;
}
