#include "snmp/snmp_protocol.h"

#include <algorithm>
#include <cstring>

snmp_remote_engine_t g_remote_engine{};
std::int32_t g_next_request_id = 1;

bool snmp_oid_compare(const snmp_oid_t* a, const snmp_oid_t* b)
{
    (void)a;
    (void)b;
    return false;
}

void snmp_oid_copy(snmp_oid_t* dst, const snmp_oid_t* src)
{
    (void)dst;
    (void)src;
}

bool snmp_oid_is_subtree(const snmp_oid_t* oid, const snmp_oid_t* root)
{
    (void)oid;
    (void)root;
    return false;
}

std::int32_t snmp_oid_compare_lexicographic(const snmp_oid_t* a, const snmp_oid_t* b)
{
    (void)a;
    (void)b;
    return -1;
}

bool snmp_validate_version(std::uint8_t version)
{
    (void)version;
    return false;
}

std::uint8_t snmp_get_pdu_type(std::uint32_t operation, std::uint8_t version)
{
    (void)operation;
    (void)version;
    return 0;
}

std::uint32_t snmp_get_operation_from_pdu_type(std::uint32_t tag)
{
    (void)tag;
    return SNMP_PDU_INVALID;
}

std::uint32_t snmp_get_response_op(std::uint32_t operation)
{
    (void)operation;
    return SNMP_PDU_INVALID;
}

snmp_varbind_t* snmp_pdu_add_varbind(snmp_pdu_t* pdu)
{
    (void)pdu;
    return nullptr;
}

void snmp_pdu_clear_varbinds(snmp_pdu_t* pdu)
{
    (void)pdu;
}

std::uint32_t snmp_map_error_code(std::uint32_t error, std::uint8_t version)
{
    (void)error;
    (void)version;
    return 5;
}

void snmp_v3_store_engine_info(const std::uint8_t* engine_id, std::uint8_t len, std::uint32_t boots,
                               std::uint32_t time)
{
    (void)engine_id;
    (void)len;
    (void)boots;
    (void)time;
}

std::int32_t snmp_v3_get_stored_engine_info(snmp_msg_t* msg)
{
    (void)msg;
    return 0;
}

void snmp_v3_update_local_engine_time(agent_cfg_t* cfg)
{
    (void)cfg;
}

std::int32_t snmp_generate_request_id()
{
    return 1;
}
