#include "mib/user_mib.h"

hw_regs_t s_regs{};

const std::array<std::uint32_t, USER_MIB_PREFIX_LEN> g_enterprise_base_prefix = {1, 3, 6, 1, 4, 1};
const std::array<std::uint32_t, USER_MIB_SUFFIX_LEN> g_temp_suffix = {1, 1};
const std::array<std::uint32_t, USER_MIB_SUFFIX_LEN> g_led_suffix = {1, 2};
const std::array<std::uint32_t, USER_MIB_SUFFIX_LEN> g_fan_suffix = {1, 3};

std::int32_t temp_read(void*, snmp_varbind_t*) { return -5; }
std::int32_t led_read(void*, snmp_varbind_t*) { return -5; }
std::int32_t led_write(void*, const snmp_varbind_t*) { return -5; }
std::int32_t fan_read(void*, snmp_varbind_t*) { return -5; }
void user_mib_init() {}
std::uint8_t build_oid(snmp_oid_t*, const std::uint32_t*) { return 0; }
const snmp_oid_t* user_mib_get_oid(std::uint32_t) { return nullptr; }
std::uint8_t user_mib_simulate_hw(std::int32_t, std::uint8_t, std::uint16_t) { return 0; }
