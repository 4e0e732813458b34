// MIB operations over the registry (Get, GetNext, GetBulk, Set, first node) and the value cache
// that Set, the forced update and the periodic collection fill.
#pragma once

#include <array>
#include <cstdint>

#include "mib/mib_registry.h"
#include "snmp/snmp_protocol.h"

// GetBulk never fills more varbinds than a PDU holds.
inline constexpr std::uint8_t MIB_BULK_MAX_VARBINDS = SNMP_MAX_VARBINDS;

struct mib_db_entry_t {
    snmp_varbind_t varbind;
    std::uint8_t valid; // 1 when varbind holds the last successful read or write
};

// One entry per registry slot, same index as the slot.
extern std::array<mib_db_entry_t, MIB_MAX_NODES> g_mib_db;
extern std::array<std::uint32_t, MIB_MAX_NODES> g_last_poll_time;

void agent_mib_init();
std::int32_t agent_mib_get(const snmp_oid_t* oid, snmp_varbind_t* vb);
std::int32_t agent_mib_get_next(const snmp_oid_t* oid, snmp_oid_t* next_oid, snmp_varbind_t* vb);
// One OID walked max_rep steps. The request path does not use it: the core's GetBulk answers
// non-repeaters and interleaved repeaters over agent_mib_get_next. Kept for embedders and tests.
// vbs has room for MIB_BULK_MAX_VARBINDS; on failure *count keeps the varbinds filled before.
std::int32_t agent_mib_get_bulk(const snmp_oid_t* oid, std::uint8_t max_rep, snmp_varbind_t* vbs,
                                std::uint8_t* count);
std::int32_t agent_mib_set(const snmp_oid_t* oid, const snmp_varbind_t* vb);
void agent_mib_update(const snmp_oid_t* oid, const snmp_varbind_t* vb);
void agent_mib_update_all();
// Reads node (registry slot `slot`) through its read callback into g_mib_db[slot]: the value and
// valid on success, only invalid on failure. The caller logs the outcome.
bool agent_mib_refresh_slot(std::size_t slot, const mib_node_t& node);
std::int32_t agent_mib_get_first(snmp_oid_t* oid, snmp_varbind_t* vb);
std::int32_t agent_mib_get_total_nodes();

// Get's checks without the read: 0 when the object can be read, else -5, -10 (no such object),
// -16 (not accessible) or -35 (no read callback). Lets a caller tell a missing object from an
// unreadable one and both from a failing read.
std::int32_t agent_mib_check_get(const snmp_oid_t* oid);
// Set's checks in Set's order without writing: 0, -5, -10, -16, -13 or -35.
std::int32_t agent_mib_check_set(const snmp_oid_t* oid, const snmp_varbind_t* vb);
