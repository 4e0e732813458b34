// Requests captured from net-snmp's tools (tests/snmp/fixtures/commands.txt) decode as sent.
#include "snmp/snmp_ber.h"

#include "tests/support/oid_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace
{

#include "fixtures/netsnmp_requests.inc"

// One expected variable binding. Only the value field that matches type is checked: integer for
// INTEGER, octets for OCTET_STRING, unsigned_value for TIMETICKS and GAUGE32. NULL entries check
// just the name and type, and unsigned_value defaults to 0 so the four-field initialisers leave it
// unset.
struct expected_varbind {
    snmp_oid_t name;
    std::uint8_t type;
    std::int32_t integer;
    std::string octets;
    std::uint32_t unsigned_value = 0;
};

// One captured request and the header fields the decoder must recover from wire. For the GETBULK
// case, error_status and error_index hold the tool's -Cn and -Cr values, so "-Cn1 -Cr10" expects 1
// and 10.
struct fixture_case {
    const char* name;
    std::span<const unsigned char> wire;
    std::uint8_t version;
    const char* community;
    std::uint32_t pdu_type;
    std::int32_t error_status;
    std::int32_t error_index;
    std::vector<expected_varbind> varbinds;
};

// Decodes only the first len bytes, copied into a heap buffer of that size, so any read past len
// leaves the allocation instead of landing in the rest of the fixture. msg is reset first so
// fields from an earlier decode cannot satisfy later checks. The length is narrowed to 16 bits, so
// a fixture must stay below 65536 bytes.
std::int32_t decode_exact(std::span<const unsigned char> wire, std::size_t len, snmp_msg_t* msg,
                          std::uint16_t* used)
{
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[len == 0 ? 1 : len]);
    std::memcpy(copy.get(), wire.data(), len);
    *msg = snmp_msg_t{};
    return snmp_ber_decode_snmp_message(copy.get(), static_cast<std::uint16_t>(len), msg, used);
}

// Each case must decode with every byte consumed, then re-encode to the identical bytes, and then
// reject every strict prefix of itself.
TEST(NetSnmpRequests, DecodeToTheRecordsTheToolsMeant)
{
    const snmp_oid_t sys_descr = make_oid({1, 3, 6, 1, 2, 1, 1, 1, 0});
    const snmp_oid_t sys_uptime = make_oid({1, 3, 6, 1, 2, 1, 1, 3, 0});
    const snmp_oid_t sys_contact = make_oid({1, 3, 6, 1, 2, 1, 1, 4, 0});
    const snmp_oid_t system = make_oid({1, 3, 6, 1, 2, 1, 1});
    const snmp_oid_t device = make_oid({1, 3, 6, 1, 4, 1, 12345, 1});
    const snmp_oid_t led = make_oid({1, 3, 6, 1, 4, 1, 12345, 1, 2, 0});
    const snmp_oid_t if_speed = make_oid({1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1});
    // Version 1 here is what v2c requests carry and 0 is what v1 requests carry. Get-style
    // requests send NULL values, so those entries check only name and type.
    const fixture_case cases[] = {
        {"snmpget v2c",
         netsnmp_get_v2c,
         1,
         "tarsin",
         SNMP_PDU_GET,
         0,
         0,
         {{sys_descr, SNMP_TYPE_NULL, 0, ""}, {sys_uptime, SNMP_TYPE_NULL, 0, ""}}},
        {"snmpget v1",
         netsnmp_get_v1,
         0,
         "tarsin",
         SNMP_PDU_GET,
         0,
         0,
         {{sys_descr, SNMP_TYPE_NULL, 0, ""}}},
        {"snmpgetnext v2c",
         netsnmp_getnext_v2c,
         1,
         "tarsin",
         SNMP_PDU_GETNEXT,
         0,
         0,
         {{system, SNMP_TYPE_NULL, 0, ""}}},
        {"snmpbulkget -Cn1 -Cr10",
         netsnmp_getbulk_v2c,
         1,
         "tarsin",
         SNMP_PDU_GETBULK,
         1,
         10,
         {{system, SNMP_TYPE_NULL, 0, ""}, {device, SNMP_TYPE_NULL, 0, ""}}},
        {"snmpset string",
         netsnmp_set_string_v2c,
         1,
         "quorrel",
         SNMP_PDU_SET,
         0,
         0,
         {{sys_contact, SNMP_TYPE_OCTET_STRING, 0, "ops@example.net"}}},
        {"snmpset v1 integer and hex string",
         netsnmp_set_int_v1,
         0,
         "quorrel",
         SNMP_PDU_SET,
         0,
         0,
         {{led, SNMP_TYPE_INTEGER, 1, ""},
          {sys_contact, SNMP_TYPE_OCTET_STRING, 0, std::string("\x00\xFF\x80", 3)}}},
        {"snmpset 300-byte string",
         netsnmp_set_long_string_v2c,
         1,
         "quorrel",
         SNMP_PDU_SET,
         0,
         0,
         {{sys_contact, SNMP_TYPE_OCTET_STRING, 0, std::string(300, 'c')}}},
        // The tools put 00 in front of a value whose top bit is set: 43 05 00 80 00 00 00.
        {"snmpset timeticks 2^31 and unsigned 2^32-1",
         netsnmp_set_unsigned_v2c,
         1,
         "quorrel",
         SNMP_PDU_SET,
         0,
         0,
         {{sys_uptime, SNMP_TYPE_TIMETICKS, 0, "", 2147483648U},
          {if_speed, SNMP_TYPE_GAUGE32, 0, "", 4294967295U}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snmp_msg_t msg{};
        std::uint16_t used = 0;
        // ASSERT returns from the whole test, so a failed decode skips the remaining cases as
        // well.
        ASSERT_EQ(decode_exact(c.wire, c.wire.size(), &msg, &used), SNMP_OK);
        // used equal to the wire size shows the decoder took the whole message and stopped at its
        // end.
        EXPECT_EQ(used, c.wire.size());
        EXPECT_EQ(msg.version, c.version);
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(msg.community.data()), msg.community_len),
            c.community);
        EXPECT_EQ(msg.pdu.type, c.pdu_type);
        // The tools choose the request id themselves, so only its sign is checked.
        EXPECT_GT(msg.pdu.request_id, 0);
        EXPECT_EQ(msg.pdu.error_status, c.error_status);
        EXPECT_EQ(msg.pdu.error_index, c.error_index);
        // The loop below indexes varbinds by the expected count, so a count mismatch must stop
        // here.
        ASSERT_EQ(msg.pdu.varbind_count, c.varbinds.size());
        for (std::size_t i = 0; i < c.varbinds.size(); ++i) {
            const snmp_varbind_t& vb = msg.pdu.varbinds[i];
            const expected_varbind& e = c.varbinds[i];
            // snmp_oid_compare returns true when the two OIDs are equal.
            EXPECT_TRUE(snmp_oid_compare(&vb.oid, &e.name)) << i;
            EXPECT_EQ(vb.type, e.type) << i;
            if (e.type == SNMP_TYPE_INTEGER) {
                EXPECT_EQ(vb.value.integer, e.integer);
            }
            if (e.type == SNMP_TYPE_OCTET_STRING) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(vb.value.octets.data()),
                                      vb.value_len),
                          e.octets);
            }
            if (e.type == SNMP_TYPE_TIMETICKS || e.type == SNMP_TYPE_GAUGE32) {
                EXPECT_EQ(vb.value.uint32, e.unsigned_value) << i;
            }
        }

        // Re-encoding the decoded record gives back the tool's bytes.
        std::uint8_t out[SNMP_MAX_MSG_LEN];
        std::uint32_t length = 0;
        // length reports how many bytes were written into out. An exact match means the encoder
        // picks the same length forms and leading-zero padding as the tools.
        ASSERT_EQ(snmp_ber_encode_snmp_message(out, sizeof out, nullptr, &msg, &length), SNMP_OK);
        ASSERT_EQ(length, c.wire.size());
        EXPECT_EQ(std::memcmp(out, c.wire.data(), length), 0);

        // No strict prefix of a request is taken for a whole one.
        for (std::size_t n = 0; n < c.wire.size(); ++n) {
            // n starts at 0, so empty input is covered too. msg is reused, and decode_exact clears
            // it on each call.
            EXPECT_LT(decode_exact(c.wire, n, &msg, &used), 0) << "prefix " << n;
        }
    }
}

} // namespace
