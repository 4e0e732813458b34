// The built-in system group nodes and the registration of every default node.
#pragma once

#include <cstdint>
#include <span>

#include "mib/mib_registry.h"

inline constexpr const char* SYS_DESCR_TEXT = "Embedded SNMP Agent / Firmware V1.0.0";
inline constexpr std::uint16_t SYS_CONTACT_SIZE = 300; // 299 characters and the terminator
inline constexpr const char* SYS_CONTACT_DEFAULT = "admin@device.local";

// The four system nodes, then the device nodes (user_mib_init).
void mib_registry_init_default_nodes();

std::int32_t sys_descr_read(void* ctx, snmp_varbind_t* vb);
std::int32_t sys_uptime_read(void* ctx, snmp_varbind_t* vb);
std::int32_t sys_contact_read(void* ctx, snmp_varbind_t* vb);
std::int32_t sys_contact_write(void* ctx, const snmp_varbind_t* vb);
std::int32_t snmp_engine_id_read(void* ctx, snmp_varbind_t* vb);
// Makes a non-empty configured contact the current sysContact (agent initialisation).
void sys_contact_apply_config(const char* contact);

// An OCTET STRING node's value: any byte, 0x00 included, counts (RFC 2578 DisplayString is not
// enforced); bytes keeps a terminator after len for the log lines.
struct sys_octets_t {
    std::span<char> bytes;
    std::uint16_t len;
};

// fn names the callback in log lines. Write takes at most bytes.size() - 1 bytes.
std::int32_t sys_octets_read(const char* fn, const char* bytes, std::size_t len,
                             snmp_varbind_t* vb);
std::int32_t sys_octets_write(const char* fn, sys_octets_t& store, const snmp_varbind_t* vb);
// Stores a terminated text, cut to bytes.size() - 1 characters.
void sys_octets_set(sys_octets_t& store, const char* text);
