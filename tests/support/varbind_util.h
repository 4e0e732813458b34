// Varbinds with a value, shared by the unit tests of every layer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "snmp/snmp_protocol.h"

inline snmp_varbind_t integer_varbind(const snmp_oid_t& oid, std::int32_t value)
{
    snmp_varbind_t vb{};
    vb.oid = oid;
    vb.type = SNMP_TYPE_INTEGER;
    vb.value.integer = value;
    return vb;
}

// text must fit the value's octets (SNMP_MAX_STRING_LEN).
inline snmp_varbind_t octets_varbind(const snmp_oid_t& oid, const std::string& text)
{
    snmp_varbind_t vb{};
    vb.oid = oid;
    vb.type = SNMP_TYPE_OCTET_STRING;
    std::memcpy(vb.value.octets.data(), text.data(), text.size());
    vb.value_len = static_cast<std::uint16_t>(text.size());
    return vb;
}
