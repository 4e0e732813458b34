// Cost of the codec on the request path: decoding a typical GetRequest and encoding its Response.
#include "snmp/snmp_ber.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace
{

#include "fixtures/netsnmp_requests.inc"

// snmpget -v2c of sysDescr.0 and sysUpTime.0, as net-snmp sends it.
const std::uint8_t* const REQUEST = netsnmp_get_v2c;
constexpr auto REQUEST_LEN = static_cast<std::uint16_t>(sizeof netsnmp_get_v2c);

snmp_msg_t decoded_request()
{
    snmp_msg_t msg{};
    std::uint16_t used = 0;
    if (snmp_ber_decode_snmp_message(REQUEST, REQUEST_LEN, &msg, &used) != SNMP_OK) {
        std::abort();
    }
    return msg;
}

// The Response the agent builds in place of the request.
snmp_msg_t response_to(snmp_msg_t msg)
{
    static constexpr char descr[] = "vemo embedded agent, firmware 1.4.2 (simulated)";
    msg.pdu.type = SNMP_PDU_RESPONSE;
    snmp_varbind_t& name = msg.pdu.varbinds[0];
    name.type = SNMP_TYPE_OCTET_STRING;
    name.value_len = sizeof descr - 1;
    std::memcpy(name.value.octets.data(), descr, name.value_len);
    snmp_varbind_t& uptime = msg.pdu.varbinds[1];
    uptime.type = SNMP_TYPE_TIMETICKS;
    uptime.value.uint32 = 123456789;
    return msg;
}

void BM_DecodeGetRequest(benchmark::State& state)
{
    snmp_msg_t msg{};
    for (auto _ : state) {
        // The request context clears its record before every decode.
        std::memset(&msg, 0, sizeof msg);
        std::uint16_t used = 0;
        benchmark::DoNotOptimize(snmp_ber_decode_snmp_message(REQUEST, REQUEST_LEN, &msg, &used));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * REQUEST_LEN);
}
BENCHMARK(BM_DecodeGetRequest);

void BM_EncodeGetResponse(benchmark::State& state)
{
    const snmp_msg_t response = response_to(decoded_request());
    std::uint8_t out[SNMP_MAX_MSG_LEN];
    std::uint32_t length = 0;
    for (auto _ : state) {
        // The agent hands the encoder a zeroed 1024-byte buffer.
        std::memset(out, 0, sizeof out);
        benchmark::DoNotOptimize(
            snmp_ber_encode_snmp_message(out, sizeof out, nullptr, &response, &length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_EncodeGetResponse);

} // namespace
