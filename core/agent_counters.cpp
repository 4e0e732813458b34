// The SNMP group counters of admission.
#include "core/agent_counters.h"

namespace
{

agent_snmp_counters_t g_snmp_counters{};

} // namespace

const agent_snmp_counters_t* agent_snmp_counters()
{
    return &g_snmp_counters;
}

void agent_snmp_counters_reset()
{
    // Assigning a value-initialised record zeroes every counter at once.
    g_snmp_counters = agent_snmp_counters_t{};
}

void agent_snmp_count(std::uint32_t agent_snmp_counters_t::*counter)
{
    // The member pointer picks the counter; the unsigned increment wraps from 2^32 - 1 to 0.
    ++(g_snmp_counters.*counter);
}
