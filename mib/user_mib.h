// The device's objects under the enterprise subtree (temperature, LED, fan), backed by
// simulated hardware registers.
#pragma once

#include <array>
#include <cstdint>

#include "snmp/snmp_protocol.h"

struct hw_regs_t {
    std::uint16_t temp_raw = 29815; // hundredths of a kelvin
    std::uint8_t led = 0;           // 0 off, 1 on
    std::uint16_t fan_pwm = 500;    // drive level, 10 rpm per unit
};

// The register block, visible like a device's memory-mapped registers.
extern hw_regs_t s_regs;

inline constexpr std::uint16_t USER_MIB_TEMP_RAW_MIN = 23315; // -40 C
inline constexpr std::uint16_t USER_MIB_TEMP_RAW_MAX = 35815; // 85 C
inline constexpr std::int32_t USER_MIB_TEMP_RAW_ZERO_C = 27315;
inline constexpr std::int32_t USER_MIB_TEMP_MIN_C = -40;
inline constexpr std::int32_t USER_MIB_TEMP_MAX_C = 85;
inline constexpr std::uint16_t USER_MIB_FAN_PWM_MAX = 1000;
inline constexpr std::uint32_t USER_MIB_FAN_RPM_PER_UNIT = 10;
inline constexpr std::uint32_t USER_MIB_FAN_RPM_MAX = 10000;

inline constexpr std::uint32_t USER_MIB_ENTERPRISE = 12345;
inline constexpr std::uint8_t USER_MIB_PREFIX_LEN = 6;
inline constexpr std::uint8_t USER_MIB_SUFFIX_LEN = 2;
inline constexpr std::uint8_t USER_MIB_OID_LEN = USER_MIB_PREFIX_LEN + 1 + USER_MIB_SUFFIX_LEN;
static_assert(USER_MIB_OID_LEN <= SNMP_MAX_OID_LEN);

inline constexpr std::uint32_t USER_MIB_TEMP_INDEX = 0;
inline constexpr std::uint32_t USER_MIB_LED_INDEX = 1;
inline constexpr std::uint32_t USER_MIB_FAN_INDEX = 2;

extern const std::array<std::uint32_t, USER_MIB_PREFIX_LEN> g_enterprise_base_prefix;
extern const std::array<std::uint32_t, USER_MIB_SUFFIX_LEN> g_temp_suffix;
extern const std::array<std::uint32_t, USER_MIB_SUFFIX_LEN> g_led_suffix;
extern const std::array<std::uint32_t, USER_MIB_SUFFIX_LEN> g_fan_suffix;

std::int32_t temp_read(void* ctx, snmp_varbind_t* vb);
std::int32_t led_read(void* ctx, snmp_varbind_t* vb);
// A successful write also reports the link state to the NMS (0 linkDown Trap, 1 linkUp Inform).
std::int32_t led_write(void* ctx, const snmp_varbind_t* vb);
std::int32_t fan_read(void* ctx, snmp_varbind_t* vb);

// Between hold and release an LED write reports the link state only at the release, and only
// when the caller committed: a Set that is refused or rolled back sends nothing. Outside them
// every successful write reports at once.
void user_mib_hold_link_reports();
void user_mib_release_link_reports(bool committed);

void user_mib_init();
// Enterprise prefix, enterprise number, then the two-element suffix; 1, or 0 for a null argument.
std::uint8_t build_oid(snmp_oid_t* oid, const std::uint32_t* suffix);
// 0 temperature, 1 LED, 2 fan; null for any other index.
const snmp_oid_t* user_mib_get_oid(std::uint32_t index);
// Sets all three registers (no notification, no guard); 1 set, 0 refused with nothing written.
std::uint8_t user_mib_simulate_hw(std::int32_t temp_c, std::uint8_t led, std::uint16_t fan_pwm);
