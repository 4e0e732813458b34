/*
 * Serves the standard profile's snmp group objects from the agent's admission counters: a fixed
 * table pairs each arc with a pointer to a counter field, and the reader scans that table for the
 * arc asked for.
 */
#include "core/agent_std_counters.h"

#include <array>

#include "core/agent_counters.h"
#include "mib/std_mib.h"

namespace
{

struct arc_counter_t {
    std::uint32_t arc;
    std::uint32_t agent_snmp_counters_t::*counter; // null: the agent never counts it
};

// snmpProxyDrops stays 0: the agent forwards nothing, so it never drops a proxied request.
constexpr std::array<arc_counter_t, 7> ARC_COUNTERS = {{
    {STD_MIB_SNMP_IN_PKTS, &agent_snmp_counters_t::in_pkts},
    {STD_MIB_SNMP_IN_BAD_VERSIONS, &agent_snmp_counters_t::in_bad_versions},
    {STD_MIB_SNMP_IN_BAD_COMMUNITY_NAMES, &agent_snmp_counters_t::in_bad_community_names},
    {STD_MIB_SNMP_IN_BAD_COMMUNITY_USES, &agent_snmp_counters_t::in_bad_community_uses},
    {STD_MIB_SNMP_IN_ASN_PARSE_ERRS, &agent_snmp_counters_t::in_asn_parse_errs},
    {STD_MIB_SNMP_SILENT_DROPS, &agent_snmp_counters_t::silent_drops},
    {STD_MIB_SNMP_PROXY_DROPS, nullptr},
}};

} // namespace

std::uint8_t agent_snmp_group_counter(std::uint32_t arc, std::uint32_t* value)
{
    if (value == nullptr) {
        return 0;
    }
    for (const arc_counter_t& entry : ARC_COUNTERS) {
        if (entry.arc == arc) {
            *value = entry.counter != nullptr ? agent_snmp_counters()->*entry.counter : 0;
            return 1;
        }
    }
    return 0;
}
