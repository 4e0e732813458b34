// Property: every valid v1/v2c record that fits 1024 bytes encodes, and decodes back to itself.
#include "snmp/snmp_ber.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{

// Generates random v1/v2c records from one std::mt19937 seeded in the constructor, so a given seed
// always gives the same sequence of records. Every helper draws from that one generator, so
// drawing in a different order changes all later records for the seed.
class record_generator
{
  public:
    explicit record_generator(std::uint32_t seed) : rng_(seed) {}

    // Fills the fields in a fixed order: the version (0 or 1), a community of 0 to
    // SNMP_MAX_COMMUNITY_LEN arbitrary bytes, a PDU type allowed for that version, the three PDU
    // integers and 0 to SNMP_MAX_VARBINDS varbinds.
    snmp_msg_t message()
    {
        snmp_msg_t msg{};
        msg.version = pick({0, 1});
        // below(N + 1) yields 0..N inclusive, so both an empty and a full community occur.
        msg.community_len = static_cast<std::uint16_t>(below(SNMP_MAX_COMMUNITY_LEN + 1));
        for (std::uint16_t i = 0; i < msg.community_len; ++i) {
            msg.community[i] = static_cast<std::uint8_t>(below(256));
        }
        // Version 0 draws from four type values only, and version 1 also from three more.
        msg.pdu.type = msg.version == 0 ? pick({0, 1, 2, 3}) : pick({0, 1, 2, 3, 5, 6, 7});
        msg.pdu.request_id = static_cast<std::int32_t>(rng_());
        // The error fields take edge values on purpose, cast to signed. For example, 0x80000000
        // becomes INT32_MIN and 0xFFFFFFFF becomes -1, which exercises the one- to five-byte
        // INTEGER encodings.
        msg.pdu.error_status = static_cast<std::int32_t>(interesting_u32());
        msg.pdu.error_index = static_cast<std::int32_t>(interesting_u32());
        msg.pdu.varbind_count = static_cast<std::uint8_t>(below(SNMP_MAX_VARBINDS + 1));
        for (std::uint8_t i = 0; i < msg.pdu.varbind_count; ++i) {
            msg.pdu.varbinds[i] = varbind(msg.version);
        }
        return msg;
    }

  private:
    // Uniform draw in [0, n - 1]. n must be at least 1, because n = 0 makes the upper bound wrap
    // to 0xFFFFFFFF.
    std::uint32_t below(std::uint32_t n)
    {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_);
    }

    std::uint8_t pick(std::initializer_list<std::uint8_t> options)
    {
        // Uniform choice among the listed values, by index into the initializer list.
        return options.begin()[below(static_cast<std::uint32_t>(options.size()))];
    }

    // Values near the length boundaries of the encodings are where the faults hide.
    std::uint32_t interesting_u32()
    {
        static constexpr std::uint32_t edges[] = {
            0,        1,          127,        128,        255,        256,
            32767,    32768,      65535,      8388607,    8388608,    16777215,
            16777216, 0x7FFFFFFF, 0x80000000, 0xFFFFFF7F, 0xFFFFFF80, 0xFFFFFFFF};
        // Half the draws are an edge value moved by -1, 0 or +1. below(3) - 1 is unsigned
        // arithmetic, so 0 - 1 wraps to 0xFFFFFFFF and 0xFFFFFFFF + 1 wraps to 0.
        if (below(2) == 0) {
            return edges[below(sizeof edges / sizeof edges[0])] + below(3) - 1;
        }
        return rng_();
    }

    snmp_oid_t oid()
    {
        snmp_oid_t o{};
        // 2 + below(SNMP_MAX_OID_LEN - 1) gives a length from 2 to SNMP_MAX_OID_LEN inclusive, so
        // the first two arcs always exist.
        o.len = static_cast<std::uint8_t>(2 + below(SNMP_MAX_OID_LEN - 1));
        // First arcs 0 and 1 limit the second arc to 0..39. For arc 2 the second arc is at most
        // 4294967214, so 80 + 4294967214 = 4294967294 still fits in 32 bits.
        o.subid[0] = below(3);
        // The first two arcs share one 32-bit sub-identifier: 40 * first + second.
        o.subid[1] = o.subid[0] < 2 ? below(40) : below(4294967295U - 80);
        for (std::uint8_t i = 2; i < o.len; ++i) {
            o.subid[i] = interesting_u32();
        }
        return o;
    }

    // Picks the value type uniformly and fills only the union member that type uses. NULL and the
    // three exception types fall to the default branch, and expect_same_varbind never compares
    // their value.
    snmp_varbind_t varbind(std::uint8_t version)
    {
        snmp_varbind_t vb{};
        vb.oid = oid();
        static constexpr std::uint8_t types[] = {
            SNMP_TYPE_INTEGER,        SNMP_TYPE_OCTET_STRING,
            SNMP_TYPE_NULL,           SNMP_TYPE_OID,
            SNMP_TYPE_COUNTER32,      SNMP_TYPE_GAUGE32,
            SNMP_TYPE_TIMETICKS,      SNMP_TYPE_COUNTER64,
            SNMP_TYPE_NO_SUCH_OBJECT, SNMP_TYPE_NO_SUCH_INSTANCE,
            SNMP_TYPE_END_OF_MIB_VIEW};
        do {
            // sizeof types is the element count here only because the elements are one byte each.
            vb.type = types[below(sizeof types)];
        } while (version == 0 && vb.type == SNMP_TYPE_COUNTER64); // not a v1 value
        switch (vb.type) {
        case SNMP_TYPE_INTEGER:
            vb.value.integer = static_cast<std::int32_t>(interesting_u32());
            break;
        case SNMP_TYPE_OCTET_STRING:
            // Half the strings are under 40 bytes, with short one-byte lengths. The rest range up
            // to SNMP_MAX_STRING_LEN, which is what pushes many records past the size limits.
            vb.value_len =
                static_cast<std::uint16_t>(below(2) ? below(40) : below(SNMP_MAX_STRING_LEN + 1));
            for (std::uint16_t i = 0; i < vb.value_len; ++i) {
                vb.value.octets[i] = static_cast<std::uint8_t>(below(256));
            }
            break;
        case SNMP_TYPE_OID:
            vb.value.oid = oid();
            break;
        case SNMP_TYPE_COUNTER64:
            // Both 32-bit halves come from interesting_u32, so the 64-bit encoding meets edge
            // values in its high and in its low half.
            vb.value.counter64 = (std::uint64_t{interesting_u32()} << 32) | interesting_u32();
            break;
        default:
            vb.value.uint32 = interesting_u32();
            break;
        }
        return vb;
    }

    std::mt19937 rng_;
};

// Size of a tag plus a BER length: short form below 128, two length bytes below 256, three
// otherwise. Content must stay below 65536. For example, content 200 gives 1 + 2 = 3.
std::uint32_t header_size(std::uint32_t content)
{
    return 1 + (content < 128 ? 1 : content < 256 ? 2 : 3);
}

// The message size from its parts, independent of how the encoder assembles them.
std::uint32_t expected_message_size(const snmp_msg_t& msg, std::uint32_t* list_len,
                                    std::uint32_t* content_len)
{
    *list_len = 0;
    // The varbinds and the integers are measured with the encoder's own element encoders; only the
    // nesting of headers around them is computed here.
    for (std::uint8_t i = 0; i < msg.pdu.varbind_count; ++i) {
        // SNMP_BER_MAX_VARBIND_LEN bounds one encoded varbind; an EXPECT failure here still adds
        // the reported used bytes.
        std::uint8_t buf[SNMP_BER_MAX_VARBIND_LEN];
        std::uint16_t used = 0;
        EXPECT_EQ(
            snmp_ber_encode_varbind(buf, sizeof buf, &msg.pdu.varbinds[i], msg.version, &used),
            SNMP_OK);
        *list_len += used;
    }
    std::uint32_t integers = 0;
    for (std::int32_t v : {msg.pdu.request_id, msg.pdu.error_status, msg.pdu.error_index}) {
        // Six bytes hold any int32 TLV: tag, length and at most four minimal two's-complement
        // value bytes.
        std::uint8_t buf[6];
        std::uint16_t used = 0;
        EXPECT_EQ(snmp_ber_encode_integer(buf, sizeof buf, v, &used), SNMP_OK);
        integers += used;
    }
    // The PDU body is the three INTEGER TLVs followed by the varbind-list SEQUENCE.
    const std::uint32_t body = integers + header_size(*list_len) + *list_len;
    const std::uint32_t pdu = header_size(body) + body;
    *content_len = 3 + header_size(msg.community_len) + msg.community_len + pdu;
    // The 3 above is the version INTEGER: tag, length 1 and one value byte, since the version is 0
    // or 1. The result adds the outer SEQUENCE header around everything.
    return header_size(*content_len) + *content_len;
}

// The OID and the type are always compared; the value is compared only for types that carry one.
// ASSERT_EQ on the type returns from this helper only, and the test goes on.
void expect_same_varbind(const snmp_varbind_t& got, const snmp_varbind_t& want)
{
    EXPECT_TRUE(snmp_oid_compare(&got.oid, &want.oid));
    ASSERT_EQ(got.type, want.type);
    switch (want.type) {
    case SNMP_TYPE_INTEGER:
        EXPECT_EQ(got.value.integer, want.value.integer);
        break;
    case SNMP_TYPE_OCTET_STRING:
        ASSERT_EQ(got.value_len, want.value_len);
        EXPECT_EQ(std::memcmp(got.value.octets.data(), want.value.octets.data(), want.value_len),
                  0);
        break;
    case SNMP_TYPE_OID:
        EXPECT_TRUE(snmp_oid_compare(&got.value.oid, &want.value.oid));
        break;
    case SNMP_TYPE_COUNTER32:
    case SNMP_TYPE_GAUGE32:
    case SNMP_TYPE_TIMETICKS:
        EXPECT_EQ(got.value.uint32, want.value.uint32);
        break;
    case SNMP_TYPE_COUNTER64:
        EXPECT_EQ(got.value.counter64, want.value.counter64);
        break;
    default:
        break;
    }
}

TEST(CodecRoundTrip, RandomValidRecordsSurviveEncodeAndDecode)
{
    // A fixed seed makes every run check the same 3000 records, so a failure reproduces from its
    // iteration number.
    record_generator gen(20261213);
    int encoded = 0;
    int too_big = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        SCOPED_TRACE(iteration);
        const snmp_msg_t msg = gen.message();
        std::uint32_t list_len = 0;
        std::uint32_t content_len = 0;
        // The expected sizes are computed before encoding, so the encoder's result can be judged
        // against them.
        const std::uint32_t size = expected_message_size(msg, &list_len, &content_len);

        std::uint8_t wire[SNMP_MAX_MSG_LEN];
        std::uint32_t length = 0;
        const std::int32_t rc =
            snmp_ber_encode_snmp_message(wire, sizeof wire, nullptr, &msg, &length);
        // A record that overflows the list limit or SNMP_MAX_MSG_LEN must be refused with
        // SNMP_ERR_BUF_TOO_SMALL rather than cut. The wire buffer itself is SNMP_MAX_MSG_LEN
        // bytes.
        if (list_len > SNMP_BER_MAX_VARBIND_LIST_LEN || content_len > SNMP_MAX_MSG_LEN ||
            size > SNMP_MAX_MSG_LEN) {
            EXPECT_EQ(rc, SNMP_ERR_BUF_TOO_SMALL);
            ++too_big;
            continue;
        }
        ASSERT_EQ(rc, SNMP_OK);
        // The reported length must equal the independently framed size, byte for byte.
        ASSERT_EQ(length, size);
        ++encoded;

        snmp_msg_t back{};
        std::uint16_t used = 0;
        ASSERT_EQ(
            snmp_ber_decode_snmp_message(wire, static_cast<std::uint16_t>(length), &back, &used),
            SNMP_OK);
        // The decoder must consume exactly the encoded bytes, with nothing left over or read
        // beyond.
        EXPECT_EQ(used, length);
        EXPECT_EQ(back.version, msg.version);
        ASSERT_EQ(back.community_len, msg.community_len);
        EXPECT_EQ(std::memcmp(back.community.data(), msg.community.data(), msg.community_len), 0);
        EXPECT_EQ(back.pdu.type, msg.pdu.type);
        EXPECT_EQ(back.pdu.request_id, msg.pdu.request_id);
        EXPECT_EQ(back.pdu.error_status, msg.pdu.error_status);
        EXPECT_EQ(back.pdu.error_index, msg.pdu.error_index);
        ASSERT_EQ(back.pdu.varbind_count, msg.pdu.varbind_count);
        for (std::uint8_t i = 0; i < msg.pdu.varbind_count; ++i) {
            expect_same_varbind(back.pdu.varbinds[i], msg.pdu.varbinds[i]);
        }
    }
    // Both outcomes must actually have been exercised for the property to mean anything.
    EXPECT_GT(encoded, 500);
    // Both floors hold for this seed's 3000 records. Changing the generator's ranges can move the
    // split between encoded and too-big records.
    EXPECT_GT(too_big, 100);
}

} // namespace
