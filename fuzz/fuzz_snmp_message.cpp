// Fuzzes the datagram decoder the agent runs on every received message, and re-encodes what it
// accepts: an accepted record must encode (or be refused for size) and decode back alike.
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

void check_reencodes(const snmp_msg_t& msg)
{
    std::uint32_t length = 0;
    const std::int32_t rc =
        snmp_ber_encode_snmp_message(g_out, sizeof g_out, nullptr, &msg, &length);
    if (rc == SNMP_ERR_BUF_TOO_SMALL) {
        return; // a long input may decode to more than one reply can carry
    }
    if (rc != SNMP_OK || length == 0 || length > sizeof g_out) {
        fail();
    }
    std::memset(&g_again, 0, sizeof g_again);
    std::uint16_t used = 0;
    if (snmp_ber_decode_snmp_message(g_out, static_cast<std::uint16_t>(length), &g_again, &used) !=
            SNMP_OK ||
        used != length) {
        fail();
    }
    if (g_again.version != msg.version || g_again.community_len != msg.community_len ||
        g_again.pdu.type != msg.pdu.type || g_again.pdu.request_id != msg.pdu.request_id ||
        g_again.pdu.varbind_count != msg.pdu.varbind_count) {
        fail();
    }
    for (std::uint8_t i = 0; i < msg.pdu.varbind_count; ++i) {
        const snmp_varbind_t& a = msg.pdu.varbinds[i];
        const snmp_varbind_t& b = g_again.pdu.varbinds[i];
        // A v1 Counter64 never decodes, so the value types agree one for one.
        if (!snmp_oid_compare(&a.oid, &b.oid) || a.type != b.type) {
            fail();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto length = static_cast<std::uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    std::memset(&g_msg, 0, sizeof g_msg);
    std::uint16_t used = 0;
    const std::int32_t rc = snmp_ber_decode_snmp_message(data, length, &g_msg, &used);
    if (rc > 0 || (rc == SNMP_OK && used > length)) {
        fail();
    }
    if (rc == SNMP_OK) {
        if (g_msg.community_len > SNMP_MAX_COMMUNITY_LEN ||
            g_msg.pdu.varbind_count > SNMP_MAX_VARBINDS) {
            fail();
        }
        check_reencodes(g_msg);
    }
    return 0;
}
