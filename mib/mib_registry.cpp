// The registry table, and the OID order and rendering of the MIB side.
#include "mib/mib_registry.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/agent_log.h"

// Looked up by mib_registry_get_snmp_engine_id and also copied into the varbind it returns.
const snmp_oid_t engine_id_oid = {{1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0}, 11};

namespace
{

// Slots 0 to g_mib_node_count-1 are in use, in ascending OID order with no duplicates;
// mib_registry_add keeps this order.
std::array<mib_node_t, MIB_MAX_NODES> g_mib_nodes{};
std::uint8_t g_mib_node_count = 0;

// Keeps the length within the subid array, so a record claiming more sub-identifiers is never read
// past its end.
std::uint8_t bounded_len(const snmp_oid_t* oid)
{
    return std::min(oid->len, SNMP_MAX_OID_LEN);
}

// The two lines oid_compare traces; kept out of its own frame, so that an untraced comparison
// costs no room for the texts.
[[gnu::noinline]] void log_comparison(const snmp_oid_t& oid1, const snmp_oid_t& oid2,
                                      std::int32_t result)
{
    std::array<char, OID_COMPARE_TEXT_SIZE> first{};
    std::array<char, OID_COMPARE_TEXT_SIZE> second{};
    oid_to_string(&oid1, first.data(), OID_COMPARE_TEXT_SIZE);
    oid_to_string(&oid2, second.data(), OID_COMPARE_TEXT_SIZE);
    const char* a = first.data();
    const char* b = second.data();
    agent_log(LOG_LEVEL_DEBUG, "OID比较输入：oid1=%s, oid2=%s", a, b);
    // Decided by length when the shorter OID is a prefix of the longer.
    const bool by_length = result < 0   ? snmp_oid_is_subtree(&oid2, &oid1)
                           : result > 0 ? snmp_oid_is_subtree(&oid1, &oid2)
                                        : false;
    // Each sign of result has a prefix variant and a plain variant of the message; a result of 0
    // always takes the last branch.
    if (result < 0 && by_length) {
        agent_log(LOG_LEVEL_DEBUG, "OID比较结果：%s < %s（前缀相同，长度更短）", a, b);
    } else if (result < 0) {
        agent_log(LOG_LEVEL_DEBUG, "OID比较结果：%s < %s", a, b);
    } else if (result > 0 && by_length) {
        agent_log(LOG_LEVEL_DEBUG, "OID比较结果：%s > %s（前缀相同，长度更长）", a, b);
    } else if (result > 0) {
        agent_log(LOG_LEVEL_DEBUG, "OID比较结果：%s > %s", a, b);
    } else {
        agent_log(LOG_LEVEL_DEBUG, "OID比较结果：%s == %s", a, b);
    }
}

} // namespace

// The order comes from snmp_oid_compare_lexicographic; the comparison texts are only rendered when
// DEBUG logging is on. A null argument yields -1, the same as "less", so find and find_next never
// match on it.
std::int32_t oid_compare(const snmp_oid_t* oid1, const snmp_oid_t* oid2)
{
    if (oid1 == nullptr || oid2 == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "OID比较失败：参数为空");
        return -1;
    }
    const std::int32_t result = snmp_oid_compare_lexicographic(oid1, oid2);
    if (agent_log_enabled(LOG_LEVEL_DEBUG)) {
        log_comparison(*oid1, *oid2, result);
    }
    return result;
}

void oid_to_string(const snmp_oid_t* oid, char* buf, std::uint16_t buf_len)
{
    if (buf == nullptr || buf_len == 0 || oid == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "oid_to_string: 无效参数（oid=%p, buf=%p, len=%u）",
                  static_cast<const void*>(oid), static_cast<void*>(buf), buf_len);
        return;
    }
    buf[0] = '\0';
    const std::uint8_t count = bounded_len(oid);
    if (count == 0) {
        agent_log(LOG_LEVEL_WARN, "oid_to_string: 无效的OID数据（data=%p, len=%u）",
                  static_cast<const void*>(oid), 0U);
        return;
    }
    std::size_t used = 0;
    for (std::uint8_t i = 0; i < count; ++i) {
        std::array<char, 12> digits{}; // ".4294967295"
        std::size_t need = 0;
        if (i > 0) {
            digits[need++] = '.';
        }
        const auto res =
            std::to_chars(digits.data() + need, digits.data() + digits.size(), oid->subid[i]);
        need = static_cast<std::size_t>(res.ptr - digits.data());
        // The test uses ≥ so that one byte always remains for the terminator.
        if (used + need >= buf_len) {
            agent_log(LOG_LEVEL_WARN, "oid_to_string: 缓冲区不足（需要=%u, 剩余=%u）",
                      static_cast<unsigned>(need), static_cast<unsigned>(buf_len - used));
            return;
        }
        std::memcpy(buf + used, digits.data(), need);
        used += need;
        buf[used] = '\0';
    }
    agent_log(LOG_LEVEL_DEBUG, "oid_to_string: 转换成功（结果=%s, 长度=%u）", buf,
              static_cast<unsigned>(used));
}

const char* mib_registry_node_name(const mib_node_t* node)
{
    return node != nullptr && node->name != nullptr ? node->name : "";
}

// Returns before rendering anything below DEBUG; longer OIDs are cut to the text size by
// oid_to_string.
void mib_registry_log_oid(const snmp_oid_t* oid)
{
    if (!agent_log_enabled(LOG_LEVEL_DEBUG)) {
        return;
    }
    std::array<char, OID_LOG_TEXT_SIZE> text{};
    oid_to_string(oid, text.data(), OID_LOG_TEXT_SIZE);
    agent_log(LOG_LEVEL_DEBUG, "OID: %s", text.data());
}

void mib_registry_init()
{
    g_mib_nodes.fill(mib_node_t{});
    g_mib_node_count = 0;
    agent_log(LOG_LEVEL_INFO, "MIB注册表初始化完成，最大支持节点数: %d", MIB_MAX_NODES);
}

std::uint8_t mib_registry_add(const mib_node_t* node)
{
    if (node == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "节点注册失败：配置参数为空");
        return 0;
    }
    if (g_mib_node_count >= MIB_MAX_NODES) {
        agent_log(LOG_LEVEL_ERROR, "节点注册失败：注册表已满（当前: %d, 最大: %d）",
                  g_mib_node_count, MIB_MAX_NODES);
        return 0;
    }
    std::uint8_t pos = g_mib_node_count;
    // Stops at the first node greater than the new OID, which is the insertion point; because the
    // table is sorted, no equal node can follow it. Adding 1.3.6.1.2.1.1.3.0 between .1.0 and .5.0
    // gives pos 1, and .5.0 moves to slot 2.
    for (std::uint8_t i = 0; i < g_mib_node_count; ++i) {
        const std::int32_t cmp = oid_compare(&g_mib_nodes[i].oid, &node->oid);
        if (cmp == 0) {
            agent_log(LOG_LEVEL_ERROR, "节点注册失败：OID已存在（名称: %s）",
                      mib_registry_node_name(node));
            return 0;
        }
        if (cmp > 0) {
            pos = i; // sorted: no later node can be equal
            break;
        }
    }
    const auto first = g_mib_nodes.begin() + pos;
    const auto last = g_mib_nodes.begin() + g_mib_node_count;
    // Moves slots pos onward up one place; the full-table check above guarantees room for last +
    // 1.
    std::copy_backward(first, last, last + 1);
    g_mib_nodes[pos] = *node;
    // A record claiming more sub-identifiers than it holds is kept to those it holds.
    g_mib_nodes[pos].oid.len = bounded_len(&node->oid);
    ++g_mib_node_count;
    agent_log(LOG_LEVEL_INFO, "节点注册成功：%s（位置: %d, 总节点数: %d）",
              mib_registry_node_name(node), pos, g_mib_node_count);
    return 1;
}

// Linear exact-match search; at most one node can match because mib_registry_add rejects
// duplicates.
const mib_node_t* mib_registry_find(const snmp_oid_t* oid)
{
    if (oid == nullptr) {
        agent_log(LOG_LEVEL_WARN, "节点查找失败：OID参数为空");
        return nullptr;
    }
    for (std::uint8_t i = 0; i < g_mib_node_count; ++i) {
        if (oid_compare(&g_mib_nodes[i].oid, oid) == 0) {
            agent_log(LOG_LEVEL_DEBUG, "节点查找成功：%s（索引: %d）",
                      mib_registry_node_name(&g_mib_nodes[i]), i);
            return &g_mib_nodes[i];
        }
    }
    agent_log(LOG_LEVEL_DEBUG, "节点查找失败：未找到匹配OID");
    return nullptr;
}

// Compares directly, without oid_compare's logging, and returns 1 only when the node exists. Only
// walks honour the flag: Get still reads the node.
std::uint8_t mib_registry_hide_from_walks(const snmp_oid_t* oid)
{
    for (std::uint8_t i = 0; oid != nullptr && i < g_mib_node_count; ++i) {
        if (snmp_oid_compare_lexicographic(&g_mib_nodes[i].oid, oid) == 0) {
            g_mib_nodes[i].walk_hidden = true;
            return 1;
        }
    }
    return 0;
}

// Relies on the sorted order: the first slot above oid is the next object, and null means nothing
// lies beyond it.
const mib_node_t* mib_registry_find_next(const snmp_oid_t* oid)
{
    if (oid == nullptr) {
        agent_log(LOG_LEVEL_WARN, "GETNEXT查找失败：OID参数为空");
        return nullptr;
    }
    if (g_mib_node_count == 0) {
        agent_log(LOG_LEVEL_DEBUG, "GETNEXT查找失败：注册表为空");
        return nullptr;
    }
    for (std::uint8_t i = 0; i < g_mib_node_count; ++i) {
        if (oid_compare(&g_mib_nodes[i].oid, oid) > 0) {
            return &g_mib_nodes[i];
        }
    }
    return nullptr;
}

// Returns the table even when it is empty. A later add shifts entries, so an index taken from it
// names a slot, not a node.
const mib_node_t* mib_registry_get_all(std::uint8_t* count)
{
    if (count != nullptr) {
        *count = g_mib_node_count;
    }
    agent_log(LOG_LEVEL_DEBUG, "获取所有MIB节点，当前总数: %d", g_mib_node_count);
    return g_mib_nodes.data();
}

std::uint32_t mib_registry_get_count()
{
    agent_log(LOG_LEVEL_DEBUG, "获取MIB节点总数: %d", g_mib_node_count);
    return g_mib_node_count;
}

std::uint8_t mib_registry_get_snmp_engine_id(snmp_varbind_t* out_vb)
{
    if (out_vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "mib_registry_get_snmp_engine_id: out_vb 为空指针");
        return 0;
    }
    // The OID is set before the lookup, so on every failure after this point out_vb already
    // carries the engine ID OID.
    out_vb->oid = engine_id_oid;
    const mib_node_t* node = mib_registry_find(&engine_id_oid);
    if (node == nullptr) {
        agent_log(LOG_LEVEL_FATAL,
                  "mib_registry_get_snmp_engine_id: 关键错误！snmpEngineID节点未注册。");
        return 0;
    }
    if (node->read == nullptr) {
        agent_log(LOG_LEVEL_FATAL,
                  "mib_registry_get_snmp_engine_id: 关键错误！snmpEngineID节点无读回调。");
        return 0;
    }
    // The callback receives a null context rather than the node's ctx.
    const std::int32_t rc = node->read(nullptr, out_vb);
    if (rc != 0) {
        agent_log(LOG_LEVEL_ERROR, "mib_registry_get_snmp_engine_id: 调用读回调失败，错误码: %d",
                  rc);
        return 0;
    }
    agent_log(LOG_LEVEL_DEBUG, "mib_registry_get_snmp_engine_id: 成功获取snmpEngineID值。");
    return 1;
}
