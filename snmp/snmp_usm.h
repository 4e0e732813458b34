// User-based security model: key derivation, message authentication, privacy, security parameters,
// the engine-time window and the usmStats counters.
#pragma once

#include "snmp/snmp_ber.h"

#include <array>
#include <cstdint>
#include <span>

// Protocol codes are the configuration record's auth_proto / priv_proto codes.
inline constexpr std::uint8_t SNMP_USM_AUTH_NONE = 0;
inline constexpr std::uint8_t SNMP_USM_AUTH_MD5 = AUTH_PROTO_MD5;
inline constexpr std::uint8_t SNMP_USM_AUTH_SHA = AUTH_PROTO_SHA;
inline constexpr std::uint8_t SNMP_USM_AUTH_SHA256 = AUTH_PROTO_SHA256;
// Same key derivation as SHA256 but the full 32-byte HMAC-SHA-256 on the wire; no standard
// manager speaks it.
inline constexpr std::uint8_t SNMP_USM_AUTH_SHA256FULL = AUTH_PROTO_SHA256FULL;
// RFC 7860: HMAC-128-SHA-224, HMAC-256-SHA-384, HMAC-384-SHA-512.
inline constexpr std::uint8_t SNMP_USM_AUTH_SHA224 = AUTH_PROTO_SHA224;
inline constexpr std::uint8_t SNMP_USM_AUTH_SHA384 = AUTH_PROTO_SHA384;
inline constexpr std::uint8_t SNMP_USM_AUTH_SHA512 = AUTH_PROTO_SHA512;

inline constexpr std::uint8_t SNMP_USM_PRIV_NONE = 0;
inline constexpr std::uint8_t SNMP_USM_PRIV_DES = PRIV_PROTO_DES;
inline constexpr std::uint8_t SNMP_USM_PRIV_AES = PRIV_PROTO_AES;
// AES-192/256 keys longer than the digest: extended by draft-blumenthal-aes-usm-04 3.1.2.1 for
// AES192/AES256, by draft-reeder-snmpv3-usm-3desede 2.1 (as Cisco devices do) for the C codes.
inline constexpr std::uint8_t SNMP_USM_PRIV_AES192 = PRIV_PROTO_AES192;
inline constexpr std::uint8_t SNMP_USM_PRIV_AES256 = PRIV_PROTO_AES256;
inline constexpr std::uint8_t SNMP_USM_PRIV_3DES = PRIV_PROTO_3DES;
inline constexpr std::uint8_t SNMP_USM_PRIV_AES192C = PRIV_PROTO_AES192C;
inline constexpr std::uint8_t SNMP_USM_PRIV_AES256C = PRIV_PROTO_AES256C;

// msgFlags bits (RFC 3412); the security level is flags & (AUTH | PRIV).
inline constexpr std::uint8_t SNMP_USM_FLAG_AUTH = 0x01;
inline constexpr std::uint8_t SNMP_USM_FLAG_PRIV = 0x02;
inline constexpr std::uint8_t SNMP_USM_FLAG_REPORTABLE = 0x04;
inline constexpr std::uint8_t SNMP_USM_LEVEL_NOAUTH = 0;
inline constexpr std::uint8_t SNMP_USM_LEVEL_AUTH = SNMP_USM_FLAG_AUTH;
inline constexpr std::uint8_t SNMP_USM_LEVEL_PRIV = SNMP_USM_FLAG_AUTH | SNMP_USM_FLAG_PRIV;

inline constexpr std::uint32_t SNMP_USM_SECURITY_MODEL = 3;
inline constexpr std::uint32_t SNMP_USM_TIME_WINDOW = 150;      // seconds, RFC 3414 3.2.7
inline constexpr std::uint32_t SNMP_USM_MAX_BOOTS = 2147483647; // boots latched: never in time
// Keys and digests up to SHA-512's 64 bytes; MACs up to HMAC-384-SHA-512's 48; privacy keys
// up to AES-256's and 3DES's 32.
inline constexpr std::size_t SNMP_USM_MAX_KEY_LEN = 64;
inline constexpr std::size_t SNMP_USM_MAX_PRIV_KEY_LEN = 32;
inline constexpr std::size_t SNMP_USM_MAX_MAC_LEN = 48;
inline constexpr std::size_t SNMP_USM_SALT_LEN = 8;
inline constexpr std::size_t SNMP_USM_MAX_ENGINE_ID_LEN = SNMP_MAX_ENGINE_ID_LEN;
inline constexpr std::size_t SNMP_USM_MAX_USER_NAME_LEN = SNMP_MAX_USER_NAME_LEN;
inline constexpr std::size_t SNMP_USM_MAX_PASS_LEN = 255;
// SEQUENCE content: engine ID, boots, time, user name, MAC, salt, each with a two-byte header.
inline constexpr std::size_t SNMP_USM_MAX_SEC_PARAMS_LEN =
    2 + SNMP_USM_MAX_ENGINE_ID_LEN + 6 + 6 + 2 + SNMP_USM_MAX_USER_NAME_LEN + 2 +
    SNMP_USM_MAX_MAC_LEN + 2 + SNMP_USM_SALT_LEN;

// Return codes: 0 success; -1 and -2 as in the codec; the rest are this module's own.
inline constexpr int SNMP_USM_OK = 0;
inline constexpr int SNMP_USM_ERR_BUF_TOO_SMALL = -1;
inline constexpr int SNMP_USM_ERR_BAD_ARG = -2;
inline constexpr int SNMP_USM_ERR_BAD_LENGTH = -3;
inline constexpr int SNMP_USM_ERR_PROTO = -20;
inline constexpr int SNMP_USM_ERR_CRYPTO = -21;
inline constexpr int SNMP_USM_ERR_WRONG_DIGEST = -22;
inline constexpr int SNMP_USM_ERR_DECRYPT = -23;

// usmStats counters; the value is the last arc of 1.3.6.1.6.3.15.1.1.<n>.0.
inline constexpr std::uint8_t SNMP_USM_STAT_UNSUPPORTED_SEC_LEVELS = 1;
inline constexpr std::uint8_t SNMP_USM_STAT_NOT_IN_TIME_WINDOWS = 2;
inline constexpr std::uint8_t SNMP_USM_STAT_UNKNOWN_USER_NAMES = 3;
inline constexpr std::uint8_t SNMP_USM_STAT_UNKNOWN_ENGINE_IDS = 4;
inline constexpr std::uint8_t SNMP_USM_STAT_WRONG_DIGESTS = 5;
inline constexpr std::uint8_t SNMP_USM_STAT_DECRYPTION_ERRORS = 6;
inline constexpr std::uint8_t SNMP_USM_STAT_COUNT = 6;

// usmStats (RFC 3414 5): 1.3.6.1.6.3.15.1.1.<which>, with .0 for the instance.
constexpr snmp_oid_t snmp_usm_stats_oid(std::uint8_t which, bool instance)
{
    snmp_oid_t oid{{1, 3, 6, 1, 6, 3, 15, 1, 1, which, 0}, 10};
    oid.len = instance ? 11 : 10;
    return oid;
}

// A user's localized keys: the key state of a user table entry. An HMAC-SHA-512 user's
// authentication key alone takes 64 bytes (RFC 7860: the key is as long as the digest).
struct snmp_usm_key_state_t {
    std::array<std::uint8_t, SNMP_USM_MAX_KEY_LEN> auth_key{};
    std::array<std::uint8_t, SNMP_USM_MAX_PRIV_KEY_LEN> priv_key{};
    std::uint8_t auth_key_len = 0;
    std::uint8_t priv_key_len = 0;
    std::uint8_t sec_level = SNMP_USM_LEVEL_NOAUTH; // level the user is configured for
    std::uint8_t ready = 0;                         // 1 once the keys were derived
};
static_assert(sizeof(snmp_usm_key_state_t) == SNMP_USM_MAX_KEY_LEN + SNMP_USM_MAX_PRIV_KEY_LEN + 4);

// UsmSecurityParameters (RFC 3414 2.4) as carried in one message.
struct snmp_usm_sec_params_t {
    std::array<std::uint8_t, SNMP_USM_MAX_ENGINE_ID_LEN> engine_id{};
    std::uint8_t engine_id_len = 0;
    std::uint32_t engine_boots = 0;
    std::uint32_t engine_time = 0;
    std::array<std::uint8_t, SNMP_USM_MAX_USER_NAME_LEN> user_name{};
    std::uint8_t user_name_len = 0;
    std::array<std::uint8_t, SNMP_USM_MAX_MAC_LEN> auth_params{};
    std::uint8_t auth_params_len = 0;
    // Where the authentication parameters' content starts, counted from the first byte given to
    // the decoder or written by the encoder.
    std::uint16_t auth_params_offset = 0;
    std::array<std::uint8_t, SNMP_USM_SALT_LEN> priv_params{};
    std::uint8_t priv_params_len = 0;
    // Written by snmp_usm_write_sec_params: the MAC's distance from the writer's end.
    std::uint16_t mac_from_end = 0;
};

// Sizes by protocol; 0 for an unknown code.
std::uint8_t snmp_usm_auth_digest_len(std::uint8_t auth_proto);
std::uint8_t snmp_usm_auth_mac_len(std::uint8_t auth_proto);
std::uint8_t snmp_usm_priv_key_len(std::uint8_t priv_proto);

// RFC 3414 A.2: pass phrase to Ku (digest-sized) written to key[0..*key_len).
int snmp_usm_password_to_key(std::uint8_t auth_proto, std::span<const std::uint8_t> pass,
                             std::span<std::uint8_t> key, std::uint8_t* key_len);
// RFC 3414 A.2: Kul = H(Ku | engineID | Ku).
int snmp_usm_localize_key(std::uint8_t auth_proto, std::span<const std::uint8_t> ku,
                          std::span<const std::uint8_t> engine_id, std::span<std::uint8_t> key,
                          std::uint8_t* key_len);
// Localized privacy key, extended to the cipher's key length where the digest is shorter.
int snmp_usm_derive_priv_key(std::uint8_t auth_proto, std::uint8_t priv_proto,
                             std::span<const std::uint8_t> pass,
                             std::span<const std::uint8_t> engine_id, std::span<std::uint8_t> key,
                             std::uint8_t* key_len);
// Derives both keys into state and sets its security level: no or unknown authentication (or
// an empty authentication pass phrase) gives noAuthNoPriv, no or unknown privacy (or an empty
// privacy pass phrase) gives authNoPriv. On failure state is cleared.
int snmp_usm_derive_keys(std::uint8_t auth_proto, std::uint8_t priv_proto,
                         std::span<const std::uint8_t> auth_pass,
                         std::span<const std::uint8_t> priv_pass,
                         std::span<const std::uint8_t> engine_id, snmp_usm_key_state_t* state);

// Sign, verify and the AES ciphers keep each key they are given set up for the next message;
// this wipes every such context (new keys were derived, the old ones must not linger).
void snmp_usm_forget_keys();

// Computes the MAC over msg, whose mac_len bytes at mac_offset are treated as zero, and writes
// it there.
int snmp_usm_auth_sign(std::uint8_t auth_proto, std::span<const std::uint8_t> key,
                       std::span<std::uint8_t> msg, std::size_t mac_offset);
// Checks the MAC found at mac_offset (mac_len bytes) over msg with that field zeroed; the
// message itself is not modified.
int snmp_usm_auth_verify(std::uint8_t auth_proto, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> msg, std::size_t mac_offset);

// Next msgPrivacyParameters for an outgoing message (DES/3DES: boots and a 32-bit counter,
// AES: a 64-bit counter; the counter starts at a random value).
int snmp_usm_next_salt(std::uint8_t priv_proto, std::uint32_t engine_boots,
                       std::span<std::uint8_t, SNMP_USM_SALT_LEN> salt);
// Ciphertext size for plain_len bytes: padded to the block for CBC; 0 for an unknown protocol.
std::size_t snmp_usm_cipher_len(std::uint8_t priv_proto, std::size_t plain_len);
// Encrypts plain into out; *out_len is the ciphertext size (padded to the block for CBC). plain
// may lie at the start of out: the message is then encrypted in place.
int snmp_usm_encrypt(std::uint8_t priv_proto, std::span<const std::uint8_t> key,
                     std::uint32_t engine_boots, std::uint32_t engine_time,
                     std::span<const std::uint8_t, SNMP_USM_SALT_LEN> salt,
                     std::span<const std::uint8_t> plain, std::span<std::uint8_t> out,
                     std::size_t* out_len);
int snmp_usm_decrypt(std::uint8_t priv_proto, std::span<const std::uint8_t> key,
                     std::uint32_t engine_boots, std::uint32_t engine_time,
                     std::span<const std::uint8_t, SNMP_USM_SALT_LEN> salt,
                     std::span<const std::uint8_t> cipher, std::span<std::uint8_t> out,
                     std::size_t* out_len);

// RFC 3414 3.2.7 a): same boots, not latched, time within 150 seconds either way.
bool snmp_usm_in_time_window(std::uint32_t local_boots, std::uint32_t local_time,
                             std::uint32_t msg_boots, std::uint32_t msg_time);

// in: the content of msgSecurityParameters (the OCTET STRING's value).
int snmp_usm_decode_sec_params(std::span<const std::uint8_t> in, snmp_usm_sec_params_t* params);
bool snmp_usm_sec_params_valid(const snmp_usm_sec_params_t* params);
// Writes the UsmSecurityParameters SEQUENCE backwards; the authentication parameters are
// auth_params_len zero bytes, found later at params->mac_from_end bytes before the writer's end.
void snmp_usm_write_sec_params(snmp_ber_writer_t* w, snmp_usm_sec_params_t* params);
// The same at the start of out; the MAC's position is returned in params->auth_params_offset.
int snmp_usm_encode_sec_params(snmp_usm_sec_params_t* params, std::span<std::uint8_t> out,
                               std::size_t* out_len);

// Counters; which is one of SNMP_USM_STAT_*. Increment returns the new value (0 if unknown).
std::uint32_t snmp_usm_stats_increment(std::uint8_t which);
std::uint32_t snmp_usm_stats_get(std::uint8_t which);
void snmp_usm_stats_reset();
