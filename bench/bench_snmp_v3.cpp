// Cost of SNMPv3 security: key derivation at start-up, and per message the decode (digest check,
// decryption, parsing) and the encode of the answer (encryption, digest).
#include "snmp/snmp_v3.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

namespace
{

// This engine ID both localizes the keys in use_user and is what local_engine reports, so the
// derived keys belong to the engine the agent side uses.
constexpr std::array<std::uint8_t, 8> ENGINE{0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};
// The passwords are raw 11-byte arrays with no terminator.
constexpr std::array<std::uint8_t, 11> AUTH_PASS{'l', 'o', 'r', 'v', 'i', 'n',
                                                 's', 't', '2', '7', '4'};
constexpr std::array<std::uint8_t, 11> PRIV_PASS{'g', 'a', 's', 'p', 'e', 'l',
                                                 'o', 'r', '6', '1', '3'};

// This is the one user that every lookup returns; use_user rewrites it before each decode or
// encode run.
snmp_v3_user_view_t g_user{};

// The lookup hook ignores the name and its length and copies g_user out, so any user name is
// found.
bool find_user(const std::uint8_t*, std::uint8_t, snmp_v3_user_view_t* user)
{
    *user = g_user;
    return true;
}

// The local-engine hook zeroes the record, then reports ENGINE with boots 1 and time 100.
void local_engine(snmp_v3_engine_t* engine)
{
    *engine = snmp_v3_engine_t{};
    std::memcpy(engine->engine_id.data(), ENGINE.data(), ENGINE.size());
    engine->engine_id_len = ENGINE.size();
    engine->engine_boots = 1;
    engine->engine_time = 100;
}

void use_user(std::uint8_t auth, std::uint8_t priv)
{
    g_user = snmp_v3_user_view_t{auth, priv, {}};
    // Key derivation happens here, outside the timed loops, so the per-message benchmarks do not
    // include it.
    snmp_usm_derive_keys(auth, priv, AUTH_PASS, PRIV_PASS, ENGINE, &g_user.keys);
    static constexpr snmp_v3_hooks_t hooks{find_user, local_engine};
    // hooks is static, so &hooks stays valid after this function returns.
    snmp_v3_init(&hooks);
}

snmp_msg_t get_request()
{
    snmp_msg_t msg{};
    msg.version = SNMP_VERSION_3;
    msg.msg_id = 7;
    msg.pdu.type = SNMP_PDU_GET;
    msg.pdu.request_id = 7;
    msg.pdu.varbind_count = 1;
    const std::uint32_t sys_descr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    std::copy(std::begin(sys_descr), std::end(sys_descr), msg.pdu.varbinds[0].oid.subid.begin());
    msg.pdu.varbinds[0].oid.len = 9;
    msg.pdu.varbinds[0].type = SNMP_TYPE_NULL;
    return msg;
}

snmp_sec_params_t auth_priv()
{
    snmp_sec_params_t sec{};
    std::memcpy(sec.user_name.data(), "c5newu", 6);
    sec.user_name_len = 6;
    // At this level each message is both authenticated and encrypted.
    sec.msg_flags = SNMP_USM_LEVEL_PRIV;
    sec.msg_max_size = SNMP_MAX_MSG_LEN;
    return sec;
}

void BM_PasswordToKey(benchmark::State& state)
{
    const auto auth = static_cast<std::uint8_t>(state.range(0));
    std::array<std::uint8_t, 32> key{};
    std::uint8_t len = 0;
    for (auto _ : state) {
        // Each iteration makes one password-to-key conversion for the auth protocol in range(0),
        // and results are reported in milliseconds.
        benchmark::DoNotOptimize(snmp_usm_password_to_key(auth, AUTH_PASS, key, &len));
    }
}
BENCHMARK(BM_PasswordToKey)
    ->Arg(SNMP_USM_AUTH_MD5)
    ->Arg(SNMP_USM_AUTH_SHA)
    ->Arg(SNMP_USM_AUTH_SHA256)
    ->Unit(benchmark::kMillisecond);

void BM_DecodeAuthPrivRequest(benchmark::State& state)
{
    use_user(static_cast<std::uint8_t>(state.range(0)), static_cast<std::uint8_t>(state.range(1)));
    const snmp_msg_t request = get_request();
    const snmp_sec_params_t sec = auth_priv();
    std::array<std::uint8_t, SNMP_MAX_MSG_LEN> wire{};
    std::uint32_t len = 0;
    // The request is encoded once before timing; if that fails, the run is skipped instead of
    // timing decodes of an empty buffer.
    if (snmp_v3_encode_message(wire.data(), SNMP_MAX_MSG_LEN, &sec, &request, &len) != SNMP_OK) {
        state.SkipWithError("encode failed");
        return;
    }
    snmp_msg_t msg{};
    std::uint16_t used = 0;
    // Every iteration decodes the same wire bytes into the same msg.
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            snmp_v3_decode_message(wire.data(), static_cast<std::uint16_t>(len), &msg, &used));
    }
}

void BM_EncodeAuthPrivResponse(benchmark::State& state)
{
    use_user(static_cast<std::uint8_t>(state.range(0)), static_cast<std::uint8_t>(state.range(1)));
    snmp_msg_t msg = get_request();
    // The Get becomes a Response, so the encode follows the answer path.
    msg.pdu.type = SNMP_PDU_RESPONSE;
    const snmp_sec_params_t sec = auth_priv();
    std::array<std::uint8_t, SNMP_MAX_MSG_LEN> wire{};
    std::uint32_t len = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            snmp_v3_encode_message(wire.data(), SNMP_MAX_MSG_LEN, &sec, &msg, &len));
    }
}

// These four auth and priv pairs serve both per-message benchmarks; in each pair range(0) is the
// auth protocol and range(1) the priv protocol.
void protocol_pairs(benchmark::internal::Benchmark* b)
{
    b->Args({SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES})
        ->Args({SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES})
        ->Args({SNMP_USM_AUTH_SHA256, SNMP_USM_PRIV_AES256})
        ->Args({SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_3DES});
}
BENCHMARK(BM_DecodeAuthPrivRequest)->Apply(protocol_pairs);
BENCHMARK(BM_EncodeAuthPrivResponse)->Apply(protocol_pairs);

} // namespace
