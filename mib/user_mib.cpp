// Temperature, LED and fan objects over the simulated hardware registers.
#include "mib/user_mib.h"

#include <algorithm>

#include "mib/mib_registry.h"
#include "notify/agent_trap.h"
#include "platform/agent_log.h"
#include "platform/platform.h"

// The simulated register file. user_mib_simulate_hw sets all three fields, the read callbacks read
// them, and led_write stores under the interrupt guard.
hw_regs_t s_regs{};

// A device OID is this prefix, then USER_MIB_ENTERPRISE, then a two-arc suffix, as assembled by
// build_oid.
const std::array<std::uint32_t, USER_MIB_PREFIX_LEN> g_enterprise_base_prefix = {1, 3, 6, 1, 4, 1};
const std::array<std::uint32_t, USER_MIB_SUFFIX_LEN> g_temp_suffix = {1, 1};
const std::array<std::uint32_t, USER_MIB_SUFFIX_LEN> g_led_suffix = {1, 2};
const std::array<std::uint32_t, USER_MIB_SUFFIX_LEN> g_fan_suffix = {1, 3};

namespace
{

// Filled by user_mib_init through build_oid and zero until then. user_mib_get_oid hands out
// pointers to these.
snmp_oid_t s_temp_oid{};
snmp_oid_t s_led_oid{};
snmp_oid_t s_fan_oid{};

constexpr std::int32_t TEMP_RAW_PER_DEGREE = 100;

struct device_node_t {
    mib_node_t node; // everything but the OID, which is built at initialisation
    snmp_oid_t* oid;
    const std::uint32_t* suffix;
    const char* label; // how the registration lines name the node
};

// While a Set runs, the LED's report waits for the Set's outcome (the last committed state).
bool g_link_reports_held = false;
// Set by led_write while reports are held. The state keeps only the last written value, so several
// LED writes in one Set give at most one report.
bool g_link_report_pending = false;
std::uint8_t g_link_report_state = 0;

// 0 sends the link-down trap, and any other value sends the link-up inform. A failed send is only
// logged and never changes the write's result.
void report_link_state(std::uint8_t led)
{
    if (led == 0) {
        agent_log(LOG_LEVEL_INFO, "触发链路断开 Trap（自动匹配NMS地址）");
        if (agent_send_v2c_link_down_trap_auto() == 0) {
            agent_log(LOG_LEVEL_WARN, "链路断开 Trap 发送失败（不影响LED写入结果）");
        }
    } else {
        agent_log(LOG_LEVEL_INFO, "触发链路恢复 Inform（自动匹配NMS地址）");
        if (agent_send_v2c_link_up_inform_auto() == 0) {
            agent_log(LOG_LEVEL_WARN, "链路恢复 Inform 发送失败（不影响LED写入结果）");
        }
    }
}

} // namespace

std::int32_t temp_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "温度读取失败：varbind参数为空");
        return MIB_ERR_NULL_ARG;
    }
    // Out-of-range raw values are refused with MIB_ERR_UNAVAILABLE. Otherwise, for example, raw =
    // USER_MIB_TEMP_RAW_ZERO_C + 2550 reads as 25.
    const std::uint16_t raw = s_regs.temp_raw;
    agent_log(LOG_LEVEL_DEBUG, "温度原始值读取：%u毫开", raw);
    if (raw < USER_MIB_TEMP_RAW_MIN || raw > USER_MIB_TEMP_RAW_MAX) {
        agent_log(LOG_LEVEL_ERROR, "温度超出范围（%u毫开），有效范围23315~35815毫开", raw);
        return MIB_ERR_UNAVAILABLE;
    }
    // Signed division truncates toward zero: -0.65 C reads 0, -1.01 C reads -1.
    const std::int32_t celsius =
        (static_cast<std::int32_t>(raw) - USER_MIB_TEMP_RAW_ZERO_C) / TEMP_RAW_PER_DEGREE;
    vb->type = SNMP_TYPE_INTEGER;
    vb->value.integer = celsius;
    agent_log(LOG_LEVEL_INFO, "温度读取成功：%d℃", celsius);
    return MIB_OK;
}

std::int32_t led_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "LED读取失败：varbind参数为空");
        return MIB_ERR_NULL_ARG;
    }
    // One read into a local, so the reported and logged values are the same.
    const std::uint8_t led = s_regs.led;
    vb->type = SNMP_TYPE_INTEGER;
    vb->value.integer = led;
    agent_log(LOG_LEVEL_INFO, "LED状态读取成功：%hhu（0=关，1=开）", led);
    return MIB_OK;
}

std::int32_t led_write(void* /*ctx*/, const snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "LED写入失败：varbind参数为空");
        return MIB_ERR_NULL_ARG;
    }
    if (vb->type != SNMP_TYPE_INTEGER) {
        agent_log(LOG_LEVEL_ERROR, "LED写入失败：类型错误（0x%02X），预期INTEGER(0x%02X)", vb->type,
                  SNMP_TYPE_INTEGER);
        return MIB_ERR_WRONG_TYPE;
    }
    // Taken as unsigned so that every negative INTEGER is refused too.
    if (static_cast<std::uint32_t>(vb->value.integer) > 1U) {
        agent_log(LOG_LEVEL_ERROR, "LED写入失败：值无效（%d），有效范围0~1", vb->value.integer);
        return MIB_ERR_WRONG_VALUE;
    }
    const auto written = static_cast<std::uint8_t>(vb->value.integer);
    {
        // The guard covers only the register store and is released before the read-back and the
        // report.
        const platform_irq_guard guard;
        s_regs.led = written;
    }

    // A read-back mismatch returns MIB_ERR_UNAVAILABLE, and no link report is sent or held.
    const std::uint8_t read_back = s_regs.led;
    if (read_back != written) {
        agent_log(LOG_LEVEL_ERROR, "LED写入失败：寄存器回读值不匹配（写入%d，实际%d）", written,
                  read_back);
        return MIB_ERR_UNAVAILABLE;
    }
    agent_log(LOG_LEVEL_INFO, "LED状态写入成功：%hhu（0=关，1=开）", read_back);
    // Sent outside the guarded region: the send takes locks of its own.
    if (g_link_reports_held) {
        g_link_report_pending = true;
        g_link_report_state = read_back;
    } else {
        report_link_state(read_back);
    }
    return MIB_OK;
}

void user_mib_hold_link_reports()
{
    // Called before a Set's writes. Clearing pending drops any flag left over from an earlier Set.
    g_link_reports_held = true;
    g_link_report_pending = false;
}

void user_mib_release_link_reports(bool committed)
{
    // Sends at most one report, and only when the Set committed and an LED write happened while
    // reports were held; a rolled-back Set drops it. The flags are cleared before sending, so a
    // write from the send path reports directly.
    const bool send = committed && g_link_report_pending;
    g_link_reports_held = false;
    g_link_report_pending = false;
    if (send) {
        report_link_state(g_link_report_state);
    }
}

std::int32_t fan_read(void* /*ctx*/, snmp_varbind_t* vb)
{
    if (vb == nullptr) {
        agent_log(LOG_LEVEL_ERROR, "风扇读取失败：varbind参数为空");
        return MIB_ERR_NULL_ARG;
    }
    // The PWM value times USER_MIB_FAN_RPM_PER_UNIT, clamped to USER_MIB_FAN_RPM_MAX and reported
    // as Gauge32.
    std::uint32_t rpm = static_cast<std::uint32_t>(s_regs.fan_pwm) * USER_MIB_FAN_RPM_PER_UNIT;
    if (rpm > USER_MIB_FAN_RPM_MAX) {
        agent_log(LOG_LEVEL_WARN, "风扇转速超出最大值，已截断为10000RPM");
        rpm = USER_MIB_FAN_RPM_MAX;
    }
    vb->type = SNMP_TYPE_GAUGE32;
    vb->value.uint32 = rpm;
    agent_log(LOG_LEVEL_INFO, "风扇转速读取成功：%u RPM", rpm);
    return MIB_OK;
}

std::uint8_t build_oid(snmp_oid_t* oid, const std::uint32_t* suffix)
{
    // Returns 0 only for null pointers. The whole OID is zeroed first, so sub-identifiers past len
    // are 0.
    if (oid == nullptr || suffix == nullptr) {
        return 0;
    }
    *oid = snmp_oid_t{};
    auto out = std::copy(g_enterprise_base_prefix.begin(), g_enterprise_base_prefix.end(),
                         oid->subid.begin());
    *out++ = USER_MIB_ENTERPRISE;
    std::copy_n(suffix, USER_MIB_SUFFIX_LEN, out);
    oid->len = USER_MIB_OID_LEN;
    agent_log(LOG_LEVEL_DEBUG, "OID构建成功，节点数：%d", USER_MIB_OID_LEN);
    return 1;
}

void user_mib_init()
{
    // Each entry is a node without its OID; all OIDs are built before any registration. The LED
    // has interval 0, so it is not collected.
    const std::array<device_node_t, 3> nodes = {{
        {{.type = SNMP_TYPE_INTEGER,
          .access = MIB_ACCESS_RO,
          .interval = 1000,
          .read = temp_read,
          .name = "tempSensor"},
         &s_temp_oid,
         g_temp_suffix.data(),
         "温度节点"},
        {{.type = SNMP_TYPE_INTEGER,
          .access = MIB_ACCESS_RW,
          .read = led_read,
          .write = led_write,
          .name = "ledControl"},
         &s_led_oid,
         g_led_suffix.data(),
         "LED节点"},
        {{.type = SNMP_TYPE_GAUGE32,
          .access = MIB_ACCESS_RO,
          .interval = 500,
          .read = fan_read,
          .name = "fanSpeed"},
         &s_fan_oid,
         g_fan_suffix.data(),
         "风扇节点"},
    }};

    agent_log(LOG_LEVEL_INFO, "开始初始化用户自定义MIB节点");
    for (const device_node_t& entry : nodes) {
        build_oid(entry.oid, entry.suffix);
    }
    for (const device_node_t& entry : nodes) {
        // The built OID is copied into a local copy of the template before it is handed to the
        // registry. A refusal is logged and the next node is still tried.
        mib_node_t node = entry.node;
        node.oid = *entry.oid;
        if (mib_registry_add(&node) != 0) {
            agent_log(LOG_LEVEL_INFO, "%s注册成功：%s", entry.label, node.name);
        } else {
            agent_log(LOG_LEVEL_ERROR, "%s注册失败：%s", entry.label, node.name);
        }
    }
    agent_log(LOG_LEVEL_INFO, "用户自定义MIB初始化完成（3个节点）");
}

const snmp_oid_t* user_mib_get_oid(std::uint32_t index)
{
    // register_device_instances asks for indexes 0 to 2. Any index other than the three
    // USER_MIB_*_INDEX values returns null with a warning.
    switch (index) {
    case USER_MIB_TEMP_INDEX:
        agent_log(LOG_LEVEL_DEBUG, "获取温度节点OID");
        return &s_temp_oid;
    case USER_MIB_LED_INDEX:
        agent_log(LOG_LEVEL_DEBUG, "获取LED节点OID");
        return &s_led_oid;
    case USER_MIB_FAN_INDEX:
        agent_log(LOG_LEVEL_DEBUG, "获取风扇节点OID");
        return &s_fan_oid;
    default:
        agent_log(LOG_LEVEL_WARN, "获取无效节点OID：%d", static_cast<std::int32_t>(index));
        return nullptr;
    }
}

std::uint8_t user_mib_simulate_hw(std::int32_t temp_c, std::uint8_t led, std::uint16_t fan_pwm)
{
    // All three inputs are validated before any register is written, so a refused call leaves the
    // registers unchanged. The temperature is stored as temp_c * 100 + USER_MIB_TEMP_RAW_ZERO_C,
    // the inverse of temp_read.
    if (temp_c < USER_MIB_TEMP_MIN_C || temp_c > USER_MIB_TEMP_MAX_C) {
        agent_log(LOG_LEVEL_ERROR, "硬件模拟失败：温度超出范围（%d℃），有效范围%d~%d℃", temp_c,
                  USER_MIB_TEMP_MIN_C, USER_MIB_TEMP_MAX_C);
        return 0;
    }
    if (led > 1) {
        agent_log(LOG_LEVEL_ERROR, "硬件模拟失败：LED状态无效（%hhu），有效值0~1", led);
        return 0;
    }
    if (fan_pwm > USER_MIB_FAN_PWM_MAX) {
        agent_log(LOG_LEVEL_ERROR, "硬件模拟失败：风扇PWM超出范围（%u），有效范围%d~%d", fan_pwm, 0,
                  USER_MIB_FAN_PWM_MAX);
        return 0;
    }
    s_regs.led = led;
    s_regs.fan_pwm = fan_pwm;
    s_regs.temp_raw =
        static_cast<std::uint16_t>(temp_c * TEMP_RAW_PER_DEGREE + USER_MIB_TEMP_RAW_ZERO_C);
    agent_log(LOG_LEVEL_INFO, "硬件模拟更新成功：温度=%d℃, LED=%hhu, 风扇PWM=%u", temp_c, led,
              fan_pwm);
    return 1;
}
