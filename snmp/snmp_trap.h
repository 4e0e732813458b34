// Notification PDUs: dotted OID text, the two leading varbinds, validation and Inform replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "snmp/snmp_protocol.h"

struct snmp_v3_user_t;

inline constexpr const char* SNMP_TRAP_SYS_UPTIME_OID_TEXT = "1.3.6.1.2.1.1.3.0";
inline constexpr const char* SNMP_TRAP_SNMP_TRAP_OID_TEXT = "1.3.6.1.6.3.1.1.4.1.0";
// Longer OID texts are cut to this many characters before parsing.
inline constexpr std::size_t SNMP_TRAP_OID_TEXT_MAX = 127;
inline constexpr std::uint8_t SNMP_TRAP_MIN_VARBINDS = 2;
inline constexpr std::uint8_t SNMP_TRAP_MAX_PDU_TYPE = SNMP_PDU_REPORT;

// On failure the record is left with len 0.
std::uint8_t snmp_trap_parse_oid(const char* text, snmp_oid_t* oid);
std::int32_t snmp_trap_pdu_init(snmp_pdu_t* pdu, std::uint8_t type, std::uint32_t request_id);
// Appends sysUpTime.0 and snmpTrapOID.0 behind any varbinds already present.
std::int32_t snmp_trap_add_mandatory_varbinds(snmp_pdu_t* pdu, std::uint32_t uptime,
                                              const char* trap_oid);
std::int32_t snmp_trap_build_v2c_v3_pdu(snmp_pdu_t* pdu, bool is_inform, std::uint32_t uptime,
                                        const char* trap_oid, std::uint32_t request_id);
std::uint8_t snmp_trap_validate_message(const snmp_msg_t* msg);
// The Response carries no varbinds. v3_user is only checked for presence (version 3).
std::int32_t snmp_inform_build_response(snmp_msg_t* response, const snmp_msg_t* inform,
                                        std::uint8_t version, const char* community,
                                        const snmp_v3_user_t* v3_user);

// Dotted-text helpers shared by the OID parser and the notification address conversion.
// Values above this are reported as this (any piece longer than ten digits lands here).
inline constexpr std::uint64_t SNMP_TRAP_PIECE_VALUE_CAP = 0x100000000ULL;
// Next non-empty piece of work[0, len) between dots, terminated in place (work must be longer
// than len); null when none is left. Start with *pos = 0.
char* snmp_trap_next_dotted_piece(std::span<char> work, std::size_t len, std::size_t* pos);
// True for a non-empty piece of decimal digits only (no sign).
bool snmp_trap_piece_is_decimal(const char* piece);
std::uint64_t snmp_trap_piece_value(const char* piece);
