// BER coding of SNMP elements, varbinds, PDUs and v1/v2c messages.
#include "snmp/snmp_ber.h"

#include "platform/agent_log.h"

#include <array>
#include <cstring>

namespace
{

// Local names for the wire tags; each tag byte is the SNMP type code from the header, so a
// varbind's type doubles as the tag of its value.
constexpr std::uint8_t TAG_INTEGER = SNMP_TYPE_INTEGER;
constexpr std::uint8_t TAG_OCTET_STRING = SNMP_TYPE_OCTET_STRING;
constexpr std::uint8_t TAG_OID = SNMP_TYPE_OID;
constexpr std::uint8_t TAG_SEQUENCE = SNMP_TYPE_SEQUENCE;

// Bit 7 of the first length octet: clear means the octet is the length itself, set means its low
// bits count the length octets that follow.
constexpr std::uint8_t LENGTH_LONG_FORM = 0x80;
// Bit 7 of a base-128 sub-identifier octet marks that another octet follows; the low seven bits
// carry the value.
constexpr std::uint8_t BASE128_MORE = 0x80;
constexpr std::uint8_t BASE128_MASK = 0x7F;
// Value octets before any leading 00: 8 for a Counter64, 4 for the 32-bit unsigned types, and at
// most 4 content octets for a signed INTEGER.
constexpr std::uint16_t COUNTER64_VALUE_OCTETS = 8;
constexpr std::uint16_t UINT32_VALUE_OCTETS = 4;
constexpr std::uint16_t MAX_INTEGER_CONTENT_LEN = 4;
// The header's size limits must cover a value octet count plus the 00 in front and the tag and
// short-form length.
static_assert(SNMP_BER_MAX_UINT32_ELEMENT_LEN == 2 + UINT32_VALUE_OCTETS + 1);
// With the 00 in front, a Counter64 has 9 content octets; the tag and a short-form length add 2.
static_assert(SNMP_BER_MAX_COUNTER64_ELEMENT_LEN == 2 + COUNTER64_VALUE_OCTETS + 1);

// Zero-initialised, so both hooks are null until snmp_ber_set_v3_processing installs them; until
// then every version-3 message is refused with SNMP_ERR_VERSION.
snmp_v3_processing_t g_v3_processing{};

// Plain truncating casts: a result above 65535 wraps, so callers keep their sums within 16 bits by
// their earlier checks.
template <typename T> constexpr std::uint16_t u16(T v)
{
    return static_cast<std::uint16_t>(v);
}

template <typename T> constexpr std::uint8_t u8(T v)
{
    return static_cast<std::uint8_t>(v);
}

// Rules for reading one tag-and-length header; the callers differ only in these.
struct tlv_rules_t {
    // The tag byte that must open the element; any other first byte fails with SNMP_ERR_BAD_ARG.
    std::uint8_t tag;
    std::uint16_t min_available; // fewer bytes than this fail with short_input_code
    std::int32_t short_input_code;
    bool short_form_only; // the length octet is the length, even when >= 0x80
    // When set, the content must lie wholly within the available bytes; a sequence header leaves
    // this check to its caller.
    bool content_must_fit;
};

struct tlv_t {
    // Bytes of tag plus length octets, so content starts at in + header_len.
    std::uint16_t header_len;
    std::uint16_t content_len;
};

// Checks the minimum size first so in[0] and in[1] are readable, then the tag, then the length in
// the chosen form, then that the content fits. tlv is filled only as far as the read got.
std::int32_t read_tlv(const std::uint8_t* in, std::uint16_t available, const tlv_rules_t& rules,
                      tlv_t* tlv)
{
    if (available < rules.min_available) {
        return rules.short_input_code;
    }
    if (in[0] != rules.tag) {
        return SNMP_ERR_BAD_ARG;
    }
    // In the short form a byte such as 0x81 is taken as content length 129, not as the start of a
    // long form; the INTEGER decoder relies on this to refuse long forms.
    if (rules.short_form_only) {
        tlv->content_len = in[1];
        tlv->header_len = 2;
    } else {
        std::uint16_t length_octets = 0;
        const std::int32_t rc =
            snmp_ber_decode_length(in + 1, u16(available - 1U), &tlv->content_len, &length_octets);
        if (rc != SNMP_OK) {
            return rc;
        }
        tlv->header_len = u16(1U + length_octets);
    }
    // The subtraction is done in int, so a header longer than available cannot wrap to a large
    // room.
    if (rules.content_must_fit && tlv->content_len > available - tlv->header_len) {
        return SNMP_ERR_BAD_LENGTH;
    }
    return SNMP_OK;
}

constexpr tlv_rules_t element_rules(std::uint8_t tag)
{
    // The common case: the given tag, at least two bytes, either length form, and content that
    // must fit.
    return {tag, 2, SNMP_ERR_BAD_LENGTH, false, true};
}

// Big-endian accumulation into 64 bits; callers pass at most 9 octets, and with 9 the first is the
// 00 in front, which shifts out.
std::uint64_t read_unsigned_be(const std::uint8_t* in, std::uint16_t len)
{
    std::uint64_t value = 0;
    for (std::uint16_t i = 0; i < len; ++i) {
        value = (value << 8) | in[i];
    }
    return value;
}

// Writes tag, shortest length and content; -1 when the element does not fit.
std::int32_t write_tlv(std::uint8_t* out, std::uint16_t capacity, std::uint8_t tag,
                       const std::uint8_t* content, std::uint16_t content_len, std::uint16_t* used)
{
    // At least the tag byte must fit before the length encoder is asked for the rest.
    if (capacity == 0) {
        return SNMP_ERR_BUF_TOO_SMALL;
    }
    out[0] = tag;
    std::uint16_t length_octets = 0;
    const std::int32_t rc =
        snmp_ber_encode_length(out + 1, u16(capacity - 1U), content_len, &length_octets);
    if (rc != SNMP_OK) {
        return rc;
    }
    const std::uint16_t header_len = u16(1U + length_octets);
    // Checked after the header is known, so an element of 200 content bytes in a 202-byte buffer
    // fails: its header takes 3 bytes (tag, 0x81, 0xC8).
    if (content_len > capacity - header_len) {
        return SNMP_ERR_BUF_TOO_SMALL;
    }
    // Skipping the copy for empty content lets content be null in that case.
    if (content_len != 0) {
        std::memcpy(out + header_len, content, content_len);
    }
    *used = u16(header_len + content_len);
    return SNMP_OK;
}

// Room for a Counter64 and the 00 in front of a value whose top bit is set.
using number_octets_t = std::array<std::uint8_t, COUNTER64_VALUE_OCTETS + 1>;

// The fewest content octets of an unsigned value (X.690 8.3.2, BER as well as DER). The unsigned
// types are INTEGERs on the wire, so a first octet with bit 7 set gets a 00 in front: without it
// 2^31 would read as -2^31.
std::uint16_t unsigned_octets(std::uint64_t value, std::uint8_t* out)
{
    // Starts at 8 octets and drops zero top octets, but keeps at least one, so 0 encodes as a
    // single 00.
    std::uint16_t significant = COUNTER64_VALUE_OCTETS;
    while (significant > 1 && (value >> (8U * (significant - 1U))) == 0) {
        --significant;
    }
    std::uint16_t len = 0;
    // Example: 2^31 is 0x80000000; four significant octets, top octet 0x80 has bit 7 set, so the
    // content is 00 80 00 00 00, five octets.
    if ((value >> (8U * (significant - 1U))) & 0x80U) {
        out[len++] = 0x00;
    }
    for (std::uint16_t i = significant; i > 0; --i) {
        out[len++] = u8(value >> (8U * (i - 1U)));
    }
    return len;
}

// Shortest two's-complement form, 1 to 4 octets.
std::uint16_t signed_octets(std::int32_t value, std::uint8_t* out)
{
    // Works on the raw bits so shifts of a negative value are well defined.
    const auto bits = static_cast<std::uint32_t>(value);
    std::uint16_t len = MAX_INTEGER_CONTENT_LEN;
    // Drop a leading octet while it only repeats the sign of the next one.
    while (len > 1) {
        const std::uint32_t top = (bits >> (8U * (len - 1U))) & 0xFFU;
        const std::uint32_t next_sign = (bits >> (8U * (len - 2U))) & 0x80U;
        // Examples: 128 gives 00 80 (the 00 stays because 0x80 would read as negative); -1 gives
        // FF; -129 is 0xFFFFFF7F and gives FF 7F.
        if ((top == 0x00 && next_sign == 0) || (top == 0xFF && next_sign != 0)) {
            --len;
        } else {
            break;
        }
    }
    for (std::uint16_t i = len; i > 0; --i) {
        out[len - i] = u8(bits >> (8U * (i - 1U)));
    }
    return len;
}

// X.690 8.3.2: the first nine bits of an INTEGER's content are never all 0 or all 1.
bool integer_minimal(const std::uint8_t* content, std::uint16_t len)
{
    // An INTEGER with no content octets is refused outright.
    if (len == 0) {
        return false;
    }
    if (len == 1) {
        return true;
    }
    const bool second_negative = (content[1] & 0x80U) != 0;
    // So 00 7F and FF 80 are refused as padded, while 00 80 and FF 7F are kept.
    return !((content[0] == 0x00 && !second_negative) || (content[0] == 0xFF && second_negative));
}

// A minimal, non-negative INTEGER content of at most value_octets octets, or one more when that
// extra first octet is the 00 in front of a value with its top bit set.
bool unsigned_content_ok(const std::uint8_t* content, std::uint16_t len, std::uint16_t value_octets)
{
    // The short-circuit means content[0] is read only when len is at least 1; a first octet with
    // bit 7 set would be a negative INTEGER.
    if (!integer_minimal(content, len) || (content[0] & 0x80U) != 0) {
        return false;
    }
    // For a 32-bit type: four octets pass, and five pass only as 00 followed by four, such as 00
    // FF FF FF FF for 4294967295; the narrowing cast of the caller then loses nothing.
    return len <= value_octets || (len == value_octets + 1U && content[0] == 0x00);
}

// Reads one base-128 sub-identifier at *pos within content. X.690 8.19.2 forbids a leading 0x80
// octet; a value beyond 32 bits is refused rather than reduced.
std::int32_t read_subid(const std::uint8_t* content, std::uint16_t content_len, std::uint16_t* pos,
                        std::uint32_t* subid)
{
    // A first octet of exactly 0x80 would add a zero group in front, a padded encoding that X.690
    // refuses.
    if (*pos < content_len && content[*pos] == BASE128_MORE) {
        return SNMP_ERR_BAD_OID;
    }
    std::uint64_t acc = 0;
    for (;;) {
        if (*pos >= content_len) {
            return SNMP_ERR_BAD_OID;
        }
        const std::uint8_t octet = content[(*pos)++];
        acc = (acc << 7) | (octet & BASE128_MASK);
        // Checked after every octet, so a run of continuation octets is refused as soon as it
        // passes 32 bits instead of overflowing the 64-bit accumulator.
        if (acc > UINT32_MAX) {
            return SNMP_ERR_BAD_OID;
        }
        // The last octet of a sub-identifier has bit 7 clear; running out of content before it
        // fails with SNMP_ERR_BAD_OID.
        if ((octet & BASE128_MORE) == 0) {
            *subid = static_cast<std::uint32_t>(acc);
            return SNMP_OK;
        }
    }
}

// The content octets of an OID; the first two arcs travel as one value, 40 * first + second.
std::int32_t oid_octets(const snmp_oid_t* oid, std::uint8_t* out, std::uint16_t capacity,
                        std::uint16_t* len)
{
    // The check guarantees at least two arcs and that 40 * first + second fits 32 bits, so the sum
    // below cannot overflow.
    if (!snmp_ber_oid_encodable(oid)) {
        return SNMP_ERR_BAD_OID;
    }
    std::uint16_t pos = 0;
    for (std::uint8_t i = 1; i < oid->len; ++i) {
        const std::uint32_t subid = i == 1 ? 40U * oid->subid[0] + oid->subid[1] : oid->subid[i];
        const std::int32_t n = snmp_ber_encode_base128(subid, out + pos, u16(capacity - pos));
        // No room for a sub-identifier is reported as a bad OID, not as a small buffer.
        if (n == 0) {
            return SNMP_ERR_BAD_OID;
        }
        pos = u16(pos + static_cast<std::uint32_t>(n));
    }
    *len = pos;
    return SNMP_OK;
}

// A value's tag and content octets, ready to be written forwards or backwards.
struct value_parts_t {
    // Usually the varbind's type, but replaced for a Counter64 in SNMPv1.
    std::uint8_t tag;
    // Points into built, or into the varbind's own octets for strings and addresses, so the parts
    // must not outlive the varbind.
    const std::uint8_t* content;
    std::uint16_t len;
    // Scratch for numbers and OID content; snmp_ber_write_pdu also reuses it for the varbind's
    // name after the value has been copied out.
    std::array<std::uint8_t, SNMP_BER_MAX_OID_CONTENT_LEN> built; // numbers and OIDs
};
static_assert(SNMP_BER_MAX_OID_CONTENT_LEN >= COUNTER64_VALUE_OCTETS + 1);

constexpr std::uint16_t IPADDRESS_LEN = 4;

std::int32_t value_parts(const snmp_varbind_t* vb, std::uint8_t version, value_parts_t* p)
{
    p->tag = vb->type;
    // Default points at built with length 0, which is what the empty types and the v1 Counter64
    // substitution leave.
    p->content = p->built.data();
    p->len = 0;
    switch (vb->type) {
    case SNMP_TYPE_INTEGER:
        p->len = signed_octets(vb->value.integer, p->built.data());
        return SNMP_OK;
    case SNMP_TYPE_OCTET_STRING:
    case SNMP_TYPE_OPAQUE:
        p->content = vb->value.octets.data();
        // An over-long length is clipped to the record's room rather than refused.
        p->len = vb->value_len < SNMP_MAX_STRING_LEN ? vb->value_len : SNMP_MAX_STRING_LEN;
        return SNMP_OK;
    case SNMP_TYPE_IPADDRESS:
        // An IpAddress is exactly four octets; any other length stops the encoding.
        if (vb->value_len != IPADDRESS_LEN) {
            return SNMP_ERR_BAD_ARG;
        }
        p->content = vb->value.octets.data();
        p->len = IPADDRESS_LEN;
        return SNMP_OK;
    case SNMP_TYPE_OID:
        return oid_octets(&vb->value.oid, p->built.data(), u16(p->built.size()), &p->len);
    case SNMP_TYPE_TIMETICKS:
    case SNMP_TYPE_COUNTER32:
    case SNMP_TYPE_GAUGE32:
        p->len = unsigned_octets(vb->value.uint32, p->built.data());
        return SNMP_OK;
    case SNMP_TYPE_COUNTER64:
        // The same substitution covers both encoders, since encode_value falls through to this
        // function for a v1 Counter64.
        if (version == SNMP_VERSION_1) {
            // SNMPv1 has no Counter64 (RFC 3584 section 4.2.2): noSuchObject in its place.
            p->tag = SNMP_TYPE_NO_SUCH_OBJECT;
            return SNMP_OK;
        }
        p->len = unsigned_octets(vb->value.counter64, p->built.data());
        return SNMP_OK;
    case SNMP_TYPE_NULL:
    case SNMP_TYPE_NO_SUCH_OBJECT:
    case SNMP_TYPE_NO_SUCH_INSTANCE:
    case SNMP_TYPE_END_OF_MIB_VIEW:
        return SNMP_OK;
    default:
        return SNMP_ERR_BAD_ARG;
    }
}

// The element encoders of the types that have one (and their log lines); the rest from their
// parts.
std::int32_t encode_value(std::uint8_t* out, std::uint16_t capacity, const snmp_varbind_t* vb,
                          std::uint8_t version, std::uint16_t* used)
{
    // Types listed here go through their public encoders; the rest, including IpAddress, Opaque,
    // Counter32, Gauge32, the empty types and a v1 Counter64, are built from value_parts.
    switch (vb->type) {
    case SNMP_TYPE_INTEGER:
        return snmp_ber_encode_integer(out, capacity, vb->value.integer, used);
    case SNMP_TYPE_OCTET_STRING:
        return snmp_ber_encode_string(out, capacity, vb->value.octets.data(),
                                      std::min(vb->value_len, SNMP_MAX_STRING_LEN), used);
    case SNMP_TYPE_OID:
        return snmp_ber_encode_oid(out, capacity, &vb->value.oid, used);
    case SNMP_TYPE_TIMETICKS:
        return snmp_ber_encode_timeticks(out, capacity, vb->value.uint32, used);
    case SNMP_TYPE_COUNTER64:
        // For SNMPv1 the break leads to value_parts, which writes noSuchObject with empty content.
        if (version != SNMP_VERSION_1) {
            return snmp_ber_encode_counter64(out, capacity, vb->value.counter64, used);
        }
        break;
    default:
        break;
    }
    // Left uninitialised on purpose; value_parts sets tag, content and len on every path it
    // returns from, including failures.
    value_parts_t parts; // NOLINT: filled by value_parts
    std::int32_t rc = value_parts(vb, version, &parts);
    if (rc == SNMP_OK) {
        rc = write_tlv(out, capacity, parts.tag, parts.content, parts.len, used);
    }
    // Counter32 and Gauge32 have no element encoder of their own, so their debug lines are written
    // here.
    if (rc == SNMP_OK && vb->type == SNMP_TYPE_COUNTER32) {
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_counter32: 值=%u, 编码后%d字节",
                  vb->value.uint32, *used);
    } else if (rc == SNMP_OK && vb->type == SNMP_TYPE_GAUGE32) {
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_gauge32: 值=%u, 编码后%d字节", vb->value.uint32,
                  *used);
    }
    return rc;
}

std::int32_t decode_empty_value(const std::uint8_t* in, std::uint16_t available, std::uint8_t tag,
                                std::uint16_t* used)
{
    tlv_t tlv{};
    // Short form only and no fit check: the content must be empty anyway, so the element is
    // exactly tag plus 00 and *used is 2.
    const std::int32_t rc =
        read_tlv(in, available, {tag, 2, SNMP_ERR_BAD_LENGTH, true, false}, &tlv);
    if (rc != SNMP_OK) {
        return rc;
    }
    if (tlv.content_len != 0) {
        return SNMP_ERR_BAD_LENGTH;
    }
    *used = 2;
    return SNMP_OK;
}

// An unsigned type of at most value_octets octets, in any length form.
std::int32_t decode_unsigned(const std::uint8_t* in, std::uint16_t available, std::uint8_t tag,
                             std::uint16_t value_octets, std::uint64_t* value, std::uint16_t* used)
{
    tlv_t tlv{};
    // Unlike INTEGER, the unsigned types accept a long-form length, as long as the content stays
    // within value_octets (plus the 00).
    const std::int32_t rc = read_tlv(in, available, element_rules(tag), &tlv);
    if (rc != SNMP_OK) {
        return rc;
    }
    // A malformed or oversized number fails with SNMP_ERR_BAD_LENGTH, whatever the cause.
    if (!unsigned_content_ok(in + tlv.header_len, tlv.content_len, value_octets)) {
        return SNMP_ERR_BAD_LENGTH;
    }
    *value = read_unsigned_be(in + tlv.header_len, tlv.content_len);
    *used = u16(tlv.header_len + tlv.content_len);
    return SNMP_OK;
}

std::int32_t decode_uint32_value(const std::uint8_t* in, std::uint16_t available,
                                 snmp_varbind_t* vb, std::uint16_t* used)
{
    std::uint64_t value = 0;
    const std::int32_t rc =
        decode_unsigned(in, available, vb->type, UINT32_VALUE_OCTETS, &value, used);
    if (rc == SNMP_OK) {
        vb->value.uint32 = static_cast<std::uint32_t>(value);
    }
    return rc;
}

// Octets kept whole up to the record's room: the value is binary, its length travels with it.
std::int32_t decode_octets_value(const std::uint8_t* in, std::uint16_t available,
                                 snmp_varbind_t* vb, std::uint16_t* used)
{
    tlv_t tlv{};
    const std::int32_t rc = read_tlv(in, available, element_rules(vb->type), &tlv);
    if (rc != SNMP_OK) {
        return rc;
    }
    // An IpAddress of any length but 4 is refused; Opaque takes any length.
    if (vb->type == SNMP_TYPE_IPADDRESS && tlv.content_len != IPADDRESS_LEN) {
        return SNMP_ERR_BAD_LENGTH;
    }
    // Content beyond SNMP_MAX_STRING_LEN is dropped from the record, yet *used below still covers
    // the whole element so the caller's position stays right.
    vb->value_len = tlv.content_len < SNMP_MAX_STRING_LEN ? tlv.content_len : SNMP_MAX_STRING_LEN;
    if (vb->value_len != 0) {
        std::memcpy(vb->value.octets.data(), in + tlv.header_len, vb->value_len);
    }
    *used = u16(tlv.header_len + tlv.content_len);
    return SNMP_OK;
}

std::int32_t decode_value(const std::uint8_t* in, std::uint16_t available, snmp_varbind_t* vb,
                          std::uint8_t version, std::uint16_t* used)
{
    // vb->type has been set from the value's tag byte by the caller, so the switch picks the
    // decoder for what is on the wire.
    switch (vb->type) {
    case SNMP_TYPE_INTEGER:
        return snmp_ber_decode_integer(in, available, &vb->value.integer, used);
    case SNMP_TYPE_OCTET_STRING:
        return snmp_ber_decode_string(in, available, vb->value.octets.data(), SNMP_MAX_STRING_LEN,
                                      &vb->value_len, used);
    case SNMP_TYPE_IPADDRESS:
    case SNMP_TYPE_OPAQUE:
        return decode_octets_value(in, available, vb, used);
    case SNMP_TYPE_NULL:
    case SNMP_TYPE_NO_SUCH_OBJECT:
    case SNMP_TYPE_NO_SUCH_INSTANCE:
    case SNMP_TYPE_END_OF_MIB_VIEW:
        return decode_empty_value(in, available, vb->type, used);
    case SNMP_TYPE_OID:
        return snmp_ber_decode_oid(in, available, &vb->value.oid, used);
    case SNMP_TYPE_COUNTER32:
    case SNMP_TYPE_GAUGE32:
        return decode_uint32_value(in, available, vb, used);
    case SNMP_TYPE_TIMETICKS:
        return snmp_ber_decode_timeticks(in, available, &vb->value.uint32, used);
    case SNMP_TYPE_COUNTER64:
        // A Counter64 is refused when it arrives in an SNMPv1 message, the mirror of the
        // noSuchObject substitution when encoding.
        if (version == SNMP_VERSION_1) {
            return SNMP_ERR_VERSION;
        }
        return snmp_ber_decode_counter64(in, available, &vb->value.counter64, used);
    default:
        return SNMP_ERR_BAD_ARG;
    }
}

// Wire tag for a PDU type in a version, or the code refusing it.
std::int32_t pdu_tag_for(std::uint32_t type, std::uint8_t version, std::uint8_t* tag)
{
    // The version decides only which types are allowed; the tag for a type is the same in every
    // version.
    const bool v2_or_v3 = version == SNMP_VERSION_2C || version == SNMP_VERSION_3;
    switch (type) {
    case SNMP_PDU_GET:
    case SNMP_PDU_GETNEXT:
    case SNMP_PDU_RESPONSE:
    case SNMP_PDU_SET:
        *tag = u8(SNMP_TAG_GET + type);
        return SNMP_OK;
    case SNMP_PDU_GETBULK:
        *tag = SNMP_TAG_GETBULK;
        // *tag is written even when the version refuses the type; callers look at it only on
        // SNMP_OK.
        return v2_or_v3 ? SNMP_OK : SNMP_ERR_VERSION;
    case SNMP_PDU_TRAP:
        *tag = SNMP_TAG_V2_TRAP;
        return v2_or_v3 ? SNMP_OK : SNMP_ERR_VERSION;
    case SNMP_PDU_INFORM:
        *tag = SNMP_TAG_INFORM;
        return v2_or_v3 ? SNMP_OK : SNMP_ERR_VERSION;
    case SNMP_PDU_REPORT:
        *tag = SNMP_TAG_REPORT;
        // Report exists only in version 3.
        return version == SNMP_VERSION_3 ? SNMP_OK : SNMP_ERR_VERSION;
    default:
        return SNMP_ERR_BAD_ARG;
    }
}

// The decoding side's check on the raw tag byte, before any length is read.
bool pdu_tag_admitted(std::uint8_t tag, std::uint8_t version)
{
    // Get, GetNext, Response and Set are taken as one contiguous tag range, valid in every
    // version.
    const bool common = tag >= SNMP_TAG_GET && tag <= SNMP_TAG_SET;
    switch (version) {
    case SNMP_VERSION_1:
        // The SNMPv1 Trap is admitted only in version 1; GetBulk, Inform and the v2 Trap are not.
        return common || tag == SNMP_TAG_V1_TRAP;
    case SNMP_VERSION_2C:
        return common || tag == SNMP_TAG_GETBULK || tag == SNMP_TAG_INFORM ||
               tag == SNMP_TAG_V2_TRAP;
    case SNMP_VERSION_3:
        return common || tag == SNMP_TAG_GETBULK || tag == SNMP_TAG_INFORM ||
               tag == SNMP_TAG_V2_TRAP || tag == SNMP_TAG_REPORT;
    default:
        return false;
    }
}

// index 0 is request-id, 1 error-status, anything else error-index, matching the order of
// encode_pdu_integers.
void log_encoded_pdu_integer(std::size_t index, std::uint16_t len, std::int32_t value)
{
    switch (index) {
    case 0:
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_snmp_pdu: 请求ID编码完成，长度=%d字节，值=%d",
                  len, value);
        break;
    case 1:
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_snmp_pdu: 错误状态编码完成，长度=%d字节，值=%d",
                  len, value);
        break;
    default:
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_snmp_pdu: 错误索引编码完成，长度=%d字节，值=%d",
                  len, value);
        break;
    }
}

// Same index order as decode_pdu_integers.
void log_decoded_pdu_integer(std::size_t index, std::int32_t value, std::uint16_t len)
{
    switch (index) {
    case 0:
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_snmp_pdu: 请求ID解码完成，值=%d，使用了%d字节",
                  value, len);
        break;
    case 1:
        agent_log(LOG_LEVEL_DEBUG,
                  "snmp_ber_decode_snmp_pdu: 错误状态解码完成，值=%d，使用了%d字节", value, len);
        break;
    default:
        agent_log(LOG_LEVEL_DEBUG,
                  "snmp_ber_decode_snmp_pdu: 错误索引解码完成，值=%d，使用了%d字节", value, len);
        break;
    }
}

// request-id, error-status and error-index (non-repeaters and max-repetitions in a GetBulk).
std::int32_t encode_pdu_integers(std::uint8_t* out, std::uint16_t capacity, const snmp_pdu_t* pdu,
                                 std::uint16_t* used)
{
    // Encoded in wire order, each into the room left after the previous one; the first failure
    // stops the rest.
    const std::array<std::int32_t, 3> values = {pdu->request_id, pdu->error_status,
                                                pdu->error_index};
    std::uint16_t pos = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint16_t len = 0;
        const std::int32_t rc =
            snmp_ber_encode_integer(out + pos, u16(capacity - pos), values[i], &len);
        if (rc != SNMP_OK) {
            return rc;
        }
        pos = u16(pos + len);
        log_encoded_pdu_integer(i, len, values[i]);
    }
    *used = pos;
    return SNMP_OK;
}

// The whole PDU was read, even when not all of it could be kept or taken.
bool decoded_whole(std::int32_t rc)
{
    // Too many varbinds and an unhandled PDU both come back after the whole PDU was checked, so
    // callers still check for trailing bytes and still report *used.
    return rc == SNMP_OK || rc == SNMP_ERR_TOO_MANY_VARBINDS || rc == SNMP_ERR_UNHANDLED_PDU;
}

// RFC 1157 section 4.1.6: an SNMPv1 Trap has enterprise, agent-addr, generic-trap,
// specific-trap and time-stamp where the other PDUs have request-id and the two error fields.
// They are checked, not kept: the agent never takes a Trap.
std::int32_t skip_v1_trap_fields(const std::uint8_t* in, std::uint16_t available,
                                 std::uint16_t* used)
{
    // Decoded only to be checked; the enterprise OID is discarded.
    snmp_oid_t enterprise{};
    std::uint16_t len = 0;
    std::int32_t rc = snmp_ber_decode_oid(in, available, &enterprise, &len);
    if (rc != SNMP_OK) {
        return rc;
    }
    // A reader over the PDU body, starting just past the enterprise OID.
    snmp_ber_reader_t r{in, len, available};
    std::uint16_t addr_len = 0;
    rc = snmp_ber_read_header(&r, SNMP_TYPE_IPADDRESS, &addr_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    // Any agent-addr length but 4 is refused; the address itself is skipped unread.
    if (addr_len != IPADDRESS_LEN) {
        return SNMP_ERR_BAD_LENGTH;
    }
    r.pos = u16(r.pos + addr_len);
    std::int32_t trap_code = 0;
    // generic-trap and specific-trap share one variable, since only their well-formedness matters.
    rc = snmp_ber_read_integer(&r, &trap_code); // generic-trap
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_integer(&r, &trap_code); // specific-trap
    }
    std::uint32_t time_stamp = 0;
    if (rc == SNMP_OK) {
        // time-stamp is read from the reader's position with the bytes left, and its length lands
        // in len for the total below.
        rc = snmp_ber_decode_timeticks(in + r.pos, snmp_ber_remaining(&r), &time_stamp, &len);
    }
    if (rc != SNMP_OK) {
        return rc;
    }
    *used = u16(r.pos + len);
    return SNMP_OK;
}

// Mirror of encode_pdu_integers: each INTEGER is read from the bytes left after the previous one
// and stored straight into the record.
std::int32_t decode_pdu_integers(const std::uint8_t* in, std::uint16_t available, snmp_pdu_t* pdu,
                                 std::uint16_t* used)
{
    const std::array<std::int32_t*, 3> fields = {&pdu->request_id, &pdu->error_status,
                                                 &pdu->error_index};
    std::uint16_t pos = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::uint16_t len = 0;
        // available - pos stays non-negative because each decoded length lies within the bytes it
        // was given.
        const std::int32_t rc =
            snmp_ber_decode_integer(in + pos, u16(available - pos), fields[i], &len);
        if (rc != SNMP_OK) {
            return rc;
        }
        pos = u16(pos + len);
        log_decoded_pdu_integer(i, *fields[i], len);
    }
    *used = pos;
    return SNMP_OK;
}

} // namespace

void snmp_ber_set_v3_processing(const snmp_v3_processing_t* processing)
{
    // A null argument clears both hooks, after which version-3 messages are refused again; the
    // struct is copied, so the caller's one need not stay alive.
    g_v3_processing = processing != nullptr ? *processing : snmp_v3_processing_t{};
}

snmp_ber_reader_t snmp_ber_reader(const std::uint8_t* data, std::uint16_t length)
{
    // A reader spans data[pos, end); it starts at 0 and ends at length.
    return {data, 0, length};
}

std::uint16_t snmp_ber_remaining(const snmp_ber_reader_t* r)
{
    // Never negative as long as pos stays at or before end, which the read functions keep by
    // checking fits before advancing.
    return u16(r->end - r->pos);
}

std::int32_t snmp_ber_read_header(snmp_ber_reader_t* r, std::uint8_t tag,
                                  std::uint16_t* content_len)
{
    tlv_t tlv{};
    // element_rules requires the content to fit, so after this the reader may step over the
    // content without another check.
    const std::int32_t rc =
        read_tlv(r->data + r->pos, snmp_ber_remaining(r), element_rules(tag), &tlv);
    if (rc != SNMP_OK) {
        return rc;
    }
    // Only the header is consumed; the reader is left at the start of the content.
    r->pos = u16(r->pos + tlv.header_len);
    *content_len = tlv.content_len;
    return SNMP_OK;
}

std::int32_t snmp_ber_read_enter(snmp_ber_reader_t* r, std::uint8_t tag, snmp_ber_reader_t* inner)
{
    std::uint16_t len = 0;
    const std::int32_t rc = snmp_ber_read_header(r, tag, &len);
    if (rc != SNMP_OK) {
        return rc;
    }
    *inner = {r->data, r->pos, u16(r->pos + len)};
    r->pos = inner->end;
    return SNMP_OK;
}

std::int32_t snmp_ber_read_octets(snmp_ber_reader_t* r, std::span<const std::uint8_t>* content)
{
    std::uint16_t len = 0;
    const std::int32_t rc = snmp_ber_read_header(r, TAG_OCTET_STRING, &len);
    if (rc != SNMP_OK) {
        return rc;
    }
    *content = {r->data + r->pos, len};
    r->pos = u16(r->pos + len);
    return SNMP_OK;
}

std::int32_t snmp_ber_read_bounded(snmp_ber_reader_t* r, std::span<std::uint8_t> out,
                                   std::uint8_t* len)
{
    std::span<const std::uint8_t> content;
    const std::int32_t rc = snmp_ber_read_octets(r, &content);
    if (rc != SNMP_OK) {
        return rc;
    }
    // Too long is an error rather than a clipped copy, and the reader has already moved past the
    // element when this fails.
    if (content.size() > out.size() || content.size() > UINT8_MAX) {
        return SNMP_ERR_BAD_LENGTH;
    }
    std::copy(content.begin(), content.end(), out.begin());
    *len = u8(content.size());
    return SNMP_OK;
}

std::int32_t snmp_ber_read_integer(snmp_ber_reader_t* r, std::int32_t* value)
{
    std::uint16_t used = 0;
    const std::int32_t rc =
        snmp_ber_decode_integer(r->data + r->pos, snmp_ber_remaining(r), value, &used);
    // The position moves only when the integer decoded.
    if (rc == SNMP_OK) {
        r->pos = u16(r->pos + used);
    }
    return rc;
}

std::int32_t snmp_ber_read_end(const snmp_ber_reader_t* r)
{
    // Leftover bytes inside a reader's range are a length error.
    return snmp_ber_remaining(r) == 0 ? SNMP_OK : SNMP_ERR_BAD_LENGTH;
}

snmp_ber_writer_t snmp_ber_writer(std::uint8_t* buf, std::uint16_t capacity)
{
    // The writer fills from the end backwards: pos and end both begin at capacity. A null buffer
    // sets the error at once, so every later write does nothing.
    return {buf, capacity, capacity, buf == nullptr ? SNMP_ERR_BAD_ARG : SNMP_OK};
}

std::uint16_t snmp_ber_written(const snmp_ber_writer_t* w)
{
    // Bytes written so far, counted back from the end; marks taken from it measure what a nested
    // element wrote.
    return u16(w->end - w->pos);
}

void snmp_ber_write_raw(snmp_ber_writer_t* w, const std::uint8_t* bytes, std::uint16_t len)
{
    // The first error sticks: after it, every write is skipped, and the caller checks rc once at
    // the end.
    if (w->rc != SNMP_OK) {
        return;
    }
    if (len > w->pos) {
        w->rc = SNMP_ERR_BUF_TOO_SMALL;
        return;
    }
    w->pos = u16(w->pos - len);
    if (len != 0) {
        // memmove copies correctly even when the source overlaps the buffer.
        std::memmove(w->start + w->pos, bytes, len);
    }
}

void snmp_ber_write_header(snmp_ber_writer_t* w, std::uint8_t tag, std::uint16_t content_len)
{
    // Tag first; the rest of the array is zeroed and overwritten by the length octets.
    std::array<std::uint8_t, SNMP_BER_MAX_HEADER_LEN> header{tag};
    std::uint16_t length_octets = 0;
    const std::int32_t rc = snmp_ber_encode_length(header.data() + 1, u16(header.size() - 1U),
                                                   content_len, &length_octets);
    if (rc != SNMP_OK) {
        // Keeps an earlier error in place rather than replacing it with this one.
        w->rc = w->rc == SNMP_OK ? rc : w->rc;
        return;
    }
    snmp_ber_write_raw(w, header.data(), u16(1U + length_octets));
}

void snmp_ber_write_element(snmp_ber_writer_t* w, std::uint8_t tag, const std::uint8_t* content,
                            std::uint16_t len)
{
    // Content before header, because the writer moves backwards: the header lands in front of the
    // content.
    snmp_ber_write_raw(w, content, len);
    snmp_ber_write_header(w, tag, len);
}

void snmp_ber_write_integer(snmp_ber_writer_t* w, std::int32_t value)
{
    number_octets_t octets{};
    const std::uint16_t len = signed_octets(value, octets.data());
    snmp_ber_write_element(w, TAG_INTEGER, octets.data(), len);
}

// Writes the whole PDU backwards: varbinds from last to first, then the list header, then the
// three integers in reverse order, then the PDU header. Each header's length is the bytes written
// since its mark.
void snmp_ber_write_pdu(snmp_ber_writer_t* w, const snmp_pdu_t* pdu, std::uint8_t version)
{
    std::uint8_t tag = 0;
    const std::int32_t tag_rc = pdu_tag_for(pdu->type, version, &tag);
    // Refusal of a type in this version is recorded in the writer like any other failure.
    if (tag_rc != SNMP_OK) {
        w->rc = w->rc == SNMP_OK ? tag_rc : w->rc;
        return;
    }
    const std::uint16_t pdu_mark = snmp_ber_written(w);
    // Varbinds beyond SNMP_MAX_VARBINDS are silently left out.
    const std::uint8_t count =
        pdu->varbind_count < SNMP_MAX_VARBINDS ? pdu->varbind_count : SNMP_MAX_VARBINDS;
    // The loop also stops at the first recorded failure, so no more varbinds are built after the
    // buffer runs out.
    for (std::uint8_t i = count; i > 0 && w->rc == SNMP_OK; --i) {
        const snmp_varbind_t& vb = pdu->varbinds[i - 1U];
        const std::uint16_t vb_mark = snmp_ber_written(w);
        value_parts_t parts; // NOLINT: filled by value_parts
        const std::int32_t rc = value_parts(&vb, version, &parts);
        if (rc != SNMP_OK) {
            w->rc = rc;
            return;
        }
        // The value is written first, because it comes last inside the varbind SEQUENCE.
        snmp_ber_write_element(w, parts.tag, parts.content, parts.len);
        std::uint16_t name_len = 0;
        // built is reused for the name: the value's octets were already copied into the buffer by
        // the write above.
        const std::int32_t name_rc =
            oid_octets(&vb.oid, parts.built.data(), u16(parts.built.size()), &name_len);
        if (name_rc != SNMP_OK) {
            w->rc = name_rc;
            return;
        }
        snmp_ber_write_element(w, TAG_OID, parts.built.data(), name_len);
        // Covers name and value, everything written since vb_mark.
        snmp_ber_write_header(w, TAG_SEQUENCE, u16(snmp_ber_written(w) - vb_mark));
    }
    snmp_ber_write_header(w, TAG_SEQUENCE, u16(snmp_ber_written(w) - pdu_mark));
    // error-index first and request-id last, so on the wire they read request-id, error-status,
    // error-index.
    snmp_ber_write_integer(w, pdu->error_index);
    snmp_ber_write_integer(w, pdu->error_status);
    snmp_ber_write_integer(w, pdu->request_id);
    snmp_ber_write_header(w, tag, u16(snmp_ber_written(w) - pdu_mark));
}

bool snmp_ber_oid_encodable(const snmp_oid_t* oid)
{
    // At least two arcs, within SNMP_MAX_OID_LEN, and a first arc of 0, 1 or 2.
    if (oid == nullptr || oid->len < 2 || oid->len > SNMP_MAX_OID_LEN || oid->subid[0] > 2) {
        return false;
    }
    // Under arc 2 the second arc may be large, as long as 80 + second fits a sub-identifier.
    return oid->subid[0] < 2 ? oid->subid[1] < 40 : oid->subid[1] <= UINT32_MAX - 80U;
}

// Returns the number of octets written, or 0 when out is null or too small; 0 is never a valid
// count, since even the value 0 takes one octet.
std::int32_t snmp_ber_encode_base128(std::uint32_t value, std::uint8_t* out, std::uint16_t capacity)
{
    if (capacity == 0 || out == nullptr) {
        return 0;
    }
    if (value == 0) {
        out[0] = 0x00;
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_base128: 值=0, 编码后1字节");
        return 1;
    }
    std::uint16_t count = 1;
    // Counts 7-bit groups: 300 needs two (300 >> 7 is 2, 300 >> 14 is 0); the cap of
    // SNMP_BER_MAX_SUBID_OCTETS bounds the loop for 32-bit values.
    while (count < SNMP_BER_MAX_SUBID_OCTETS && (value >> (7U * count)) != 0) {
        ++count;
    }
    if (capacity < count) {
        return 0;
    }
    // Most significant group first; every group but the last carries the continuation bit.
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint32_t shift = 7U * (count - 1U - i);
        const std::uint8_t more = i + 1U < count ? BASE128_MORE : 0U;
        // 300 gives 0x82 then 0x2C: the group 2 with the continuation bit, then 44 without it.
        out[i] = u8(((value >> shift) & BASE128_MASK) | more);
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_base128: 值=%u, 编码后%d字节", value, count);
    return count;
}

std::int32_t snmp_ber_encode_length(std::uint8_t* out, std::uint16_t capacity, std::uint16_t length,
                                    std::uint16_t* used)
{
    if (out == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    // Shortest form: 100 takes one octet (64), 200 takes two (81 C8), 300 takes three (82 01 2C).
    const std::uint16_t needed = length < 0x80 ? 1 : (length <= 0xFF ? 2 : 3);
    // Nothing is written when it does not fit, and *used is left alone.
    if (capacity < needed) {
        return SNMP_ERR_BUF_TOO_SMALL;
    }
    if (needed == 1) {
        out[0] = u8(length);
    } else if (needed == 2) {
        out[0] = LENGTH_LONG_FORM | 1U;
        out[1] = u8(length);
    } else {
        out[0] = LENGTH_LONG_FORM | 2U;
        out[1] = u8(length >> 8);
        out[2] = u8(length);
    }
    *used = needed;
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_length: 长度=%d, 编码后长度=%d字节", length,
              needed);
    return SNMP_OK;
}

std::int32_t snmp_ber_decode_length(const std::uint8_t* in, std::uint16_t available,
                                    std::uint16_t* length, std::uint16_t* used)
{
    if (in == nullptr || length == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    // No byte at all to read is a length error, not an argument error.
    if (available == 0) {
        return SNMP_ERR_BAD_LENGTH;
    }
    if ((in[0] & LENGTH_LONG_FORM) == 0) {
        *length = in[0];
        *used = 1;
    } else {
        // The indefinite form (0x80) and lengths beyond 16 bits are not BER that SNMP sends.
        const std::uint16_t n = in[0] & BASE128_MASK;
        // Only one or two length octets are taken, and they must all be present: available must
        // exceed n, since in[0] is the count octet itself.
        if (n < 1 || n > 2 || available <= n) {
            return SNMP_ERR_BAD_LENGTH;
        }
        *length = u16(read_unsigned_be(in + 1, n));
        *used = u16(n + 1U);
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_length: 解码得到长度=%d, 使用了%d字节", *length,
              *used);
    return SNMP_OK;
}

std::int32_t snmp_ber_encode_integer(std::uint8_t* out, std::uint16_t capacity, std::int32_t value,
                                     std::uint16_t* used)
{
    if (out == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    // number_octets_t has room for 9 octets; signed_octets uses at most 4 of them.
    number_octets_t octets{};
    const std::uint16_t len = signed_octets(value, octets.data());
    const std::int32_t rc = write_tlv(out, capacity, TAG_INTEGER, octets.data(), len, used);
    if (rc == SNMP_OK) {
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_integer: 值=%d, 编码后%d字节", value, *used);
    }
    return rc;
}

std::int32_t snmp_ber_decode_integer(const std::uint8_t* in, std::uint16_t available,
                                     std::int32_t* value, std::uint16_t* used)
{
    // With a null buffer or value, *used is still cleared when it can be, so the caller does not
    // advance by a stale count.
    if (in == nullptr || value == nullptr || used == nullptr) {
        if (used != nullptr) {
            *used = 0;
        }
        return SNMP_ERR_NULL_ARG;
    }
    *used = 0;
    tlv_t tlv{};
    // INTEGER takes only the short length form: a long-form octet reads as a length >= 128.
    const std::int32_t rc =
        read_tlv(in, available, {TAG_INTEGER, 2, SNMP_ERR_BAD_LENGTH, true, true}, &tlv);
    if (rc != SNMP_OK) {
        return rc;
    }
    // At most four content octets fit an int32; a long-form octet such as 0x81 already reads as
    // 129 here and fails this check or the fit check.
    if (tlv.content_len > MAX_INTEGER_CONTENT_LEN ||
        !integer_minimal(in + tlv.header_len, tlv.content_len)) {
        return SNMP_ERR_BAD_LENGTH;
    }
    auto bits = static_cast<std::uint32_t>(read_unsigned_be(in + tlv.header_len, tlv.content_len));
    const bool negative = (in[tlv.header_len] & 0x80U) != 0;
    // Sign extension for short negatives: FF 7F reads as 0xFF7F, and OR-ing with ~0 << 16 gives
    // 0xFFFFFF7F, which is -129. With four octets nothing is extended, which also avoids a shift
    // by 32.
    if (negative && tlv.content_len < MAX_INTEGER_CONTENT_LEN) {
        bits |= ~0U << (8U * tlv.content_len);
    }
    *value = static_cast<std::int32_t>(bits);
    *used = u16(tlv.header_len + tlv.content_len);
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_integer: 解析得到值=%d, 使用了%d字节", *value,
              *used);
    return SNMP_OK;
}

std::int32_t snmp_ber_encode_counter64(std::uint8_t* out, std::uint16_t capacity,
                                       std::uint64_t value, std::uint16_t* used)
{
    if (out == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    number_octets_t octets{};
    // Up to nine content octets: the eight value octets and a 00 in front when the top bit is set.
    const std::uint16_t len = unsigned_octets(value, octets.data());
    const std::int32_t rc = write_tlv(out, capacity, SNMP_TYPE_COUNTER64, octets.data(), len, used);
    if (rc == SNMP_OK) {
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_counter64: 值=%llu, 编码后%d字节",
                  static_cast<unsigned long long>(value), *used);
    }
    return rc;
}

std::int32_t snmp_ber_decode_counter64(const std::uint8_t* in, std::uint16_t available,
                                       std::uint64_t* value, std::uint16_t* used)
{
    if (in == nullptr || value == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    // A wire value of more than eight octets is refused unless the extra first octet is the 00 in
    // front.
    const std::int32_t rc =
        decode_unsigned(in, available, SNMP_TYPE_COUNTER64, COUNTER64_VALUE_OCTETS, value, used);
    if (rc != SNMP_OK) {
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_counter64: 解析得到值=%llu, 使用了%d字节",
              static_cast<unsigned long long>(*value), *used);
    return SNMP_OK;
}

std::int32_t snmp_ber_encode_timeticks(std::uint8_t* out, std::uint16_t capacity,
                                       std::uint32_t value, std::uint16_t* used)
{
    if (out == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    number_octets_t octets{};
    // A TimeTicks travels like the other unsigned types: shortest form, with a 00 in front when
    // the top bit is set.
    const std::uint16_t len = unsigned_octets(value, octets.data());
    const std::int32_t rc = write_tlv(out, capacity, SNMP_TYPE_TIMETICKS, octets.data(), len, used);
    if (rc == SNMP_OK) {
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_timeticks: 值=%u, 编码后%d字节", value, *used);
    }
    return rc;
}

std::int32_t snmp_ber_decode_timeticks(const std::uint8_t* in, std::uint16_t available,
                                       std::uint32_t* value, std::uint16_t* used)
{
    // Same null handling as the INTEGER decoder: *used is cleared whenever it is not null.
    if (in == nullptr || value == nullptr || used == nullptr) {
        if (used != nullptr) {
            *used = 0;
        }
        return SNMP_ERR_NULL_ARG;
    }
    *used = 0;
    std::uint64_t wide = 0;
    // Read through 64 bits; the check on value octets limits it to 32, so the narrowing below is
    // exact.
    const std::int32_t rc =
        decode_unsigned(in, available, SNMP_TYPE_TIMETICKS, UINT32_VALUE_OCTETS, &wide, used);
    if (rc != SNMP_OK) {
        return rc;
    }
    *value = static_cast<std::uint32_t>(wide);
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_timeticks: 解析得到值=%u, 使用了%d字节", *value,
              *used);
    return SNMP_OK;
}

std::int32_t snmp_ber_encode_oid(std::uint8_t* out, std::uint16_t capacity, const snmp_oid_t* oid,
                                 std::uint16_t* used)
{
    if (out == nullptr || oid == nullptr || used == nullptr) {
        // Null arguments give SNMP_ERR_BAD_OID here, where the other encoders give
        // SNMP_ERR_BAD_ARG.
        return SNMP_ERR_BAD_OID;
    }
    if (capacity == 0) {
        return SNMP_ERR_BUF_TOO_SMALL;
    }
    std::array<std::uint8_t, SNMP_BER_MAX_OID_CONTENT_LEN> content;
    std::uint16_t content_len = 0;
    // The content is built into a local array first, since its length must be known before the
    // header is written.
    const std::int32_t built = oid_octets(oid, content.data(), u16(content.size()), &content_len);
    if (built != SNMP_OK) {
        return built;
    }
    const std::int32_t rc = write_tlv(out, capacity, TAG_OID, content.data(), content_len, used);
    if (rc == SNMP_OK) {
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_oid: OID长度=%d, 编码后%d字节", oid->len,
                  *used);
    }
    return rc;
}

std::int32_t snmp_ber_decode_oid(const std::uint8_t* in, std::uint16_t available, snmp_oid_t* oid,
                                 std::uint16_t* used)
{
    if (in == nullptr || oid == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    // Too few bytes and a wrong tag are reported before anything in the record is touched.
    if (available < 2) {
        return SNMP_ERR_BAD_LENGTH;
    }
    if (in[0] != TAG_OID) {
        return SNMP_ERR_BAD_ARG;
    }
    // The record starts empty, so a failure in the header leaves no arcs; a failure later can
    // leave the arcs read so far in oid, with *used still 0.
    oid->len = 0;
    *used = 0;
    tlv_t tlv{};
    std::int32_t rc = read_tlv(in, available, element_rules(TAG_OID), &tlv);
    if (rc != SNMP_OK) {
        return rc;
    }
    // An OID needs at least its first combined value.
    if (tlv.content_len == 0) {
        return SNMP_ERR_BAD_OID;
    }
    const std::uint8_t* content = in + tlv.header_len;
    std::uint16_t pos = 0;
    std::uint32_t first = 0;
    rc = read_subid(content, tlv.content_len, &pos, &first);
    if (rc != SNMP_OK) {
        return rc;
    }
    // The combined value is split back: 43 gives 1.3, 39 gives 0.39, and anything from 80 up goes
    // under arc 2, such as 100 giving 2.20.
    const std::uint32_t arc0 = first < 40 ? 0U : (first < 80 ? 1U : 2U);
    oid->subid[0] = arc0;
    oid->subid[1] = first - 40U * arc0;
    oid->len = 2;
    while (pos < tlv.content_len) {
        // Content with more arcs than the record holds is refused, not truncated.
        if (oid->len == SNMP_MAX_OID_LEN) {
            return SNMP_ERR_BAD_OID;
        }
        rc = read_subid(content, tlv.content_len, &pos, &oid->subid[oid->len]);
        if (rc != SNMP_OK) {
            return rc;
        }
        ++oid->len;
    }
    *used = u16(tlv.header_len + tlv.content_len);
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_oid: 解析得到OID长度=%d, 使用了%d字节", oid->len,
              *used);
    return SNMP_OK;
}

std::int32_t snmp_ber_encode_string(std::uint8_t* out, std::uint16_t capacity,
                                    const std::uint8_t* data, std::uint16_t data_len,
                                    std::uint16_t* used)
{
    // data must not be null even when data_len is 0.
    if (out == nullptr || data == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    const std::int32_t rc = write_tlv(out, capacity, TAG_OCTET_STRING, data, data_len, used);
    if (rc == SNMP_OK) {
        agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_string: 字符串长度=%d, 编码后%d字节", data_len,
                  *used);
    }
    return rc;
}

std::int32_t snmp_ber_decode_string(const std::uint8_t* in, std::uint16_t available,
                                    std::uint8_t* out, std::uint16_t max_keep,
                                    std::uint16_t* kept_len, std::uint16_t* used)
{
    if (in == nullptr || out == nullptr || kept_len == nullptr || used == nullptr) {
        return SNMP_ERR_NULL_ARG;
    }
    tlv_t tlv{};
    const std::int32_t rc = read_tlv(in, available, element_rules(TAG_OCTET_STRING), &tlv);
    if (rc != SNMP_OK) {
        return rc;
    }
    // Content beyond max_keep is dropped, yet *used covers the whole element, so the caller stays
    // aligned.
    const std::uint16_t keep = tlv.content_len < max_keep ? tlv.content_len : max_keep;
    if (keep != 0) {
        std::memcpy(out, in + tlv.header_len, keep);
    }
    *kept_len = keep;
    *used = u16(tlv.header_len + tlv.content_len);
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_string: 解析得到字符串长度=%d, 使用了%d字节", keep,
              *used);
    return SNMP_OK;
}

// Writes only tag and length; the caller places the content behind them.
std::int32_t snmp_ber_encode_sequence_header(std::uint8_t* out, std::uint16_t capacity,
                                             std::uint16_t content_len, std::uint16_t* used)
{
    if (out == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    if (capacity == 0) {
        return SNMP_ERR_BUF_TOO_SMALL;
    }
    out[0] = TAG_SEQUENCE;
    std::uint16_t length_octets = 0;
    const std::int32_t rc =
        snmp_ber_encode_length(out + 1, u16(capacity - 1U), content_len, &length_octets);
    if (rc != SNMP_OK) {
        return rc;
    }
    *used = u16(1U + length_octets);
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_sequence_header: 内容长度=%d, 头部长度=%d字节",
              content_len, *used);
    return SNMP_OK;
}

std::int32_t snmp_ber_decode_sequence_header(const std::uint8_t* in, std::uint16_t available,
                                             std::uint16_t* content_len, std::uint16_t* used)
{
    if (in == nullptr || content_len == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    tlv_t tlv{};
    // Needs one byte for the tag; too short an input gives SNMP_ERR_BAD_ARG. The content is not
    // checked against available, so each caller does that itself.
    const std::int32_t rc =
        read_tlv(in, available, {TAG_SEQUENCE, 1, SNMP_ERR_BAD_ARG, false, false}, &tlv);
    if (rc != SNMP_OK) {
        return rc;
    }
    *content_len = tlv.content_len;
    *used = tlv.header_len;
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_sequence_header: 内容长度=%d, 头部使用了%d字节",
              *content_len, *used);
    return SNMP_OK;
}

std::int32_t snmp_ber_encode_varbind(std::uint8_t* out, std::uint16_t capacity,
                                     const snmp_varbind_t* varbind, std::uint8_t version,
                                     std::uint16_t* used)
{
    if (out == nullptr || varbind == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    // Name and value are built here first, so that the header can be written ahead of them.
    std::array<std::uint8_t, SNMP_BER_MAX_VARBIND_CONTENT_LEN> content;
    // The scratch never claims more room than the caller's buffer, so an element that could not
    // fit there fails while being built.
    const std::uint16_t content_cap = capacity < content.size() ? capacity : u16(content.size());
    std::uint16_t name_len = 0;
    std::int32_t rc = snmp_ber_encode_oid(content.data(), content_cap, &varbind->oid, &name_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_varbind: OID编码完成，长度=%d字节", name_len);
    std::uint16_t value_len = 0;
    // The value is written right behind the name inside the scratch.
    rc = encode_value(content.data() + name_len, u16(content_cap - name_len), varbind, version,
                      &value_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_varbind: 值编码完成，长度=%d字节", value_len);
    const auto content_len = u16(name_len + value_len);
    std::uint16_t header_len = 0;
    rc = snmp_ber_encode_sequence_header(out, capacity, content_len, &header_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    // The header can take up to three bytes, so the content has to fit in what is left after it.
    if (content_len > capacity - header_len) {
        return SNMP_ERR_BUF_TOO_SMALL;
    }
    std::memcpy(out + header_len, content.data(), content_len);
    *used = u16(header_len + content_len);
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_varbind: 变量绑定编码完成，总长度=%d字节", *used);
    return SNMP_OK;
}

std::int32_t snmp_ber_decode_varbind(const std::uint8_t* in, std::uint16_t available,
                                     snmp_varbind_t* varbind, std::uint8_t version,
                                     std::uint16_t* used)
{
    if (in == nullptr || varbind == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    std::uint16_t content_len = 0;
    std::uint16_t header_len = 0;
    std::int32_t rc = snmp_ber_decode_sequence_header(in, available, &content_len, &header_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_varbind: 序列头解码完成，内容长度=%d, 使用了%d字节",
              content_len, header_len);
    // The SEQUENCE decoder leaves this fit check to the caller.
    if (content_len > available - header_len) {
        return SNMP_ERR_BAD_LENGTH;
    }
    // Name and value are read within the SEQUENCE's content, which they must fill exactly.
    const std::uint8_t* content = in + header_len;
    std::uint16_t name_len = 0;
    rc = snmp_ber_decode_oid(content, content_len, &varbind->oid, &name_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_varbind: OID解码完成，使用了%d字节", name_len);
    // The name must leave at least one byte, the value's tag, which is read next.
    if (name_len >= content_len) {
        return SNMP_ERR_BAD_LENGTH;
    }
    // The value's type is taken from its tag byte, and decode_value then decodes that type.
    varbind->type = content[name_len];
    std::uint16_t value_len = 0;
    rc =
        decode_value(content + name_len, u16(content_len - name_len), varbind, version, &value_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    // A value shorter than the rest of the SEQUENCE leaves bytes unread inside it, which is
    // refused.
    if (name_len + value_len != content_len) {
        return SNMP_ERR_BAD_LENGTH;
    }
    *used = u16(header_len + content_len);
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_varbind: 值解码完成，总使用长度=%d字节", *used);
    return SNMP_OK;
}

// Builds forwards into local scratch: the three integers, then each varbind into the list, then
// the list header; the PDU header goes last into out, once the body's length is known.
std::int32_t snmp_ber_encode_snmp_pdu(std::uint8_t* out, std::uint16_t capacity,
                                      const snmp_pdu_t* pdu, std::uint8_t version,
                                      std::uint16_t* used)
{
    if (out == nullptr || pdu == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    std::uint8_t tag = 0;
    // A type the version does not allow is refused before anything is written.
    std::int32_t rc = pdu_tag_for(pdu->type, version, &tag);
    if (rc != SNMP_OK) {
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_snmp_pdu: 开始编码PDU，类型=0x%02X，版本=%d", tag,
              version);

    std::array<std::uint8_t, 3 * SNMP_BER_MAX_INTEGER_ELEMENT_LEN> integers;
    std::uint16_t integers_len = 0;
    rc = encode_pdu_integers(integers.data(), u16(integers.size()), pdu, &integers_len);
    if (rc != SNMP_OK) {
        return rc;
    }

    std::array<std::uint8_t, SNMP_BER_MAX_VARBIND_LIST_LEN> list;
    std::uint16_t list_len = 0;
    // Only the first SNMP_MAX_VARBINDS varbinds are encoded; the rest are left out.
    const std::uint8_t count =
        pdu->varbind_count < SNMP_MAX_VARBINDS ? pdu->varbind_count : SNMP_MAX_VARBINDS;
    for (std::uint8_t i = 0; i < count; ++i) {
        // Each varbind gets the list's remaining room, but never more than
        // SNMP_BER_MAX_VARBIND_LEN.
        const std::uint16_t room = u16(list.size() - list_len);
        std::uint16_t vb_len = 0;
        rc = snmp_ber_encode_varbind(list.data() + list_len,
                                     room < SNMP_BER_MAX_VARBIND_LEN ? room
                                                                     : SNMP_BER_MAX_VARBIND_LEN,
                                     &pdu->varbinds[i], version, &vb_len);
        if (rc != SNMP_OK) {
            return rc;
        }
        list_len = u16(list_len + vb_len);
        agent_log(LOG_LEVEL_DEBUG,
                  "snmp_ber_encode_snmp_pdu: 变量绑定%d编码完成，长度=%d字节，累计=%d字节", i,
                  vb_len, list_len);
    }

    std::array<std::uint8_t, SNMP_BER_MAX_HEADER_LEN> list_header{};
    std::uint16_t list_header_len = 0;
    rc = snmp_ber_encode_sequence_header(list_header.data(), u16(list_header.size()), list_len,
                                         &list_header_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_snmp_pdu: 变量绑定列表头部编码完成，长度=%d字节",
              list_header_len);
    // The PDU's content: the integers, then the list header, then the varbinds.
    const auto body_len = u16(integers_len + list_header_len + list_len);
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_snmp_pdu: 变量绑定列表内容复制完成，总长度=%d字节",
              body_len);

    // The tag must fit before the length is written behind it.
    if (capacity == 0) {
        return SNMP_ERR_BUF_TOO_SMALL;
    }
    out[0] = tag;
    std::uint16_t length_octets = 0;
    rc = snmp_ber_encode_length(out + 1, u16(capacity - 1U), body_len, &length_octets);
    if (rc != SNMP_OK) {
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_snmp_pdu: PDU长度字段编码完成，长度=%d字节",
              length_octets);
    const auto header_len = u16(1U + length_octets);
    // out is touched before this check, so on SNMP_ERR_BUF_TOO_SMALL its first bytes can already
    // hold the tag and length.
    if (body_len > capacity - header_len) {
        return SNMP_ERR_BUF_TOO_SMALL;
    }
    std::uint8_t* cursor = out + header_len;
    std::memcpy(cursor, integers.data(), integers_len);
    cursor += integers_len;
    std::memcpy(cursor, list_header.data(), list_header_len);
    cursor += list_header_len;
    std::memcpy(cursor, list.data(), list_len);
    *used = u16(header_len + body_len);
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_snmp_pdu: PDU编码完成，总长度=%d字节", *used);
    return SNMP_OK;
}

std::int32_t snmp_ber_decode_snmp_pdu(const std::uint8_t* in, std::uint16_t available,
                                      std::uint8_t version, snmp_pdu_t* pdu, std::uint16_t* used)
{
    if (in == nullptr || pdu == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    if (available == 0) {
        // The tag byte must be present before the version check.
        return SNMP_ERR_BAD_LENGTH;
    }
    const std::uint8_t tag = in[0];
    // A tag the version does not admit fails with SNMP_ERR_VERSION, before the length is read.
    if (!pdu_tag_admitted(tag, version)) {
        return SNMP_ERR_VERSION;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_snmp_pdu: 开始解码PDU，类型=0x%02X，版本=%d", tag,
              version);
    // The Report tag has an operation only on the decoding side.
    pdu->type = tag == SNMP_TAG_REPORT ? SNMP_PDU_REPORT : snmp_get_operation_from_pdu_type(tag);
    // An SNMPv1 Trap has different fields ahead of the varbind list, so it takes its own path
    // below.
    const bool v1_trap = tag == SNMP_TAG_V1_TRAP;

    std::uint16_t pdu_len = 0;
    std::uint16_t length_octets = 0;
    std::int32_t rc = snmp_ber_decode_length(in + 1, u16(available - 1U), &pdu_len, &length_octets);
    if (rc != SNMP_OK) {
        return rc;
    }
    const auto header_len = u16(1U + length_octets);
    // The PDU's content must fit in what the caller passed.
    if (pdu_len > available - header_len) {
        return SNMP_ERR_BAD_LENGTH;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_snmp_pdu: PDU内容长度=%d字节，偏移=%d", pdu_len,
              header_len);
    const std::uint8_t* body = in + header_len;

    std::uint16_t pos = 0;
    // A Trap has no request-id or error fields, so they are zeroed instead of left as they were.
    if (v1_trap) {
        pdu->request_id = 0;
        pdu->error_status = 0;
        pdu->error_index = 0;
    }
    rc = v1_trap ? skip_v1_trap_fields(body, pdu_len, &pos)
                 : decode_pdu_integers(body, pdu_len, pdu, &pos);
    if (rc != SNMP_OK) {
        return rc;
    }

    std::uint16_t list_len = 0;
    std::uint16_t list_header_len = 0;
    // Read within the PDU's content, after the fields in front of it.
    rc = snmp_ber_decode_sequence_header(body + pos, u16(pdu_len - pos), &list_len,
                                         &list_header_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_snmp_pdu: 变量绑定列表长度=%d字节，使用了%d字节",
              list_len, list_header_len);
    pos = u16(pos + list_header_len);
    // The list must fit in the PDU and, as checked next, end exactly where the PDU ends.
    if (list_len > pdu_len - pos) {
        return SNMP_ERR_BAD_LENGTH;
    }

    if (list_len != pdu_len - pos) {
        return SNMP_ERR_BAD_LENGTH; // bytes after the varbind list inside the PDU
    }

    const std::uint8_t* list = body + pos;
    std::uint16_t consumed = 0;
    // The count restarts at 0; varbinds already in the record are overwritten.
    pdu->varbind_count = 0;
    bool too_many = false;
    // Scratch target for varbinds past the record's room: each is still decoded, so a malformed
    // one fails the PDU, then discarded.
    snmp_varbind_t beyond{}; // checks the varbinds the record has no room for
    while (consumed < list_len) {
        // Set before every varbind; once the count reaches SNMP_MAX_VARBINDS it stays at it, so
        // this stays true. A list of exactly SNMP_MAX_VARBINDS varbinds leaves it false.
        too_many = pdu->varbind_count == SNMP_MAX_VARBINDS;
        snmp_varbind_t* into = too_many ? &beyond : &pdu->varbinds[pdu->varbind_count];
        std::uint16_t vb_len = 0;
        rc = snmp_ber_decode_varbind(list + consumed, u16(list_len - consumed), into, version,
                                     &vb_len);
        if (rc != SNMP_OK) {
            // One malformed varbind fails the whole PDU, including one that lands in the scratch
            // record.
            return rc;
        }
        consumed = u16(consumed + vb_len);
        if (!too_many) {
            agent_log(LOG_LEVEL_DEBUG,
                      "snmp_ber_decode_snmp_pdu: 变量绑定%d解码完成，使用了%d字节，累计=%d字节",
                      pdu->varbind_count, vb_len, consumed);
            ++pdu->varbind_count;
        }
    }
    *used = u16(header_len + pos + consumed);
    // A Trap is reported as unhandled after full checking, even when it also had too many
    // varbinds.
    if (v1_trap) {
        return SNMP_ERR_UNHANDLED_PDU;
    }
    if (too_many) {
        return SNMP_ERR_TOO_MANY_VARBINDS;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_snmp_pdu: PDU解码完成，总使用长度=%d字节", *used);
    return SNMP_OK;
}

// Reads the outer SEQUENCE header and the version INTEGER, then stops; *used ends behind the
// version. The SEQUENCE's content is not checked against available here.
std::int32_t snmp_ber_peek_version(const std::uint8_t* in, std::uint16_t available,
                                   std::uint8_t* version, std::uint16_t* used)
{
    if (in == nullptr || version == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    std::uint16_t content_len = 0;
    std::uint16_t header_len = 0;
    std::int32_t rc = snmp_ber_decode_sequence_header(in, available, &content_len, &header_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    std::int32_t value = 0;
    std::uint16_t value_len = 0;
    rc = snmp_ber_decode_integer(in + header_len, u16(available - header_len), &value, &value_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    // 256 is no version 0: only a value that fits the field is one.
    if (value < 0 || value > UINT8_MAX) {
        return SNMP_ERR_VERSION;
    }
    *version = u8(static_cast<std::uint32_t>(value));
    *used = u16(header_len + value_len);
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_peek_version: 提取到版本=%d, 使用了%d字节", *version,
              *used);
    return SNMP_OK;
}

namespace
{

// The three version numbers the message decoder admits.
bool is_known_version(std::int32_t version)
{
    return version == SNMP_VERSION_1 || version == SNMP_VERSION_2C || version == SNMP_VERSION_3;
}

// Community and PDU of a v1/v2c message, which fill the message SEQUENCE up to its end; pos is
// the offset behind the version.
std::int32_t decode_community_and_pdu(const std::uint8_t* content, std::uint16_t content_len,
                                      std::uint16_t pos, snmp_msg_t* msg)
{
    // One byte more than any configurable community is kept: a longer one can never match.
    std::uint16_t element_len = 0;
    // Decoded into a field one byte longer than any configurable community, with longer ones
    // clipped, so an over-long name is kept long enough to never match.
    std::int32_t rc =
        snmp_ber_decode_string(content + pos, u16(content_len - pos), msg->community.data(),
                               SNMP_COMMUNITY_FIELD_LEN, &msg->community_len, &element_len);
    if (rc != SNMP_OK) {
        return rc;
    }
    pos = u16(pos + element_len);
    // The masking is done only when the debug level is on, since its result is not needed
    // otherwise.
    if (agent_log_enabled(LOG_LEVEL_DEBUG)) {
        agent_log(
            LOG_LEVEL_DEBUG, "SNMPv1/v2c解码：共同体名解码完成，长度=%d字节，值=%s，累计偏移=%d",
            msg->community_len,
            agent_log_mask_secret(msg->community.data(), msg->community_len).text.data(), pos);
    }
    // The PDU is read from the bytes after the community, up to the message SEQUENCE's end.
    rc = snmp_ber_decode_snmp_pdu(content + pos, u16(content_len - pos), msg->version, &msg->pdu,
                                  &element_len);
    // Trailing bytes are checked also after the soft results, so a Trap or an over-full list with
    // junk behind it becomes a length error.
    if (decoded_whole(rc) && pos + element_len != content_len) {
        return SNMP_ERR_BAD_LENGTH; // bytes after the PDU inside the message
    }
    return rc;
}

} // namespace

// Opens the message SEQUENCE and reads the version, then hands version 3 to the installed hook and
// decodes version 1 and 2c itself. Soft results (too many varbinds, unhandled PDU) come back with
// *used set; every other failure becomes SNMP_ERR_PARSE.
std::int32_t snmp_ber_decode_snmp_message(const std::uint8_t* in, std::uint16_t length,
                                          snmp_msg_t* msg, std::uint16_t* used)
{
    if (in == nullptr || msg == nullptr || used == nullptr) {
        return SNMP_ERR_BAD_ARG;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_decode_snmp_message: 开始解码SNMP消息，长度=%d字节",
              length);
    snmp_ber_reader_t top = snmp_ber_reader(in, length);
    snmp_ber_reader_t whole{};
    std::int32_t version = 0;
    // A reader failure here becomes SNMP_ERR_PARSE, not the detailed code of the step that failed.
    if (snmp_ber_read_enter(&top, TAG_SEQUENCE, &whole) != SNMP_OK ||
        snmp_ber_read_integer(&whole, &version) != SNMP_OK) {
        return SNMP_ERR_PARSE;
    }
    agent_log(LOG_LEVEL_DEBUG,
              "snmp_ber_decode_snmp_message: 版本解码完成，值=%d，使用了%d字节，累计偏移=%d",
              version, whole.pos, whole.pos);
    // Only 0, 1 and 3 are versions: 256 is not SNMPv1 by its low octet.
    if (!is_known_version(version)) {
        return SNMP_ERR_VERSION;
    }
    // The narrowing is exact: is_known_version admitted only small values.
    msg->version = u8(version);
    if (msg->version == SNMP_VERSION_3) {
        if (g_v3_processing.decode == nullptr) {
            return SNMP_ERR_VERSION;
        }
        // Version 3 gets the whole input from its first byte and does its own checks, including
        // trailing bytes.
        return g_v3_processing.decode(in, length, msg, used);
    }
    // The top reader moved past the SEQUENCE in read_enter, so anything left behind it is extra
    // bytes in the datagram.
    if (snmp_ber_read_end(&top) != SNMP_OK) {
        return SNMP_ERR_PARSE; // bytes after the message
    }
    // The whole input buffer is passed, with the SEQUENCE's end as the limit and the offset behind
    // the version as the start.
    const std::int32_t rc = decode_community_and_pdu(in, whole.end, whole.pos, msg);
    if (!decoded_whole(rc)) {
        return SNMP_ERR_PARSE;
    }
    *used = top.pos;
    agent_log(LOG_LEVEL_INFO, "SNMPv1/v2c消息解码完成，总使用长度=%d字节", *used);
    return rc;
}

namespace
{

// The copy-forward steps of a v1/v2c message. Kept out of line: its 1 KB scratch area would
// otherwise sit on the stack of every version-3 encoding too.
[[gnu::noinline]] std::int32_t encode_v1_v2c_message(std::uint8_t* out, std::uint16_t capacity,
                                                     const snmp_msg_t* msg, std::uint32_t* length)
{
    // Scratch of SNMP_MAX_MSG_LEN; the parts are built here so their total length is known before
    // the outer SEQUENCE header is written.
    std::array<std::uint8_t, SNMP_MAX_MSG_LEN> content;
    std::uint16_t pos = 0;
    std::uint16_t element_len = 0;
    std::int32_t rc =
        snmp_ber_encode_integer(content.data(), u16(content.size()), msg->version, &element_len);
    if (rc != SNMP_OK) {
        agent_log(LOG_LEVEL_ERROR, "snmp_ber_encode_snmp_message：v1/v2c 版本编码失败，错误码:%d",
                  rc);
        return rc;
    }
    pos = element_len;
    agent_log(LOG_LEVEL_DEBUG,
              "snmp_ber_encode_snmp_message：v1/v2c 版本编码完成（长度:%d字节，累计:%d字节）",
              element_len, pos);

    // A community longer than the field is clipped to SNMP_COMMUNITY_FIELD_LEN bytes.
    const std::uint16_t community_len = msg->community_len < SNMP_COMMUNITY_FIELD_LEN
                                            ? msg->community_len
                                            : SNMP_COMMUNITY_FIELD_LEN;
    rc = snmp_ber_encode_string(content.data() + pos, u16(content.size() - pos),
                                msg->community.data(), community_len, &element_len);
    if (rc != SNMP_OK) {
        agent_log(LOG_LEVEL_ERROR,
                  "snmp_ber_encode_snmp_message：v1/v2c 共同体名编码失败，错误码:%d", rc);
        return rc;
    }
    pos = u16(pos + element_len);
    if (agent_log_enabled(LOG_LEVEL_DEBUG)) {
        agent_log(LOG_LEVEL_DEBUG,
                  "snmp_ber_encode_snmp_message：v1/v2c "
                  "共同体名编码完成（长度:%d字节，值:%s，累计:%d字节）",
                  element_len,
                  agent_log_mask_secret(msg->community.data(), community_len).text.data(), pos);
    }

    // The PDU gets whatever scratch room the version and community left.
    rc = snmp_ber_encode_snmp_pdu(content.data() + pos, u16(content.size() - pos), &msg->pdu,
                                  msg->version, &element_len);
    if (rc != SNMP_OK) {
        agent_log(LOG_LEVEL_ERROR, "snmp_ber_encode_snmp_message：v1/v2c PDU编码失败，错误码:%d",
                  rc);
        return rc;
    }
    pos = u16(pos + element_len);
    agent_log(LOG_LEVEL_DEBUG,
              "snmp_ber_encode_snmp_message：v1/v2c PDU编码完成（长度:%d字节，累计:%d字节）",
              element_len, pos);

    std::uint16_t header_len = 0;
    // The header goes to the front of out; the content follows after the check below.
    rc = snmp_ber_encode_sequence_header(out, capacity, pos, &header_len);
    if (rc != SNMP_OK) {
        agent_log(LOG_LEVEL_ERROR,
                  "snmp_ber_encode_snmp_message：v1/v2c 顶级SEQUENCE编码失败，错误码:%d", rc);
        return rc;
    }
    agent_log(LOG_LEVEL_DEBUG, "snmp_ber_encode_snmp_message：v1/v2c 顶级SEQUENCE头部长度:%d字节",
              header_len);
    // On this failure out already holds the header bytes, but *length is not set.
    if (pos > capacity - header_len) {
        agent_log(LOG_LEVEL_ERROR,
                  "snmp_ber_encode_snmp_message：v1/v2c 缓冲区不足（需:%d字节，实际:%d字节）",
                  header_len + pos, capacity);
        return SNMP_ERR_BUF_TOO_SMALL;
    }
    std::memcpy(out + header_len, content.data(), pos);
    *length = static_cast<std::uint32_t>(header_len) + pos;
    agent_log(LOG_LEVEL_INFO, "snmp_ber_encode_snmp_message：v1/v2c 消息编码完成（总长度:%d字节）",
              static_cast<int>(*length));
    return SNMP_OK;
}

} // namespace

std::int32_t snmp_ber_encode_snmp_message(std::uint8_t* out, std::uint16_t capacity,
                                          const snmp_sec_params_t* sec, const snmp_msg_t* msg,
                                          std::uint32_t* length)
{
    // sec may be null: only the version-3 hook receives it, and the v1/v2c path does not look at
    // it.
    if (out == nullptr || msg == nullptr || length == nullptr) {
        agent_log(LOG_LEVEL_ERROR,
                  "snmp_ber_encode_snmp_message：无效参数（buf=%p, msg=%p, out_len=%p）",
                  static_cast<const void*>(out), static_cast<const void*>(msg),
                  static_cast<const void*>(length));
        return SNMP_ERR_BAD_ARG;
    }
    agent_log(LOG_LEVEL_DEBUG,
              "snmp_ber_encode_snmp_message：开始编码SNMP消息，版本=%d，缓冲区大小=%d字节",
              msg->version, capacity);
    if (msg->version == SNMP_VERSION_3) {
        // Without installed version-3 processing, a version-3 message is refused rather than sent
        // in v1/v2c form.
        if (g_v3_processing.encode == nullptr) {
            agent_log(LOG_LEVEL_ERROR, "snmp_ber_encode_snmp_message：SNMPv3消息处理未启用");
            return SNMP_ERR_VERSION;
        }
        return g_v3_processing.encode(out, capacity, sec, msg, length);
    }
    // Every other version value, not only 1 and 2c, takes the v1/v2c path with msg->version
    // written as it is.
    return encode_v1_v2c_message(out, capacity, msg, length);
}
