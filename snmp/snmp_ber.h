// BER coding of SNMP elements, varbinds, PDUs and v1/v2c messages over caller-supplied buffers.
#pragma once

#include "snmp/snmp_protocol.h"

#include <algorithm>
#include <cstdint>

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
    std::array<std::uint8_t, 32> user_name;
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
// Keeps at most max_keep bytes; used covers the whole element even when the copy was cut.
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
// A varbind that fails to decode ends the list; the PDU still decodes with those before it.
std::int32_t snmp_ber_decode_snmp_pdu(const std::uint8_t* in, std::uint16_t available,
                                      std::uint8_t version, snmp_pdu_t* pdu, std::uint16_t* used);

std::int32_t snmp_ber_peek_version(const std::uint8_t* in, std::uint16_t available,
                                   std::uint8_t* version, std::uint16_t* used);
std::int32_t snmp_ber_decode_snmp_message(const std::uint8_t* in, std::uint16_t length,
                                          snmp_msg_t* msg, std::uint16_t* used);
std::int32_t snmp_ber_encode_snmp_message(std::uint8_t* out, std::uint16_t capacity,
                                          const snmp_sec_params_t* sec, const snmp_msg_t* msg,
                                          std::uint32_t* length);
