// The standard profile: the rest of the system group (RFC 3418), the snmpEngine group (RFC
// 3411), the usmStats counters (RFC 3414) and the device objects at their scalar instances.
#pragma once

#include <cstdint>

#include "mib/mib_registry.h"

// The product registration under the device's enterprise subtree (VEMO-DEVICE-MIB).
extern const snmp_oid_t std_mib_product_oid;
inline constexpr std::uint32_t STD_MIB_SYS_SERVICES = 72;   // applications (64) + end-to-end (8)
inline constexpr std::uint16_t STD_MIB_SYS_TEXT_SIZE = 256; // DisplayString: 255 characters

// snmp group (RFC 3418) counters by their arc under 1.3.6.1.2.1.11.
inline constexpr std::uint32_t STD_MIB_SNMP_IN_PKTS = 1;
inline constexpr std::uint32_t STD_MIB_SNMP_IN_BAD_VERSIONS = 3;
inline constexpr std::uint32_t STD_MIB_SNMP_IN_BAD_COMMUNITY_NAMES = 4;
inline constexpr std::uint32_t STD_MIB_SNMP_IN_BAD_COMMUNITY_USES = 5;
inline constexpr std::uint32_t STD_MIB_SNMP_IN_ASN_PARSE_ERRS = 6;
inline constexpr std::uint32_t STD_MIB_SNMP_ENABLE_AUTHEN_TRAPS = 30;
inline constexpr std::uint32_t STD_MIB_SNMP_SILENT_DROPS = 31;
inline constexpr std::uint32_t STD_MIB_SNMP_PROXY_DROPS = 32;
// snmpEnableAuthenTraps values.
inline constexpr std::int32_t STD_MIB_AUTHEN_TRAPS_ENABLED = 1;
inline constexpr std::int32_t STD_MIB_AUTHEN_TRAPS_DISABLED = 2;

// The admission side counts; the MIB reads the counters through this (1 with the value, 0 for an
// arc the reader does not count).
using std_mib_counter_reader_t = std::uint8_t (*)(std::uint32_t arc, std::uint32_t* value);
// Installed by the agent before the MIB is filled; until then the counters cannot be read.
void std_mib_set_counter_reader(std_mib_counter_reader_t reader);

// Registers the profile's nodes (after the default nodes) and hides the device objects' bare
// OIDs from walks; sysName and sysLocation start from the configuration.
void std_mib_init();
// sysName and sysLocation from agent_cfg again (a reload): what a Set wrote is replaced.
void std_mib_apply_config();

std::int32_t sys_object_id_read(void* ctx, snmp_varbind_t* vb);
std::int32_t sys_name_read(void* ctx, snmp_varbind_t* vb);
std::int32_t sys_name_write(void* ctx, const snmp_varbind_t* vb);
std::int32_t sys_location_read(void* ctx, snmp_varbind_t* vb);
std::int32_t sys_location_write(void* ctx, const snmp_varbind_t* vb);
// snmpEnableAuthenTraps over agent_cfg.auth_traps: enabled(1) or disabled(2), in memory.
std::int32_t snmp_enable_authen_traps_read(void* ctx, snmp_varbind_t* vb);
std::int32_t snmp_enable_authen_traps_write(void* ctx, const snmp_varbind_t* vb);
