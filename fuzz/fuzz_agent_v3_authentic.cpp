// Version-3 messages that pass authentication: the harness signs (and encrypts) what the fuzzer
// gives with the configured user's real keys, so decryption and everything behind it see hostile
// plaintext and ciphertext that a mutated datagram would never get past the MAC check with.
//
// Input: byte 0 selects the form, the rest is the payload.
//   0: payload is the scoped PDU, encrypted by the harness (authPriv)
//   1: payload is the ciphertext itself, any length (authPriv)
//   2: payload is the scoped PDU in the clear (authNoPriv)
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "config/snmp_agent_cfg.h"
#include "core/agent.h"
#include "fuzz_util.h"
#include "snmp/snmp_usm.h"
#include "transport/trans.h"

namespace
{

// The agent starts with the boots and time every message claims, so each signed message falls
// inside its time window.
constexpr std::uint32_t ENGINE_BOOTS = 1;
constexpr std::uint32_t ENGINE_TIME = 1;
constexpr std::uint16_t FUZZ_PORT = 16952;
constexpr std::size_t MAX_PAYLOAD = 900; // keeps the message within the 1024-byte limit
// Fixed salt put in privParameters, so the harness's encryption and the agent's decryption use the
// same value.
constexpr std::array<std::uint8_t, SNMP_USM_SALT_LEN> SALT = {0, 0, 0, 1, 0, 0, 0, 2};

// Configuration as it stood after start-up, restored before each input, and a copy of the
// configured user with its derived keys, taken once so every input is signed with the same keys.
agent_cfg_t g_initial_cfg;
snmp_v3_user_t g_user;

using bytes = std::vector<std::uint8_t>;

// BER definite length: short form below 128, else 0x81 or 0x82 and big-endian bytes; e.g. 300
// gives 82 01 2C. Two length bytes suffice since messages stay under 1024 bytes.
void put_length(bytes& out, std::size_t len)
{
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

bytes tlv(std::uint8_t tag, std::span<const std::uint8_t> content)
{
    bytes out{tag};
    put_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Non-negative INTEGER in its shortest form.
bytes integer(std::uint32_t v)
{
    // Walks the four bytes high to low, dropping leading zeros but always keeping the last byte,
    // and puts a 0 first when the first kept byte has its top bit set so the value stays positive;
    // e.g. 65507 (0xFFE3) gives 00 FF E3, and 0 gives 00.
    bytes content;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto b = static_cast<std::uint8_t>(v >> shift);
        if (!content.empty() || b != 0 || shift == 0) {
            if (content.empty() && (b & 0x80) != 0) {
                content.push_back(0);
            }
            content.push_back(b);
        }
    }
    return tlv(0x02, content);
}

void append(bytes& out, const bytes& part)
{
    out.insert(out.end(), part.begin(), part.end());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_enter_scratch_dir();
    fuzz_quiet_console();
    fuzz_start_agent(&g_initial_cfg, FUZZ_PORT, ENGINE_BOOTS, ENGINE_TIME);
    // Finds the configured user as the agent would and forces its key derivation; a failure stops
    // the fuzzer at once, since without real keys no input passes authentication.
    snmp_v3_user_t* user =
        snmp_v3_user_find(reinterpret_cast<const std::uint8_t*>(g_initial_cfg.username),
                          static_cast<std::uint8_t>(std::strlen(g_initial_cfg.username)));
    if (user == nullptr || snmp_v3_regenerate_auth_key(user) != 1 || user->keys.ready != 1) {
        __builtin_trap();
    }
    g_user = *user;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Empty inputs and payloads over MAX_PAYLOAD are rejected, so cipher below always has room.
    if (size < 1 || size - 1 > MAX_PAYLOAD) {
        return -1;
    }
    // Every first byte picks a form, its value taken modulo 3.
    const std::uint8_t form = data[0] % 3;
    const std::span<const std::uint8_t> payload(data + 1, size - 1);
    const snmp_usm_key_state_t& keys = g_user.keys;
    agent_cfg = g_initial_cfg;

    bytes msg_data;
    if (form == 2) {
        msg_data.assign(payload.begin(), payload.end());
    } else {
        // The 16 spare bytes leave room for encrypted output longer than the payload.
        std::array<std::uint8_t, MAX_PAYLOAD + 16> cipher{};
        std::size_t cipher_len = payload.size();
        if (form == 0) {
            if (snmp_usm_encrypt(g_user.priv_proto, {keys.priv_key.data(), keys.priv_key_len},
                                 ENGINE_BOOTS, ENGINE_TIME, SALT, payload, cipher,
                                 &cipher_len) != SNMP_USM_OK) {
                // An encryption failure drops the input without sending anything.
                return 0;
            }
        } else {
            std::memcpy(cipher.data(), payload.data(), payload.size());
        }
        // Forms 0 and 1 send msgData as an OCTET STRING of ciphertext; form 2 sends the payload
        // bytes as they are.
        msg_data = tlv(0x04, std::span<const std::uint8_t>(cipher.data(), cipher_len));
    }

    snmp_usm_sec_params_t sec{};
    std::memcpy(sec.engine_id.data(), g_initial_cfg.engine_id, g_initial_cfg.engine_id_len);
    sec.engine_id_len = g_initial_cfg.engine_id_len;
    sec.engine_boots = ENGINE_BOOTS;
    sec.engine_time = ENGINE_TIME;
    std::memcpy(sec.user_name.data(), g_user.name.data(), g_user.name_len);
    sec.user_name_len = g_user.name_len;
    // authParameters get the MAC's length so the encoder reserves the bytes the signer fills
    // later; their position comes back in auth_params_offset.
    sec.auth_params_len = snmp_usm_auth_mac_len(g_user.auth_proto);
    if (form != 2) {
        std::memcpy(sec.priv_params.data(), SALT.data(), SALT.size());
        sec.priv_params_len = SNMP_USM_SALT_LEN;
    }
    std::array<std::uint8_t, SNMP_USM_MAX_SEC_PARAMS_LEN + 8> sec_buf{};
    std::size_t sec_len = 0;
    if (snmp_usm_encode_sec_params(&sec, sec_buf, &sec_len) != SNMP_USM_OK) {
        __builtin_trap();
    }

    // Reportable and authenticated always; privacy only for forms 0 and 1, matching what msgData
    // holds.
    const std::uint8_t flags = static_cast<std::uint8_t>(
        SNMP_USM_FLAG_REPORTABLE | SNMP_USM_FLAG_AUTH | (form == 2 ? 0 : SNMP_USM_FLAG_PRIV));
    // The global header in standard order: message id, maximum message size, flags, security
    // model.
    bytes header = integer(0x1234);
    append(header, integer(65507));
    append(header, tlv(0x04, std::span<const std::uint8_t>(&flags, 1)));
    append(header, integer(SNMP_USM_SECURITY_MODEL));

    bytes body = integer(3);
    append(body, tlv(0x30, header));
    const bytes sec_octets = tlv(0x04, std::span<const std::uint8_t>(sec_buf.data(), sec_len));
    // Offset in body of the security parameters' content: where sec_octets will start plus its tag
    // and length bytes.
    const std::size_t sec_at = body.size() + (sec_octets.size() - sec_len);
    append(body, sec_octets);
    append(body, msg_data);
    bytes message = tlv(0x30, body);
    // Absolute MAC position: the outer sequence's tag and length bytes, then the offset in body,
    // then authParameters inside the security parameters; e.g. a 200-byte body has a 3-byte outer
    // header (30 81 C8).
    const std::size_t mac_at = (message.size() - body.size()) + sec_at + sec.auth_params_offset;
    // Oversize messages are rejected, which also keeps the uint16_t length passed below exact.
    if (message.size() > AGENT_MAX_MSG_LEN) {
        return -1;
    }
    // Signing comes after every byte is final because the MAC covers the whole message; a failure
    // traps since the input cannot cause it.
    if (snmp_usm_auth_sign(g_user.auth_proto, {keys.auth_key.data(), keys.auth_key_len}, message,
                           mac_at) != SNMP_USM_OK) {
        __builtin_trap();
    }

    static constexpr trans_peer_t manager{{127, 0, 0, 1}, 16953};
    agent_nms_snmp_msg(TRANS_ETH, message.data(), static_cast<std::uint16_t>(message.size()),
                       &manager);
    // Every context slot must be free again once the message is handled.
    for (const agent_ctx_t& ctx : msg_contexts) {
        if (ctx.in_use != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
