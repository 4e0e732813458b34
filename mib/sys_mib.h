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

// Text nodes: an OCTET STRING read from a terminated text, and a write of at most
// text.size() - 1 bytes that keeps the text terminated. fn names the callback in log lines.
std::int32_t sys_text_node_read(const char* fn, const char* text, snmp_varbind_t* vb);
std::int32_t sys_text_node_write(const char* fn, std::span<char> text, const snmp_varbind_t* vb);
// Copies a terminated value into text, cut to text.size() - 1 characters.
void sys_text_node_set(std::span<char> text, const char* value);
