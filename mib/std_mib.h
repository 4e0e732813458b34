// The standard profile: the rest of the system group (RFC 3418), the snmpEngine group (RFC
// 3411), the usmStats counters (RFC 3414) and the device objects at their scalar instances.
#pragma once

#include <cstdint>

#include "mib/mib_registry.h"

// The product registration under the device's enterprise subtree (VEMO-DEVICE-MIB).
extern const snmp_oid_t std_mib_product_oid;
inline constexpr std::uint32_t STD_MIB_SYS_SERVICES = 72;   // applications (64) + end-to-end (8)
inline constexpr std::uint16_t STD_MIB_SYS_TEXT_SIZE = 256; // DisplayString: 255 characters

// Registers the profile's nodes (after the default nodes) and hides the device objects' bare
// OIDs from walks; sysName and sysLocation start from the configuration.
void std_mib_init();

std::int32_t sys_object_id_read(void* ctx, snmp_varbind_t* vb);
std::int32_t sys_name_read(void* ctx, snmp_varbind_t* vb);
std::int32_t sys_name_write(void* ctx, const snmp_varbind_t* vb);
std::int32_t sys_location_read(void* ctx, snmp_varbind_t* vb);
std::int32_t sys_location_write(void* ctx, const snmp_varbind_t* vb);
