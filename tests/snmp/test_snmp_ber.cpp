/*
 * Checks the SNMP BER codec with GoogleTest, from single elements through varbinds and PDUs to
 * whole messages, against byte strings built by hand. Encoders go through expect_encodes_exactly,
 * which requires refusal at every capacity below the expected size and the exact bytes at that
 * size. Element decoders run on heap copies of exactly the input size, so AddressSanitizer can
 * flag reads past the end, and each successful decode is run again on every strict prefix. The
 * helpers tlv, cat, pdu_wire, message_wire and varbind_wire assemble expected and input bytes from
 * nested TLVs. The version-3 hook table and g_log_config are process-wide, and the tests that
 * change them put them back before returning.
 */
#include "snmp/snmp_ber.h"

#include "platform/agent_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<std::uint8_t>;

// Writes each byte as two uppercase hex digits and a space, so {0x30, 0x00} becomes "30 00 ".
// Comparing these strings instead of vectors makes a failing expectation print both byte sequences
// in readable form.
std::string hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    // Two digits, the space and the terminating NUL fill the four bytes exactly.
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", p[i]);
        s += buf;
    }
    return s;
}

std::string hex(const bytes& b)
{
    return hex(b.data(), b.size());
}

// Each arc is stored at subid[len] and len then grows by one, with no bound in between, so callers
// must pass no more arcs than subid holds.
snmp_oid_t make_oid(std::initializer_list<std::uint32_t> arcs)
{
    // Value-initialised, so len starts at 0 and every unused arc reads as 0.
    snmp_oid_t oid{};
    for (std::uint32_t a : arcs) {
        oid.subid[oid.len++] = a;
    }
    return oid;
}

// An encoder under test: writes into out with the given capacity, reports used.
using encoder_fn = std::function<std::int32_t(std::uint8_t*, std::uint16_t, std::uint16_t*)>;

// One row of an encoder table: a label for the failure trace, the call under test and the exact
// bytes it must produce.
struct encode_case {
    const char* name;
    encoder_fn encode;
    bytes expected;
};

// Every capacity below the element size is refused with -1, the exact size gives the bytes.
void expect_encodes_exactly(const encode_case& c)
{
    // Adds the row's name to every failure reported inside this call, so a failing row can be
    // identified in the long tables.
    SCOPED_TRACE(c.name);
    // The expected encodings here are all far shorter than 65536 bytes, so the narrowing cast
    // keeps the size intact.
    const auto n = static_cast<std::uint16_t>(c.expected.size());
    // Tries every capacity from 0 to n-1. For "integer 0" (02 01 00) that is capacities 0, 1 and
    // 2, and each must return SNMP_ERR_BUF_TOO_SMALL.
    for (std::uint16_t cap = 0; cap < n; ++cap) {
        // The buffer is one byte longer than cap, so even cap 0 passes a non-null pointer to real
        // memory. The refusal must then come from the capacity check and not from the null-pointer
        // check that returns SNMP_ERR_BAD_ARG.
        bytes out(cap + 1u);
        std::uint16_t used = 0;
        EXPECT_EQ(c.encode(out.data(), cap, &used), SNMP_ERR_BUF_TOO_SMALL) << "capacity " << cap;
    }
    // At exactly n bytes the call must succeed, report all n bytes as used and match the expected
    // bytes one for one.
    bytes out(n);
    std::uint16_t used = 0;
    ASSERT_EQ(c.encode(out.data(), n, &used), SNMP_OK);
    EXPECT_EQ(used, n);
    EXPECT_EQ(hex(out), hex(c.expected));
}

// Returns a varbind with the given name and type and an all-zero value, so numeric values start at
// 0 and value_len starts at 0.
snmp_varbind_t varbind_of(const snmp_oid_t& name, std::uint8_t type)
{
    snmp_varbind_t vb{};
    vb.oid = name;
    vb.type = type;
    return vb;
}

// The name 1.3.6.1.2.1.1.1.0 encodes in 10 bytes: 1*40+3 = 43 folds the first two arcs into the
// single octet 2B, and every later arc fits one octet.
const snmp_oid_t SYS_DESCR = make_oid({1, 3, 6, 1, 2, 1, 1, 1, 0});
const snmp_oid_t SYS_CONTACT = make_oid({1, 3, 6, 1, 2, 1, 1, 4, 0});

// Fills the first len octets with fill and sets value_len to match. len must fit vb.value.octets,
// and the tests here go up to 300.
snmp_varbind_t string_varbind(const snmp_oid_t& name, std::size_t len, char fill = 'x')
{
    snmp_varbind_t vb = varbind_of(name, SNMP_TYPE_OCTET_STRING);
    std::memset(vb.value.octets.data(), fill, len);
    vb.value_len = static_cast<std::uint16_t>(len);
    return vb;
}

snmp_oid_t longest_oid()
{
    snmp_oid_t oid{};
    // Uses the full SNMP_MAX_OID_LEN arcs, and fill sets each one to the 32-bit maximum, which
    // takes five base-128 octets.
    oid.len = SNMP_MAX_OID_LEN;
    oid.subid.fill(4294967295U);
    // 40 * 2 + second arc still fits the 32-bit first sub-identifier.
    oid.subid[0] = 2;
    // With a first arc of 2 the folded sub-identifier is 80 + 4294967215 = 4294967295, so the
    // first encoded sub-identifier also takes five octets.
    oid.subid[1] = 4294967295U - 80;
    return oid;
}

// The closure holds its own copy of vb, so the encoder stays valid after the caller's local
// varbind is gone. version is passed through unchanged to snmp_ber_encode_varbind.
encoder_fn varbind_encoder(snmp_varbind_t vb, std::uint8_t version)
{
    return [vb, version](std::uint8_t* out, std::uint16_t cap, std::uint16_t* used) {
        return snmp_ber_encode_varbind(out, cap, &vb, version, used);
    };
}

// Each factory below binds one argument and returns a callable with the encoder_fn signature, so a
// single table can mix encoders whose parameters differ.
TEST(BerEncode, ElementsAreExactAndRefuseEveryShorterCapacity)
{
    auto integer = [](std::int32_t v) {
        return [v](std::uint8_t* o, std::uint16_t c, std::uint16_t* u) {
            return snmp_ber_encode_integer(o, c, v, u);
        };
    };
    auto ticks = [](std::uint32_t v) {
        return [v](std::uint8_t* o, std::uint16_t c, std::uint16_t* u) {
            return snmp_ber_encode_timeticks(o, c, v, u);
        };
    };
    auto counter64 = [](std::uint64_t v) {
        return [v](std::uint8_t* o, std::uint16_t c, std::uint16_t* u) {
            return snmp_ber_encode_counter64(o, c, v, u);
        };
    };
    auto length = [](std::uint16_t v) {
        return [v](std::uint8_t* o, std::uint16_t c, std::uint16_t* u) {
            return snmp_ber_encode_length(o, c, v, u);
        };
    };
    auto seq = [](std::uint16_t v) {
        return [v](std::uint8_t* o, std::uint16_t c, std::uint16_t* u) {
            return snmp_ber_encode_sequence_header(o, c, v, u);
        };
    };
    auto oid = [](snmp_oid_t v) {
        return [v](std::uint8_t* o, std::uint16_t c, std::uint16_t* u) {
            return snmp_ber_encode_oid(o, c, &v, u);
        };
    };
    // Capturing the string by value keeps its bytes alive until expect_encodes_exactly calls the
    // encoder later on.
    auto str = [](std::string s) {
        return [s](std::uint8_t* o, std::uint16_t c, std::uint16_t* u) {
            return snmp_ber_encode_string(o, c, reinterpret_cast<const std::uint8_t*>(s.data()),
                                          static_cast<std::uint16_t>(s.size()), u);
        };
    };
    // Every varbind uses sysDescr.0 as its name, so all expected varbind encodings share the same
    // 10-byte name after the SEQUENCE header.
    snmp_varbind_t c32 = varbind_of(SYS_DESCR, SNMP_TYPE_COUNTER32);
    c32.value.uint32 = 200;
    // varbind_of leaves the value at 0, which must still encode as one 00 octet and not as empty
    // content.
    snmp_varbind_t c32_zero = varbind_of(SYS_DESCR, SNMP_TYPE_COUNTER32);
    snmp_varbind_t c32_big = varbind_of(SYS_DESCR, SNMP_TYPE_COUNTER32);
    // 16777216 = 2^24 is 01 00 00 00: four octets with the top bit clear, so no leading 00 is
    // added.
    c32_big.value.uint32 = 16777216;
    snmp_varbind_t gauge = varbind_of(SYS_DESCR, SNMP_TYPE_GAUGE32);
    gauge.value.uint32 = 5;
    snmp_varbind_t c64 = varbind_of(SYS_DESCR, SNMP_TYPE_COUNTER64);
    // The top octet is 01, so the minimal encoding is exactly eight octets with no leading zero to
    // trim and none to add.
    c64.value.counter64 = 0x0102030405060708ULL;
    snmp_varbind_t c64_one = varbind_of(SYS_DESCR, SNMP_TYPE_COUNTER64);
    c64_one.value.counter64 = 1;
    // Copies raw bytes into value.octets and sets value_len from the vector size, for the
    // octet-based types.
    const auto octets_vb = [](std::uint8_t type, bytes v) {
        snmp_varbind_t vb = varbind_of(SYS_DESCR, type);
        std::copy(v.begin(), v.end(), vb.value.octets.begin());
        vb.value_len = static_cast<std::uint16_t>(v.size());
        return vb;
    };
    const snmp_varbind_t ip = octets_vb(SNMP_TYPE_IPADDRESS, {10, 0, 0, 1});
    const snmp_varbind_t opaque = octets_vb(SNMP_TYPE_OPAQUE, {0x9F, 0x00, 0x01});
    // The embedded 00 shows that octet values are copied by value_len and not up to a NUL.
    const snmp_varbind_t binary = octets_vb(SNMP_TYPE_OCTET_STRING, {0x41, 0x42, 0x00, 0x43});
    // Builds the encoder directly, always with version 1, for rows that only vary the type and the
    // 32-bit value.
    auto uint32_vb = [](std::uint8_t type, std::uint32_t v) {
        snmp_varbind_t vb = varbind_of(SYS_DESCR, type);
        vb.value.uint32 = v;
        return varbind_encoder(vb, 1);
    };
    // The encoded sysDescr.0 name. It is both the expected OID encoding and the prefix inside
    // every expected varbind.
    const bytes name = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
    auto vb_bytes = [&name](bytes value) {
        // A single short-form length byte is only correct while name plus value stay under 128
        // bytes, which holds for every row built with it.
        bytes b = {0x30, static_cast<std::uint8_t>(name.size() + value.size())};
        b.insert(b.end(), name.begin(), name.end());
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };

    // Lengths use one short-form byte up to 127, 81 xx from 128 and 82 xx xx from 256. Integers
    // take the fewest two's-complement octets: 128 is 00 80 because 80 alone reads as -128, and
    // -129 is FF 7F because 7F alone reads as +127. In 2.100.3 the first two arcs fold to 2*40+100
    // = 180, which is 81 34 in base 128. Under version 0 a Counter64 varbind goes out as 80 00
    // instead of failing.
    const std::vector<encode_case> cases = {
        {"length 0", length(0), {0x00}},
        {"length 127", length(127), {0x7F}},
        {"length 128", length(128), {0x81, 0x80}},
        {"length 255", length(255), {0x81, 0xFF}},
        {"length 256", length(256), {0x82, 0x01, 0x00}},
        {"length 65535", length(65535), {0x82, 0xFF, 0xFF}},
        {"integer 0", integer(0), {0x02, 0x01, 0x00}},
        {"integer 127", integer(127), {0x02, 0x01, 0x7F}},
        {"integer 128", integer(128), {0x02, 0x02, 0x00, 0x80}},
        {"integer 255", integer(255), {0x02, 0x02, 0x00, 0xFF}},
        {"integer -1", integer(-1), {0x02, 0x01, 0xFF}},
        {"integer -128", integer(-128), {0x02, 0x01, 0x80}},
        {"integer -129", integer(-129), {0x02, 0x02, 0xFF, 0x7F}},
        {"integer -256", integer(-256), {0x02, 0x02, 0xFF, 0x00}},
        {"integer 8388608", integer(8388608), {0x02, 0x04, 0x00, 0x80, 0x00, 0x00}},
        {"integer max", integer(2147483647), {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"integer min", integer(-2147483647 - 1), {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
        {"timeticks 0", ticks(0), {0x43, 0x01, 0x00}},
        {"timeticks 200", ticks(200), {0x43, 0x02, 0x00, 0xC8}},
        {"timeticks 65535", ticks(65535), {0x43, 0x03, 0x00, 0xFF, 0xFF}},
        {"timeticks 2^31-1", ticks(2147483647U), {0x43, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
        // A top bit set would make the INTEGER-based types negative: 00 goes in front.
        {"timeticks 2^31", ticks(2147483648U), {0x43, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}},
        {"timeticks max", ticks(4294967295U), {0x43, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        // X.690 8.3.2 holds for BER too: every integer type in its fewest octets.
        {"counter64 0", counter64(0), {0x46, 0x01, 0x00}},
        {"counter64 2^32", counter64(0x100000000ULL), {0x46, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {"counter64 2^63-1",
         counter64(0x7FFFFFFFFFFFFFFFULL),
         {0x46, 0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"counter64 2^63",
         counter64(0x8000000000000000ULL),
         {0x46, 0x09, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"counter64 max",
         counter64(~0ULL),
         {0x46, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"oid sysDescr.0", oid(SYS_DESCR), name},
        {"oid 2.100.3", oid(make_oid({2, 100, 3})), {0x06, 0x03, 0x81, 0x34, 0x03}},
        {"oid 0.0", oid(make_oid({0, 0})), {0x06, 0x01, 0x00}},
        {"string empty", str(""), {0x04, 0x00}},
        {"string abc", str("abc"), {0x04, 0x03, 'a', 'b', 'c'}},
        {"sequence 0", seq(0), {0x30, 0x00}},
        {"sequence 200", seq(200), {0x30, 0x81, 0xC8}},
        {"sequence 300", seq(300), {0x30, 0x82, 0x01, 0x2C}},
        {"counter32 200", varbind_encoder(c32, 1), vb_bytes({0x41, 0x02, 0x00, 0xC8})},
        {"counter32 0", varbind_encoder(c32_zero, 1), vb_bytes({0x41, 0x01, 0x00})},
        {"counter32 2^24", varbind_encoder(c32_big, 1), vb_bytes({0x41, 0x04, 1, 0, 0, 0})},
        {"counter32 2^31-1", uint32_vb(SNMP_TYPE_COUNTER32, 2147483647U),
         vb_bytes({0x41, 0x04, 0x7F, 0xFF, 0xFF, 0xFF})},
        {"counter32 2^31", uint32_vb(SNMP_TYPE_COUNTER32, 2147483648U),
         vb_bytes({0x41, 0x05, 0x00, 0x80, 0, 0, 0})},
        {"counter32 max", uint32_vb(SNMP_TYPE_COUNTER32, 4294967295U),
         vb_bytes({0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"gauge32 5", varbind_encoder(gauge, 1), vb_bytes({0x42, 0x01, 5})},
        {"gauge32 5000", uint32_vb(SNMP_TYPE_GAUGE32, 5000), vb_bytes({0x42, 0x02, 0x13, 0x88})},
        {"gauge32 0", uint32_vb(SNMP_TYPE_GAUGE32, 0), vb_bytes({0x42, 0x01, 0x00})},
        {"gauge32 128", uint32_vb(SNMP_TYPE_GAUGE32, 128), vb_bytes({0x42, 0x02, 0x00, 0x80})},
        {"gauge32 2^31", uint32_vb(SNMP_TYPE_GAUGE32, 2147483648U),
         vb_bytes({0x42, 0x05, 0x00, 0x80, 0, 0, 0})},
        {"gauge32 max", uint32_vb(SNMP_TYPE_GAUGE32, 4294967295U),
         vb_bytes({0x42, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"counter64 v2c", varbind_encoder(c64, 1), vb_bytes({0x46, 0x08, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"counter64 v2c 1", varbind_encoder(c64_one, 1), vb_bytes({0x46, 0x01, 0x01})},
        {"ipaddress", varbind_encoder(ip, 1), vb_bytes({0x40, 0x04, 10, 0, 0, 1})},
        {"opaque with a 00 byte", varbind_encoder(opaque, 1), vb_bytes({0x44, 0x03, 0x9F, 0, 1})},
        {"string with a 00 byte", varbind_encoder(binary, 1),
         vb_bytes({0x04, 0x04, 0x41, 0x42, 0x00, 0x43})},
        {"counter64 v1 is noSuchObject", varbind_encoder(c64, 0), vb_bytes({0x80, 0x00})},
        {"null", varbind_encoder(varbind_of(SYS_DESCR, SNMP_TYPE_NULL), 1), vb_bytes({5, 0})},
        {"endOfMibView", varbind_encoder(varbind_of(SYS_DESCR, 0x82), 1), vb_bytes({0x82, 0})},
    };
    // Each row checks its own capacities and bytes under its own trace name.
    for (const auto& c : cases) {
        expect_encodes_exactly(c);
    }
}

// snmp_ber_encode_base128 returns the number of octets written, or 0 when the capacity is too
// small. 16384 = 2^14 needs three seven-bit groups, 81 80 00, with the high bit set on every group
// but the last. 2^32-1 needs five groups, led by 8F because only four value bits remain for the
// top group.
TEST(BerEncode, Base128SubIdentifiers)
{
    struct {
        std::uint32_t value;
        bytes expected;
    } const cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {16384, {0x81, 0x80, 0x00}},
        {4294967295U, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        // The buffer always has the full expected size, even while smaller capacities are tried,
        // so any refusal comes from cap alone.
        bytes out(c.expected.size());
        for (std::uint16_t cap = 0; cap < out.size(); ++cap) {
            EXPECT_EQ(snmp_ber_encode_base128(c.value, out.data(), cap), 0) << c.value;
        }
        EXPECT_EQ(
            snmp_ber_encode_base128(c.value, out.data(), static_cast<std::uint16_t>(out.size())),
            static_cast<std::int32_t>(out.size()));
        EXPECT_EQ(hex(out), hex(c.expected));
    }
}

// An OID needs at least two arcs, and a null OID is reported as SNMP_ERR_BAD_OID. A null output
// buffer, a null used pointer or null string data is reported as SNMP_ERR_BAD_ARG.
TEST(BerEncode, RefusesWhatCannotBeEncoded)
{
    std::uint8_t out[64];
    std::uint16_t used = 0;
    const snmp_oid_t one_arc = make_oid({1});
    EXPECT_EQ(snmp_ber_encode_oid(out, 64, &one_arc, &used), SNMP_ERR_BAD_OID);
    const snmp_oid_t empty{};
    EXPECT_EQ(snmp_ber_encode_oid(out, 64, &empty, &used), SNMP_ERR_BAD_OID);
    EXPECT_EQ(snmp_ber_encode_oid(out, 64, nullptr, &used), SNMP_ERR_BAD_OID);
    // The null data pointer is refused even when the length is 0, so an empty string still needs a
    // real pointer.
    EXPECT_EQ(snmp_ber_encode_string(out, 64, nullptr, 0, &used), SNMP_ERR_BAD_ARG);
    EXPECT_EQ(snmp_ber_encode_integer(nullptr, 64, 1, &used), SNMP_ERR_BAD_ARG);
    EXPECT_EQ(snmp_ber_encode_counter64(out, 64, 1, nullptr), SNMP_ERR_BAD_ARG);
    // An IpAddress is four octets; a SEQUENCE is no value type.
    for (std::uint8_t type : {SNMP_TYPE_IPADDRESS, std::uint8_t{0x30}}) {
        // varbind_of leaves value_len at 0, so the IpAddress case carries zero octets instead of
        // four.
        const snmp_varbind_t vb = varbind_of(SYS_DESCR, type);
        EXPECT_EQ(snmp_ber_encode_varbind(out, 64, &vb, 1, &used), SNMP_ERR_BAD_ARG) << int(type);
    }
    // X.690 8.19.4: the first arc is 0, 1 or 2, the second below 40 under 0 and 1, and the two
    // together fit one sub-identifier. Each of these once went out as another OID.
    for (const snmp_oid_t& bad : {make_oid({1, 40, 1}), make_oid({0, 40}), make_oid({3, 1}),
                                  make_oid({2, 4294967295U}), make_oid({2, 4294967295U - 79})}) {
        // Each bad OID is refused both on its own and as a varbind value, so the varbind path
        // applies the same first-arc rules. For 2.(4294967295-79) the fold gives 80 + 4294967216 =
        // 4294967296, one past the 32-bit range.
        EXPECT_EQ(snmp_ber_encode_oid(out, 64, &bad, &used), SNMP_ERR_BAD_OID);
        snmp_varbind_t vb = varbind_of(SYS_DESCR, SNMP_TYPE_OID);
        vb.value.oid = bad;
        EXPECT_EQ(snmp_ber_encode_varbind(out, 64, &vb, 1, &used), SNMP_ERR_BAD_OID);
    }
    // The widest pair that is accepted: 80 + 4294967215 = 4294967295, exactly the 32-bit maximum.
    const snmp_oid_t widest = make_oid({2, 4294967295U - 80});
    EXPECT_EQ(snmp_ber_encode_oid(out, 64, &widest, &used), SNMP_OK);
}

// Decoder under test: reads from in/available, reports used; check verifies the value.
using decoder_fn = std::function<std::int32_t(const std::uint8_t*, std::uint16_t, std::uint16_t*)>;

// One row of a decoder table: input bytes, the call, the expected return code and used count, and
// an optional check. The check runs after the call on the variables the lambdas write to and is
// null when there is nothing to inspect.
struct decode_case {
    const char* name;
    bytes input;
    decoder_fn decode;
    std::int32_t expected_rc;
    std::uint16_t expected_used;
    std::function<void()> check;
};

// Decodes the first len bytes of input. It is also used for the prefix retries, where len is
// shorter than input. A length of 0 still allocates one byte, so the decoder gets a valid pointer
// together with an available count of 0.
std::int32_t run_on_exact_copy(const decoder_fn& decode, const bytes& input, std::size_t len,
                               std::uint16_t* used)
{
    // An exact-size heap copy lets ASan see any read past the available bytes.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[len == 0 ? 1 : len]);
    if (len != 0) {
        std::memcpy(copy.get(), input.data(), len);
    }
    return decode(copy.get(), static_cast<std::uint16_t>(len), used);
}

TEST(BerDecode, ElementsFromTheWireAndMalformedForms)
{
    // Outputs captured by reference by the decoder lambdas below. Each row's check reads them
    // right after that row's decode.
    std::int32_t i = 0;
    std::uint32_t u = 0;
    std::uint64_t u64 = 0;
    snmp_oid_t oid{};
    std::uint8_t str[16] = {};
    std::uint16_t kept = 0;
    std::uint16_t len = 0;
    auto integer = [&i](const std::uint8_t* in, std::uint16_t n, std::uint16_t* used) {
        return snmp_ber_decode_integer(in, n, &i, used);
    };
    auto ticks = [&u](const std::uint8_t* in, std::uint16_t n, std::uint16_t* used) {
        return snmp_ber_decode_timeticks(in, n, &u, used);
    };
    auto c64 = [&u64](const std::uint8_t* in, std::uint16_t n, std::uint16_t* used) {
        return snmp_ber_decode_counter64(in, n, &u64, used);
    };
    auto oid_dec = [&oid](const std::uint8_t* in, std::uint16_t n, std::uint16_t* used) {
        return snmp_ber_decode_oid(in, n, &oid, used);
    };
    // Keeps at most 4 octets of the string in str and reports the number kept in kept.
    auto str4 = [&](const std::uint8_t* in, std::uint16_t n, std::uint16_t* used) {
        return snmp_ber_decode_string(in, n, str, 4, &kept, used);
    };
    auto length = [&len](const std::uint8_t* in, std::uint16_t n, std::uint16_t* used) {
        return snmp_ber_decode_length(in, n, &len, used);
    };
    auto seq = [&len](const std::uint8_t* in, std::uint16_t n, std::uint16_t* used) {
        return snmp_ber_decode_sequence_header(in, n, &len, used);
    };
    const snmp_oid_t oid_2_100_3 = make_oid({2, 100, 3});
    // The content 2B plus thirty 05 octets is 31 octets and 32 arcs, because 2B unfolds to arcs 1
    // and 3. oid33 has one more 05, so it has 33 arcs in a 32-octet content.
    bytes oid32 = {0x06, 31, 0x2B};
    bytes oid33 = {0x06, 32, 0x2B};
    for (int k = 0; k < 30; ++k) {
        oid32.push_back(0x05);
        oid33.push_back(0x05);
    }
    oid33.push_back(0x05);

    // Lengths accept the non-minimal 81 05 but refuse the indefinite 80 and any form with three
    // length octets. An INTEGER needs one to four minimal octets and refuses a long-form length,
    // while timeticks accepts 81 01. Unsigned types allow one extra leading 00: 00 80 00 00 00
    // reads as 2147483648, but a fifth octet other than 00, or a top bit set without that 00, is
    // refused. OID arcs may not exceed 32 bits or five octets, and none may start with 80.
    const std::vector<decode_case> cases = {
        {"length short", {0x05}, length, 0, 1, [&] { EXPECT_EQ(len, 5); }},
        {"length 81 05 non-minimal", {0x81, 0x05}, length, 0, 2, [&] { EXPECT_EQ(len, 5); }},
        {"length 82 FF FF", {0x82, 0xFF, 0xFF}, length, 0, 3, [&] { EXPECT_EQ(len, 65535); }},
        {"length indefinite", {0x80}, length, SNMP_ERR_BAD_LENGTH, 0, nullptr},
        {"length 83", {0x83, 0x00, 0x00, 0x01}, length, SNMP_ERR_BAD_LENGTH, 0, nullptr},
        {"integer -129", {0x02, 0x02, 0xFF, 0x7F}, integer, 0, 4, [&] { EXPECT_EQ(i, -129); }},
        {"integer 4 octets negative",
         {0x02, 0x04, 0x80, 0x00, 0x00, 0x01},
         integer,
         0,
         6,
         [&] { EXPECT_EQ(i, -2147483647); }},
        // X.690 8.3.2: the first nine bits are never all 0 or all 1.
        {"integer non-minimal 00",
         {0x02, 0x02, 0x00, 0x05},
         integer,
         SNMP_ERR_BAD_LENGTH,
         0,
         nullptr},
        {"integer non-minimal FF",
         {0x02, 0x02, 0xFF, 0x80},
         integer,
         SNMP_ERR_BAD_LENGTH,
         0,
         nullptr},
        {"integer 5 octets",
         {0x02, 0x05, 0, 0x80, 0, 0, 0},
         integer,
         SNMP_ERR_BAD_LENGTH,
         0,
         nullptr},
        {"integer long form", {0x02, 0x81, 0x01, 0x05}, integer, SNMP_ERR_BAD_LENGTH, 0, nullptr},
        {"integer empty", {0x02, 0x00}, integer, SNMP_ERR_BAD_LENGTH, 0, nullptr},
        {"integer wrong tag", {0x04, 0x01, 0x05}, integer, SNMP_ERR_BAD_ARG, 0, nullptr},
        {"timeticks empty", {0x43, 0x00}, ticks, SNMP_ERR_BAD_LENGTH, 0, nullptr},
        // Read as the INTEGER it is, this is negative: no unsigned type holds it.
        {"timeticks top bit without the 00",
         {0x43, 0x04, 0xFF, 0xFF, 0xFF, 0xFE},
         ticks,
         SNMP_ERR_BAD_LENGTH,
         0,
         nullptr},
        {"timeticks non-minimal", {0x43, 0x02, 0x00, 0x05}, ticks, SNMP_ERR_BAD_LENGTH, 0, nullptr},
        {"timeticks long form", {0x43, 0x81, 0x01, 0x7F}, ticks, 0, 4, [&] { EXPECT_EQ(u, 127U); }},
        {"timeticks 2^31 as net-snmp sends it",
         {0x43, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00},
         ticks,
         0,
         7,
         [&] { EXPECT_EQ(u, 2147483648U); }},
        {"timeticks 5 octets after a 00",
         {0x43, 0x81, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFE},
         ticks,
         0,
         8,
         [&] { EXPECT_EQ(u, 4294967294U); }},
        {"timeticks 5 octets, first not 00",
         {0x43, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00},
         ticks,
         SNMP_ERR_BAD_LENGTH,
         0,
         nullptr},
        {"timeticks 6 octets",
         {0x43, 0x06, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00},
         ticks,
         SNMP_ERR_BAD_LENGTH,
         0,
         nullptr},
        {"counter64 short", {0x46, 0x01, 0x05}, c64, 0, 3, [&] { EXPECT_EQ(u64, 5U); }},
        {"counter64 2^63 after a 00",
         {0x46, 0x09, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0},
         c64,
         0,
         11,
         [&] { EXPECT_EQ(u64, 0x8000000000000000ULL); }},
        {"counter64 top bit without the 00",
         {0x46, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
         c64,
         SNMP_ERR_BAD_LENGTH,
         0,
         nullptr},
        {"counter64 fixed eight octets",
         {0x46, 0x08, 0, 0, 0, 0, 0, 0, 0x13, 0x88},
         c64,
         SNMP_ERR_BAD_LENGTH,
         0,
         nullptr},
        {"counter64 9 octets, first not 00",
         {0x46, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
         c64,
         SNMP_ERR_BAD_LENGTH,
         0,
         nullptr},
        {"counter64 10 octets",
         {0x46, 0x0A, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0},
         c64,
         SNMP_ERR_BAD_LENGTH,
         0,
         nullptr},
        {"counter64 wrong tag", {0x41, 0x01, 0x05}, c64, SNMP_ERR_BAD_ARG, 0, nullptr},
        {"oid 2.100.3",
         {0x06, 0x03, 0x81, 0x34, 0x03},
         oid_dec,
         0,
         5,
         [&] { EXPECT_TRUE(snmp_oid_compare(&oid, &oid_2_100_3)); }},
        {"oid 1.3 from one octet",
         {0x06, 0x01, 0x2B},
         oid_dec,
         0,
         3,
         [&] {
             // The single octet 2B carries both arcs, since 43 = 1*40 + 3.
             EXPECT_EQ(oid.len, 2);
             EXPECT_EQ(oid.subid[1], 3U);
         }},
        {"oid 32 arcs", oid32, oid_dec, 0, 33, [&] { EXPECT_EQ(oid.len, 32); }},
        {"oid 33 arcs", oid33, oid_dec, SNMP_ERR_BAD_OID, 0, [&] { EXPECT_EQ(oid.len, 32); }},
        {"oid empty content", {0x06, 0x00}, oid_dec, SNMP_ERR_BAD_OID, 0, nullptr},
        {"oid arc over 5 octets",
         {0x06, 0x07, 0x2B, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01},
         oid_dec,
         SNMP_ERR_BAD_OID,
         0,
         nullptr},
        // 2^32 is not reduced to 0, and 2^32 + 1 does not read as 1.3.6.1.2.1.1.1.0's last arc.
        {"oid arc 2^32",
         {0x06, 0x06, 0x2B, 0x90, 0x80, 0x80, 0x80, 0x00},
         oid_dec,
         SNMP_ERR_BAD_OID,
         0,
         nullptr},
        {"oid arc 2^32-1",
         {0x06, 0x06, 0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F},
         oid_dec,
         0,
         8,
         [&] { EXPECT_EQ(oid.subid[2], 4294967295U); }},
        {"oid first arc over 32 bits",
         {0x06, 0x05, 0x90, 0x80, 0x80, 0x80, 0x00},
         oid_dec,
         SNMP_ERR_BAD_OID,
         0,
         nullptr},
        // X.690 8.19.2: a sub-identifier never starts with 0x80.
        {"oid leading 80 octet",
         {0x06, 0x03, 0x2B, 0x80, 0x06},
         oid_dec,
         SNMP_ERR_BAD_OID,
         0,
         nullptr},
        {"oid leading 80 octet in the first",
         {0x06, 0x02, 0x80, 0x2B},
         oid_dec,
         SNMP_ERR_BAD_OID,
         0,
         nullptr},
        {"oid arc cut short",
         {0x06, 0x02, 0x2B, 0x81},
         oid_dec,
         SNMP_ERR_BAD_OID,
         0,
         [&] { EXPECT_EQ(oid.len, 2); }},
        {"string cut at maximum",
         {0x04, 0x0A, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'},
         str4,
         0,
         12,
         [&] {
             // Ten octets arrive and four are kept, yet used still covers all 12 input bytes, so
             // the caller moves past the whole element.
             EXPECT_EQ(kept, 4);
             EXPECT_EQ(std::memcmp(str, "abcd", 4), 0);
         }},
        {"string wrong tag", {0x06, 0x01, 0x00}, str4, SNMP_ERR_BAD_ARG, 0, nullptr},
        {"sequence header only", {0x30, 0x82, 0x01, 0x00}, seq, 0, 4, [&] { EXPECT_EQ(len, 256); }},
        {"sequence wrong tag", {0x31, 0x00}, seq, SNMP_ERR_BAD_ARG, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t used = 0;
        // A wrong return code ends the whole test here, not just this row.
        ASSERT_EQ(run_on_exact_copy(c.decode, c.input, c.input.size(), &used), c.expected_rc);
        // Checks also run for failing rows. The 33-arc row uses this to see that oid.len stays at
        // 32 after the refusal.
        if (c.check) {
            c.check();
        }
        // Only successful rows have their used count and their prefixes checked.
        if (c.expected_rc == SNMP_OK) {
            EXPECT_EQ(used, c.expected_used);
            // The sequence header does not look at content, so its prefixes are not all short.
            if (c.decode.target_type() != typeid(seq)) {
                // Every strict prefix, down to zero bytes, must fail. For 02 02 FF 7F that means
                // lengths 0 to 3, each on an exact-size copy, so a read past the shortened end
                // shows up under AddressSanitizer.
                for (std::size_t n = 0; n < c.input.size(); ++n) {
                    EXPECT_LT(run_on_exact_copy(c.decode, c.input, n, &used), 0) << "prefix " << n;
                }
            }
        }
    }
}

// The integer, timeticks and string decoders return SNMP_ERR_NULL_ARG for a null pointer, while
// the OID and varbind decoders return SNMP_ERR_BAD_ARG. used starts at 7 so that the first refusal
// can be seen to reset it to 0.
TEST(BerDecode, NullPointersAreRefused)
{
    const std::uint8_t in[] = {0x02, 0x01, 0x05};
    std::int32_t i = 0;
    std::uint32_t u = 0;
    std::uint16_t used = 7;
    std::uint16_t kept = 0;
    EXPECT_EQ(snmp_ber_decode_integer(in, 3, nullptr, &used), SNMP_ERR_NULL_ARG);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(snmp_ber_decode_timeticks(nullptr, 3, &u, &used), SNMP_ERR_NULL_ARG);
    EXPECT_EQ(snmp_ber_decode_string(in, 3, nullptr, 4, &kept, &used), SNMP_ERR_NULL_ARG);
    EXPECT_EQ(snmp_ber_decode_oid(in, 3, nullptr, &used), SNMP_ERR_BAD_ARG);
    EXPECT_EQ(snmp_ber_decode_integer(in, 3, &i, nullptr), SNMP_ERR_NULL_ARG);
    EXPECT_EQ(snmp_ber_decode_varbind(nullptr, 3, nullptr, 1, &used), SNMP_ERR_BAD_ARG);
}

// Wire builders: tag, shortest length, content.
bytes tlv(std::uint8_t tag, const bytes& content)
{
    bytes b = {tag};
    const std::size_t n = content.size();
    // Content under 128 bytes gets one length byte, content under 256 gets 81 n, and larger
    // content gets 82 followed by two big-endian bytes, which covers up to 65535.
    if (n < 128) {
        b.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 256) {
        b.insert(b.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        b.insert(b.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

// Joins the parts in the order given. Used to lay TLVs side by side inside an enclosing tlv.
bytes cat(std::initializer_list<bytes> parts)
{
    bytes b;
    for (const auto& p : parts) {
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

// Holds the same bytes as the encoder tests' name: the sysDescr.0 OID TLV.
const bytes SYS_DESCR_WIRE = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
// An ASN.1 NULL: tag 05 with no content.
const bytes NULL_WIRE = {0x05, 0x00};

// Builds a request-layout PDU with request-id 42 and the two error fields as one-byte INTEGERs,
// followed by the varbind list wrapped in a SEQUENCE. Each error field is a single content byte,
// so it only reads back as non-negative below 128.
bytes pdu_wire(std::uint8_t tag, const bytes& varbinds, std::uint8_t err_status = 0,
               std::uint8_t err_index = 0)
{
    return tlv(tag, cat({{0x02, 0x01, 0x2A},
                         {0x02, 0x01, err_status},
                         {0x02, 0x01, err_index},
                         tlv(0x30, varbinds)}));
}

// Frames a community-based message: a SEQUENCE holding the version as a one-byte INTEGER, the
// community as an OCTET STRING, and then the PDU bytes as given.
bytes message_wire(std::uint8_t version, const std::string& community, const bytes& pdu)
{
    return tlv(
        0x30,
        cat({{0x02, 0x01, version}, tlv(0x04, bytes(community.begin(), community.end())), pdu}));
}

// A varbind SEQUENCE of the sysDescr.0 name followed by the given value TLV.
bytes varbind_wire(const bytes& value)
{
    return tlv(0x30, cat({SYS_DESCR_WIRE, value}));
}

// Concatenates times copies of b. Used to build varbind lists of exact counts such as 16 and 17.
bytes repeat(const bytes& b, int times)
{
    bytes out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Resets *pdu first, so fields left by an earlier row cannot satisfy this row's expectations.
std::int32_t decode_pdu(const bytes& wire, std::uint8_t version, snmp_pdu_t* pdu,
                        std::uint16_t* used)
{
    *pdu = snmp_pdu_t{};
    // One spare byte keeps the pointer valid for an empty wire. The decoder is only told
    // wire.size().
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[wire.size() + 1]);
    std::copy(wire.begin(), wire.end(), copy.get());
    return snmp_ber_decode_snmp_pdu(copy.get(), static_cast<std::uint16_t>(wire.size()), version,
                                    pdu, used);
}

std::int32_t encode_pdu(const snmp_pdu_t& pdu, std::uint8_t version, bytes* out)
{
    // 2048 bytes is more than any PDU built in these tests.
    out->assign(2048, 0);
    std::uint16_t used = 0;
    const std::int32_t rc = snmp_ber_encode_snmp_pdu(out->data(), 2048, &pdu, version, &used);
    // On failure the output is emptied, so no partial bytes can be compared against expectations.
    out->resize(rc == SNMP_OK ? used : 0);
    return rc;
}

// Every valid varbind must encode: a set sysContact of up to 300 bytes has to be readable again.
TEST(BerPdu, LongestValidVarbindsEncodeAndDecodeBack)
{
    // The longest OID is used both as the name and as the value, which makes this the widest
    // OID-valued varbind the type allows.
    snmp_varbind_t oid_value = varbind_of(longest_oid(), SNMP_TYPE_OID);
    oid_value.value.oid = longest_oid();
    const snmp_varbind_t cases[] = {
        string_varbind(SYS_CONTACT, 50),    string_varbind(SYS_CONTACT, 51),
        string_varbind(SYS_CONTACT, 127),   string_varbind(SYS_CONTACT, 300),
        string_varbind(longest_oid(), 300), oid_value,
    };
    // Each case is sent as the only varbind of a version-2c Response, then decoded back and
    // compared field by field.
    for (const auto& vb : cases) {
        SCOPED_TRACE(vb.value_len);
        snmp_pdu_t pdu{};
        pdu.type = SNMP_PDU_RESPONSE;
        pdu.varbinds[0] = vb;
        pdu.varbind_count = 1;
        bytes wire;
        ASSERT_EQ(encode_pdu(pdu, SNMP_VERSION_2C, &wire), SNMP_OK);
        // The whole encoded PDU may exceed SNMP_BER_MAX_VARBIND_LEN by at most 3 + 9 + 4 = 16
        // bytes of framing.
        EXPECT_LE(wire.size(), SNMP_BER_MAX_VARBIND_LEN + 3 + 9 + 4);
        snmp_pdu_t back{};
        std::uint16_t used = 0;
        ASSERT_EQ(decode_pdu(wire, SNMP_VERSION_2C, &back, &used), SNMP_OK);
        // The decoder must consume exactly what the encoder produced, no more and no less.
        EXPECT_EQ(used, wire.size());
        ASSERT_EQ(back.varbind_count, 1);
        EXPECT_TRUE(snmp_oid_compare(&back.varbinds[0].oid, &vb.oid));
        EXPECT_EQ(back.varbinds[0].type, vb.type);
        // Strings are compared by length and bytes. The only other case here is the OID value,
        // which is compared with snmp_oid_compare.
        if (vb.type == SNMP_TYPE_OCTET_STRING) {
            ASSERT_EQ(back.varbinds[0].value_len, vb.value_len);
            EXPECT_EQ(std::memcmp(back.varbinds[0].value.octets.data(), vb.value.octets.data(),
                                  vb.value_len),
                      0);
        } else {
            EXPECT_TRUE(snmp_oid_compare(&back.varbinds[0].value.oid, &vb.value.oid));
        }
    }
}

// Each row pairs a PDU type and a version with the expected return code and, on success, the PDU
// tag. Version 0 refuses GetBulk and Trap, version 1 refuses Report, and the type values 4 and 9
// and SNMP_PDU_INVALID give SNMP_ERR_BAD_ARG.
TEST(BerPdu, TypeAndVersionRulesOfTheEncoder)
{
    struct {
        std::uint32_t type;
        std::uint8_t version;
        std::int32_t rc;
        std::uint8_t tag;
    } const cases[] = {
        {SNMP_PDU_GET, 0, 0, 0xA0},
        {SNMP_PDU_SET, 3, 0, 0xA3},
        {SNMP_PDU_RESPONSE, 0, 0, 0xA2},
        {4, 1, SNMP_ERR_BAD_ARG, 0},
        {SNMP_PDU_GETBULK, 0, -8, 0},
        {SNMP_PDU_GETBULK, 1, 0, 0xA5},
        {SNMP_PDU_TRAP, 1, 0, 0xA7},
        {SNMP_PDU_TRAP, 3, 0, 0xA7},
        {SNMP_PDU_TRAP, 0, -8, 0},
        {SNMP_PDU_INFORM, 1, 0, 0xA6},
        {SNMP_PDU_INFORM, 3, 0, 0xA6},
        {SNMP_PDU_REPORT, 3, 0, 0xA8},
        {SNMP_PDU_REPORT, 1, -8, 0},
        {9, 1, SNMP_ERR_BAD_ARG, 0},
        {SNMP_PDU_INVALID, 1, SNMP_ERR_BAD_ARG, 0},
    };
    for (const auto& c : cases) {
        // request_id 42 and zero error fields match what pdu_wire writes, so the two encodings can
        // be compared directly.
        snmp_pdu_t pdu{};
        pdu.type = c.type;
        pdu.request_id = 42;
        bytes wire;
        ASSERT_EQ(encode_pdu(pdu, c.version, &wire), c.rc) << c.type << " v" << int(c.version);
        if (c.rc == SNMP_OK) {
            // An empty varbind list still goes out as 30 00.
            EXPECT_EQ(hex(wire), hex(pdu_wire(c.tag, {})));
            // With one NULL varbind added, the whole PDU must also refuse every shorter capacity,
            // just as a single element does.
            pdu.varbinds[0] = varbind_of(SYS_DESCR, SNMP_TYPE_NULL);
            pdu.varbind_count = 1;
            expect_encodes_exactly(
                {"pdu",
                 [&pdu, &c](std::uint8_t* o, std::uint16_t cap, std::uint16_t* u) {
                     return snmp_ber_encode_snmp_pdu(o, cap, &pdu, c.version, u);
                 },
                 pdu_wire(c.tag, varbind_wire(NULL_WIRE))});
        }
    }
}

// Tag and version pick the PDU type. pdu.type is checked even when decoding fails: the A4 row
// under version 0 records Trap and then fails on the request-layout body, and rows refused by tag
// and version expect type to read 0.
TEST(BerPdu, TypeAndVersionRulesOfTheDecoder)
{
    struct {
        std::uint8_t tag;
        std::uint8_t version;
        std::int32_t rc;
        std::uint32_t type;
    } const cases[] = {
        {0xA0, 0, 0, SNMP_PDU_GET},
        {0xA3, 3, 0, SNMP_PDU_SET},
        {0xA4, 0, SNMP_ERR_BAD_ARG, SNMP_PDU_TRAP}, // request fields in the Trap's layout
        {0xA4, 1, -8, 0},
        {0xA5, 0, -8, 0},
        {0xA5, 1, 0, SNMP_PDU_GETBULK},
        {0xA6, 1, 0, SNMP_PDU_INFORM},
        {0xA7, 1, 0, SNMP_PDU_TRAP},
        {0xA6, 3, 0, SNMP_PDU_INFORM}, // RFC 3416: both travel in version 3 too
        {0xA7, 3, 0, SNMP_PDU_TRAP},
        {0xA8, 3, 0, SNMP_PDU_REPORT},
        {0xA8, 1, -8, 0},
        {0xA0, 2, -8, 0},
        {0x30, 1, -8, 0},
    };
    for (const auto& c : cases) {
        snmp_pdu_t pdu{};
        std::uint16_t used = 0;
        // Every row uses the same request-layout body with one NULL varbind, so only the tag and
        // the version vary.
        const bytes wire = pdu_wire(c.tag, varbind_wire(NULL_WIRE));
        ASSERT_EQ(decode_pdu(wire, c.version, &pdu, &used), c.rc)
            << std::hex << int(c.tag) << " v" << int(c.version);
        EXPECT_EQ(pdu.type, c.type);
        if (c.rc == SNMP_OK) {
            EXPECT_EQ(pdu.varbind_count, 1);
            EXPECT_EQ(used, wire.size());
        }
    }
}

// RFC 1157 section 4.1.6: the SNMPv1 Trap is read whole in its own layout and reported as a PDU
// the agent does not take; every strict prefix is malformed.
TEST(BerPdu, WellFormedV1TrapIsUnhandledAndItsPrefixesMalformed)
{
    const bytes enterprise = {0x06, 0x07, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x03};
    const bytes wire =
        tlv(0xA4, cat({enterprise,
                       {0x40, 0x04, 10, 0, 0, 1},
                       {0x02, 0x01, 0x06},
                       {0x02, 0x01, 0x01},
                       {0x43, 0x02, 0x12, 0x34},
                       tlv(0x30, cat({varbind_wire(NULL_WIRE), varbind_wire(NULL_WIRE)}))}));
    snmp_pdu_t pdu{};
    std::uint16_t used = 0;
    ASSERT_EQ(decode_pdu(wire, SNMP_VERSION_1, &pdu, &used), SNMP_ERR_UNHANDLED_PDU);
    EXPECT_EQ(pdu.type, SNMP_PDU_TRAP);
    EXPECT_EQ(pdu.varbind_count, 2);
    EXPECT_EQ(used, wire.size());
    // Every prefix must fail with some other code, so the unhandled code is only reported after a
    // complete parse.
    for (std::size_t n = 0; n < wire.size(); ++n) {
        const bytes prefix(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
        const std::int32_t rc = decode_pdu(prefix, SNMP_VERSION_1, &pdu, &used);
        EXPECT_LT(rc, 0) << n;
        EXPECT_NE(rc, SNMP_ERR_UNHANDLED_PDU) << n;
    }
}

// Every SMI type a manager may send decodes; anything that does not makes the whole PDU a
// failure, never a shorter list.
TEST(BerPdu, VarbindListDecodesWholeOrNotAtAll)
{
    // Each of these is a complete varbind SEQUENCE around sysDescr.0, differing only in its value
    // TLV.
    const bytes good = varbind_wire(NULL_WIRE);
    const bytes ip = varbind_wire({0x40, 0x04, 127, 0, 0, 1});
    const bytes opaque = varbind_wire({0x44, 0x02, 0x9F, 0x00});
    const bytes c64 = varbind_wire({0x46, 0x01, 0x05});
    // Five octets led by 01 would exceed 32 bits, so it cannot be a Counter32.
    const bytes c32_five = varbind_wire({0x41, 0x05, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    const bytes ip_short = varbind_wire({0x40, 0x03, 127, 0, 0});
    // Tag 47 is not among the value types the decoder accepts.
    const bytes unknown_type = varbind_wire({0x47, 0x01, 0x00});
    // Varbind SEQUENCEs claiming more, or fewer, bytes than their name and value hold.
    const bytes padded = tlv(0x30, cat({SYS_DESCR_WIRE, NULL_WIRE, {0x00, 0x00}}));
    bytes short_seq = good;
    // Lowering the length by one puts the last byte of the NULL value outside the declared
    // SEQUENCE.
    short_seq[1] = static_cast<std::uint8_t>(short_seq[1] - 1);
    // count is the number of varbinds stored when decoding stops. A failure keeps the ones read
    // before the bad one, but the return code marks the whole PDU as failed. With 17 varbinds the
    // count stays at 16, yet a malformed 17th still reports its own error instead of
    // SNMP_ERR_TOO_MANY_VARBINDS.
    struct {
        const char* name;
        bytes list;
        std::uint8_t version;
        std::int32_t rc;
        std::uint8_t count;
    } const cases[] = {
        {"ipaddress and opaque", cat({good, ip, opaque, good}), 1, SNMP_OK, 4},
        {"counter64 in v2c", cat({good, good, c64}), 1, SNMP_OK, 3},
        {"counter64 in v1", cat({good, good, c64}), 0, SNMP_ERR_VERSION, 2},
        {"ipaddress of 3 octets", cat({good, ip_short}), 1, SNMP_ERR_BAD_LENGTH, 1},
        {"unknown value tag", cat({good, unknown_type, good}), 1, SNMP_ERR_BAD_ARG, 1},
        {"counter32 of 5 octets not led by 00", cat({good, c32_five, good}), 1, SNMP_ERR_BAD_LENGTH,
         1},
        {"padded varbind", cat({padded, good}), 1, SNMP_ERR_BAD_LENGTH, 0},
        {"varbind shorter than its value", cat({good, short_seq}), 1, SNMP_ERR_BAD_LENGTH, 1},
        {"empty list", {}, 1, SNMP_OK, 0},
        {"16 varbinds", repeat(good, 16), 1, SNMP_OK, 16},
        {"17 varbinds", repeat(good, 17), 1, SNMP_ERR_TOO_MANY_VARBINDS, 16},
        {"17 varbinds, the last malformed", cat({repeat(good, 16), ip_short}), 1,
         SNMP_ERR_BAD_LENGTH, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes wire = pdu_wire(0xA3, c.list);
        snmp_pdu_t pdu{};
        std::uint16_t used = 0;
        ASSERT_EQ(decode_pdu(wire, c.version, &pdu, &used), c.rc);
        EXPECT_EQ(pdu.varbind_count, c.count);
        // When there are too many varbinds the PDU is still read to its end, so request_id and
        // used are set just as on success.
        if (c.rc == SNMP_OK || c.rc == SNMP_ERR_TOO_MANY_VARBINDS) {
            EXPECT_EQ(pdu.request_id, 42);
            EXPECT_EQ(used, wire.size());
        }
    }
    // A second pass checks that the octet types keep their bytes: the IpAddress has 4 octets
    // starting with 127, and the Opaque keeps its embedded 00.
    const bytes wire = pdu_wire(0xA3, cat({ip, opaque}));
    snmp_pdu_t pdu{};
    std::uint16_t used = 0;
    ASSERT_EQ(decode_pdu(wire, 1, &pdu, &used), SNMP_OK);
    EXPECT_EQ(pdu.varbinds[0].type, SNMP_TYPE_IPADDRESS);
    EXPECT_EQ(pdu.varbinds[0].value_len, 4);
    EXPECT_EQ(pdu.varbinds[0].value.octets[0], 127);
    EXPECT_EQ(pdu.varbinds[1].type, SNMP_TYPE_OPAQUE);
    EXPECT_EQ(pdu.varbinds[1].value_len, 2);
    EXPECT_EQ(pdu.varbinds[1].value.octets[1], 0x00);
}

// Managers put 00 before a value whose top bit is set. Without it the INTEGER is negative, which
// no unsigned type holds; a fifth (ninth) octet that is not that 00 is refused.
TEST(BerVarbind, UnsignedValuesReadWithOrWithoutTheLeadingZero)
{
    // The value fields are read through snmp_ber_decode_varbind under version 2c. Gauge32 00 00 13
    // 88 is refused because 5000 fits the two octets 13 88, so the leading zeros make it
    // non-minimal. Counter32 with a long-form length 81 01 is accepted.
    struct {
        const char* name;
        bytes value;
        std::int32_t rc;
        std::uint64_t expected;
    } const cases[] = {
        {"counter32 2^31 led by 00", {0x41, 0x05, 0x00, 0x80, 0, 0, 0}, SNMP_OK, 2147483648U},
        {"counter32 top bit, no 00", {0x41, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}, SNMP_ERR_BAD_LENGTH, 0},
        {"counter32 long form", {0x41, 0x81, 0x01, 0x05}, SNMP_OK, 5},
        {"counter32 non-minimal", {0x41, 0x02, 0x00, 0x05}, SNMP_ERR_BAD_LENGTH, 0},
        {"counter32 5 octets led by 01", {0x41, 0x05, 0x01, 0, 0, 0, 0}, SNMP_ERR_BAD_LENGTH, 0},
        {"counter32 6 octets", {0x41, 0x06, 0, 0, 0x80, 0, 0, 0}, SNMP_ERR_BAD_LENGTH, 0},
        {"counter32 content missing", {0x41, 0x05}, SNMP_ERR_BAD_LENGTH, 0},
        {"gauge32 2^32-1 led by 00", {0x42, 0x05, 0, 0xFF, 0xFF, 0xFF, 0xFF}, SNMP_OK, 4294967295U},
        {"gauge32 long form", {0x42, 0x81, 0x05, 0x00, 0x80, 0, 0, 0}, SNMP_OK, 2147483648U},
        {"gauge32 5 octets led by 80", {0x42, 0x05, 0x80, 0, 0, 0, 0}, SNMP_ERR_BAD_LENGTH, 0},
        {"gauge32 fixed four octets", {0x42, 0x04, 0, 0, 0x13, 0x88}, SNMP_ERR_BAD_LENGTH, 0},
        {"timeticks 2^31 led by 00", {0x43, 0x05, 0x00, 0x80, 0, 0, 0}, SNMP_OK, 2147483648U},
        {"counter64 2^64-1 led by 00",
         {0x46, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         SNMP_OK,
         ~0ULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes wire = varbind_wire(c.value);
        // An exact-size copy with no spare byte, so a read past the varbind shows up under
        // AddressSanitizer.
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[wire.size()]);
        std::copy(wire.begin(), wire.end(), copy.get());
        snmp_varbind_t vb{};
        std::uint16_t used = 0;
        ASSERT_EQ(snmp_ber_decode_varbind(copy.get(), static_cast<std::uint16_t>(wire.size()), &vb,
                                          SNMP_VERSION_2C, &used),
                  c.rc);
        // Failing rows also expect vb.type to hold the tag, so the type is recorded before the
        // value is judged.
        EXPECT_EQ(vb.type, c.value[0]);
        if (c.rc == SNMP_OK) {
            EXPECT_EQ(used, wire.size());
            // Counter64 values are read from counter64, and every other unsigned type from uint32.
            EXPECT_EQ(vb.type == SNMP_TYPE_COUNTER64 ? vb.value.counter64 : vb.value.uint32,
                      c.expected);
        }
    }
}

TEST(BerPdu, ReceivedStringsBeyond300BytesKeepTheirFirst300)
{
    // The last octet differs from the rest, so it marks the octet past the 300 that are kept.
    bytes value(301, 'v');
    value[300] = 'X';
    // 301 content bytes need the length 82 01 2D, since 0x012D = 301.
    const bytes vb = varbind_wire(tlv(0x04, value));
    const bytes wire = pdu_wire(0xA3, cat({vb, varbind_wire(NULL_WIRE)}));
    snmp_pdu_t pdu{};
    std::uint16_t used = 0;
    ASSERT_EQ(decode_pdu(wire, 1, &pdu, &used), SNMP_OK);
    ASSERT_EQ(pdu.varbind_count, 2);
    // The extra octet is dropped but still consumed: the following NULL varbind is decoded and
    // used covers the whole wire.
    EXPECT_EQ(pdu.varbinds[0].value_len, 300);
    EXPECT_EQ(pdu.varbinds[0].value.octets[299], 'v');
    EXPECT_EQ(pdu.varbinds[1].type, SNMP_TYPE_NULL);
    EXPECT_EQ(used, wire.size());
}

// In a GetBulk the two fields after the request-id are non-repeaters and max-repetitions. The
// decoder stores them in error_status and error_index, here 0 and 10.
TEST(BerPdu, GetBulkCarriesNonRepeatersAndMaxRepetitions)
{
    const bytes wire = pdu_wire(0xA5, varbind_wire(NULL_WIRE), 0, 10);
    snmp_pdu_t pdu{};
    std::uint16_t used = 0;
    ASSERT_EQ(decode_pdu(wire, 1, &pdu, &used), SNMP_OK);
    EXPECT_EQ(pdu.type, SNMP_PDU_GETBULK);
    EXPECT_EQ(pdu.request_id, 42);
    EXPECT_EQ(pdu.error_status, 0);
    EXPECT_EQ(pdu.error_index, 10);
}

// The PDU length must fit the input and be in definite form, the request-id must be an INTEGER,
// and the varbind list must be a SEQUENCE that ends within the PDU. In "list past the pdu" the
// list claims 5 bytes but only 05 00 follows.
TEST(BerPdu, MalformedPdusAreRefused)
{
    struct {
        const char* name;
        bytes wire;
        std::int32_t rc;
    } const cases[] = {
        {"empty", {}, SNMP_ERR_BAD_LENGTH},
        {"pdu longer than input", {0xA0, 0x20, 0x02, 0x01, 0x01}, SNMP_ERR_BAD_LENGTH},
        {"indefinite length", {0xA0, 0x80, 0x00, 0x00}, SNMP_ERR_BAD_LENGTH},
        {"request id not integer", tlv(0xA0, {0x04, 0x01, 0x01}), SNMP_ERR_BAD_ARG},
        {"list past the pdu",
         tlv(0xA0, cat({{2, 1, 1, 2, 1, 0, 2, 1, 0}, {0x30, 0x05, 0x05, 0x00}})),
         SNMP_ERR_BAD_LENGTH},
        {"list not a sequence", tlv(0xA0, {2, 1, 1, 2, 1, 0, 2, 1, 0, 0x31, 0x00}),
         SNMP_ERR_BAD_ARG},
    };
    for (const auto& c : cases) {
        snmp_pdu_t pdu{};
        std::uint16_t used = 0;
        EXPECT_EQ(decode_pdu(c.wire, 1, &pdu, &used), c.rc) << c.name;
    }
}

// A capacity of 0 still allocates one byte so data() is valid, while the encoder is told 0. The
// parameter block is zeroed, and the version-3 test shows it reaches the attached encoder as a
// non-null pointer.
std::int32_t encode_message(const snmp_msg_t& msg, std::uint16_t capacity, bytes* out)
{
    out->assign(capacity == 0 ? 1 : capacity, 0);
    std::uint32_t length = 0;
    const snmp_sec_params_t sec{};
    const std::int32_t rc =
        snmp_ber_encode_snmp_message(out->data(), capacity, &sec, &msg, &length);
    out->resize(rc == SNMP_OK ? length : 0);
    return rc;
}

// The community is copied with memcpy, so it must fit msg.community. An empty community copies
// nothing and leaves community_len at 0.
snmp_msg_t response_message(std::uint8_t version, const std::string& community)
{
    snmp_msg_t msg{};
    msg.version = version;
    std::memcpy(msg.community.data(), community.data(), community.size());
    msg.community_len = static_cast<std::uint16_t>(community.size());
    msg.pdu.type = SNMP_PDU_RESPONSE;
    msg.pdu.request_id = 42;
    return msg;
}

// The expected bytes are built independently with message_wire. Every capacity below their size
// must return SNMP_ERR_BUF_TOO_SMALL instead of producing a partial message.
TEST(BerMessage, EncodesAtEveryCapacityFromExactSizeUp)
{
    snmp_msg_t msg = response_message(1, "tarsin");
    // Takes the slot at varbind_count and increments the count in the same step.
    snmp_varbind_t* vb = &msg.pdu.varbinds[msg.pdu.varbind_count++];
    *vb = string_varbind(SYS_DESCR, 5, 'd');
    const bytes expected =
        message_wire(1, "tarsin", pdu_wire(0xA2, varbind_wire({0x04, 5, 'd', 'd', 'd', 'd', 'd'})));
    bytes out;
    for (std::uint16_t cap = 0; cap < expected.size(); ++cap) {
        EXPECT_EQ(encode_message(msg, cap, &out), SNMP_ERR_BUF_TOO_SMALL) << cap;
    }
    ASSERT_EQ(encode_message(msg, static_cast<std::uint16_t>(expected.size()), &out), SNMP_OK);
    EXPECT_EQ(hex(out), hex(expected));

    // An empty community still travels as 04 00.
    ASSERT_EQ(encode_message(response_message(0, ""), 1024, &out), SNMP_OK);
    EXPECT_EQ(hex(out), hex(message_wire(0, "", pdu_wire(0xA2, {}))));
}

TEST(BerMessage, MessagesBeyond1024BytesFailWithBufferTooSmall)
{
    // Four 300-byte strings overflow the 1024-byte varbind list.
    snmp_msg_t msg = response_message(1, "tarsin");
    // Four 300-octet strings under sysContact.0 go into the first four slots.
    for (int i = 0; i < 4; ++i) {
        msg.pdu.varbinds[msg.pdu.varbind_count++] = string_varbind(SYS_CONTACT, 300);
    }
    bytes out;
    EXPECT_EQ(encode_message(msg, 1024, &out), SNMP_ERR_BUF_TOO_SMALL);

    // Content that fits the 1024-byte scratch area but not with the outer header.
    bool found_boundary = false;
    // Grows the fourth string from 1 octet upward until the message first exceeds 1024 bytes while
    // still encoding into 2048. At that length, a 1024-byte output buffer must be refused.
    for (std::uint16_t len = 1; len <= 300 && !found_boundary; ++len) {
        msg.pdu.varbinds[3].value_len = len;
        if (encode_message(msg, 2048, &out) == SNMP_OK && out.size() > 1024) {
            found_boundary = true;
            EXPECT_EQ(encode_message(msg, 1024, &out), SNMP_ERR_BUF_TOO_SMALL);
        }
    }
    // Fails the test if no such length exists within 300 octets, because the check above would
    // otherwise never run.
    EXPECT_TRUE(found_boundary);
}

// Resets *msg so nothing from an earlier case can satisfy a later check. The spare byte keeps the
// pointer valid for an empty wire.
std::int32_t decode_message(const bytes& wire, snmp_msg_t* msg, std::uint16_t* used)
{
    *msg = snmp_msg_t{};
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[wire.size() + 1]);
    std::memcpy(copy.get(), wire.data(), wire.size());
    return snmp_ber_decode_snmp_message(copy.get(), static_cast<std::uint16_t>(wire.size()), msg,
                                        used);
}

// A datagram in, a code out: a version other than 0, 1 and 3 is a bad version, anything else
// that does not decode as a whole is a parse error.
TEST(BerMessage, DecoderFramingRules)
{
    const bytes pdu = pdu_wire(0xA0, varbind_wire(NULL_WIRE));
    const bytes good = message_wire(1, "tarsin", pdu);
    // Raising the outer length by one claims a byte the datagram does not have.
    bytes short_outer = good;
    short_outer[1] = static_cast<std::uint8_t>(short_outer[1] + 1);
    // The appended 00 is counted in the outer length, so it sits inside the message after the PDU.
    bytes long_outer = cat({good, {0x00}});
    long_outer[1] = static_cast<std::uint8_t>(long_outer[1] + 1);
    // The INTEGER 01 00 is 256. Its low octet is 00, and it must not be taken as version 0.
    const bytes version_256 = tlv(0x30, cat({{0x02, 0x02, 0x01, 0x00}, tlv(0x04, {'a'}), pdu}));
    const bytes version_257 = tlv(0x30, cat({{0x02, 0x02, 0x01, 0x01}, tlv(0x04, {'a'}), pdu}));
    // The single octet FF is the INTEGER -1.
    const bytes version_minus = tlv(0x30, cat({{0x02, 0x01, 0xFF}, tlv(0x04, {'a'}), pdu}));
    bytes pdu_with_trailer = pdu_wire(0xA0, varbind_wire(NULL_WIRE));
    // The 00 is counted in the PDU length, so it sits inside the PDU after the varbind list.
    pdu_with_trailer.push_back(0x00);
    pdu_with_trailer[1] = static_cast<std::uint8_t>(pdu_with_trailer[1] + 1);
    // Errors at any level of framing come back as SNMP_ERR_PARSE, except version errors and too
    // many varbinds, which keep their own codes. GetBulk under version 0 becomes SNMP_ERR_PARSE
    // here, although the PDU decoder alone returns -8 for it.
    struct {
        const char* name;
        bytes wire;
        std::int32_t rc;
    } const cases[] = {
        {"good", good, SNMP_OK},
        {"outer longer than datagram", short_outer, SNMP_ERR_PARSE},
        {"bytes after the message", cat({good, {0xDE, 0xAD}}), SNMP_ERR_PARSE},
        {"bytes after the PDU inside the message", long_outer, SNMP_ERR_PARSE},
        {"bytes after the varbind list inside the PDU", message_wire(1, "tarsin", pdu_with_trailer),
         SNMP_ERR_PARSE},
        {"version 2", message_wire(2, "tarsin", pdu), SNMP_ERR_VERSION},
        {"version 4", message_wire(4, "tarsin", pdu), SNMP_ERR_VERSION},
        {"version 256 is not v1", version_256, SNMP_ERR_VERSION},
        {"version 257 is not v2c", version_257, SNMP_ERR_VERSION},
        {"version -1", version_minus, SNMP_ERR_VERSION},
        {"not a sequence", {0x31, 0x03, 0x02, 0x01, 0x01}, SNMP_ERR_PARSE},
        {"getbulk in v1", message_wire(0, "tarsin", pdu_wire(0xA5, {})), SNMP_ERR_PARSE},
        {"community not a string", tlv(0x30, cat({{2, 1, 1}, {6, 1, 0}, pdu})), SNMP_ERR_PARSE},
        {"malformed varbind",
         message_wire(1, "tarsin", pdu_wire(0xA3, varbind_wire({0x40, 0x02, 1, 2}))),
         SNMP_ERR_PARSE},
        {"17 varbinds",
         message_wire(1, "tarsin", pdu_wire(0xA0, repeat(varbind_wire(NULL_WIRE), 17))),
         SNMP_ERR_TOO_MANY_VARBINDS},
        {"version 3 without its processing", message_wire(3, "", pdu), SNMP_ERR_VERSION},
    };
    for (const auto& c : cases) {
        snmp_msg_t msg{};
        std::uint16_t used = 0;
        EXPECT_EQ(decode_message(c.wire, &msg, &used), c.rc) << c.name;
        if (c.rc == SNMP_ERR_VERSION) {
            EXPECT_NE(msg.version, SNMP_VERSION_2C) << c.name; // 257 is not v2c by its low octet
        }
        // A successful decode must consume the whole datagram.
        if (c.rc == SNMP_OK) {
            EXPECT_EQ(used, c.wire.size());
        }
    }
}

// The community is compared whole: one longer than any configurable community stays longer
// than every configured one, so it can never match one it starts with.
TEST(BerMessage, CommunitiesArriveWholeOrLongerThanAnyConfigurable)
{
    // The same community body is tried at three lengths, each sent as a GetNext.
    for (const std::size_t len : {std::size_t{31}, std::size_t{32}, std::size_t{40}}) {
        SCOPED_TRACE(len);
        std::string community(len, 'k');
        community[3] = '\0'; // binary: a NUL is a byte like any other
        const bytes wire = message_wire(1, community, pdu_wire(0xA1, varbind_wire(NULL_WIRE)));
        snmp_msg_t msg{};
        std::uint16_t used = 0;
        ASSERT_EQ(decode_message(wire, &msg, &used), SNMP_OK);
        // At most SNMP_COMMUNITY_FIELD_LEN octets are stored, so a longer community is cut to the
        // size of the field.
        EXPECT_EQ(msg.community_len, std::min<std::size_t>(len, SNMP_COMMUNITY_FIELD_LEN));
        // When len exceeds SNMP_MAX_COMMUNITY_LEN, the stored length must still exceed that
        // maximum. This requires the field to be larger than the longest configurable community.
        // For shorter communities any non-zero length passes.
        EXPECT_GT(msg.community_len, len > SNMP_MAX_COMMUNITY_LEN ? SNMP_MAX_COMMUNITY_LEN : 0);
        // The NUL at index 3 is kept and the bytes after it are still copied, so the community is
        // not handled as a C string.
        EXPECT_EQ(msg.community[3], 0);
        EXPECT_EQ(msg.community[4], 'k');
        // Tag A1 decodes as GetNext.
        EXPECT_EQ(msg.pdu.type, SNMP_PDU_GETNEXT);
        EXPECT_EQ(used, wire.size());
    }
}

// Stands in for the version-3 processing module, to show the framing hands such messages over.
std::int32_t fake_v3_decode(const std::uint8_t*, std::uint16_t length, snmp_msg_t* msg,
                            std::uint16_t* used)
{
    // Marks the message with a recognisable auth_engine_boots and claims the whole input as
    // consumed, which is all the message decoder needs before it returns SNMP_OK.
    msg->auth_engine_boots = 77;
    *used = length;
    return SNMP_OK;
}

std::int32_t fake_v3_encode(std::uint8_t* out, std::uint16_t, const snmp_sec_params_t* sec,
                            const snmp_msg_t*, std::uint32_t* length)
{
    // Writes one byte that records whether the security parameters arrived as a non-null pointer:
    // 33 if they did, 00 if not.
    out[0] = sec != nullptr ? 0x33 : 0x00;
    *length = 1;
    return SNMP_OK;
}

// Installs a process-wide hook table and resets it to nullptr at the end. After the reset,
// version-3 messages are refused with SNMP_ERR_VERSION in both directions.
TEST(BerMessage, Version3GoesToTheAttachedProcessing)
{
    const snmp_v3_processing_t fake = {fake_v3_decode, fake_v3_encode};
    snmp_ber_set_v3_processing(&fake);
    const bytes wire = message_wire(3, "", pdu_wire(0xA0, {}));
    snmp_msg_t msg{};
    std::uint16_t used = 0;
    // SNMP_OK together with auth_engine_boots 77 shows the message was handed to the hook's
    // decoder.
    EXPECT_EQ(decode_message(wire, &msg, &used), SNMP_OK);
    EXPECT_EQ(msg.version, 3);
    EXPECT_EQ(msg.auth_engine_boots, 77U);
    bytes out;
    // The encoder hands the version-3 message to the hook and returns its single byte, 33, which
    // shows the parameters were passed on.
    EXPECT_EQ(encode_message(msg, 1024, &out), SNMP_OK);
    EXPECT_EQ(hex(out), "33 ");
    snmp_ber_set_v3_processing(nullptr);
    EXPECT_EQ(decode_message(wire, &msg, &used), SNMP_ERR_VERSION);
    EXPECT_EQ(encode_message(msg, 1024, &out), SNMP_ERR_VERSION);
}

// Runs fn with the log at DEBUG and returns what it printed.
std::string debug_output_of(const std::function<void()>& fn)
{
    // Saves the whole global log configuration, so the raised level cannot leak into later tests.
    const log_config_t saved = g_log_config;
    g_log_config.level = LOG_LEVEL_DEBUG;
    // Only output written to stdout is captured, and the log lines are expected there.
    testing::internal::CaptureStdout();
    // An ASSERT that fails inside fn returns only from fn's lambda, so the capture still ends and
    // the configuration is still restored.
    fn();
    // Flushes before reading, so lines still in the stdio buffer are included.
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    g_log_config = saved;
    return out;
}

// Decoding the message and encoding it again must both log the community as its first three
// characters followed by ***, and never in full.
TEST(BerMessage, DebugLinesMaskTheCommunity)
{
    const bytes wire = message_wire(1, "quorrel", pdu_wire(0xA3, varbind_wire(NULL_WIRE)));
    snmp_msg_t msg{};
    const std::string decoded = debug_output_of([&] {
        std::uint16_t used = 0;
        ASSERT_EQ(decode_message(wire, &msg, &used), SNMP_OK);
    });
    const std::string encoded = debug_output_of([&] {
        bytes out;
        ASSERT_EQ(encode_message(msg, 1024, &out), SNMP_OK);
    });
    for (const std::string& log : {decoded, encoded}) {
        EXPECT_NE(log.find("quo***"), std::string::npos) << log;
        EXPECT_EQ(log.find("quorrel"), std::string::npos) << log;
    }
    // The decoder's line also states the community length, 7 for quorrel, next to the masked
    // value.
    EXPECT_NE(decoded.find("共同体名解码完成，长度=7字节，值=quo***"), std::string::npos);
    // The encoder's line shows the masked value, followed by the running total that it also
    // prints.
    EXPECT_NE(encoded.find("值:quo***，累计"), std::string::npos);
}

// The debug line reports the encoded size of the value including the leading 00. 2^31 as a Gauge32
// is 42 05 00 80 00 00 00, which is 7 bytes, and 2^63 as a Counter64 is 46 09 00 80 followed by
// seven 00s, which is 11 bytes.
TEST(BerEncode, DebugLinesCountTheLeadingZero)
{
    snmp_varbind_t gauge = varbind_of(SYS_DESCR, SNMP_TYPE_GAUGE32);
    gauge.value.uint32 = 2147483648U;
    snmp_varbind_t c64 = varbind_of(SYS_DESCR, SNMP_TYPE_COUNTER64);
    c64.value.counter64 = 0x8000000000000000ULL;
    const std::string log = debug_output_of([&] {
        std::uint8_t out[64];
        std::uint16_t used = 0;
        // 64 bytes is ample for either varbind, so both calls must succeed and produce their log
        // lines.
        ASSERT_EQ(snmp_ber_encode_varbind(out, sizeof out, &gauge, 1, &used), SNMP_OK);
        ASSERT_EQ(snmp_ber_encode_varbind(out, sizeof out, &c64, 1, &used), SNMP_OK);
    });
    EXPECT_NE(log.find("snmp_ber_encode_gauge32: 值=2147483648, 编码后7字节"), std::string::npos)
        << log;
    EXPECT_NE(log.find("snmp_ber_encode_counter64: 值=9223372036854775808, 编码后11字节"),
              std::string::npos)
        << log;
}

} // namespace
