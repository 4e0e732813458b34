// Helpers shared by the core's own sources (admission, execution, responses); not for other
// modules.
#pragma once

#include "core/agent.h"

#include <cstdint>

inline bool is_v1(const snmp_msg_t& msg)
{
    return msg.version == SNMP_VERSION_1;
}

inline trans_ctx_t* endpoint_of(std::uint32_t trans_type)
{
    return trans_type != TRANS_ETH ? &es_trans_ctx : &eth_trans_ctx;
}

inline void make_error_response(snmp_msg_t& msg, std::int32_t status, std::int32_t index)
{
    msg.pdu.type = SNMP_PDU_RESPONSE;
    msg.pdu.error_status = status;
    msg.pdu.error_index = index;
    msg.pdu.varbind_count = 0;
}
