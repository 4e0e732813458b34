// The agent's MIB: a fixed table of nodes kept in OID order, the OID order and rendering used on
// the MIB side, and the return codes of the MIB operations and node callbacks.
#pragma once

#include <array>
#include <cstdint>

#include "snmp/snmp_protocol.h"

// Return codes share the codec's code space; node callbacks may return others, passed through.
inline constexpr std::int32_t MIB_OK = 0;
inline constexpr std::int32_t MIB_ERR_BAD_ARG = SNMP_ERR_BAD_ARG;   // -2, system node callbacks
inline constexpr std::int32_t MIB_ERR_NULL_ARG = SNMP_ERR_NULL_ARG; // -5
inline constexpr std::int32_t MIB_ERR_NO_SUCH_OBJECT = -10;
inline constexpr std::int32_t MIB_ERR_NO_FIRST_NODE = -11;
inline constexpr std::int32_t MIB_ERR_END_OF_MIB = -12;
inline constexpr std::int32_t MIB_ERR_WRONG_TYPE = -13;
inline constexpr std::int32_t MIB_ERR_WRONG_VALUE = -15; // a write callback refused the value
inline constexpr std::int32_t MIB_ERR_ACCESS = -16;
inline constexpr std::int32_t MIB_ERR_NO_CALLBACK = -35;
// Node callbacks reuse -35 when the value cannot be produced or stored (register fault).
inline constexpr std::int32_t MIB_ERR_UNAVAILABLE = -35;

inline constexpr std::uint32_t MIB_ACCESS_RO = 0;
inline constexpr std::uint32_t MIB_ACCESS_RW = 1;
inline constexpr std::uint32_t MIB_ACCESS_NONE = 2; // Get refuses it, walks and collection skip it

// The standard profile fills 32 slots; the rest is room for an embedder's own nodes.
inline constexpr std::uint8_t MIB_MAX_NODES = 64;

// Read fills the varbind's type, value and value_len and leaves its oid alone.
using mib_read_fn = std::int32_t (*)(void* ctx, snmp_varbind_t* vb);
using mib_write_fn = std::int32_t (*)(void* ctx, const snmp_varbind_t* vb);

struct mib_node_t {
    snmp_oid_t oid{};
    std::uint8_t type = 0; // Set requests must carry this tag
    std::uint32_t access = MIB_ACCESS_RO;
    std::uint32_t interval = 0; // collection period in ms, 0 = not collected
    mib_read_fn read = nullptr;
    mib_write_fn write = nullptr;
    void* ctx = nullptr;
    const char* name = nullptr; // static lifetime; the registry keeps the pointer
    // Get and Set answer it, GetNext and GetBulk pass over it: a second name of an object that
    // walks return at another OID.
    bool walk_hidden = false;
};

// snmpEngineID.0 (SNMP-FRAMEWORK-MIB scalar instance).
extern const snmp_oid_t engine_id_oid;

// Size of the text buffers that oid_compare renders OIDs into: room for the longest OID.
inline constexpr std::uint16_t OID_COMPARE_TEXT_SIZE = SNMP_MAX_OID_LEN * sizeof ".4294967295";
inline constexpr std::uint16_t OID_LOG_TEXT_SIZE = 128;

void mib_registry_init();
// 1 registered, 0 refused (null record, full table, OID already present).
std::uint8_t mib_registry_add(const mib_node_t* node);
const mib_node_t* mib_registry_find(const snmp_oid_t* oid);
// Makes the registered node at oid walk_hidden; 1 done, 0 no such node.
std::uint8_t mib_registry_hide_from_walks(const snmp_oid_t* oid);
// The first node whose OID is greater than oid (which need not be registered); null past the end.
const mib_node_t* mib_registry_find_next(const snmp_oid_t* oid);
// Slot 0 of the table; the count goes to *count when count is given.
const mib_node_t* mib_registry_get_all(std::uint8_t* count);
std::uint32_t mib_registry_get_count();
// The snmpEngineID varbind, OID included; 1 filled, 0 failed.
std::uint8_t mib_registry_get_snmp_engine_id(snmp_varbind_t* out_vb);

// -1, 0 or 1 in lexicographic order with unsigned sub-identifiers; -1 when either is null.
std::int32_t oid_compare(const snmp_oid_t* oid1, const snmp_oid_t* oid2);
// Dotted decimal without a leading dot; on a short buffer the sub-identifiers that fit.
void oid_to_string(const snmp_oid_t* oid, char* buf, std::uint16_t buf_len);
// The node's name for log lines; "" for a node registered without one.
const char* mib_registry_node_name(const mib_node_t* node);
// Logs "OID: <dotted>" at DEBUG, rendering only when the line will be printed.
void mib_registry_log_oid(const snmp_oid_t* oid);
