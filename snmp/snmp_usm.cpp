/*
 * Implements SNMPv3 user-based security: turning pass phrases into localized authentication and
 * privacy keys, HMAC signing and checking of whole messages, DES/3DES-CBC and AES-CFB encryption,
 * salt generation, the time-window test, BER coding of the security parameters and a table of
 * statistics counters. Keys in use are cached in two fixed tables of slots, one of HMAC contexts
 * and one of AES key schedules, looked up by protocol and key bytes. snmp_usm_derive_keys wipes
 * both tables before deriving new keys, and snmp_usm_forget_keys does so on demand. The salt
 * counter is seeded from system entropy on first use. The slot tables, salt counter and statistics
 * are plain globals with no locking.
 */
#include "snmp/snmp_usm.h"

#include "snmp/snmp_ber.h"

#include <mbedtls/aes.h>
#include <mbedtls/des.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
// This mbedTLS release declares its constant-time helpers without C++ linkage guards.
extern "C" {
#include <mbedtls/constant_time.h>
}

#include <algorithm>
#include <cstring>

namespace
{

// The digest runs over the pass phrase repeated to fill this many bytes, fed in PASSWORD_CHUNK
// pieces: 1048576 / 64 gives 16384 digest updates per derivation.
constexpr std::size_t PASSWORD_HASH_BYTES = 1048576; // RFC 3414 A.2: one megabyte of pass phrase
constexpr std::size_t PASSWORD_CHUNK = 64;
constexpr std::size_t DES_BLOCK = 8;
constexpr std::size_t AES_BLOCK = 16;

// Indexed by counter number from 1 to SNMP_USM_STAT_COUNT. Element 0 is never counted, which is
// why the array holds one extra.
std::array<std::uint32_t, SNMP_USM_STAT_COUNT + 1> g_usm_stats{};
// Post-incremented for every salt. Only its low 32 bits reach a DES/3DES salt, while all 64 bits
// reach an AES salt.
std::uint64_t g_salt_counter = 0;
bool g_salt_seeded = false;

const mbedtls_md_info_t* auth_md_info(std::uint8_t auth_proto)
{
    // SHA256 and SHA256FULL share the SHA-256 digest and differ only in how many MAC bytes
    // snmp_usm_auth_mac_len keeps. An unknown protocol yields null, which every caller turns into
    // an error or a zero length.
    switch (auth_proto) {
    case SNMP_USM_AUTH_MD5:
        return mbedtls_md_info_from_type(MBEDTLS_MD_MD5);
    case SNMP_USM_AUTH_SHA:
        return mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    case SNMP_USM_AUTH_SHA256:
    case SNMP_USM_AUTH_SHA256FULL:
        return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    case SNMP_USM_AUTH_SHA224:
        return mbedtls_md_info_from_type(MBEDTLS_MD_SHA224);
    case SNMP_USM_AUTH_SHA384:
        return mbedtls_md_info_from_type(MBEDTLS_MD_SHA384);
    case SNMP_USM_AUTH_SHA512:
        return mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
    default:
        return nullptr;
    }
}

// One mbedTLS digest context, freed (and wiped) on every path.
struct md_guard {
    mbedtls_md_context_t ctx;
    md_guard()
    {
        mbedtls_md_init(&ctx);
    }
    ~md_guard()
    {
        mbedtls_md_free(&ctx);
    }
    md_guard(const md_guard&) = delete;
    md_guard& operator=(const md_guard&) = delete;
};

// Digest of a, b and c concatenated; an empty span adds nothing, so the key-extension step passes
// two empty spans to hash one part. digest must hold the full digest size.
int hash_parts(const mbedtls_md_info_t* info, std::span<const std::uint8_t> a,
               std::span<const std::uint8_t> b, std::span<const std::uint8_t> c,
               std::span<std::uint8_t> digest)
{
    md_guard md;
    // The guard frees the context on the early return as well as the normal exit.
    if (mbedtls_md_setup(&md.ctx, info, 0) != 0 || mbedtls_md_starts(&md.ctx) != 0 ||
        mbedtls_md_update(&md.ctx, a.data(), a.size()) != 0 ||
        mbedtls_md_update(&md.ctx, b.data(), b.size()) != 0 ||
        mbedtls_md_update(&md.ctx, c.data(), c.size()) != 0 ||
        mbedtls_md_finish(&md.ctx, digest.data()) != 0) {
        return SNMP_USM_ERR_CRYPTO;
    }
    return SNMP_USM_OK;
}

// Big-endian: 0x01020304 is written as 01 02 03 04.
void put_be32(std::span<std::uint8_t> out, std::uint32_t v)
{
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// Keys in use are set up once in a slot of a small table and reused for every message: the
// HMAC's padded keys, the digest of its inner pad and the cipher's key schedule are not
// recomputed per message, and the digest contexts' heap blocks are taken when a slot first holds
// a digest, not twice per message.
// Enough slots for the agent's users and the engines its notifications go to; past that the
// oldest key is re-keyed in place. Like the salt counter, the table belongs to the one thread
// that encodes and decodes messages.
constexpr std::size_t KEYED_SLOTS = 8;

// The key a slot was set up with; protocol 0 marks a slot that matches no key.
struct key_tag {
    std::uint8_t proto = 0;
    std::uint8_t len = 0;
    std::array<std::uint8_t, SNMP_USM_MAX_KEY_LEN> bytes{};
};

// Both sides are this engine's own keys, never a sender's bytes: a plain comparison leaks
// nothing a sender could time.
bool tag_matches(const key_tag& tag, std::uint8_t proto, std::span<const std::uint8_t> key)
{
    return tag.proto == proto && tag.len == key.size() &&
           std::memcmp(tag.bytes.data(), key.data(), key.size()) == 0;
}

void tag_set(key_tag* tag, std::uint8_t proto, std::span<const std::uint8_t> key)
{
    tag->proto = proto;
    tag->len = static_cast<std::uint8_t>(key.size());
    std::copy(key.begin(), key.end(), tag->bytes.begin());
}

// The slot already keyed with key, or (*fresh) the next one round the table, to be re-keyed.
template <typename Slot, std::size_t N>
Slot* pick_slot(std::array<Slot, N>& slots, std::size_t* next, std::uint8_t proto,
                std::span<const std::uint8_t> key, bool* fresh)
{
    for (Slot& slot : slots) {
        if (tag_matches(slot.tag, proto, key)) {
            *fresh = false;
            return &slot;
        }
    }
    // The victim is chosen round-robin, not by last use. With eight slots the ninth distinct key
    // goes into slot 0, the tenth into slot 1, and so on.
    Slot* victim = &slots[*next];
    *next = (*next + 1) % N;
    mbedtls_platform_zeroize(&victim->tag, sizeof victim->tag); // matches nothing until keyed
    *fresh = true;
    return victim;
}

struct hmac_slot {
    key_tag tag;
    const mbedtls_md_info_t* info = nullptr; // digest both contexts are set up for
    // After hmac_starts, keyed's digest has absorbed K XOR ipad (RFC 2104) and is never fed a
    // message: each message starts from a copy of that digest state in work, whose own HMAC
    // state holds the same key's outer pad for hmac_finish.
    mbedtls_md_context_t keyed{};
    mbedtls_md_context_t work{};
};

std::array<hmac_slot, KEYED_SLOTS> g_hmac_slots{};
std::size_t g_hmac_next = 0;

struct aes_slot {
    key_tag tag;
    mbedtls_aes_context ctx{}; // encryption schedule: CFB runs the forward cipher both ways
};

std::array<aes_slot, KEYED_SLOTS> g_aes_slots{};
std::size_t g_aes_next = 0;

void hmac_slot_clear(hmac_slot* slot)
{
    mbedtls_md_free(&slot->keyed); // wipes the padded keys and digest states
    mbedtls_md_free(&slot->work);
    slot->info = nullptr;
    mbedtls_platform_zeroize(&slot->tag, sizeof slot->tag);
}

int hmac_slot_key(hmac_slot* slot, const mbedtls_md_info_t* info, std::uint8_t auth_proto,
                  std::span<const std::uint8_t> key)
{
    // A slot already set up for this digest keeps its contexts and their heap blocks and only
    // takes the new key. A different digest needs both contexts torn down and set up again with
    // the HMAC flag (the third argument 1).
    if (slot->info != info) {
        hmac_slot_clear(slot);
        if (mbedtls_md_setup(&slot->keyed, info, 1) != 0 ||
            mbedtls_md_setup(&slot->work, info, 1) != 0) {
            hmac_slot_clear(slot);
            return SNMP_USM_ERR_CRYPTO;
        }
        slot->info = info;
    }
    // Both contexts take the key: keyed's digest state is what each message clones, and work's
    // HMAC state supplies the outer pad at finish.
    if (mbedtls_md_hmac_starts(&slot->keyed, key.data(), key.size()) != 0 ||
        mbedtls_md_hmac_starts(&slot->work, key.data(), key.size()) != 0) {
        hmac_slot_clear(slot);
        return SNMP_USM_ERR_CRYPTO;
    }
    // The tag is set only after keying succeeds, so a slot whose keying failed keeps the zeroed
    // tag from pick_slot and matches no key.
    tag_set(&slot->tag, auth_proto, key);
    return SNMP_USM_OK;
}

// HMAC over msg with the MAC field [mac_offset, mac_offset + mac_len) read as zeros.
int hmac_with_zeroed_field(std::uint8_t auth_proto, std::span<const std::uint8_t> key,
                           std::span<const std::uint8_t> msg, std::size_t mac_offset,
                           std::span<std::uint8_t, SNMP_USM_MAX_KEY_LEN> digest)
{
    const mbedtls_md_info_t* info = auth_md_info(auth_proto);
    const std::size_t mac_len = snmp_usm_auth_mac_len(auth_proto);
    if (info == nullptr || mac_len == 0) {
        return SNMP_USM_ERR_PROTO;
    }
    // Only a localized key of the digest's full length is accepted, for example 20 bytes for SHA.
    if (key.size() != snmp_usm_auth_digest_len(auth_proto)) {
        return SNMP_USM_ERR_BAD_ARG;
    }
    // Written so neither test can overflow: for a 100-byte message, offset 90 with a 12-byte MAC
    // fails because 12 > 100 - 90.
    if (mac_offset > msg.size() || mac_len > msg.size() - mac_offset) {
        return SNMP_USM_ERR_BAD_LENGTH;
    }
    bool fresh = false;
    hmac_slot* slot = pick_slot(g_hmac_slots, &g_hmac_next, auth_proto, key, &fresh);
    // A slot found already keyed is used as is, and a fresh one is keyed here. A keying failure
    // leaves the slot's tag zeroed, so the next message keys a slot again.
    if (fresh && hmac_slot_key(slot, info, auth_proto, key) != SNMP_USM_OK) {
        return SNMP_USM_ERR_CRYPTO;
    }
    const std::array<std::uint8_t, SNMP_USM_MAX_MAC_LEN> zeros{};
    const auto after = msg.subspan(mac_offset + mac_len);
    mbedtls_md_context_t* md = &slot->work;
    // The three updates cover the bytes before the MAC field, mac_len zeros and the bytes after
    // it. This gives the HMAC of the message with the field zeroed without writing to msg, which
    // lets verify take it read-only. The full digest is written; callers keep its first mac_len
    // bytes.
    if (mbedtls_md_clone(md, &slot->keyed) != 0 ||
        mbedtls_md_hmac_update(md, msg.data(), mac_offset) != 0 ||
        mbedtls_md_hmac_update(md, zeros.data(), mac_len) != 0 ||
        mbedtls_md_hmac_update(md, after.data(), after.size()) != 0 ||
        mbedtls_md_hmac_finish(md, digest.data()) != 0) {
        return SNMP_USM_ERR_CRYPTO;
    }
    return SNMP_USM_OK;
}

int seed_salt_counter()
{
    // The counter starts from the operating system's random source (mbedTLS gathers it with
    // getrandom on Linux), so salts do not repeat across restarts.
    // Static: the context takes about 37 KB, too much for a device's stack.
    static mbedtls_entropy_context entropy;
    mbedtls_entropy_init(&entropy);
    std::array<std::uint8_t, 8> seed{};
    // The eight entropy bytes become the counter big-endian below. On failure the counter stays
    // unseeded and the next salt request tries again.
    const int rc = mbedtls_entropy_func(&entropy, seed.data(), seed.size());
    mbedtls_entropy_free(&entropy);
    if (rc != 0) {
        return SNMP_USM_ERR_CRYPTO;
    }
    g_salt_counter = 0;
    for (const std::uint8_t b : seed) {
        g_salt_counter = (g_salt_counter << 8) | b;
    }
    // The seed is wiped; its value lives on only in the counter.
    mbedtls_platform_zeroize(seed.data(), seed.size());
    g_salt_seeded = true;
    return SNMP_USM_OK;
}

bool is_cbc(std::uint8_t priv_proto)
{
    return priv_proto == SNMP_USM_PRIV_DES || priv_proto == SNMP_USM_PRIV_3DES;
}

// 3DES, and the AES variants Cisco devices use, extend a short key as draft-reeder 2.1 does;
// AES192/AES256 as draft-blumenthal-aes-usm-04 does.
bool uses_reeder_extension(std::uint8_t priv_proto)
{
    return priv_proto == SNMP_USM_PRIV_3DES || priv_proto == SNMP_USM_PRIV_AES192C ||
           priv_proto == SNMP_USM_PRIV_AES256C;
}

// Returns 0 for a protocol that is not AES. AES gets 128, both 192 variants 192, and both 256
// variants 256.
std::size_t aes_key_bits(std::uint8_t priv_proto)
{
    switch (priv_proto) {
    case SNMP_USM_PRIV_AES:
        return 128;
    case SNMP_USM_PRIV_AES192:
    case SNMP_USM_PRIV_AES192C:
        return 192;
    case SNMP_USM_PRIV_AES256:
    case SNMP_USM_PRIV_AES256C:
        return 256;
    default:
        return 0;
    }
}

// RFC 3414 8.1.1.1 / draft-reeder 5.1.1.1: the IV is the pre-IV (the key's last 8 bytes) XOR salt.
std::array<std::uint8_t, DES_BLOCK> cbc_iv(std::span<const std::uint8_t> pre_iv,
                                           std::span<const std::uint8_t, SNMP_USM_SALT_LEN> salt)
{
    std::array<std::uint8_t, DES_BLOCK> iv{};
    for (std::size_t i = 0; i < DES_BLOCK; ++i) {
        iv[i] = static_cast<std::uint8_t>(pre_iv[i] ^ salt[i]);
    }
    return iv;
}

// DES or 3DES-EDE in CBC mode over data (a multiple of 8 bytes), in place.
int cbc_crypt(std::uint8_t priv_proto, std::span<const std::uint8_t> key,
              std::span<const std::uint8_t, SNMP_USM_SALT_LEN> salt, bool encrypt,
              std::span<std::uint8_t> data)
{
    const int mode = encrypt ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT;
    int rc = 0;
    // check_priv_args has already ensured key holds 16 bytes for DES (8 key bytes, then 8 pre-IV
    // bytes) or 32 for 3DES (24 bytes for three keys, then 8 pre-IV bytes).
    if (priv_proto == SNMP_USM_PRIV_DES) {
        auto iv = cbc_iv(key.subspan(8, DES_BLOCK), salt);
        mbedtls_des_context ctx;
        mbedtls_des_init(&ctx);
        rc = encrypt ? mbedtls_des_setkey_enc(&ctx, key.data())
                     : mbedtls_des_setkey_dec(&ctx, key.data());
        if (rc == 0) {
            // mbedtls advances iv as it chains blocks. iv is a local array, so the key's pre-IV
            // and the salt are untouched.
            rc =
                mbedtls_des_crypt_cbc(&ctx, mode, data.size(), iv.data(), data.data(), data.data());
        }
        mbedtls_des_free(&ctx);
    } else {
        auto iv = cbc_iv(key.subspan(24, DES_BLOCK), salt);
        mbedtls_des3_context ctx;
        mbedtls_des3_init(&ctx);
        rc = encrypt ? mbedtls_des3_set3key_enc(&ctx, key.data())
                     : mbedtls_des3_set3key_dec(&ctx, key.data());
        if (rc == 0) {
            rc = mbedtls_des3_crypt_cbc(&ctx, mode, data.size(), iv.data(), data.data(),
                                        data.data());
        }
        mbedtls_des3_free(&ctx);
    }
    return rc == 0 ? SNMP_USM_OK : SNMP_USM_ERR_CRYPTO;
}

// RFC 3826 3.1.2.1: AES-CFB128, IV = boots | time | salt, in place.
int cfb_crypt(std::uint8_t priv_proto, std::span<const std::uint8_t> key, std::uint32_t boots,
              std::uint32_t time, std::span<const std::uint8_t, SNMP_USM_SALT_LEN> salt,
              bool encrypt, std::span<std::uint8_t> data)
{
    // Only the protocol's key length is used and tagged, so a longer key buffer with the same
    // leading bytes finds the same slot.
    const auto used = key.first(snmp_usm_priv_key_len(priv_proto));
    bool fresh = false;
    aes_slot* slot = pick_slot(g_aes_slots, &g_aes_next, priv_proto, used, &fresh);
    if (fresh) {
        // CFB uses the forward cipher in both directions.
        if (mbedtls_aes_setkey_enc(&slot->ctx, used.data(),
                                   static_cast<unsigned>(aes_key_bits(priv_proto))) != 0) {
            // On failure the schedule is freed and the tag stays zeroed from pick_slot, so this
            // slot matches no key.
            mbedtls_aes_free(&slot->ctx);
            return SNMP_USM_ERR_CRYPTO;
        }
        tag_set(&slot->tag, priv_proto, used);
    }
    // IV layout: bytes 0-3 boots and 4-7 time, both big-endian, then the eight salt bytes. With
    // boots 1 and time 300 it begins 00 00 00 01 00 00 01 2C.
    std::array<std::uint8_t, AES_BLOCK> iv{};
    put_be32(iv, boots);
    put_be32(std::span(iv).subspan(4), time);
    std::copy(salt.begin(), salt.end(), iv.begin() + 8);
    // Offset 0 starts each message at the first byte of a fresh keystream block. CFB needs no
    // padding, so data may be any length.
    std::size_t iv_off = 0;
    const int rc =
        mbedtls_aes_crypt_cfb128(&slot->ctx, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT,
                                 data.size(), &iv_off, iv.data(), data.data(), data.data());
    return rc == 0 ? SNMP_USM_OK : SNMP_USM_ERR_CRYPTO;
}

int check_priv_args(std::uint8_t priv_proto, std::span<const std::uint8_t> key,
                    const std::size_t* out_len)
{
    // need is 0 for an unknown protocol. The key may be longer than need but not shorter.
    const std::size_t need = snmp_usm_priv_key_len(priv_proto);
    if (need == 0) {
        return SNMP_USM_ERR_PROTO;
    }
    if (key.size() < need || out_len == nullptr) {
        return SNMP_USM_ERR_BAD_ARG;
    }
    return SNMP_USM_OK;
}

// The protocol's cipher over data in place; *out_len is data's size only on success.
int crypt_in_place(std::uint8_t priv_proto, std::span<const std::uint8_t> key, std::uint32_t boots,
                   std::uint32_t time, std::span<const std::uint8_t, SNMP_USM_SALT_LEN> salt,
                   bool encrypt, std::span<std::uint8_t> data, std::size_t* out_len)
{
    const int rc = is_cbc(priv_proto)
                       ? cbc_crypt(priv_proto, key, salt, encrypt, data)
                       : cfb_crypt(priv_proto, key, boots, time, salt, encrypt, data);
    // On failure *out_len is left as it was.
    if (rc == SNMP_USM_OK) {
        *out_len = data.size();
    }
    return rc;
}

// snmpEngineBoots and snmpEngineTime are INTEGER (0..2147483647).
std::int32_t read_non_negative(snmp_ber_reader_t* r, std::uint32_t* value)
{
    std::int32_t v = 0;
    const std::int32_t rc = snmp_ber_read_integer(r, &v);
    if (rc != SNMP_OK) {
        return rc;
    }
    // A negative value is reported as SNMP_USM_ERR_BAD_LENGTH.
    if (v < 0) {
        return SNMP_USM_ERR_BAD_LENGTH;
    }
    *value = static_cast<std::uint32_t>(v);
    return SNMP_OK;
}

} // namespace

std::uint8_t snmp_usm_auth_digest_len(std::uint8_t auth_proto)
{
    const mbedtls_md_info_t* info = auth_md_info(auth_proto);
    // The full digest size, which is also the length of a localized key: 16 for MD5, 20 for SHA,
    // 64 for SHA512.
    return info == nullptr ? 0 : mbedtls_md_get_size(info);
}

std::uint8_t snmp_usm_auth_mac_len(std::uint8_t auth_proto)
{
    // The number of digest bytes carried in the message, a truncation of the full digest: SHA512's
    // 64-byte digest is cut to 48.
    switch (auth_proto) {
    case SNMP_USM_AUTH_MD5:
    case SNMP_USM_AUTH_SHA:
        return 12; // HMAC-*-96
    case SNMP_USM_AUTH_SHA224:
        return 16; // usmHMAC128SHA224AuthProtocol, RFC 7860
    case SNMP_USM_AUTH_SHA256:
        return 24; // usmHMAC192SHA256AuthProtocol
    case SNMP_USM_AUTH_SHA256FULL:
    case SNMP_USM_AUTH_SHA384:
        return 32; // usmHMAC256SHA384AuthProtocol
    case SNMP_USM_AUTH_SHA512:
        return 48; // usmHMAC384SHA512AuthProtocol
    default:
        return 0;
    }
}

std::uint8_t snmp_usm_priv_key_len(std::uint8_t priv_proto)
{
    // 0 marks an unknown protocol, and the privacy entry points below test for that 0 before doing
    // anything else.
    switch (priv_proto) {
    case SNMP_USM_PRIV_DES:
    case SNMP_USM_PRIV_AES:
        return 16; // DES: key and pre-IV
    case SNMP_USM_PRIV_AES192:
    case SNMP_USM_PRIV_AES192C:
        return 24;
    case SNMP_USM_PRIV_AES256:
    case SNMP_USM_PRIV_AES256C:
    case SNMP_USM_PRIV_3DES:
        return 32; // 3DES: three keys and pre-IV
    default:
        return 0;
    }
}

int snmp_usm_password_to_key(std::uint8_t auth_proto, std::span<const std::uint8_t> pass,
                             std::span<std::uint8_t> key, std::uint8_t* key_len)
{
    const mbedtls_md_info_t* info = auth_md_info(auth_proto);
    if (info == nullptr) {
        return SNMP_USM_ERR_PROTO;
    }
    const std::uint8_t digest_len = mbedtls_md_get_size(info);
    // The empty-pass check keeps the cyclic index below from reading a byte of an empty phrase.
    if (key_len == nullptr || pass.empty() || pass.size() > SNMP_USM_MAX_PASS_LEN ||
        key.size() < digest_len) {
        return SNMP_USM_ERR_BAD_ARG;
    }
    md_guard md;
    if (mbedtls_md_setup(&md.ctx, info, 0) != 0 || mbedtls_md_starts(&md.ctx) != 0) {
        return SNMP_USM_ERR_CRYPTO;
    }
    std::array<std::uint8_t, PASSWORD_CHUNK> chunk{};
    std::size_t index = 0;
    for (std::size_t done = 0; done < PASSWORD_HASH_BYTES; done += PASSWORD_CHUNK) {
        for (auto& b : chunk) {
            // index walks pass cyclically across chunks. For pass abc the stream is abcabc..., and
            // since 64 is not a multiple of 3 the second chunk starts at b, where the first left
            // off.
            b = pass[index];
            index = index + 1 == pass.size() ? 0 : index + 1;
        }
        if (mbedtls_md_update(&md.ctx, chunk.data(), chunk.size()) != 0) {
            // The chunk holds pass phrase bytes, so it is wiped on the error path too.
            mbedtls_platform_zeroize(chunk.data(), chunk.size());
            return SNMP_USM_ERR_CRYPTO;
        }
    }
    mbedtls_platform_zeroize(chunk.data(), chunk.size());
    if (mbedtls_md_finish(&md.ctx, key.data()) != 0) {
        return SNMP_USM_ERR_CRYPTO;
    }
    *key_len = digest_len;
    return SNMP_USM_OK;
}

int snmp_usm_localize_key(std::uint8_t auth_proto, std::span<const std::uint8_t> ku,
                          std::span<const std::uint8_t> engine_id, std::span<std::uint8_t> key,
                          std::uint8_t* key_len)
{
    const mbedtls_md_info_t* info = auth_md_info(auth_proto);
    if (info == nullptr) {
        return SNMP_USM_ERR_PROTO;
    }
    const std::uint8_t digest_len = mbedtls_md_get_size(info);
    // ku must be exactly one digest long, as snmp_usm_password_to_key produces.
    if (key_len == nullptr || ku.size() != digest_len || engine_id.empty() ||
        engine_id.size() > SNMP_USM_MAX_ENGINE_ID_LEN || key.size() < digest_len) {
        return SNMP_USM_ERR_BAD_ARG;
    }
    // The localized key is the digest of ku, then the engine ID, then ku again.
    const int rc = hash_parts(info, ku, engine_id, ku, key);
    if (rc == SNMP_USM_OK) {
        *key_len = digest_len;
    }
    return rc;
}

int snmp_usm_derive_priv_key(std::uint8_t auth_proto, std::uint8_t priv_proto,
                             std::span<const std::uint8_t> pass,
                             std::span<const std::uint8_t> engine_id, std::span<std::uint8_t> key,
                             std::uint8_t* key_len)
{
    const std::size_t need = snmp_usm_priv_key_len(priv_proto);
    const mbedtls_md_info_t* info = auth_md_info(auth_proto);
    if (need == 0 || info == nullptr) {
        return SNMP_USM_ERR_PROTO;
    }
    if (key_len == nullptr || key.size() < need) {
        return SNMP_USM_ERR_BAD_ARG;
    }
    const std::size_t digest_len = mbedtls_md_get_size(info);
    // Room for the localized key plus one extension step of at most a digest.
    std::array<std::uint8_t, 2 * SNMP_USM_MAX_KEY_LEN> work{};
    std::array<std::uint8_t, SNMP_USM_MAX_KEY_LEN> ku{};
    std::uint8_t len = 0;
    int rc = snmp_usm_password_to_key(auth_proto, pass, ku, &len);
    if (rc == SNMP_USM_OK) {
        // work, not key, receives the localized key so extension steps can append past it. If
        // either step fails, the loop below is skipped by its rc test.
        rc = snmp_usm_localize_key(auth_proto, std::span(ku).first(len), engine_id, work, &len);
    }
    std::size_t have = len;
    // Each step appends one digest. SHA (20 bytes) for AES256 (32) takes one step from 20 to 40,
    // and the first 32 bytes are kept; MD5 for 3DES goes from 16 to 32; MD5 for DES needs no step.
    while (rc == SNMP_USM_OK && have < need) {
        const auto so_far = std::span<const std::uint8_t>(work).first(have);
        const auto next = std::span(work).subspan(have, digest_len);
        if (uses_reeder_extension(priv_proto)) {
            // draft-reeder 2.1: the key so far is run through password-to-key and localized.
            rc = snmp_usm_password_to_key(auth_proto, so_far, ku, &len);
            if (rc == SNMP_USM_OK) {
                rc = snmp_usm_localize_key(auth_proto, std::span(ku).first(len), engine_id, next,
                                           &len);
            }
        } else {
            // draft-blumenthal-aes-usm-04 3.1.2.1: append the digest of the key so far.
            rc = hash_parts(info, so_far, {}, {}, next);
        }
        // have grows by whole digests even though only need bytes are copied out.
        have += digest_len;
    }
    if (rc == SNMP_USM_OK) {
        std::copy_n(work.begin(), need, key.begin());
        *key_len = static_cast<std::uint8_t>(need);
    }
    // The intermediate key material is wiped whether or not derivation succeeded.
    mbedtls_platform_zeroize(work.data(), work.size());
    mbedtls_platform_zeroize(ku.data(), ku.size());
    return rc;
}

int snmp_usm_derive_keys(std::uint8_t auth_proto, std::uint8_t priv_proto,
                         std::span<const std::uint8_t> auth_pass,
                         std::span<const std::uint8_t> priv_pass,
                         std::span<const std::uint8_t> engine_id, snmp_usm_key_state_t* state)
{
    if (state == nullptr) {
        return SNMP_USM_ERR_BAD_ARG;
    }
    // Every cached slot is wiped, so no HMAC or AES context set up with an earlier key survives
    // into the new key set.
    snmp_usm_forget_keys();
    *state = snmp_usm_key_state_t{};
    // Privacy is derived only alongside authentication: a privacy protocol and pass phrase with no
    // authentication yield a ready state with neither key.
    const bool with_auth = snmp_usm_auth_mac_len(auth_proto) != 0 && !auth_pass.empty();
    const bool with_priv =
        with_auth && snmp_usm_priv_key_len(priv_proto) != 0 && !priv_pass.empty();
    if (!with_auth) {
        // sec_level keeps its default from the reset above.
        state->ready = 1;
        return SNMP_USM_OK;
    }
    std::array<std::uint8_t, SNMP_USM_MAX_KEY_LEN> ku{};
    std::uint8_t len = 0;
    int rc = snmp_usm_password_to_key(auth_proto, auth_pass, ku, &len);
    if (rc == SNMP_USM_OK) {
        rc = snmp_usm_localize_key(auth_proto, std::span(ku).first(len), engine_id, state->auth_key,
                                   &state->auth_key_len);
    }
    mbedtls_platform_zeroize(ku.data(), ku.size());
    if (rc == SNMP_USM_OK && with_priv) {
        // The privacy key uses the authentication protocol's digest, its own pass phrase and the
        // same engine ID.
        rc = snmp_usm_derive_priv_key(auth_proto, priv_proto, priv_pass, engine_id, state->priv_key,
                                      &state->priv_key_len);
    }
    if (rc != SNMP_USM_OK) {
        // The whole state is wiped, including any authentication key already derived, so ready
        // reads 0.
        mbedtls_platform_zeroize(state, sizeof(*state));
        return rc;
    }
    state->sec_level = with_priv ? SNMP_USM_LEVEL_PRIV : SNMP_USM_LEVEL_AUTH;
    state->ready = 1;
    return SNMP_USM_OK;
}

void snmp_usm_forget_keys()
{
    // Both tables are wiped in full, including slots that were never keyed.
    for (hmac_slot& slot : g_hmac_slots) {
        hmac_slot_clear(&slot);
    }
    for (aes_slot& slot : g_aes_slots) {
        mbedtls_aes_free(&slot.ctx);
        mbedtls_platform_zeroize(&slot.tag, sizeof slot.tag);
    }
}

int snmp_usm_auth_sign(std::uint8_t auth_proto, std::span<const std::uint8_t> key,
                       std::span<std::uint8_t> msg, std::size_t mac_offset)
{
    std::array<std::uint8_t, SNMP_USM_MAX_KEY_LEN> digest{};
    const int rc = hmac_with_zeroed_field(auth_proto, key, msg, mac_offset, digest);
    if (rc == SNMP_USM_OK) {
        // Only the first mac_len bytes of the full digest go into the zeroed field, for example 12
        // of SHA's 20.
        std::copy_n(digest.begin(), snmp_usm_auth_mac_len(auth_proto),
                    msg.begin() + static_cast<std::ptrdiff_t>(mac_offset));
    }
    return rc;
}

int snmp_usm_auth_verify(std::uint8_t auth_proto, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> msg, std::size_t mac_offset)
{
    std::array<std::uint8_t, SNMP_USM_MAX_KEY_LEN> digest{};
    const int rc = hmac_with_zeroed_field(auth_proto, key, msg, mac_offset, digest);
    if (rc != SNMP_USM_OK) {
        return rc;
    }
    const std::size_t mac_len = snmp_usm_auth_mac_len(auth_proto);
    // Uses a constant-time comparison: unlike the key tags, the MAC compared here comes from the
    // received message.
    if (mbedtls_ct_memcmp(digest.data(), msg.data() + mac_offset, mac_len) != 0) {
        return SNMP_USM_ERR_WRONG_DIGEST;
    }
    return SNMP_USM_OK;
}

int snmp_usm_next_salt(std::uint8_t priv_proto, std::uint32_t engine_boots,
                       std::span<std::uint8_t, SNMP_USM_SALT_LEN> salt)
{
    if (snmp_usm_priv_key_len(priv_proto) == 0) {
        return SNMP_USM_ERR_PROTO;
    }
    // Seeding happens lazily on the first salt. A failure returns an error, and the next call
    // tries again.
    if (!g_salt_seeded && seed_salt_counter() != SNMP_USM_OK) {
        return SNMP_USM_ERR_CRYPTO;
    }
    // Post-increment, so consecutive salts use consecutive counter values.
    const std::uint64_t counter = g_salt_counter++;
    if (is_cbc(priv_proto)) {
        // RFC 3414 8.1.1.1: boots, then a 32-bit integer of our own.
        put_be32(salt, engine_boots);
        // Example: counter 0x0000000100000002 gives a DES salt of boots followed by 00 00 00 02,
        // and an AES salt of 00 00 00 01 00 00 00 02.
        put_be32(salt.subspan(4), static_cast<std::uint32_t>(counter));
    } else {
        put_be32(salt, static_cast<std::uint32_t>(counter >> 32));
        put_be32(salt.subspan(4), static_cast<std::uint32_t>(counter));
    }
    return SNMP_USM_OK;
}

std::size_t snmp_usm_cipher_len(std::uint8_t priv_proto, std::size_t plain_len)
{
    if (snmp_usm_priv_key_len(priv_proto) == 0) {
        return 0;
    }
    if (is_cbc(priv_proto)) {
        // Example: 13 plaintext bytes become 16, 16 stay 16, and 0 stays 0, which snmp_usm_encrypt
        // refuses.
        return (plain_len + DES_BLOCK - 1) / DES_BLOCK *
               DES_BLOCK; // zero padding, RFC 3414 8.1.1.2
    }
    return plain_len;
}

int snmp_usm_encrypt(std::uint8_t priv_proto, std::span<const std::uint8_t> key,
                     std::uint32_t engine_boots, std::uint32_t engine_time,
                     std::span<const std::uint8_t, SNMP_USM_SALT_LEN> salt,
                     std::span<const std::uint8_t> plain, std::span<std::uint8_t> out,
                     std::size_t* out_len)
{
    const int rc = check_priv_args(priv_proto, key, out_len);
    if (rc != SNMP_USM_OK) {
        return rc;
    }
    const std::size_t size = snmp_usm_cipher_len(priv_proto, plain.size());
    if (size == 0 || out.size() < size) {
        return size == 0 ? SNMP_USM_ERR_BAD_ARG : SNMP_USM_ERR_BUF_TOO_SMALL;
    }
    const auto data = out.first(size);
    // memmove allows plain to overlap out. The tail up to the block boundary is then zeroed as
    // padding.
    std::memmove(data.data(), plain.data(), plain.size());
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(plain.size()), data.end(),
              std::uint8_t{0});
    return crypt_in_place(priv_proto, key, engine_boots, engine_time, salt, true, data, out_len);
}

int snmp_usm_decrypt(std::uint8_t priv_proto, std::span<const std::uint8_t> key,
                     std::uint32_t engine_boots, std::uint32_t engine_time,
                     std::span<const std::uint8_t, SNMP_USM_SALT_LEN> salt,
                     std::span<const std::uint8_t> cipher, std::span<std::uint8_t> out,
                     std::size_t* out_len)
{
    const int rc = check_priv_args(priv_proto, key, out_len);
    if (rc != SNMP_USM_OK) {
        return rc;
    }
    // RFC 3414 8.3.2: CBC ciphertext must be whole blocks.
    if (cipher.empty() || (is_cbc(priv_proto) && cipher.size() % DES_BLOCK != 0)) {
        // AES-CFB refuses only empty ciphertext. DES/3DES also refuses 20 bytes, which is not a
        // whole number of 8-byte blocks.
        return SNMP_USM_ERR_DECRYPT;
    }
    if (out.size() < cipher.size()) {
        return SNMP_USM_ERR_BUF_TOO_SMALL;
    }
    const auto data = out.first(cipher.size());
    std::copy(cipher.begin(), cipher.end(), data.begin());
    return crypt_in_place(priv_proto, key, engine_boots, engine_time, salt, false, data, out_len);
}

bool snmp_usm_in_time_window(std::uint32_t local_boots, std::uint32_t local_time,
                             std::uint32_t msg_boots, std::uint32_t msg_time)
{
    // Boots at or above SNMP_USM_MAX_BOOTS refuses every message, and a differing boots count
    // refuses whatever the times.
    if (local_boots >= SNMP_USM_MAX_BOOTS || msg_boots != local_boots) {
        return false;
    }
    // The difference is taken from the larger value so it never wraps. Local 1000 and message 850
    // give 150, accepted only when within SNMP_USM_TIME_WINDOW.
    const std::uint32_t diff =
        msg_time > local_time ? msg_time - local_time : local_time - msg_time;
    return diff <= SNMP_USM_TIME_WINDOW;
}

int snmp_usm_decode_sec_params(std::span<const std::uint8_t> in, snmp_usm_sec_params_t* params)
{
    // Inputs above SNMP_MAX_MSG_LEN are refused before their size is narrowed to 16 bits for the
    // reader.
    if (params == nullptr || in.size() > SNMP_MAX_MSG_LEN) {
        return SNMP_USM_ERR_BAD_ARG;
    }
    *params = snmp_usm_sec_params_t{};
    // The OCTET STRING holds exactly one SEQUENCE, which its six fields fill.
    snmp_ber_reader_t outer = snmp_ber_reader(in.data(), static_cast<std::uint16_t>(in.size()));
    snmp_ber_reader_t r{};
    std::int32_t rc = snmp_ber_read_enter(&outer, SNMP_TYPE_SEQUENCE, &r);
    if (rc == SNMP_OK) {
        // Reading the end of outer right after the SEQUENCE refuses trailing bytes in the OCTET
        // STRING.
        rc = snmp_ber_read_end(&outer);
    }
    if (rc == SNMP_OK) {
        // The six fields are read in fixed order: engine ID, boots, time, user name,
        // authentication parameters and privacy parameters. The first failure stops the chain.
        rc = snmp_ber_read_bounded(&r, params->engine_id, &params->engine_id_len);
    }
    if (rc == SNMP_OK) {
        rc = read_non_negative(&r, &params->engine_boots);
    }
    if (rc == SNMP_OK) {
        rc = read_non_negative(&r, &params->engine_time);
    }
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_bounded(&r, params->user_name, &params->user_name_len);
    }
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_bounded(&r, params->auth_params, &params->auth_params_len);
        // An OCTET STRING's content ends the element: it starts len bytes back.
        params->auth_params_offset = static_cast<std::uint16_t>(r.pos - params->auth_params_len);
    }
    if (rc == SNMP_OK) {
        rc = snmp_ber_read_bounded(&r, params->priv_params, &params->priv_params_len);
    }
    if (rc == SNMP_OK) {
        // Bytes left after the sixth field make the decode fail.
        rc = snmp_ber_read_end(&r);
    }
    return rc;
}

bool snmp_usm_sec_params_valid(const snmp_usm_sec_params_t* params)
{
    // Each length and counter must be within its bound before anything is written.
    return params != nullptr && params->engine_id_len <= SNMP_USM_MAX_ENGINE_ID_LEN &&
           params->user_name_len <= SNMP_USM_MAX_USER_NAME_LEN &&
           params->auth_params_len <= SNMP_USM_MAX_MAC_LEN &&
           params->priv_params_len <= SNMP_USM_SALT_LEN &&
           params->engine_boots <= SNMP_USM_MAX_BOOTS && params->engine_time <= SNMP_USM_MAX_BOOTS;
}

void snmp_usm_write_sec_params(snmp_ber_writer_t* w, snmp_usm_sec_params_t* params)
{
    if (!snmp_usm_sec_params_valid(params)) {
        // An earlier error on the writer is kept; only a writer without an error takes this one.
        w->rc = w->rc == SNMP_OK ? SNMP_USM_ERR_BAD_ARG : w->rc;
        return;
    }
    const std::array<std::uint8_t, SNMP_USM_MAX_MAC_LEN> zeros{};
    // Fields are written last to first, the privacy parameters first and the SEQUENCE header last.
    // mark lets the header's length cover exactly what was written after it.
    const std::uint16_t mark = snmp_ber_written(w);
    snmp_ber_write_element(w, SNMP_TYPE_OCTET_STRING, params->priv_params.data(),
                           params->priv_params_len);
    // The MAC field goes out as zeros, ready for signing over the finished message.
    snmp_ber_write_raw(w, zeros.data(), params->auth_params_len);
    // mac_from_end counts the bytes written so far: the privacy element plus the zeroed MAC
    // content.
    params->mac_from_end = snmp_ber_written(w);
    snmp_ber_write_header(w, SNMP_TYPE_OCTET_STRING, params->auth_params_len);
    snmp_ber_write_element(w, SNMP_TYPE_OCTET_STRING, params->user_name.data(),
                           params->user_name_len);
    snmp_ber_write_integer(w, static_cast<std::int32_t>(params->engine_time));
    snmp_ber_write_integer(w, static_cast<std::int32_t>(params->engine_boots));
    snmp_ber_write_element(w, SNMP_TYPE_OCTET_STRING, params->engine_id.data(),
                           params->engine_id_len);
    snmp_ber_write_header(w, SNMP_TYPE_SEQUENCE,
                          static_cast<std::uint16_t>(snmp_ber_written(w) - mark));
}

int snmp_usm_encode_sec_params(snmp_usm_sec_params_t* params, std::span<std::uint8_t> out,
                               std::size_t* out_len)
{
    if (params == nullptr || out_len == nullptr) {
        return SNMP_USM_ERR_BAD_ARG;
    }
    // The writer's size is 16-bit, so larger buffers are clamped to UINT16_MAX.
    snmp_ber_writer_t w = snmp_ber_writer(
        out.data(), static_cast<std::uint16_t>(std::min<std::size_t>(out.size(), UINT16_MAX)));
    snmp_usm_write_sec_params(&w, params);
    if (w.rc != SNMP_OK) {
        return w.rc;
    }
    const std::uint16_t len = snmp_ber_written(&w);
    // The encoding ends up at out[w.pos, w.pos + len) and is moved to the front of out.
    std::memmove(out.data(), out.data() + w.pos, len);
    // Example: a 60-byte encoding with mac_from_end 22 (a 10-byte privacy element and 12 zeros)
    // puts the MAC field at offset 38.
    params->auth_params_offset = static_cast<std::uint16_t>(len - params->mac_from_end);
    *out_len = len;
    return SNMP_USM_OK;
}

std::uint32_t snmp_usm_stats_increment(std::uint8_t which)
{
    // Counter 0 and numbers past SNMP_USM_STAT_COUNT are ignored and report 0. A valid counter
    // returns its new value and wraps to 0 after UINT32_MAX increments.
    if (which == 0 || which > SNMP_USM_STAT_COUNT) {
        return 0;
    }
    return ++g_usm_stats[which];
}

std::uint32_t snmp_usm_stats_get(std::uint8_t which)
{
    return which == 0 || which > SNMP_USM_STAT_COUNT ? 0 : g_usm_stats[which];
}

void snmp_usm_stats_reset()
{
    // Clears every counter, including the unused element 0.
    g_usm_stats.fill(0);
}
