// The registry table, OID order and rendering, and the system group nodes.
#include "mib/mib_registry.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "config/snmp_agent_cfg.h"
#include "mib/agent_mib.h"
#include "mib/user_mib.h"
#include "platform/agent_log.h"
#include "platform/platform.h"

const snmp_oid_t engine_id_oid = {{1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0}, 11};

namespace
{

std::array<mib_node_t, MIB_MAX_NODES> g_mib_nodes{};
std::uint8_t g_mib_node_count = 0;

std::array<char, SYS_CONTACT_SIZE> g_sys_contact = [] {
    std::array<char, SYS_CONTACT_SIZE> text{};
    std::copy_n(SYS_CONTACT_DEFAULT, std::string_view(SYS_CONTACT_DEFAULT).size(), text.begin());
    return text;
}();

constexpr std::uint16_t SYS_CONTACT_MAX_LEN = SYS_CONTACT_SIZE - 1;
static_assert(SYS_CONTACT_SIZE <= SNMP_MAX_STRING_LEN);

// sysUpTime is TimeTicks: hundredths of a second from a millisecond tick.
constexpr std::uint32_t MS_PER_TIMETICK = 10;
constexpr std::uint32_t MS_PER_SECOND = 1000;

std::uint8_t bounded_len(const snmp_oid_t* oid)
{
    return std::min(oid->len, SNMP_MAX_OID_LEN);
}

struct oid_texts_t {
    std::array<char, OID_COMPARE_TEXT_SIZE> first;
    std::array<char, OID_COMPARE_TEXT_SIZE> second;
};

void log_compare_result(const oid_texts_t& texts, std::int32_t result, bool by_length)
{
    const char* a = texts.first.data();
    const char* b = texts.second.data();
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

struct default_node_t {
    mib_node_t node;
    const char* ok_msg;
    const char* fail_msg;
};

// Copies a terminated text into an OCTET STRING value, as a terminated string when it fits.
std::int32_t read_text_node(const char* fn, const char* text, snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "%s失败：varbind为空", fn);
        return MIB_ERR_BAD_ARG;
    }
    const std::size_t len = strnlen(text, SNMP_MAX_STRING_LEN);
    if (len >= SNMP_MAX_STRING_LEN) {
        agent_log(LOG_LEVEL_ERROR, "%s失败：字符串复制错误，错误码: %d", fn, ERANGE);
        return MIB_ERR_BAD_ARG;
    }
    std::memcpy(vb->value.octets.data(), text, len);
    vb->value.octets[len] = 0;
    vb->type = SNMP_TYPE_OCTET_STRING;
    vb->value_len = static_cast<std::uint16_t>(len);
    agent_log(LOG_LEVEL_DEBUG, "%s成功：%s", fn, text);
    return 0;
}

// Sub-identifiers compared as unsigned values; on a common prefix the shorter OID comes first,
// and by_length tells so.
std::int32_t compare_subids(const snmp_oid_t& oid1, const snmp_oid_t& oid2, bool& by_length)
{
    const std::uint8_t len1 = bounded_len(&oid1);
    const std::uint8_t len2 = bounded_len(&oid2);
    const std::uint8_t common = std::min(len1, len2);
    for (std::uint8_t i = 0; i < common; ++i) {
        if (oid1.subid[i] != oid2.subid[i]) {
            return oid1.subid[i] < oid2.subid[i] ? -1 : 1;
        }
    }
    by_length = len1 != len2;
    if (!by_length) {
        return 0;
    }
    return len1 < len2 ? -1 : 1;
}

} // namespace

std::int32_t oid_compare(const snmp_oid_t* oid1, const snmp_oid_t* oid2)
{
    if (oid1 == nullptr || oid2 == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "OID比较失败：参数为空");
        return -1;
    }
    const bool trace = agent_log_enabled(LOG_LEVEL_DEBUG);
    oid_texts_t texts;
    if (trace) {
        oid_to_string(oid1, texts.first.data(), OID_COMPARE_TEXT_SIZE);
        oid_to_string(oid2, texts.second.data(), OID_COMPARE_TEXT_SIZE);
        agent_log(LOG_LEVEL_DEBUG, "OID比较输入：oid1=%s, oid2=%s", texts.first.data(),
                  texts.second.data());
    }
    bool by_length = false;
    const std::int32_t result = compare_subids(*oid1, *oid2, by_length);
    if (trace) {
        log_compare_result(texts, result, by_length);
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
    std::copy_backward(first, last, last + 1);
    g_mib_nodes[pos] = *node;
    ++g_mib_node_count;
    agent_log(LOG_LEVEL_INFO, "节点注册成功：%s（位置: %d, 总节点数: %d）",
              mib_registry_node_name(node), pos, g_mib_node_count);
    return 1;
}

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
    const std::int32_t rc = node->read(nullptr, out_vb);
    if (rc != 0) {
        agent_log(LOG_LEVEL_ERROR, "mib_registry_get_snmp_engine_id: 调用读回调失败，错误码: %d",
                  rc);
        return 0;
    }
    agent_log(LOG_LEVEL_DEBUG, "mib_registry_get_snmp_engine_id: 成功获取snmpEngineID值。");
    return 1;
}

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
    agent_log(LOG_LEVEL_INFO, "默认MIB节点初始化完成，当前总节点数: %d", g_mib_node_count);
}

std::int32_t sys_descr_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    return read_text_node("sys_descr_read", SYS_DESCR_TEXT, vb);
}

std::int32_t sys_contact_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    return read_text_node("sys_contact_read", g_sys_contact.data(), vb);
}

std::int32_t sys_contact_write(void* /*ctx*/, const snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "sys_contact_write失败：varbind为空");
        return MIB_ERR_WRONG_TYPE;
    }
    if (vb->type != SNMP_TYPE_OCTET_STRING) {
        agent_log(LOG_LEVEL_ERROR,
                  "sys_contact_write失败：类型错误（0x%02X），预期OCTET_STRING(0x%02X)", vb->type,
                  SNMP_TYPE_OCTET_STRING);
        return MIB_ERR_WRONG_TYPE;
    }
    if (vb->value_len > SYS_CONTACT_MAX_LEN) {
        agent_log(LOG_LEVEL_ERROR, "sys_contact_write失败：值过长（%u >= %u）", vb->value_len,
                  SYS_CONTACT_SIZE);
        return MIB_ERR_WRONG_VALUE;
    }
    std::memcpy(g_sys_contact.data(), vb->value.octets.data(), vb->value_len);
    g_sys_contact[vb->value_len] = '\0';
    agent_log(LOG_LEVEL_INFO, "sys_contact_write成功：新值为'%s'", g_sys_contact.data());
    return 0;
}

void sys_contact_apply_config(const char* contact)
{
    if (contact == nullptr || contact[0] == '\0') {
        return;
    }
    const std::size_t len = strnlen(contact, SYS_CONTACT_MAX_LEN);
    std::memcpy(g_sys_contact.data(), contact, len);
    g_sys_contact[len] = '\0';
}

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
