#include "snmp/snmp_ber.h"

void snmp_ber_set_v3_processing(const snmp_v3_processing_t* processing)
{
    (void)processing;
}

std::int32_t snmp_ber_encode_base128(std::uint32_t value, std::uint8_t* out, std::uint16_t capacity)
{
    (void)value;
    (void)out;
    (void)capacity;
    return 0;
}

std::int32_t snmp_ber_encode_length(std::uint8_t* out, std::uint16_t capacity, std::uint16_t length, std::uint16_t* used)
{
    (void)out;
    (void)capacity;
    (void)length;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_decode_length(const std::uint8_t* in, std::uint16_t available, std::uint16_t* length, std::uint16_t* used)
{
    (void)in;
    (void)available;
    (void)length;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_encode_integer(std::uint8_t* out, std::uint16_t capacity, std::int32_t value, std::uint16_t* used)
{
    (void)out;
    (void)capacity;
    (void)value;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_decode_integer(const std::uint8_t* in, std::uint16_t available, std::int32_t* value, std::uint16_t* used)
{
    (void)in;
    (void)available;
    (void)value;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_encode_counter64(std::uint8_t* out, std::uint16_t capacity, std::uint64_t value, std::uint16_t* used)
{
    (void)out;
    (void)capacity;
    (void)value;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_decode_counter64(const std::uint8_t* in, std::uint16_t available, std::uint64_t* value, std::uint16_t* used)
{
    (void)in;
    (void)available;
    (void)value;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_encode_timeticks(std::uint8_t* out, std::uint16_t capacity, std::uint32_t value, std::uint16_t* used)
{
    (void)out;
    (void)capacity;
    (void)value;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_decode_timeticks(const std::uint8_t* in, std::uint16_t available, std::uint32_t* value, std::uint16_t* used)
{
    (void)in;
    (void)available;
    (void)value;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_encode_oid(std::uint8_t* out, std::uint16_t capacity, const snmp_oid_t* oid, std::uint16_t* used)
{
    (void)out;
    (void)capacity;
    (void)oid;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_decode_oid(const std::uint8_t* in, std::uint16_t available, snmp_oid_t* oid, std::uint16_t* used)
{
    (void)in;
    (void)available;
    (void)oid;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_encode_string(std::uint8_t* out, std::uint16_t capacity, const std::uint8_t* data, std::uint16_t data_len, std::uint16_t* used)
{
    (void)out;
    (void)capacity;
    (void)data;
    (void)data_len;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_decode_string(const std::uint8_t* in, std::uint16_t available, std::uint8_t* out, std::uint16_t max_keep, std::uint16_t* kept_len, std::uint16_t* used)
{
    (void)in;
    (void)available;
    (void)out;
    (void)max_keep;
    (void)kept_len;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_encode_sequence_header(std::uint8_t* out, std::uint16_t capacity, std::uint16_t content_len, std::uint16_t* used)
{
    (void)out;
    (void)capacity;
    (void)content_len;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_decode_sequence_header(const std::uint8_t* in, std::uint16_t available, std::uint16_t* content_len, std::uint16_t* used)
{
    (void)in;
    (void)available;
    (void)content_len;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_encode_varbind(std::uint8_t* out, std::uint16_t capacity, const snmp_varbind_t* varbind, std::uint8_t version, std::uint16_t* used)
{
    (void)out;
    (void)capacity;
    (void)varbind;
    (void)version;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_decode_varbind(const std::uint8_t* in, std::uint16_t available, snmp_varbind_t* varbind, std::uint8_t version, std::uint16_t* used)
{
    (void)in;
    (void)available;
    (void)varbind;
    (void)version;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_encode_snmp_pdu(std::uint8_t* out, std::uint16_t capacity, const snmp_pdu_t* pdu, std::uint8_t version, std::uint16_t* used)
{
    (void)out;
    (void)capacity;
    (void)pdu;
    (void)version;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_decode_snmp_pdu(const std::uint8_t* in, std::uint16_t available, std::uint8_t version, snmp_pdu_t* pdu, std::uint16_t* used)
{
    (void)in;
    (void)available;
    (void)version;
    (void)pdu;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_peek_version(const std::uint8_t* in, std::uint16_t available, std::uint8_t* version, std::uint16_t* used)
{
    (void)in;
    (void)available;
    (void)version;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_decode_snmp_message(const std::uint8_t* in, std::uint16_t length, snmp_msg_t* msg, std::uint16_t* used)
{
    (void)in;
    (void)length;
    (void)msg;
    (void)used;
    return SNMP_ERR_BAD_ARG;
}

std::int32_t snmp_ber_encode_snmp_message(std::uint8_t* out, std::uint16_t capacity, const snmp_sec_params_t* sec, const snmp_msg_t* msg, std::uint32_t* length)
{
    (void)out;
    (void)capacity;
    (void)sec;
    (void)msg;
    (void)length;
    return SNMP_ERR_BAD_ARG;
}
