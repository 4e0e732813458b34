// The SNMP group counters of the agent's admission decisions (RFC 3418 snmp group, RFC 3412
// snmpUnknownPDUHandlers, RFC 3413 snmpUnknownContexts), kept in one place.
#pragma once

#include <cstdint>

struct agent_snmp_counters_t {
    std::uint32_t in_pkts;                // every datagram handed to admission
    std::uint32_t in_bad_versions;        // a version the agent does not serve
    std::uint32_t in_bad_community_names; // a community matching neither configured one
    std::uint32_t in_bad_community_uses;  // a Set with the read-only community
    std::uint32_t in_asn_parse_errs;      // a message that does not decode as a whole
    std::uint32_t silent_drops;           // a confirmed request whose answer cannot be sent
    std::uint32_t unknown_pdu_handlers;   // a PDU no part of the agent handles
    std::uint32_t unknown_contexts;       // a version-3 context the agent does not serve
};

// Counter32 values wrap at 2^32 like the objects they serve (RFC 2578 7.1.6).
const agent_snmp_counters_t* agent_snmp_counters();
void agent_snmp_counters_reset();
// Main thread only, like admission itself.
void agent_snmp_count(std::uint32_t agent_snmp_counters_t::*counter);
