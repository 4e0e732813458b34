// BER coding of SNMP elements, varbinds, PDUs and v1/v2c messages over caller-supplied buffers.
#pragma once

#include "snmp/snmp_protocol.h"

#include <algorithm>
#include <cstdint>
#include <span>

// Tag plus the longest length form the codec writes (0x82 and two octets).
inline constexpr std::uint16_t SNMP_BER_MAX_HEADER_LEN = 4;
// The first two arcs share one sub-identifier; each takes at most 5 base-128 octets.
inline constexpr std::uint16_t SNMP_BER_MAX_SUBID_OCTETS = 5;
inline constexpr std::uint16_t SNMP_BER_MAX_OID_CONTENT_LEN =
    SNMP_BER_MAX_SUBID_OCTETS * (SNMP_MAX_OID_LEN - 1);
inline constexpr std::uint16_t SNMP_BER_MAX_OID_ELEMENT_LEN =
    SNMP_BER_MAX_HEADER_LEN + SNMP_BER_MAX_OID_CONTENT_LEN;
// The unsigned types are INTEGERs on the wire (X.690 8.3): a value with its top bit set takes a
// 00 octet in front, so 2^31 needs five content octets and 2^63 nine.
inline constexpr std::uint16_t SNMP_BER_MAX_UINT32_ELEMENT_LEN = 2 + 4 + 1;
inline constexpr std::uint16_t SNMP_BER_MAX_COUNTER64_ELEMENT_LEN = 2 + 8 + 1;
inline constexpr std::uint16_t SNMP_BER_MAX_VALUE_ELEMENT_LEN =
    std::max({static_cast<std::uint16_t>(SNMP_BER_MAX_HEADER_LEN + SNMP_MAX_STRING_LEN),
              SNMP_BER_MAX_OID_ELEMENT_LEN, SNMP_BER_MAX_UINT32_ELEMENT_LEN,
              SNMP_BER_MAX_COUNTER64_ELEMENT_LEN});
// Sized so that every valid varbind record encodes: a 32-arc name with a 300-byte string.
inline constexpr std::uint16_t SNMP_BER_MAX_VARBIND_CONTENT_LEN =
    SNMP_BER_MAX_OID_ELEMENT_LEN + SNMP_BER_MAX_VALUE_ELEMENT_LEN;
inline constexpr std::uint16_t SNMP_BER_MAX_VARBIND_LEN =
    SNMP_BER_MAX_HEADER_LEN + SNMP_BER_MAX_VARBIND_CONTENT_LEN;
inline constexpr std::uint16_t SNMP_BER_MAX_VARBIND_LIST_LEN = SNMP_MAX_MSG_LEN;
inline constexpr std::uint16_t SNMP_BER_MAX_INTEGER_ELEMENT_LEN = 6;
inline constexpr std::uint16_t SNMP_BER_MAX_PDU_BODY_LEN =
    3 * SNMP_BER_MAX_INTEGER_ELEMENT_LEN + SNMP_BER_MAX_HEADER_LEN + SNMP_BER_MAX_VARBIND_LIST_LEN;

static_assert(SNMP_BER_MAX_OID_CONTENT_LEN == 155);
static_assert(SNMP_BER_MAX_VARBIND_LEN < SNMP_BER_MAX_VARBIND_LIST_LEN);

// Version-3 security parameters of an outgoing message. The v1/v2c encoding never reads them;
// an all-zero record asks the version-3 processing to answer with the request's own settings.
struct snmp_sec_params_t {
    std::array<std::uint8_t, SNMP_MAX_USER_NAME_LEN> user_name;
    std::uint8_t user_name_len;
    std::uint8_t msg_flags;
    std::uint32_t msg_max_size;
};

// Version-3 message processing lives in its own module and plugs in here; until it does,
// version-3 messages are refused with SNMP_ERR_VERSION.
using snmp_v3_decode_fn = std::int32_t (*)(const std::uint8_t* in, std::uint16_t length,
                                           snmp_msg_t* msg, std::uint16_t* used);
using snmp_v3_encode_fn = std::int32_t (*)(std::uint8_t* out, std::uint16_t capacity,
                                           const snmp_sec_params_t* sec, const snmp_msg_t* msg,
                                           std::uint32_t* length);
struct snmp_v3_processing_t {
    snmp_v3_decode_fn decode;
    snmp_v3_encode_fn encode;
};
// Null detaches the version-3 processing.
void snmp_ber_set_v3_processing(const snmp_v3_processing_t* processing);

// One reader and one writer for every BER element the codec, the USM and the version-3 framing
// handle.

// A read position inside one element's content; every read first checks what remains.
struct snmp_ber_reader_t {
    const std::uint8_t* data;
    std::uint16_t pos;
    std::uint16_t end;
};

snmp_ber_reader_t snmp_ber_reader(const std::uint8_t* data, std::uint16_t length);
std::uint16_t snmp_ber_remaining(const snmp_ber_reader_t* r);
// Tag and length of the next element, whose content must lie within r; r moves past the header.
std::int32_t snmp_ber_read_header(snmp_ber_reader_t* r, std::uint8_t tag,
                                  std::uint16_t* content_len);
// A constructed element: inner covers its content, r moves past the whole element.
std::int32_t snmp_ber_read_enter(snmp_ber_reader_t* r, std::uint8_t tag, snmp_ber_reader_t* inner);
// An OCTET STRING read in place.
std::int32_t snmp_ber_read_octets(snmp_ber_reader_t* r, std::span<const std::uint8_t>* content);
// An OCTET STRING copied into out; one longer than out is refused, not cut.
std::int32_t snmp_ber_read_bounded(snmp_ber_reader_t* r, std::span<std::uint8_t> out,
                                   std::uint8_t* len);
std::int32_t snmp_ber_read_integer(snmp_ber_reader_t* r, std::int32_t* value);
// Nothing may follow the last element of a SEQUENCE.
std::int32_t snmp_ber_read_end(const snmp_ber_reader_t* r);

// Writes backwards from the end of a buffer: an element's content first, then its length and
// tag in front of it. The output is [start + pos, start + end). The first failure sticks and
// every later write does nothing, so a caller checks rc once at the end.
struct snmp_ber_writer_t {
    std::uint8_t* start;
    std::uint16_t pos;
    std::uint16_t end;
    std::int32_t rc;
};

snmp_ber_writer_t snmp_ber_writer(std::uint8_t* buf, std::uint16_t capacity);
std::uint16_t snmp_ber_written(const snmp_ber_writer_t* w);
void snmp_ber_write_raw(snmp_ber_writer_t* w, const std::uint8_t* bytes, std::uint16_t len);
// The header of an element whose content_len bytes were just written.
void snmp_ber_write_header(snmp_ber_writer_t* w, std::uint8_t tag, std::uint16_t content_len);
void snmp_ber_write_element(snmp_ber_writer_t* w, std::uint8_t tag, const std::uint8_t* content,
                            std::uint16_t len);
void snmp_ber_write_integer(snmp_ber_writer_t* w, std::int32_t value);
// The PDU as snmp_ber_encode_snmp_pdu encodes it.
void snmp_ber_write_pdu(snmp_ber_writer_t* w, const snmp_pdu_t* pdu, std::uint8_t version);

// X.690 8.19.4: at least two arcs, the first 0 to 2, the second below 40 under arcs 0 and 1,
// and 40 * first + second within a sub-identifier.
bool snmp_ber_oid_encodable(const snmp_oid_t* oid);

// Returns the number of octets written (1 to 5), 0 when they do not fit.
std::int32_t snmp_ber_encode_base128(std::uint32_t value, std::uint8_t* out,
                                     std::uint16_t capacity);
std::int32_t snmp_ber_encode_length(std::uint8_t* out, std::uint16_t capacity, std::uint16_t length,
                                    std::uint16_t* used);
std::int32_t snmp_ber_decode_length(const std::uint8_t* in, std::uint16_t available,
                                    std::uint16_t* length, std::uint16_t* used);
std::int32_t snmp_ber_encode_integer(std::uint8_t* out, std::uint16_t capacity, std::int32_t value,
                                     std::uint16_t* used);
std::int32_t snmp_ber_decode_integer(const std::uint8_t* in, std::uint16_t available,
                                     std::int32_t* value, std::uint16_t* used);
std::int32_t snmp_ber_encode_counter64(std::uint8_t* out, std::uint16_t capacity,
                                       std::uint64_t value, std::uint16_t* used);
std::int32_t snmp_ber_decode_counter64(const std::uint8_t* in, std::uint16_t available,
                                       std::uint64_t* value, std::uint16_t* used);
std::int32_t snmp_ber_encode_timeticks(std::uint8_t* out, std::uint16_t capacity,
                                       std::uint32_t value, std::uint16_t* used);
std::int32_t snmp_ber_decode_timeticks(const std::uint8_t* in, std::uint16_t available,
                                       std::uint32_t* value, std::uint16_t* used);
std::int32_t snmp_ber_encode_oid(std::uint8_t* out, std::uint16_t capacity, const snmp_oid_t* oid,
                                 std::uint16_t* used);
// On failure the OID keeps the sub-identifiers read so far.
std::int32_t snmp_ber_decode_oid(const std::uint8_t* in, std::uint16_t available, snmp_oid_t* oid,
                                 std::uint16_t* used);
std::int32_t snmp_ber_encode_string(std::uint8_t* out, std::uint16_t capacity,
                                    const std::uint8_t* data, std::uint16_t data_len,
                                    std::uint16_t* used);
// Keeps at most max_keep bytes; used covers the whole element even when the copy was cut. The
// bytes are kept as they are (a 0x00 is data); kept_len carries the length.
std::int32_t snmp_ber_decode_string(const std::uint8_t* in, std::uint16_t available,
                                    std::uint8_t* out, std::uint16_t max_keep,
                                    std::uint16_t* kept_len, std::uint16_t* used);
std::int32_t snmp_ber_encode_sequence_header(std::uint8_t* out, std::uint16_t capacity,
                                             std::uint16_t content_len, std::uint16_t* used);
// Does not check that the content fits the available bytes: callers do.
std::int32_t snmp_ber_decode_sequence_header(const std::uint8_t* in, std::uint16_t available,
                                             std::uint16_t* content_len, std::uint16_t* used);

std::int32_t snmp_ber_encode_varbind(std::uint8_t* out, std::uint16_t capacity,
                                     const snmp_varbind_t* varbind, std::uint8_t version,
                                     std::uint16_t* used);
std::int32_t snmp_ber_decode_varbind(const std::uint8_t* in, std::uint16_t available,
                                     snmp_varbind_t* varbind, std::uint8_t version,
                                     std::uint16_t* used);
std::int32_t snmp_ber_encode_snmp_pdu(std::uint8_t* out, std::uint16_t capacity,
                                      const snmp_pdu_t* pdu, std::uint8_t version,
                                      std::uint16_t* used);
// Strict: a varbind that does not decode, or bytes left inside the PDU, refuse the whole PDU.
// More varbinds than a record holds give SNMP_ERR_TOO_MANY_VARBINDS with the first ones kept.
std::int32_t snmp_ber_decode_snmp_pdu(const std::uint8_t* in, std::uint16_t available,
                                      std::uint8_t version, snmp_pdu_t* pdu, std::uint16_t* used);

std::int32_t snmp_ber_peek_version(const std::uint8_t* in, std::uint16_t available,
                                   std::uint8_t* version, std::uint16_t* used);
// SNMP_ERR_VERSION for a version other than 0, 1 and 3; SNMP_ERR_PARSE for anything else that
// does not decode, bytes after the message included; SNMP_ERR_TOO_MANY_VARBINDS as above.
std::int32_t snmp_ber_decode_snmp_message(const std::uint8_t* in, std::uint16_t length,
                                          snmp_msg_t* msg, std::uint16_t* used);
std::int32_t snmp_ber_encode_snmp_message(std::uint8_t* out, std::uint16_t capacity,
                                          const snmp_sec_params_t* sec, const snmp_msg_t* msg,
                                          std::uint32_t* length);
