#include "mib/mib_registry.h"

const snmp_oid_t engine_id_oid = {{1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0}, 11};

void mib_registry_init() {}
std::uint8_t mib_registry_add(const mib_node_t*) { return 0; }
const mib_node_t* mib_registry_find(const snmp_oid_t*) { return nullptr; }
const mib_node_t* mib_registry_find_next(const snmp_oid_t*) { return nullptr; }
const mib_node_t* mib_registry_get_all(std::uint8_t* count)
{
    if (count != nullptr) {
        *count = 0;
    }
    return nullptr;
}
std::uint32_t mib_registry_get_count() { return 0; }
std::uint8_t mib_registry_get_snmp_engine_id(snmp_varbind_t*) { return 0; }
void mib_registry_init_default_nodes() {}
std::int32_t oid_compare(const snmp_oid_t*, const snmp_oid_t*) { return -1; }
void oid_to_string(const snmp_oid_t*, char* buf, std::uint16_t buf_len)
{
    if (buf != nullptr && buf_len > 0) {
        buf[0] = '\0';
    }
}
void mib_registry_log_oid(const snmp_oid_t*) {}
std::int32_t sys_descr_read(void*, snmp_varbind_t*) { return -2; }
std::int32_t sys_uptime_read(void*, snmp_varbind_t*) { return -2; }
std::int32_t sys_contact_read(void*, snmp_varbind_t*) { return -2; }
std::int32_t sys_contact_write(void*, const snmp_varbind_t*) { return -13; }
std::int32_t snmp_engine_id_read(void*, snmp_varbind_t*) { return -2; }
void sys_contact_apply_config(const char*) {}
