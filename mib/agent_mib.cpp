// Get, GetNext, GetBulk and Set over the registry, and the value cache.
#include "mib/agent_mib.h"

#include <algorithm>

#include "config/snmp_agent_cfg.h"
#include "mib/sys_mib.h"
#include "platform/agent_log.h"

// Value cache with one entry per registry slot index. Set fills it through agent_mib_update, the
// forced update fills it through agent_mib_refresh_slot, and agent_mib_init clears it.
std::array<mib_db_entry_t, MIB_MAX_NODES> g_mib_db{};
// Per-slot poll times, again indexed like the registry; this file only zeroes them, in
// agent_mib_init.
std::array<std::uint32_t, MIB_MAX_NODES> g_last_poll_time{};

namespace
{

// Get's node checks; on success *out is the node to read.
std::int32_t find_readable_node(const snmp_oid_t* oid, const mib_node_t** out)
{
    const mib_node_t* node = mib_registry_find(oid);
    if (node == nullptr) {
        agent_log(LOG_LEVEL_DEBUG, "GET操作：未找到OID");
        return MIB_ERR_NO_SUCH_OBJECT;
    }
    // Access is tested before the callback, so a node marked not accessible reports an access
    // error even when it also has no read function.
    if (node->access == MIB_ACCESS_NONE) {
        agent_log(LOG_LEVEL_WARN, "GET操作：节点不可读");
        return MIB_ERR_ACCESS;
    }
    if (node->read == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "GET操作：读回调为空");
        return MIB_ERR_NO_CALLBACK;
    }
    *out = node;
    return MIB_OK;
}

// Set's node checks, in the order that decides which refusal a request sees.
std::int32_t find_writable_node(const snmp_oid_t* oid, const snmp_varbind_t* vb,
                                const mib_node_t** out)
{
    const mib_node_t* node = mib_registry_find(oid);
    if (node == nullptr) {
        agent_log(LOG_LEVEL_DEBUG, "SET操作：未找到OID");
        return MIB_ERR_NO_SUCH_OBJECT;
    }
    // Read-only and not-accessible nodes are refused alike, before the type test, so a wrongly
    // typed write to a read-only node sees the access error rather than the type error.
    if (node->access != MIB_ACCESS_RW) {
        agent_log(LOG_LEVEL_WARN, "SET操作：节点无写权限");
        return MIB_ERR_ACCESS;
    }
    // The varbind's type must equal the node's declared type exactly; no conversion is attempted.
    if (vb->type != node->type) {
        agent_log(LOG_LEVEL_WARN, "SET操作：类型不匹配");
        return MIB_ERR_WRONG_TYPE;
    }
    if (node->write == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "SET操作：写回调为空");
        return MIB_ERR_NO_CALLBACK;
    }
    *out = node;
    return MIB_OK;
}

// Same two conditions as find_readable_node, for walks and the forced update where no error code
// is wanted.
bool is_readable(const mib_node_t& node)
{
    return node.access != MIB_ACCESS_NONE && node.read != nullptr;
}

void log_get_target(const snmp_oid_t* oid)
{
    agent_log(LOG_LEVEL_DEBUG, "执行GET操作，目标OID");
    mib_registry_log_oid(oid);
}

// node must be readable.
std::int32_t read_node(const mib_node_t& node, snmp_varbind_t* vb)
{
    // The callback's return code passes through unchanged, so a failing read reaches Get, GetNext
    // and GetBulk as whatever the node returned.
    agent_log(LOG_LEVEL_DEBUG, "执行GET操作: %s", mib_registry_node_name(&node));
    return node.read(node.ctx, vb);
}

} // namespace

// The cache and poll times are cleared before the registry is rebuilt, so nothing from an earlier
// initialisation survives; the configured contact is applied only once the default nodes are
// registered.
void agent_mib_init()
{
    agent_log(LOG_LEVEL_INFO, "MIB核心初始化开始");
    g_mib_db.fill(mib_db_entry_t{});
    g_last_poll_time.fill(0);
    mib_registry_init();
    mib_registry_init_default_nodes();
    sys_contact_apply_config(agent_cfg.contact);
    agent_log(LOG_LEVEL_INFO, "MIB核心初始化完成");
}

// Same lookup and checks as agent_mib_get, but the read callback is never called and the target
// OID is not logged.
std::int32_t agent_mib_check_get(const snmp_oid_t* oid)
{
    if (oid == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "GET操作失败：参数为空");
        return MIB_ERR_NULL_ARG;
    }
    const mib_node_t* node = nullptr;
    return find_readable_node(oid, &node);
}

std::int32_t agent_mib_get(const snmp_oid_t* oid, snmp_varbind_t* vb)
{
    if (oid == nullptr || vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "GET操作失败：参数为空");
        return MIB_ERR_NULL_ARG;
    }
    log_get_target(oid);
    const mib_node_t* node = nullptr;
    const std::int32_t rc = find_readable_node(oid, &node);
    if (rc != MIB_OK) {
        return rc;
    }
    return read_node(*node, vb);
}

std::int32_t agent_mib_get_next(const snmp_oid_t* oid, snmp_oid_t* next_oid, snmp_varbind_t* vb)
{
    if (oid == nullptr || next_oid == nullptr || vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "GETNEXT操作失败：参数为空");
        return MIB_ERR_NULL_ARG;
    }
    agent_log(LOG_LEVEL_DEBUG, "执行GETNEXT操作，当前OID");
    mib_registry_log_oid(oid);

    const std::uint32_t count = mib_registry_get_count();
    // The request's OID may share a record with next_oid or vb: work on a copy.
    const snmp_oid_t start = *oid;
    snmp_oid_t cursor = start;
    // An empty registry ends the walk at once; next_oid and vb stay untouched.
    if (count == 0) {
        agent_log(LOG_LEVEL_DEBUG, "GETNEXT：未找到有效节点");
        return MIB_ERR_END_OF_MIB;
    }
    const mib_node_t* taken = nullptr;
    // Each step asks for the first node above the cursor; a node that is unreadable, hidden from
    // walks or not above start becomes the new cursor and the search goes on. With registry
    // 1.3.6.1.2.1.1.1.0 (hidden) and 1.3.6.1.2.1.1.3.0, a request for 1.3.6.1.2.1.1 first finds
    // the hidden node, moves past it, then takes 1.3.0. Since the cursor only moves forward, count
    // steps are enough to visit every node.
    for (std::uint32_t step = 0; step < count && taken == nullptr; ++step) {
        const mib_node_t* node = mib_registry_find_next(&cursor);
        if (node == nullptr) {
            break;
        }
        if (is_readable(*node) && !node->walk_hidden && oid_compare(&node->oid, &start) > 0) {
            taken = node;
        } else {
            cursor = node->oid;
        }
    }
    // On end of MIB neither next_oid nor vb is written.
    if (taken == nullptr) {
        agent_log(LOG_LEVEL_DEBUG, "GETNEXT：已到MIB末尾");
        return MIB_ERR_END_OF_MIB;
    }
    *next_oid = taken->oid;
    agent_log(LOG_LEVEL_INFO, "GETNEXT成功：%s", mib_registry_node_name(taken));
    agent_log(LOG_LEVEL_DEBUG, "返回的下一个OID");
    mib_registry_log_oid(next_oid);
    // The node just found is read directly; a second lookup would find the same one.
    log_get_target(next_oid);
    return read_node(*taken, vb);
}

std::int32_t agent_mib_get_bulk(const snmp_oid_t* oid, std::uint8_t max_rep, snmp_varbind_t* vbs,
                                std::uint8_t* count)
{
    // A zero repetition count is refused with the same code as a null pointer.
    if (oid == nullptr || vbs == nullptr || count == nullptr || max_rep == 0) {
        agent_log(LOG_LEVEL_ERROR, "GETBULK操作失败：参数为空或无效");
        return MIB_ERR_NULL_ARG;
    }
    agent_log(LOG_LEVEL_DEBUG, "执行GETBULK操作，最大重复次数: %d", max_rep);
    *count = 0;
    snmp_oid_t cursor = *oid;
    for (;;) {
        snmp_oid_t next{};
        // Each result is read straight into the caller's array; a slot whose read failed may hold
        // partial data, but it is not counted.
        snmp_varbind_t& vb = vbs[*count];
        const std::int32_t rc = agent_mib_get_next(&cursor, &next, &vb);
        if (rc == MIB_ERR_END_OF_MIB) {
            agent_log(LOG_LEVEL_DEBUG, "GETBULK：已到MIB末尾，共获取 %d 个节点", *count);
            break;
        }
        if (rc != MIB_OK) {
            agent_log(LOG_LEVEL_ERROR, "GETBULK失败，错误码: %d", rc);
            return rc;
        }
        // The found OID is stored in the varbind and becomes the cursor for the next step, so the
        // walk continues from the last object returned.
        vb.oid = next;
        cursor = next;
        ++*count;
        // The cap is tested before max_rep, so a max_rep above MIB_BULK_MAX_VARBINDS stops at the
        // cap with a warning. Reaching the end of the MIB still returns MIB_OK, possibly with
        // *count 0.
        if (*count >= MIB_BULK_MAX_VARBINDS) {
            agent_log(LOG_LEVEL_WARN, "GETBULK：达到最大变量绑定数");
            break;
        }
        if (*count >= max_rep) {
            break;
        }
    }
    agent_log(LOG_LEVEL_INFO, "GETBULK完成，获取节点数: %d", *count);
    return MIB_OK;
}

// Set's checks in the same order as agent_mib_set, without calling the write callback or touching
// the cache.
std::int32_t agent_mib_check_set(const snmp_oid_t* oid, const snmp_varbind_t* vb)
{
    if (oid == nullptr || vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "SET操作失败：参数为空");
        return MIB_ERR_NULL_ARG;
    }
    const mib_node_t* node = nullptr;
    return find_writable_node(oid, vb, &node);
}

std::int32_t agent_mib_set(const snmp_oid_t* oid, const snmp_varbind_t* vb)
{
    if (oid == nullptr || vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "SET操作失败：参数为空");
        return MIB_ERR_NULL_ARG;
    }
    agent_log(LOG_LEVEL_DEBUG, "执行SET操作，目标OID");
    mib_registry_log_oid(oid);
    const mib_node_t* node = nullptr;
    std::int32_t rc = find_writable_node(oid, vb, &node);
    if (rc != MIB_OK) {
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "执行SET操作: %s", mib_registry_node_name(node));
    rc = node->write(node->ctx, vb);
    if (rc != MIB_OK) {
        agent_log(LOG_LEVEL_ERROR, "SET失败: %s", mib_registry_node_name(node));
        return rc;
    }
    // The cache is updated only after the write callback succeeds; the request OID matched the
    // node exactly, so it finds the same slot.
    agent_mib_update(oid, vb);
    agent_log(LOG_LEVEL_INFO, "SET成功: %s", mib_registry_node_name(node));
    return MIB_OK;
}

// Scans the registry for the exact OID and stores the value in the cache entry of the same index;
// an OID that is not registered changes nothing.
void agent_mib_update(const snmp_oid_t* oid, const snmp_varbind_t* vb)
{
    if (oid == nullptr || vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "更新MIB失败：参数为空");
        return;
    }
    std::uint8_t count = 0;
    const mib_node_t* nodes = mib_registry_get_all(&count);
    // Clamped so that no index can run past g_mib_db.
    count = std::min(count, MIB_MAX_NODES);
    for (std::uint8_t i = 0; i < count; ++i) {
        if (oid_compare(&nodes[i].oid, oid) == 0) {
            g_mib_db[i].varbind = *vb;
            g_mib_db[i].valid = 1;
            agent_log(LOG_LEVEL_DEBUG, "更新MIB数据：%s", mib_registry_node_name(&nodes[i]));
            return;
        }
    }
}

// Refreshes every readable node in registry order; a failing node is marked invalid and the loop
// goes on to the rest.
void agent_mib_update_all()
{
    agent_log(LOG_LEVEL_INFO, "强制更新所有MIB节点数据");
    std::uint8_t count = 0;
    const mib_node_t* nodes = mib_registry_get_all(&count);
    count = std::min(count, MIB_MAX_NODES);
    for (std::uint8_t i = 0; i < count; ++i) {
        const mib_node_t& node = nodes[i];
        if (!is_readable(node)) {
            continue;
        }
        if (agent_mib_refresh_slot(i, node)) {
            agent_log(LOG_LEVEL_DEBUG, "强制更新成功：%s", mib_registry_node_name(&node));
        } else {
            agent_log(LOG_LEVEL_ERROR, "强制更新失败：%s", mib_registry_node_name(&node));
        }
    }
}

// The value is read into a local record first, so a failing read never leaves partial data in the
// cache; on failure only the valid flag is cleared and the old varbind stays.
bool agent_mib_refresh_slot(std::size_t slot, const mib_node_t& node)
{
    if (slot >= g_mib_db.size() || node.read == nullptr) {
        return false;
    }
    snmp_varbind_t vb{};
    if (node.read(node.ctx, &vb) != MIB_OK) {
        g_mib_db[slot].valid = 0;
        return false;
    }
    g_mib_db[slot].varbind = vb;
    g_mib_db[slot].valid = 1;
    return true;
}

// Slot 0 holds the smallest OID because the registry is kept sorted. Unlike GetNext, access and
// walk_hidden are not checked, only the read callback.
std::int32_t agent_mib_get_first(snmp_oid_t* oid, snmp_varbind_t* vb)
{
    if (oid == nullptr || vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "agent_mib_get_first: 无效参数（oid=%p, value=%p）",
                  static_cast<void*>(oid), static_cast<void*>(vb));
        return MIB_ERR_NULL_ARG;
    }
    std::uint8_t count = 0;
    const mib_node_t* nodes = mib_registry_get_all(&count);
    if (count == 0) {
        agent_log(LOG_LEVEL_DEBUG, "agent_mib_get_first: MIB注册表为空");
        return MIB_ERR_NO_FIRST_NODE;
    }
    const mib_node_t& first = nodes[0];
    const char* name = first.name != nullptr ? first.name : "未知节点";
    if (first.read == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "agent_mib_get_first: 第一个节点无读回调函数（%s）", name);
        return MIB_ERR_NO_FIRST_NODE;
    }
    *oid = first.oid;
    const std::int32_t rc = first.read(first.ctx, vb);
    if (rc != MIB_OK) {
        agent_log(LOG_LEVEL_ERROR, "agent_mib_get_first: 读取第一个节点失败（错误码: %d）", rc);
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "agent_mib_get_first: 成功获取第一个节点（%s）", name);
    return MIB_OK;
}

std::int32_t agent_mib_get_total_nodes()
{
    // The registry count is an 8-bit value, so the conversion never overflows.
    const auto count = static_cast<std::int32_t>(mib_registry_get_count());
    agent_log(LOG_LEVEL_DEBUG, "agent_mib_get_total_nodes: 当前MIB节点总数为 %d", count);
    return count;
}
