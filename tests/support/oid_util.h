// OID literals and their dotted text, shared by the unit tests of every layer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "snmp/snmp_protocol.h"

inline snmp_oid_t make_oid(std::initializer_list<std::uint32_t> arcs)
{
    snmp_oid_t oid{};
    for (const std::uint32_t arc : arcs) {
        oid.subid[oid.len++] = arc;
    }
    return oid;
}

inline std::string oid_text(const snmp_oid_t& oid)
{
    std::string text;
    for (std::size_t i = 0; i < oid.len; ++i) {
        text += (i != 0 ? "." : "") + std::to_string(oid.subid[i]);
    }
    return text;
}
