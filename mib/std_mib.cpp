// The standard profile's objects and their registration.
#include "mib/std_mib.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "config/snmp_agent_cfg.h"
#include "mib/sys_mib.h"
#include "mib/user_mib.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_usm.h"

// VEMO-DEVICE-MIB vemoAgentProduct: { vemoProducts 1 }, vemoProducts ::= { vemoDeviceMIB 3 }.
const snmp_oid_t std_mib_product_oid = {{1, 3, 6, 1, 4, 1, USER_MIB_ENTERPRISE, 3, 1}, 9};

namespace
{

// Backing storage for sysName and sysLocation. Each sys_octets_t views its array through a span
// and keeps its own length. The texts therefore live here for the whole run, and the node
// callbacks read and write them in place. With 256 bytes, at most 255 are stored, because
// sys_octets_set and sys_octets_write keep a terminator after len.
std::array<char, STD_MIB_SYS_TEXT_SIZE> g_sys_name_bytes{};
std::array<char, STD_MIB_SYS_TEXT_SIZE> g_sys_location_bytes{};
sys_octets_t g_sys_name{g_sys_name_bytes, 0};
sys_octets_t g_sys_location{g_sys_location_bytes, 0};

// The usmStats arc of each counter node, handed to its read callback as the node's context.
std::array<std::uint8_t, SNMP_USM_STAT_COUNT> g_usm_stat_ids = {
    SNMP_USM_STAT_UNSUPPORTED_SEC_LEVELS, SNMP_USM_STAT_NOT_IN_TIME_WINDOWS,
    SNMP_USM_STAT_UNKNOWN_USER_NAMES,     SNMP_USM_STAT_UNKNOWN_ENGINE_IDS,
    SNMP_USM_STAT_WRONG_DIGESTS,          SNMP_USM_STAT_DECRYPTION_ERRORS,
};

// The arc of each snmp group counter node, handed to its read callback as the node's context.
std::array<std::uint32_t, 7> g_snmp_counter_arcs = {
    STD_MIB_SNMP_IN_PKTS,
    STD_MIB_SNMP_IN_BAD_VERSIONS,
    STD_MIB_SNMP_IN_BAD_COMMUNITY_NAMES,
    STD_MIB_SNMP_IN_BAD_COMMUNITY_USES,
    STD_MIB_SNMP_IN_ASN_PARSE_ERRS,
    STD_MIB_SNMP_SILENT_DROPS,
    STD_MIB_SNMP_PROXY_DROPS,
};

// Installed by std_mib_set_counter_reader. While it is null, every snmp group counter read returns
// MIB_ERR_UNAVAILABLE.
std_mib_counter_reader_t g_counter_reader = nullptr;

// Device objects at their scalar instances: the bare OID with the instance .0.
std::array<snmp_oid_t, 3> g_device_instance_oids{};

// Tags a scalar value; false for a missing varbind.
bool set_type(snmp_varbind_t* vb, std::uint8_t type)
{
    // Scalar values carry no octet length, so value_len is reset to 0. Without this, a length left
    // from an earlier use of the same varbind would stay with the new value.
    if (vb == nullptr) {
        return false;
    }
    vb->type = type;
    vb->value_len = 0;
    return true;
}

// Counter32, Gauge32, TimeTicks.
std::int32_t set_unsigned(snmp_varbind_t* vb, std::uint8_t type, std::uint32_t value)
{
    if (!set_type(vb, type)) {
        return MIB_ERR_NULL_ARG;
    }
    vb->value.uint32 = value;
    return MIB_OK;
}

// INTEGER objects of range 0..2147483647: larger values are never reported negative.
std::int32_t set_integer(snmp_varbind_t* vb, std::uint32_t value)
{
    if (!set_type(vb, SNMP_TYPE_INTEGER)) {
        return MIB_ERR_NULL_ARG;
    }
    // The clamp replaces a plain cast. For example, 3000000000 is reported as 2147483647 instead
    // of wrapping to the negative int32 -1294967296.
    vb->value.integer = static_cast<std::int32_t>(std::min<std::uint32_t>(value, INT32_MAX));
    return MIB_OK;
}

// sysServices is the constant 72 from std_mib.h.
std::int32_t sys_services_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    return set_integer(vb, STD_MIB_SYS_SERVICES);
}

// No sysORTable rows are ever added or removed after start: the last change is at time 0.
std::int32_t sys_or_last_change_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    return set_unsigned(vb, SNMP_TYPE_TIMETICKS, 0);
}

// RFC 3411 snmpEngineBoots and snmpEngineTime: INTEGER (0..2147483647); the timer callback
// moves both, so they are read under its guard.
std::int32_t engine_boots_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    // The guard lives until the function returns, so it also covers set_integer copying the value
    // into the varbind.
    const platform_irq_guard guard;
    return set_integer(vb, agent_cfg.engine_boots);
}

std::int32_t engine_time_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    const platform_irq_guard guard;
    return set_integer(vb, agent_cfg.engine_time);
}

std::int32_t engine_max_message_size_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    return set_integer(vb, SNMP_MAX_MSG_LEN);
}

// ctx points at one element of g_usm_stat_ids, set in register_usm_stats_nodes. A node registered
// without a context reads as MIB_ERR_NULL_ARG, and the varbind is left untouched.
std::int32_t usm_stat_read(void* ctx, snmp_varbind_t* vb)
{
    if (ctx == nullptr) {
        return MIB_ERR_NULL_ARG;
    }
    return set_unsigned(vb, SNMP_TYPE_COUNTER32,
                        snmp_usm_stats_get(*static_cast<const std::uint8_t*>(ctx)));
}

// Three cases return MIB_ERR_UNAVAILABLE and leave the varbind untouched: no context, no reader
// installed yet, or a reader that returns 0 for an arc it does not count.
std::int32_t snmp_counter_read(void* ctx, snmp_varbind_t* vb)
{
    std::uint32_t value = 0;
    if (ctx == nullptr || g_counter_reader == nullptr ||
        g_counter_reader(*static_cast<const std::uint32_t*>(ctx), &value) == 0) {
        return MIB_ERR_UNAVAILABLE;
    }
    return set_unsigned(vb, SNMP_TYPE_COUNTER32, value);
}

// A refusal by the registry (full table, OID already present) is only logged. Initialisation goes
// on with the next node either way.
void register_node(const mib_node_t& node)
{
    if (mib_registry_add(&node) != 0) {
        agent_log(LOG_LEVEL_INFO, "std_mib_init：节点注册成功：%s", node.name);
    } else {
        agent_log(LOG_LEVEL_ERROR, "std_mib_init：节点注册失败：%s", node.name);
    }
}

// The designated initialisers leave interval at 0 (not collected), write and ctx null, and
// walk_hidden false.
mib_node_t ro_node(const snmp_oid_t& oid, std::uint8_t type, mib_read_fn read, const char* name)
{
    return {.oid = oid, .type = type, .access = MIB_ACCESS_RO, .read = read, .name = name};
}

// Same as ro_node but read-write with a write callback. Interval stays 0 and ctx stays null.
mib_node_t rw_node(const snmp_oid_t& oid, std::uint8_t type, mib_read_fn read, mib_write_fn write,
                   const char* name)
{
    return {.oid = oid,
            .type = type,
            .access = MIB_ACCESS_RW,
            .read = read,
            .write = write,
            .name = name};
}

// Covers only the system group objects that mib_registry_init_default_nodes does not register;
// sysDescr, sysUpTime and sysContact are added there first. The registry keeps OID order, so
// sysName (1.5.0) still sorts after sysContact (1.4.0).
void register_system_nodes()
{
    static const snmp_oid_t sys_object_id = {{1, 3, 6, 1, 2, 1, 1, 2, 0}, 9};
    static const snmp_oid_t sys_name = {{1, 3, 6, 1, 2, 1, 1, 5, 0}, 9};
    static const snmp_oid_t sys_location = {{1, 3, 6, 1, 2, 1, 1, 6, 0}, 9};
    static const snmp_oid_t sys_services = {{1, 3, 6, 1, 2, 1, 1, 7, 0}, 9};
    static const snmp_oid_t sys_or_last_change = {{1, 3, 6, 1, 2, 1, 1, 8, 0}, 9};
    register_node(ro_node(sys_object_id, SNMP_TYPE_OID, sys_object_id_read, "sysObjectID"));
    register_node(
        rw_node(sys_name, SNMP_TYPE_OCTET_STRING, sys_name_read, sys_name_write, "sysName"));
    register_node(rw_node(sys_location, SNMP_TYPE_OCTET_STRING, sys_location_read,
                          sys_location_write, "sysLocation"));
    register_node(ro_node(sys_services, SNMP_TYPE_INTEGER, sys_services_read, "sysServices"));
    register_node(ro_node(sys_or_last_change, SNMP_TYPE_TIMETICKS, sys_or_last_change_read,
                          "sysORLastChange"));
}

void register_snmp_group_nodes()
{
    // names[i] pairs with g_snmp_counter_arcs[i]. Both arrays must keep the same order and size,
    // or nodes get the wrong names.
    static constexpr std::array<const char*, 7> names = {
        "snmpInPkts",
        "snmpInBadVersions",
        "snmpInBadCommunityNames",
        "snmpInBadCommunityUses",
        "snmpInASNParseErrs",
        "snmpSilentDrops",
        "snmpProxyDrops",
    };
    for (std::size_t i = 0; i < g_snmp_counter_arcs.size(); ++i) {
        // For example, arc 4 gives 1.3.6.1.2.1.11.4.0, snmpInBadCommunityNames.
        const snmp_oid_t oid = {{1, 3, 6, 1, 2, 1, 11, g_snmp_counter_arcs[i], 0}, 9};
        mib_node_t node = ro_node(oid, SNMP_TYPE_COUNTER32, snmp_counter_read, names[i]);
        // ctx points into the file-scope array, so it stays valid after the loop. A pointer to a
        // loop local would dangle once the node is read.
        node.ctx = &g_snmp_counter_arcs[i];
        register_node(node);
    }
    // Arc 30 is registered after all the counters. The registry's OID order still places it
    // between arc 6 and arc 31 in walks.
    static const snmp_oid_t authen_traps = {
        {1, 3, 6, 1, 2, 1, 11, STD_MIB_SNMP_ENABLE_AUTHEN_TRAPS, 0}, 9};
    register_node(rw_node(authen_traps, SNMP_TYPE_INTEGER, snmp_enable_authen_traps_read,
                          snmp_enable_authen_traps_write, "snmpEnableAuthenTraps"));
}

void register_engine_nodes()
{
    // These three share the snmpEngine arc 1.3.6.1.6.3.10.2.1; snmpEngineID at arc 1 is a default
    // node registered in sys_mib.cpp.
    static const snmp_oid_t boots = {{1, 3, 6, 1, 6, 3, 10, 2, 1, 2, 0}, 11};
    static const snmp_oid_t time = {{1, 3, 6, 1, 6, 3, 10, 2, 1, 3, 0}, 11};
    static const snmp_oid_t max_size = {{1, 3, 6, 1, 6, 3, 10, 2, 1, 4, 0}, 11};
    register_node(ro_node(boots, SNMP_TYPE_INTEGER, engine_boots_read, "snmpEngineBoots"));
    register_node(ro_node(time, SNMP_TYPE_INTEGER, engine_time_read, "snmpEngineTime"));
    register_node(ro_node(max_size, SNMP_TYPE_INTEGER, engine_max_message_size_read,
                          "snmpEngineMaxMessageSize"));
}

void register_usm_stats_nodes()
{
    // names must follow the order of g_usm_stat_ids, since the loop pairs them by index.
    static constexpr std::array<const char*, SNMP_USM_STAT_COUNT> names = {
        "usmStatsUnsupportedSecLevels", "usmStatsNotInTimeWindows", "usmStatsUnknownUserNames",
        "usmStatsUnknownEngineIDs",     "usmStatsWrongDigests",     "usmStatsDecryptionErrors",
    };
    for (std::size_t i = 0; i < g_usm_stat_ids.size(); ++i) {
        // usmStats: 1.3.6.1.6.3.15.1.1.<n>.0
        const snmp_oid_t oid = {{1, 3, 6, 1, 6, 3, 15, 1, 1, g_usm_stat_ids[i], 0}, 11};
        mib_node_t node = ro_node(oid, SNMP_TYPE_COUNTER32, usm_stat_read, names[i]);
        node.ctx = &g_usm_stat_ids[i];
        register_node(node);
    }
}

// Walks return each device object once, at its instance; the bare OID still answers Get and
// Set for stations set up with it.
void register_device_instances()
{
    static constexpr std::array<const char*, 3> names = {"tempSensor.0", "ledControl.0",
                                                         "fanSpeed.0"};
    // Precondition: user_mib_init has registered the bare device nodes.
    // mib_registry_init_default_nodes calls it before std_mib_init. Index i asks user_mib_get_oid
    // for temperature, LED, then fan, matching the order of names.
    for (std::uint32_t i = 0; i < g_device_instance_oids.size(); ++i) {
        const snmp_oid_t* bare_oid = user_mib_get_oid(i);
        const mib_node_t* bare = bare_oid != nullptr ? mib_registry_find(bare_oid) : nullptr;
        // The length check leaves room for the extra .0 sub-identifier. A missing bare node, or
        // one already at SNMP_MAX_OID_LEN, is logged and skipped, and the other objects still get
        // their instances.
        if (bare == nullptr || bare->oid.len >= SNMP_MAX_OID_LEN) {
            agent_log(LOG_LEVEL_ERROR, "std_mib_init：设备节点未注册：%s", names[i]);
            continue;
        }
        // The instance OID is kept in a file-scope array. For example,
        // 1.3.6.1.4.1.<enterprise>.1.1 becomes 1.3.6.1.4.1.<enterprise>.1.1.0.
        snmp_oid_t& oid = g_device_instance_oids[i];
        oid = bare->oid;
        oid.subid[oid.len++] = 0;
        // Copying the bare node keeps its type, access, callbacks and ctx. Get and Set on either
        // OID then reach the same register.
        mib_node_t node = *bare;
        node.oid = oid;
        node.interval = 0; // the bare node's collection covers the value
        node.name = names[i];
        register_node(node);
        // The bare node stays registered for Get and Set, and hiding it leaves the .0 instance as
        // the object's only entry in GetNext and GetBulk.
        mib_registry_hide_from_walks(bare_oid);
    }
}

} // namespace

// Overwrites any value a Set wrote. sysName takes the configured text first. If that is empty, it
// takes the platform host name, read into a buffer as large as the store. If that also fails, it
// becomes empty and a warning is logged.
void std_mib_apply_config()
{
    sys_octets_set(g_sys_location, agent_cfg.location);
    std::array<char, STD_MIB_SYS_TEXT_SIZE> host{};
    if (agent_cfg.sys_name[0] != '\0') {
        sys_octets_set(g_sys_name, agent_cfg.sys_name);
    } else if (platform_get_host_name(host.data(), host.size()) == 1) {
        sys_octets_set(g_sys_name, host.data());
    } else {
        sys_octets_set(g_sys_name, "");
        agent_log(LOG_LEVEL_WARN, "std_mib_apply_config：无法获取主机名，sysName为空");
    }
}

// The configuration is applied before any node is registered, so the first read already sees
// configured text. Device instances come last because they copy nodes registered by user_mib_init.
void std_mib_init()
{
    agent_log(LOG_LEVEL_INFO, "std_mib_init：启用标准MIB配置集");
    std_mib_apply_config();
    register_system_nodes();
    register_snmp_group_nodes();
    register_engine_nodes();
    register_usm_stats_nodes();
    register_device_instances();
    agent_log(LOG_LEVEL_INFO, "std_mib_init：完成，当前总节点数: %d",
              static_cast<int>(mib_registry_get_count()));
}

// The whole product OID, 1.3.6.1.4.1.<enterprise>.3.1 with length 9, is assigned into the
// varbind's value.
std::int32_t sys_object_id_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    if (!set_type(vb, SNMP_TYPE_OID)) {
        return MIB_ERR_NULL_ARG;
    }
    vb->value.oid = std_mib_product_oid;
    return MIB_OK;
}

// The stored length is at most 255, which sys_octets_read then checks against SNMP_MAX_STRING_LEN
// before copying.
std::int32_t sys_name_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    return sys_octets_read("sys_name_read", g_sys_name.bytes.data(), g_sys_name.len, vb);
}

// Accepts at most 255 bytes, the 256-byte store minus its terminator. A longer value gets
// MIB_ERR_WRONG_VALUE and the old name stays.
std::int32_t sys_name_write(void* /*ctx*/, const snmp_varbind_t* vb)
{
    return sys_octets_write("sys_name_write", g_sys_name, vb);
}

std::int32_t sys_location_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    return sys_octets_read("sys_location_read", g_sys_location.bytes.data(), g_sys_location.len,
                           vb);
}

std::int32_t sys_location_write(void* /*ctx*/, const snmp_varbind_t* vb)
{
    return sys_octets_write("sys_location_write", g_sys_location, vb);
}

// Replaces any earlier reader; null uninstalls it, and counter reads then return
// MIB_ERR_UNAVAILABLE.
void std_mib_set_counter_reader(std_mib_counter_reader_t reader)
{
    g_counter_reader = reader;
}

// Any nonzero auth_traps reads as enabled(1), and zero reads as disabled(2).
std::int32_t snmp_enable_authen_traps_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    return set_integer(vb, agent_cfg.auth_traps != 0
                               ? static_cast<std::uint32_t>(STD_MIB_AUTHEN_TRAPS_ENABLED)
                               : static_cast<std::uint32_t>(STD_MIB_AUTHEN_TRAPS_DISABLED));
}

// Checks run in order: null, then tag, then value. Only 1 or 2 is accepted. For example, 0 or 3
// returns MIB_ERR_WRONG_VALUE with agent_cfg unchanged. The stored flag is 1 or 0, not the SNMP
// value.
std::int32_t snmp_enable_authen_traps_write(void* /*ctx*/, const snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        return MIB_ERR_NULL_ARG;
    }
    if (vb->type != SNMP_TYPE_INTEGER) {
        return MIB_ERR_WRONG_TYPE;
    }
    if (vb->value.integer != STD_MIB_AUTHEN_TRAPS_ENABLED &&
        vb->value.integer != STD_MIB_AUTHEN_TRAPS_DISABLED) {
        agent_log(LOG_LEVEL_ERROR, "snmp_enable_authen_traps_write失败：值无效（%d），有效值1或2",
                  vb->value.integer);
        return MIB_ERR_WRONG_VALUE;
    }
    agent_cfg.auth_traps = vb->value.integer == STD_MIB_AUTHEN_TRAPS_ENABLED ? 1 : 0;
    agent_log(LOG_LEVEL_INFO, "snmp_enable_authen_traps_write成功：%s",
              agent_cfg.auth_traps != 0 ? "enabled" : "disabled");
    return MIB_OK;
}
