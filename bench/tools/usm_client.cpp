/*
 * Builds SNMPv3 authPriv Get requests and reads the headers of the replies. setup must run first:
 * it sends an unauthenticated probe, takes the engine ID, boots and time from the Report, derives
 * the localized keys and pre-encodes the scoped PDU. build_get then reuses that plaintext on each
 * call, patches in the id, encrypts it with AES-CFB, wraps it in USM security parameters and signs
 * the finished message with HMAC-SHA1 in place. parse_answer reads only the header, which is
 * enough to match a reply to its request and see its security level.
 */
#include "bench/tools/usm_client.h"

#include "bench/tools/bench_ber.h"

#include <mbedtls/aes.h>
#include <mbedtls/md.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace
{

using bber::bytes;

// The largest IPv4 UDP payload, sent as the maximum message size in every header.
constexpr std::uint32_t MSG_MAX_SIZE = 65507;
constexpr std::uint8_t FLAGS_REPORTABLE = 0x04;
// The auth, priv and reportable bits (0x01 | 0x02 | 0x04) set together; parse_answer tests the low
// two of them.
constexpr std::uint8_t FLAGS_AUTH_PRIV_REPORTABLE = 0x07;
constexpr std::uint32_t USM_MODEL = 3;
// The HMAC-SHA1 digest is cut to its first 12 bytes for the authentication parameters field.
constexpr std::size_t MAC_LEN = 12;
constexpr std::size_t PASSWORD_TO_KEY_BYTES = 1048576; // RFC 3414 A.2.2

// Hashes the concatenation of parts in order. Returns false if any mbedtls step fails, and the
// context is freed either way.
bool sha1(const std::vector<bytes>& parts, std::array<std::uint8_t, 20>& out)
{
    mbedtls_md_context_t ctx;
    mbedtls_md_init(&ctx);
    bool ok = mbedtls_md_setup(&ctx, mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), 0) == 0 &&
              mbedtls_md_starts(&ctx) == 0;
    for (const bytes& p : parts) {
        ok = ok && mbedtls_md_update(&ctx, p.data(), p.size()) == 0;
    }
    ok = ok && mbedtls_md_finish(&ctx, out.data()) == 0;
    mbedtls_md_free(&ctx);
    return ok;
}

// Repeats the password to fill the stream and hashes it to Ku, then hashes Ku, engine ID, Ku to
// get the key for this engine. An empty password is rejected before the modulo would divide by
// zero.
bool localized_key(const std::string& pass, const bytes& engine_id,
                   std::array<std::uint8_t, 20>& out)
{
    if (pass.empty()) {
        return false;
    }
    bytes stream(PASSWORD_TO_KEY_BYTES);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        stream[i] = static_cast<std::uint8_t>(pass[i % pass.size()]);
    }
    std::array<std::uint8_t, 20> ku{};
    if (!sha1({stream}, ku)) {
        return false;
    }
    const bytes k(ku.begin(), ku.end());
    return sha1({k, engine_id, k}, out);
}

// Message id, maximum size, a one-byte flags octet string and the security model, in that order.
bytes header(std::uint32_t msg_id, std::uint8_t flags)
{
    return bber::tlv(0x30, bber::cat({bber::integer(msg_id), bber::integer(MSG_MAX_SIZE),
                                      bber::tlv(0x04, bytes{flags}), bber::integer(USM_MODEL)}));
}

// Context engine ID, an empty context name, then the PDU, so the PDU always sits at the end of the
// result.
bytes scoped_pdu(const bytes& context_engine, const bytes& pdu)
{
    return bber::tlv(0x30, bber::cat({bber::tlv(0x04, context_engine), bber::tlv(0x04, {}), pdu}));
}

// The engine ID, boots and time a discovery Report carries in its security parameters.
bool parse_report(const std::uint8_t* data, std::size_t len, usm_client& c)
{
    bber::cursor in{data, len};
    bber::cursor msg{};
    bber::cursor skipped{};
    bber::cursor sec_octets{};
    std::uint8_t tag = 0;
    std::uint32_t version = 0;
    // The header sequence is skipped. The security parameters octet string must hold a sequence
    // that starts with a non-empty engine ID, then boots and time; anything later in it is not
    // read.
    if (!bber::read_tlv(in, tag, msg) || tag != 0x30 || !bber::read_uint(msg, version) ||
        version != 3 || !bber::read_tlv(msg, tag, skipped) ||
        !bber::read_tlv(msg, tag, sec_octets) || tag != 0x04) {
        return false;
    }
    bber::cursor sec{};
    bber::cursor id{};
    if (!bber::read_tlv(sec_octets, tag, sec) || tag != 0x30 || !bber::read_tlv(sec, tag, id) ||
        tag != 0x04 || id.n == 0 || !bber::read_uint(sec, c.boots) ||
        !bber::read_uint(sec, c.time_at_discovery)) {
        return false;
    }
    // Written into c only on success, after boots and time have already been stored.
    c.engine_id.assign(id.p, id.p + id.n);
    return true;
}

} // namespace

bool usm_client::setup(int sock, const std::string& user_name, const std::string& auth_pass,
                       const std::string& priv_pass, const std::vector<std::uint32_t>& arcs)
{
    user = user_name;
    std::size_t in_pdu = 0;
    const std::vector<std::uint32_t> none;
    // Every security field is empty or zero, as a client with no engine knowledge sends.
    const bytes empty_sec =
        bber::tlv(0x30, bber::cat({bber::tlv(0x04, {}), bber::integer(0), bber::integer(0),
                                   bber::tlv(0x04, {}), bber::tlv(0x04, {}), bber::tlv(0x04, {})}));
    // Discovery: an unauthenticated GET without variables draws a Report with the engine.
    const bytes probe_pdu = bber::tlv(0xA0, bber::cat({bber::integer(0x0FEDCBA9), bber::integer(0),
                                                       bber::integer(0), bber::tlv(0x30, {})}));
    const bytes probe =
        bber::tlv(0x30, bber::cat({bber::integer(3), header(0x0FEDCBA9, FLAGS_REPORTABLE),
                                   bber::tlv(0x04, empty_sec), scoped_pdu({}, probe_pdu)}));
    // Each recv waits at most the 2 ms the caller set. The probe is resent on attempts 0, 100,
    // 200, 300 and 400, so discovery gives up after five sends and about a second. Datagrams that
    // aren't a Report are skipped.
    std::array<std::uint8_t, 2048> buf{};
    bool found = false;
    for (int attempt = 0; attempt < 500 && !found; ++attempt) { // 2 ms receive time-out each
        if (attempt % 100 == 0) {
            static_cast<void>(send(sock, probe.data(), probe.size(), 0));
        }
        const ssize_t n = recv(sock, buf.data(), buf.size(), 0);
        found = n > 0 && parse_report(buf.data(), static_cast<std::size_t>(n), *this);
    }
    if (!found) {
        return false;
    }
    // Taken right after the Report so build_get can add local elapsed seconds to the agent's time.
    discovered_at = std::chrono::steady_clock::now();
    if (!localized_key(auth_pass, engine_id, auth_key) ||
        !localized_key(priv_pass, engine_id, priv_key)) {
        return false;
    }
    // The request-id 0x10000000 is only a placeholder, since build_get overwrites it. in_pdu is
    // its offset inside pdu.
    const bytes pdu = bber::request_pdu(0xA0, 0x10000000, 0, 0, arcs, in_pdu);
    scoped_plain = scoped_pdu(engine_id, pdu);
    // The PDU is the tail of scoped_plain, so its start is scoped_plain.size() - pdu.size().
    // Adding in_pdu gives the request-id's offset in the plaintext.
    rid_offset = scoped_plain.size() - pdu.size() + in_pdu;
    return true;
}

void usm_client::build_get(std::uint32_t msg_id, std::vector<std::uint8_t>& out)
{
    // msg_id serves as both the request-id inside the encrypted PDU and the header's message id,
    // so one value matches both.
    bber::put_u32(&scoped_plain[rid_offset], msg_id);
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - discovered_at);
    const auto now_time = time_at_discovery + static_cast<std::uint32_t>(elapsed.count());

    // A 64-bit counter stored big-endian makes the salt differ on every message from this client.
    ++salt;
    std::array<std::uint8_t, 8> salt_bytes{};
    bber::put_u32(salt_bytes.data(), static_cast<std::uint32_t>(salt >> 32));
    bber::put_u32(salt_bytes.data() + 4, static_cast<std::uint32_t>(salt));
    std::array<std::uint8_t, 16> iv{};
    // IV is boots, time and salt, 4 + 4 + 8 bytes. CFB needs no padding, so cipher has exactly the
    // plaintext's length.
    bber::put_u32(iv.data(), boots);
    bber::put_u32(iv.data() + 4, now_time);
    std::copy(salt_bytes.begin(), salt_bytes.end(), iv.begin() + 8);

    bytes cipher(scoped_plain.size());
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    std::size_t iv_off = 0;
    // AES-128 reads only the first 16 of the 20 localized key bytes.
    mbedtls_aes_setkey_enc(&aes, priv_key.data(), 128);
    mbedtls_aes_crypt_cfb128(&aes, MBEDTLS_AES_ENCRYPT, scoped_plain.size(), &iv_off, iv.data(),
                             scoped_plain.data(), cipher.data());
    mbedtls_aes_free(&aes);

    // Twelve zero bytes hold the MAC's place, because the HMAC is computed over the whole message
    // with them in it.
    const bytes mac_field = bber::tlv(0x04, bytes(MAC_LEN, 0));
    const bytes salt_field = bber::octets(salt_bytes.data(), salt_bytes.size());
    const bytes sec_head = bber::cat({bber::tlv(0x04, engine_id), bber::integer(boots),
                                      bber::integer(now_time), bber::octets(user)});
    const bytes sec = bber::tlv(0x30, bber::cat({sec_head, mac_field, salt_field}));
    const bytes sec_octets = bber::tlv(0x04, sec);
    const bytes before_sec =
        bber::cat({bber::integer(3), header(msg_id, FLAGS_AUTH_PRIV_REPORTABLE)});
    const bytes body = bber::cat({before_sec, sec_octets, bber::tlv(0x04, cipher)});
    out = bber::tlv(0x30, body);
    // Where the MAC's zeros are: every header and field before them, outermost first.
    const std::size_t sec_octets_head = sec_octets.size() - sec.size();
    const std::size_t sec_head_len =
        sec.size() - (sec_head.size() + mac_field.size() + salt_field.size());
    // The outer header length is out.size() - body.size(). Add the version and header, the
    // security octet string's header, the sequence header and the fields before the MAC. The final
    // 2 skips the MAC field's tag and its one-byte length (12 < 128).
    const std::size_t mac_at = (out.size() - body.size()) + before_sec.size() + sec_octets_head +
                               sec_head_len + sec_head.size() + 2;
    std::array<std::uint8_t, 20> digest{};
    // This must come last: any byte changed after it would invalidate the digest, and the digest's
    // first 12 bytes then overwrite the zeros.
    mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), auth_key.data(), auth_key.size(),
                    out.data(), out.size(), digest.data());
    std::copy_n(digest.begin(), MAC_LEN, out.begin() + static_cast<std::ptrdiff_t>(mac_at));
}

bool usm_client::parse_answer(const std::uint8_t* data, std::size_t len, std::uint32_t& msg_id,
                              bool& clean)
{
    bber::cursor in{data, len};
    bber::cursor msg{};
    bber::cursor head{};
    bber::cursor flags{};
    std::uint8_t tag = 0;
    std::uint32_t version = 0;
    std::uint32_t max_size = 0;
    // Only the header is read: version 3, message id, maximum size and a one-byte flags field.
    if (!bber::read_tlv(in, tag, msg) || tag != 0x30 || !bber::read_uint(msg, version) ||
        version != 3 || !bber::read_tlv(msg, tag, head) || tag != 0x30 ||
        !bber::read_uint(head, msg_id) || !bber::read_uint(head, max_size) ||
        !bber::read_tlv(head, tag, flags) || tag != 0x04 || flags.n != 1) {
        return false;
    }
    // clean holds only when the auth and priv bits are both set; a Report sent without them is not
    // clean.
    clean = (flags.p[0] & 0x03) == 0x03;
    return true;
}
