// Fuzzes the datagram decoder the agent runs on every received message. Decoding is strict and
// encoding canonical, so what the decoder accepts re-encodes to the same bytes; only a longer
// length form than needed, or a string cut to the record's room, may make the input longer. An
// SNMPv1 Trap is read whole and dropped, never re-encoded.
#include "snmp/snmp_ber.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

snmp_msg_t g_msg;
snmp_msg_t g_again;
std::uint8_t g_out[SNMP_MAX_MSG_LEN];

[[noreturn]] void fail()
{
    std::abort();
}

void check_reencodes(const snmp_msg_t& msg, const std::uint8_t* in, std::uint16_t used)
{
    std::uint32_t length = 0;
    const std::int32_t rc =
        snmp_ber_encode_snmp_message(g_out, sizeof g_out, nullptr, &msg, &length);
    if (rc == SNMP_ERR_BUF_TOO_SMALL && used > sizeof g_out) {
        return; // the input itself was larger than any reply
    }
    if (rc != SNMP_OK || length == 0 || length > used) {
        fail();
    }
    if (length == used) {
        if (std::memcmp(g_out, in, used) != 0) {
            fail();
        }
        return;
    }
    // Shorter: the record it decodes to must be the same, field for field.
    std::memset(&g_again, 0, sizeof g_again);
    std::uint16_t again_used = 0;
    if (snmp_ber_decode_snmp_message(g_out, static_cast<std::uint16_t>(length), &g_again,
                                     &again_used) != SNMP_OK ||
        again_used != length || std::memcmp(&g_again, &msg, sizeof msg) != 0) {
        fail();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto length = static_cast<std::uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    std::memset(&g_msg, 0, sizeof g_msg);
    std::uint16_t used = 0;
    const std::int32_t rc = snmp_ber_decode_snmp_message(data, length, &g_msg, &used);
    if (rc != SNMP_OK && rc != SNMP_ERR_VERSION && rc != SNMP_ERR_PARSE &&
        rc != SNMP_ERR_TOO_MANY_VARBINDS && rc != SNMP_ERR_UNHANDLED_PDU) {
        fail();
    }
    if (rc == SNMP_ERR_UNHANDLED_PDU) {
        // A well-formed SNMPv1 Trap: read whole and checked, but its fields are never kept, so
        // there is nothing to encode again.
        if (used != length || g_msg.pdu.type != SNMP_PDU_TRAP) {
            fail();
        }
        return 0;
    }
    if (rc == SNMP_OK) {
        // Strict: the message is the whole datagram.
        if (used != length || g_msg.community_len > SNMP_COMMUNITY_FIELD_LEN ||
            g_msg.pdu.varbind_count > SNMP_MAX_VARBINDS) {
            fail();
        }
        check_reencodes(g_msg, data, used);
    }
    return 0;
}
