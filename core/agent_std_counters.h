// The admission counters as the standard profile's snmp group objects read them.
#pragma once

#include <cstdint>

// Reader for std_mib_set_counter_reader: 1 with the counter of the snmp group arc, 0 for an arc
// the agent does not count.
std::uint8_t agent_snmp_group_counter(std::uint32_t arc, std::uint32_t* value);
