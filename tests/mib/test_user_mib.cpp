/*
 * Drives the temperature, LED and fan nodes through agent_mib_get and agent_mib_set, setting the
 * simulated registers in s_regs directly to control what each read returns. The StandardMib
 * fixture supplies the registry. The tests cover the register-to-value conversions, the range
 * checks and their warnings, the all-or-nothing hardware simulation, the link notification logged
 * by every LED write, and OID lookup by index. Log text is captured at a chosen level and searched
 * for exact lines.
 */
#include "mib_test_util.h"

#include <array>
#include <string>

namespace
{

// Reads one node through the registry and checks its return code. The OID text is appended to any
// failure message, so a failure inside a loop shows which node it was.
snmp_varbind_t read_node(const snmp_oid_t& oid, std::int32_t expected_rc = MIB_OK)
{
    snmp_varbind_t vb{};
    EXPECT_EQ(agent_mib_get(&oid, &vb), expected_rc) << oid_text(oid);
    return vb;
}

snmp_varbind_t led_value(std::int32_t value)
{
    return integer_varbind(LED_CONTROL, value);
}

using DeviceNodes = StandardMib;

TEST_F(DeviceNodes, StartValues)
{
    EXPECT_EQ(read_node(TEMP_SENSOR).value.integer, 25);
    EXPECT_EQ(read_node(LED_CONTROL).value.integer, 0);
    const snmp_varbind_t fan = read_node(FAN_SPEED);
    EXPECT_EQ(fan.type, SNMP_TYPE_GAUGE32);
    EXPECT_EQ(fan.value.uint32, 5000U);
}

TEST_F(DeviceNodes, TemperatureConversionAndRange)
{
    struct temp_case_t {
        std::uint16_t raw;
        std::int32_t rc;
        std::int32_t celsius;
    };
    // Every case fits (raw − 27315) / 100 truncated toward zero: 29899 gives 2584 / 100 = 25, and
    // 27214 gives −101 / 100 = −1. Raw values outside 23315..35815, that is outside −40..85 °C,
    // are refused.
    const std::array<temp_case_t, 8> cases = {{
        {23315, MIB_OK, -40},
        {35815, MIB_OK, 85},
        {27315, MIB_OK, 0},
        {27250, MIB_OK, 0}, // -0.65 C truncates toward zero
        {27214, MIB_OK, -1},
        {29899, MIB_OK, 25},
        {23314, MIB_ERR_UNAVAILABLE, 0},
        {35816, MIB_ERR_UNAVAILABLE, 0},
    }};
    for (const auto& c : cases) {
        s_regs.temp_raw = c.raw;
        const snmp_varbind_t vb = read_node(TEMP_SENSOR, c.rc);
        if (c.rc == MIB_OK) {
            EXPECT_EQ(vb.type, SNMP_TYPE_INTEGER);
            EXPECT_EQ(vb.value.integer, c.celsius) << c.raw;
        }
    }
    s_regs.temp_raw = 35816;
    // Repeats the refused read to capture its warning, which names the raw value and the accepted
    // range.
    const std::string log = capture_log(LOG_LEVEL_WARN, [] { read_node(TEMP_SENSOR, -35); });
    EXPECT_NE(log.find("温度超出范围（35816毫开），有效范围23315~35815毫开"), std::string::npos);
}

TEST_F(DeviceNodes, FanSpeedIsClampedAt10000Rpm)
{
    // A PWM of 1000 maps exactly onto the 10000 RPM limit. 1001 is clamped to that limit with a
    // warning, and 0 reads as 0.
    s_regs.fan_pwm = 1000;
    EXPECT_EQ(read_node(FAN_SPEED).value.uint32, 10000U);
    s_regs.fan_pwm = 1001;
    std::uint32_t rpm = 0;
    const std::string log =
        capture_log(LOG_LEVEL_WARN, [&] { rpm = read_node(FAN_SPEED).value.uint32; });
    EXPECT_EQ(rpm, 10000U);
    EXPECT_NE(log.find("风扇转速超出最大值，已截断为10000RPM"), std::string::npos);
    s_regs.fan_pwm = 0;
    EXPECT_EQ(read_node(FAN_SPEED).value.uint32, 0U);
}

TEST_F(DeviceNodes, SimulatedHardwareSetsAllRegistersOrNone)
{
    // Returns 1 and writes all three registers when every value is in range; the temperature reads
    // back unchanged through the conversion.
    ASSERT_EQ(user_mib_simulate_hw(-40, 1, 1000), 1);
    EXPECT_EQ(read_node(TEMP_SENSOR).value.integer, -40);
    EXPECT_EQ(read_node(LED_CONTROL).value.integer, 1);
    EXPECT_EQ(read_node(FAN_SPEED).value.uint32, 10000U);
    ASSERT_EQ(user_mib_simulate_hw(85, 0, 0), 1);
    EXPECT_EQ(read_node(TEMP_SENSOR).value.integer, 85);

    struct refusal_t {
        std::int32_t temp;
        std::uint8_t led;
        std::uint16_t pwm;
    };
    // Each row has at least one value out of range: a temperature outside −40..85, an LED other
    // than 0 or 1, or a PWM over 1000. The last row has all three. The registers must match the
    // snapshot after every refusal, so no partial write takes place.
    const std::array<refusal_t, 5> refusals = {
        {{86, 1, 1}, {-41, 1, 1}, {20, 2, 1}, {20, 1, 1001}, {1000, 9, 9999}}};
    const hw_regs_t before = s_regs;
    for (const auto& r : refusals) {
        EXPECT_EQ(user_mib_simulate_hw(r.temp, r.led, r.pwm), 0) << r.temp;
        EXPECT_EQ(s_regs.temp_raw, before.temp_raw);
        EXPECT_EQ(s_regs.led, before.led);
        EXPECT_EQ(s_regs.fan_pwm, before.fan_pwm);
    }
}

TEST_F(DeviceNodes, LedWriteStoresReadsBackAndReportsTheLinkEveryTime)
{
    const std::string inform_line = "触发链路恢复 Inform（自动匹配NMS地址）";
    const std::string trap_line = "触发链路断开 Trap（自动匹配NMS地址）";
    const snmp_varbind_t on = led_value(1);
    const snmp_varbind_t off = led_value(0);

    // Writing 1 twice logs the link-up Inform line twice, because the write reports on every call
    // and not only when the LED changes.
    std::string log = capture_log(LOG_LEVEL_INFO, [&] {
        EXPECT_EQ(agent_mib_set(&on.oid, &on), MIB_OK);
        EXPECT_EQ(agent_mib_set(&on.oid, &on), MIB_OK);
    });
    EXPECT_EQ(s_regs.led, 1);
    EXPECT_EQ(read_node(LED_CONTROL).value.integer, 1);
    EXPECT_EQ(count_of(log, inform_line), 2U);
    EXPECT_EQ(count_of(log, trap_line), 0U);

    log = capture_log(LOG_LEVEL_INFO, [&] { EXPECT_EQ(agent_mib_set(&off.oid, &off), MIB_OK); });
    EXPECT_EQ(s_regs.led, 0);
    EXPECT_EQ(count_of(log, trap_line), 1U);
    EXPECT_EQ(count_of(log, inform_line), 0U);
}

TEST_F(DeviceNodes, LedWriteRefusesOtherValuesAndTypes)
{
    s_regs.led = 1;
    // Values other than 0 and 1, including 256 and the largest int, are refused with -15 and log
    // no link notification.
    for (const std::int32_t bad : {2, -1, 256, 0x7FFFFFFF}) {
        const snmp_varbind_t vb = led_value(bad);
        std::string log;
        log = capture_log(LOG_LEVEL_INFO, [&] { EXPECT_EQ(led_write(nullptr, &vb), -15) << bad; });
        EXPECT_EQ(count_of(log, "触发链路"), 0U);
    }
    // A value of the right number but the wrong type is refused with WRONG_TYPE, and s_regs.led
    // keeps 1 through every refusal.
    snmp_varbind_t text = led_value(0);
    text.type = SNMP_TYPE_OCTET_STRING;
    EXPECT_EQ(led_write(nullptr, &text), MIB_ERR_WRONG_TYPE);
    EXPECT_EQ(s_regs.led, 1);
}

TEST_F(DeviceNodes, OidsByIndex)
{
    ASSERT_NE(user_mib_get_oid(0), nullptr);
    EXPECT_EQ(oid_text(*user_mib_get_oid(0)), "1.3.6.1.4.1.12345.1.1");
    EXPECT_EQ(oid_text(*user_mib_get_oid(1)), "1.3.6.1.4.1.12345.1.2");
    EXPECT_EQ(oid_text(*user_mib_get_oid(2)), "1.3.6.1.4.1.12345.1.3");
    // Indexes 0 to 2 name the three device nodes. Index 3 is past the end, so it returns nullptr
    // and logs the index.
    const std::string log =
        capture_log(LOG_LEVEL_WARN, [] { EXPECT_EQ(user_mib_get_oid(3), nullptr); });
    EXPECT_NE(log.find("获取无效节点OID：3"), std::string::npos);
}

} // namespace
