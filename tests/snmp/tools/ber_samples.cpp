// Prints messages built by the codec's encoder, one "name hex" line each, for peers to decode
// (tests/e2e/test_ber_pysnmp.py holds what each must decode to).
#include "snmp/snmp_ber.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace
{

// Arcs are stored in the order given, and len ends equal to the number of arcs.
snmp_oid_t make_oid(std::initializer_list<std::uint32_t> arcs)
{
    snmp_oid_t oid{};
    for (std::uint32_t a : arcs) {
        oid.subid[oid.len++] = a;
    }
    return oid;
}

// The community is copied without a terminator, and its length comes from strlen, so "" yields
// length 0. Only the version number passed in is stored; the sample names call 0 v1 and 1 v2c.
snmp_msg_t message(std::uint8_t version, const char* community, std::uint32_t type,
                   std::int32_t request_id)
{
    snmp_msg_t msg{};
    msg.version = version;
    msg.community_len = static_cast<std::uint16_t>(std::strlen(community));
    std::memcpy(msg.community.data(), community, msg.community_len);
    msg.pdu.type = type;
    msg.pdu.request_id = request_id;
    return msg;
}

// Takes the PDU's next varbind slot, fills in its name and type, and returns it so the caller can
// set the value in the same expression.
snmp_varbind_t* add(snmp_msg_t* msg, std::initializer_list<std::uint32_t> name, std::uint8_t type)
{
    snmp_varbind_t* vb = snmp_pdu_add_varbind(&msg->pdu);
    vb->oid = make_oid(name);
    vb->type = type;
    return vb;
}

// An octet string of len copies of fill; value_len records the length.
void set_string(snmp_varbind_t* vb, char fill, std::uint16_t len)
{
    std::memset(vb->value.octets.data(), fill, len);
    vb->value_len = len;
}

bool print(const char* name, const snmp_msg_t& msg)
{
    // The encoder gets the buffer's size and reports the number of bytes written in length.
    std::uint8_t out[SNMP_MAX_MSG_LEN];
    std::uint32_t length = 0;
    // Every sample uses zeroed security parameters.
    const snmp_sec_params_t sec{};
    // On a failed encode the name goes to stderr and false is returned, so main exits with 1 while
    // the other samples are still printed.
    if (snmp_ber_encode_snmp_message(out, sizeof out, &sec, &msg, &length) != SNMP_OK) {
        std::fprintf(stderr, "%s: encoding failed\n", name);
        return false;
    }
    // Each line is the name, one space, then every encoded octet as two lowercase hex digits.
    std::printf("%s ", name);
    for (std::uint32_t i = 0; i < length; ++i) {
        std::printf("%02x", out[i]);
    }
    std::printf("\n");
    return true;
}

} // namespace

int main()
{
    // Each print result is ANDed into ok, so one failure makes the exit code 1.
    bool ok = true;

    snmp_msg_t all = message(1, "tarsin", SNMP_PDU_RESPONSE, 1234567);
    set_string(add(&all, {1, 3, 6, 1, 2, 1, 1, 1, 0}, SNMP_TYPE_OCTET_STRING), 'd', 20);
    // 2147483647 is the largest value whose top bit is clear, so it needs no leading 00 octet.
    add(&all, {1, 3, 6, 1, 2, 1, 1, 3, 0}, SNMP_TYPE_TIMETICKS)->value.uint32 = 2147483647U;
    // -129 needs two octets in two's complement, FF 7F; one octet reaches only down to -128.
    add(&all, {1, 3, 6, 1, 4, 1, 12345, 1, 1, 0}, SNMP_TYPE_INTEGER)->value.integer = -129;
    add(&all, {1, 3, 6, 1, 4, 1, 12345, 1, 2, 0}, SNMP_TYPE_INTEGER)->value.integer = 2147483647;
    // 16777216 is 2^24 and encodes in four octets, 01 00 00 00.
    add(&all, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, SNMP_TYPE_COUNTER32)->value.uint32 = 16777216U;
    add(&all, {1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1}, SNMP_TYPE_GAUGE32)->value.uint32 = 5;
    // 2^63 - 1, the largest Counter64 that still has its top bit clear.
    add(&all, {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 1}, SNMP_TYPE_COUNTER64)->value.counter64 =
        9223372036854775807ULL;
    add(&all, {1, 3, 6, 1, 2, 1, 1, 2, 0}, SNMP_TYPE_OID)->value.oid =
        make_oid({1, 3, 6, 1, 4, 1, 12345, 4294967295U});
    // The three exception types carry no value, only their tag and a zero length.
    add(&all, {1, 3, 6, 1, 2, 1, 1, 9, 0}, SNMP_TYPE_NO_SUCH_OBJECT);
    add(&all, {1, 3, 6, 1, 2, 1, 1, 9, 1}, SNMP_TYPE_NO_SUCH_INSTANCE);
    add(&all, {1, 3, 6, 1, 9}, SNMP_TYPE_END_OF_MIB_VIEW);
    // The first two arcs are joined into one subidentifier, 2*40 + 999 = 1079, which needs two
    // base-128 octets.
    add(&all, {2, 999, 3}, SNMP_TYPE_NULL);
    ok &= print("v2c_response_all_types", all);

    // Unsigned values with the top bit set need their leading 00 to decode as positive numbers.
    snmp_msg_t top_bit = message(1, "tarsin", SNMP_PDU_RESPONSE, 31);
    // 2147483648 has its top bit set, so it encodes as 00 80 00 00 00, five octets.
    add(&top_bit, {1, 3, 6, 1, 2, 1, 1, 3, 0}, SNMP_TYPE_TIMETICKS)->value.uint32 = 2147483648U;
    add(&top_bit, {1, 3, 6, 1, 2, 1, 1, 3, 1}, SNMP_TYPE_TIMETICKS)->value.uint32 = 4294967295U;
    add(&top_bit, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, SNMP_TYPE_COUNTER32)->value.uint32 =
        2147483648U;
    add(&top_bit, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 2}, SNMP_TYPE_COUNTER32)->value.uint32 =
        4294967295U;
    add(&top_bit, {1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1}, SNMP_TYPE_GAUGE32)->value.uint32 = 2147483648U;
    add(&top_bit, {1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 2}, SNMP_TYPE_GAUGE32)->value.uint32 = 4294967295U;
    // 2^63 has its top bit set, so it needs nine octets, the first one 00.
    add(&top_bit, {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 1}, SNMP_TYPE_COUNTER64)->value.counter64 =
        9223372036854775808ULL;
    add(&top_bit, {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 2}, SNMP_TYPE_COUNTER64)->value.counter64 =
        18446744073709551615ULL;
    ok &= print("v2c_response_unsigned_top_bit", top_bit);

    // Every integer type in its fewest octets, and the application types a manager may send.
    snmp_msg_t small = message(1, "tarsin", SNMP_PDU_RESPONSE, 32);
    add(&small, {1, 3, 6, 1, 4, 1, 12345, 1, 3, 0}, SNMP_TYPE_GAUGE32)->value.uint32 = 5000;
    // Zero still takes one content octet, 00.
    add(&small, {1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1}, SNMP_TYPE_GAUGE32)->value.uint32 = 0;
    add(&small, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, SNMP_TYPE_COUNTER32)->value.uint32 = 1;
    add(&small, {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 1}, SNMP_TYPE_COUNTER64)->value.counter64 = 0;
    // 300 is 0x012C, so it takes two octets.
    add(&small, {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 2}, SNMP_TYPE_COUNTER64)->value.counter64 = 300;
    snmp_varbind_t* ip = add(&small, {1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 0}, SNMP_TYPE_IPADDRESS);
    const std::uint8_t ip_octets[] = {10, 0, 0, 1};
    std::memcpy(ip->value.octets.data(), ip_octets, sizeof ip_octets);
    ip->value_len = sizeof ip_octets;
    snmp_varbind_t* opaque = add(&small, {1, 3, 6, 1, 4, 1, 12345, 9, 0}, SNMP_TYPE_OPAQUE);
    const std::uint8_t opaque_octets[] = {0x9F, 0x78, 0x00};
    std::memcpy(opaque->value.octets.data(), opaque_octets, sizeof opaque_octets);
    opaque->value_len = sizeof opaque_octets;
    snmp_varbind_t* binary = add(&small, {1, 3, 6, 1, 2, 1, 1, 4, 0}, SNMP_TYPE_OCTET_STRING);
    // The zero octet inside must survive, because the length is carried in value_len rather than
    // found by a terminator.
    const std::uint8_t binary_octets[] = {0x41, 0x42, 0x00, 0x43};
    std::memcpy(binary->value.octets.data(), binary_octets, sizeof binary_octets);
    binary->value_len = sizeof binary_octets;
    ok &= print("v2c_response_minimal_integers", small);

    snmp_msg_t contact = message(1, "quorrel", SNMP_PDU_RESPONSE, 2147483647);
    // 300 value octets need a long-form length, 82 01 2C, instead of a single length octet.
    set_string(add(&contact, {1, 3, 6, 1, 2, 1, 1, 4, 0}, SNMP_TYPE_OCTET_STRING), 'c', 300);
    ok &= print("v2c_response_300_byte_contact", contact);

    // Version 0 with an empty community; error_status 2 and error_index 1 point at the only
    // varbind.
    snmp_msg_t v1 = message(0, "", SNMP_PDU_RESPONSE, 7);
    v1.pdu.error_status = 2;
    v1.pdu.error_index = 1;
    add(&v1, {1, 3, 6, 1, 2, 1, 1, 5, 0}, SNMP_TYPE_NULL);
    ok &= print("v1_response_no_such_name", v1);

    snmp_msg_t trap = message(1, "tarsin", SNMP_PDU_TRAP, 99);
    add(&trap, {1, 3, 6, 1, 2, 1, 1, 3, 0}, SNMP_TYPE_TIMETICKS)->value.uint32 = 12345;
    // The second varbind carries an OID as its value; the inform below edits its last arc.
    add(&trap, {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}, SNMP_TYPE_OID)->value.oid =
        make_oid({1, 3, 6, 1, 6, 3, 1, 1, 5, 3});
    ok &= print("v2c_trap_link_down", trap);

    // A copy of the trap: varbinds[1] is the second varbind added above, and subid[9] is the tenth
    // and last arc of its value, changed from 3 to 4.
    snmp_msg_t inform = trap;
    inform.pdu.type = SNMP_PDU_INFORM;
    inform.pdu.request_id = 100;
    inform.pdu.varbinds[1].value.oid.subid[9] = 4;
    ok &= print("v2c_inform_link_up", inform);

    // A negative request ID. In a GetBulk PDU the error_status and error_index positions carry the
    // non-repeaters and max-repetitions counts.
    snmp_msg_t bulk = message(1, "tarsin", SNMP_PDU_GETBULK, -5);
    bulk.pdu.error_status = 1;
    bulk.pdu.error_index = 10;
    // A NULL-valued varbind whose name is a prefix OID of seven arcs.
    add(&bulk, {1, 3, 6, 1, 2, 1, 1}, SNMP_TYPE_NULL);
    ok &= print("v2c_getbulk", bulk);

    return ok ? 0 : 1;
}
