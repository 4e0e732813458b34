#include "mib/agent_mib.h"

std::array<mib_db_entry_t, MIB_MAX_NODES> g_mib_db{};
std::array<std::uint32_t, MIB_MAX_NODES> g_last_poll_time{};

void agent_mib_init() {}
std::int32_t agent_mib_get(const snmp_oid_t*, snmp_varbind_t*) { return MIB_ERR_NULL_ARG; }
std::int32_t agent_mib_get_next(const snmp_oid_t*, snmp_oid_t*, snmp_varbind_t*)
{
    return MIB_ERR_NULL_ARG;
}
std::int32_t agent_mib_get_bulk(const snmp_oid_t*, std::uint8_t, snmp_varbind_t*, std::uint8_t*)
{
    return MIB_ERR_NULL_ARG;
}
std::int32_t agent_mib_set(const snmp_oid_t*, const snmp_varbind_t*) { return MIB_ERR_NULL_ARG; }
void agent_mib_update(const snmp_oid_t*, const snmp_varbind_t*) {}
void agent_mib_update_all() {}
std::int32_t agent_mib_get_first(snmp_oid_t*, snmp_varbind_t*) { return MIB_ERR_NULL_ARG; }
std::int32_t agent_mib_get_total_nodes() { return 0; }
std::int32_t agent_mib_check_get(const snmp_oid_t*) { return MIB_ERR_NULL_ARG; }
std::int32_t agent_mib_check_set(const snmp_oid_t*, const snmp_varbind_t*)
{
    return MIB_ERR_NULL_ARG;
}
