// Fuzzes the version-3 message processing with a fixed engine and two users: "c5newu" (SHA/DES,
// authPriv) and "plain" (noAuthNoPriv, so mutated ScopedPDUs get parsed). Whatever decodes must
// answer: a response, or the Report the decoder asked for, encodes and reads back.
#include "snmp/snmp_v3.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr std::uint8_t ENGINE[] = {0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};
snmp_usm_key_state_t g_keys{};
snmp_msg_t g_msg;
snmp_msg_t g_again;
std::uint8_t g_out[SNMP_MAX_MSG_LEN];

[[noreturn]] void fail()
{
    std::abort();
}

bool find_user(const std::uint8_t* name, std::uint8_t len, snmp_v3_user_view_t* user)
{
    if (len == 6 && std::memcmp(name, "c5newu", 6) == 0) {
        *user = snmp_v3_user_view_t{SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, g_keys};
        return true;
    }
    if (len == 5 && std::memcmp(name, "plain", 5) == 0) {
        *user = snmp_v3_user_view_t{0, 0, snmp_usm_key_state_t{}};
        user->keys.ready = 1;
        return true;
    }
    return false;
}

void local_engine(snmp_v3_engine_t* engine)
{
    *engine = snmp_v3_engine_t{};
    std::memcpy(engine->engine_id.data(), ENGINE, sizeof ENGINE);
    engine->engine_id_len = sizeof ENGINE;
    engine->engine_boots = 1;
    engine->engine_time = 0;
}

void set_up()
{
    static bool done = false;
    if (done) {
        return;
    }
    const std::uint8_t auth[] = {'l', 'o', 'r', 'v', 'i', 'n', 's', 't', '2', '7', '4'};
    const std::uint8_t priv[] = {'g', 'a', 's', 'p', 'e', 'l', 'o', 'r', '6', '1', '3'};
    if (snmp_usm_derive_keys(SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, auth, priv, ENGINE, &g_keys) !=
        SNMP_USM_OK) {
        fail();
    }
    static constexpr snmp_v3_hooks_t hooks{find_user, local_engine};
    snmp_v3_init(&hooks);
    done = true;
}

// Our own answer must be readable by our own decoder (a Report is dropped there by design).
void check_answer(const snmp_msg_t& answer)
{
    std::uint32_t length = 0;
    const std::int32_t rc = snmp_v3_encode_message(g_out, sizeof g_out, nullptr, &answer, &length);
    if (rc == SNMP_ERR_BUF_TOO_SMALL) {
        return; // larger than the manager's msgMaxSize or one datagram
    }
    if (rc != SNMP_OK || length == 0 || length > sizeof g_out) {
        fail();
    }
    std::memset(&g_again, 0, sizeof g_again);
    std::uint16_t used = 0;
    const std::int32_t back =
        snmp_v3_decode_message(g_out, static_cast<std::uint16_t>(length), &g_again, &used);
    if (answer.pdu.type == SNMP_PDU_REPORT) {
        return;
    }
    if (back != SNMP_OK || used != length || g_again.pdu.type != answer.pdu.type ||
        g_again.pdu.request_id != answer.pdu.request_id || g_again.msg_id != answer.msg_id) {
        fail();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    set_up();
    const auto length =
        static_cast<std::uint16_t>(size > SNMP_MAX_MSG_LEN ? SNMP_MAX_MSG_LEN : size);
    std::memset(&g_msg, 0, sizeof g_msg);
    std::uint16_t used = 0;
    const std::int32_t rc = snmp_v3_decode_message(data, length, &g_msg, &used);
    if (rc > 0 ||
        (rc == SNMP_OK && (used > length || g_msg.pdu.varbind_count > SNMP_MAX_VARBINDS))) {
        fail();
    }
    if (rc == SNMP_OK && g_msg.pdu.type != SNMP_PDU_REPORT) {
        g_msg.pdu.type = SNMP_PDU_RESPONSE;
        check_answer(g_msg);
    } else if (rc == SNMP_V3_ERR_REPORT) {
        if (snmp_v3_build_report(&g_msg) != SNMP_OK) {
            fail();
        }
        check_answer(g_msg);
    }
    return 0;
}
