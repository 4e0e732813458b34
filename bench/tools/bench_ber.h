// The little BER the benchmark tools need to build requests and read answers, independent of the
// agent's own codec so that the tools cannot share its faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bber
{

using bytes = std::vector<std::uint8_t>;

// The bytes are written big-endian, most significant first.
inline void put_u32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void append_len(bytes& out, std::size_t len)
{
    // The short form is used below 128, 0x81 with one byte up to 255, and 0x82 with two bytes
    // otherwise; e.g. 200 gives 81 C8 and 300 gives 82 01 2C.
    if (len < 0x80) {
        out.push_back(static_cast<std::uint8_t>(len));
    } else if (len <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(len));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(len >> 8));
        out.push_back(static_cast<std::uint8_t>(len));
    }
}

inline bytes tlv(std::uint8_t tag, const bytes& content)
{
    bytes out{tag};
    append_len(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline bytes octets(const std::string& s)
{
    return tlv(0x04, bytes(s.begin(), s.end()));
}

inline bytes octets(const std::uint8_t* p, std::size_t n)
{
    return tlv(0x04, bytes(p, p + n));
}

// Non-negative INTEGER in its shortest form.
inline bytes integer(std::uint32_t v)
{
    bytes content;
    // The loop walks the bytes from most to least significant and skips leading zeros; the shift
    // == 0 case still emits one byte, so 0 encodes as 02 01 00.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto b = static_cast<std::uint8_t>(v >> shift);
        if (!content.empty() || b != 0 || shift == 0) {
            // A leading byte with its top bit set would read as negative, so a 0x00 goes in front;
            // e.g. 200 gives 02 02 00 C8.
            if (content.empty() && (b & 0x80) != 0) {
                content.push_back(0);
            }
            content.push_back(b);
        }
    }
    return tlv(0x02, content);
}

inline bytes oid(const std::vector<std::uint32_t>& arcs)
{
    // The first two arcs share one byte as arcs[0]*40 + arcs[1], e.g. 1.3 gives 43; this needs at
    // least two arcs.
    bytes content{static_cast<std::uint8_t>(arcs[0] * 40 + arcs[1])};
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        std::uint8_t groups[5];
        int n = 0;
        std::uint32_t v = arcs[i];
        // The arc is split into 7-bit groups, least significant first, and the loop below emits
        // them in reverse with the high bit on all but the last; e.g. 12345 gives E0 39.
        do {
            groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n-- > 0) {
            content.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
        }
    }
    return tlv(0x06, content);
}

inline bool parse_oid(const std::string& text, std::vector<std::uint32_t>& arcs)
{
    arcs.clear();
    // A single leading dot is skipped, so ".1.3.6" and "1.3.6" parse alike.
    std::size_t pos = text.empty() || text[0] != '.' ? 0 : 1;
    while (pos < text.size()) {
        std::size_t used = 0;
        // stoul reports through used how many characters it consumed, and it throws rather than
        // returning when no number is there.
        arcs.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(pos), &used)));
        pos += used;
        // Only a dot may follow a number; a trailing dot ends the loop without adding an arc.
        if (pos < text.size() && text[pos++] != '.') {
            return false;
        }
    }
    // These limits keep arcs[0]*40 + arcs[1] at 119 or less, within the single byte that oid()
    // writes for it.
    return arcs.size() >= 2 && arcs[0] <= 2 && arcs[1] < 40;
}

inline const bytes NULL_VALUE{0x05, 0x00};

// The PDU of a request for one variable with the value given (NULL unless it is a Set), which
// ends the PDU; rid_offset receives where, counted from the PDU's first byte, the request-id's
// four content bytes are.
inline bytes request_pdu(std::uint8_t tag, std::uint32_t rid, std::uint32_t field2,
                         std::uint32_t field3, const std::vector<std::uint32_t>& arcs,
                         std::size_t& rid_offset, const bytes& value = NULL_VALUE)
{
    // The request-id is always a four-byte INTEGER, so patching in a new id later changes no
    // length.
    const bytes rid_tlv{0x02, 0x04, 0, 0, 0, 0};
    bytes body = cat(
        {rid_tlv, integer(field2), integer(field3), tlv(0x30, tlv(0x30, cat({oid(arcs), value})))});
    // body[2] is the first content byte after the 02 04 header.
    put_u32(&body[2], rid);
    bytes pdu = tlv(tag, body);
    // pdu.size() - body.size() is the length of the PDU tag and its length bytes, and the +2 skips
    // the INTEGER header; e.g. a 40-byte body has a 2-byte header, giving offset 4.
    rid_offset = pdu.size() - body.size() + 2;
    return pdu;
}

inline bool community_pdu(std::uint8_t version, const std::string& community, std::uint8_t tag,
                          std::uint32_t field2, std::uint32_t field3,
                          const std::vector<std::uint32_t>& arcs, bytes& msg,
                          std::size_t& rid_offset, const bytes& value = NULL_VALUE)
{
    std::size_t in_pdu = 0;
    // This is a placeholder id in the load tool's range; each send overwrites it at rid_offset.
    const bytes pdu = request_pdu(tag, 0x10000000, field2, field3, arcs, in_pdu, value);
    const bytes head = cat({integer(version), octets(community)});
    msg = tlv(0x30, cat({head, pdu}));
    // msg.size() - pdu.size() covers the outer header plus version and community, and the offset
    // inside the PDU is added to that.
    rid_offset = msg.size() - pdu.size() + in_pdu;
    // The result is false above 1024 bytes, though msg is filled in either way.
    return msg.size() <= 1024;
}

// A bounded reader: every step checks what is left before it reads.
struct cursor {
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
};

inline bool read_tlv(cursor& c, std::uint8_t& tag, cursor& content)
{
    // A tag and a short-form length take at least two bytes.
    if (c.n < 2) {
        return false;
    }
    tag = c.p[0];
    std::size_t len = c.p[1];
    std::size_t head = 2;
    if ((len & 0x80) != 0) {
        const std::size_t k = len & 0x7F;
        // Only one- or two-byte long-form lengths are accepted, the indefinite form (k == 0) is
        // rejected, and the length bytes must lie within c.
        if (k == 0 || k > 2 || c.n - 2 < k) {
            return false;
        }
        len = 0;
        for (std::size_t i = 0; i < k; ++i) {
            len = (len << 8) | c.p[2 + i];
        }
        head += k;
    }
    // Written as len > c.n - head, which cannot wrap because head <= c.n at this point.
    if (len > c.n - head) {
        return false;
    }
    // On success content covers the value and c moves past the whole TLV, so repeated calls walk
    // sibling elements.
    content = {c.p + head, len};
    c.p += head + len;
    c.n -= head + len;
    return true;
}

inline bool read_uint(cursor& c, std::uint32_t& v)
{
    std::uint8_t tag = 0;
    cursor content{};
    // Up to five content bytes are accepted, which leaves room for a leading 0x00 before four
    // value bytes.
    if (!read_tlv(c, tag, content) || tag != 0x02 || content.n == 0 || content.n > 5) {
        return false;
    }
    v = 0;
    for (std::size_t i = 0; i < content.n; ++i) {
        v = (v << 8) | content.p[i];
    }
    return true;
}

struct community_answer {
    std::uint8_t pdu_tag;
    std::uint32_t request_id;
    std::uint32_t error_status;
};

inline bool parse_community_answer(const std::uint8_t* data, std::size_t len, community_answer& a)
{
    cursor c{data, len};
    cursor msg{};
    cursor skipped{};
    std::uint8_t tag = 0;
    std::uint32_t version = 0;
    // The layout read is SEQUENCE, version INTEGER, community OCTET STRING; version and community
    // are read only to get past them.
    if (!read_tlv(c, tag, msg) || tag != 0x30 || !read_uint(msg, version) ||
        !read_tlv(msg, tag, skipped) || tag != 0x04) {
        return false;
    }
    cursor pdu{};
    // Any PDU tag is accepted here and stored for the caller to judge.
    if (!read_tlv(msg, a.pdu_tag, pdu)) {
        return false;
    }
    // Only request-id and error-status are read; error-index and the varbinds are left unparsed.
    return read_uint(pdu, a.request_id) && read_uint(pdu, a.error_status);
}

} // namespace bber
