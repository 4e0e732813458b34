// Expected values were computed outside this code base (Python hashlib/hmac, pycryptodome and
// pysnmp's key localization), or are RFC 3414 appendix A.3's.
#include "snmp/snmp_usm.h"

#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/md.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<std::uint8_t>;

// Reads two hex digits at a time. A trailing odd digit is dropped, and std::stoul throws on a pair
// with no leading hex digit.
bytes from_hex(const std::string& hex)
{
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Bytes of the string without a terminator; an empty string gives no bytes.
bytes text(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

// Bytes first, first + 1, and so on, wrapping modulo 256.
bytes seq(std::uint8_t first, std::size_t n)
{
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

// kRfcEngine is the engine ID behind RFC 3414 A.3. kAgentEngine is used for the privacy-key,
// security-level and parameter tests.
const bytes kRfcEngine = from_hex("000000000000000000000002");
const bytes kAgentEngine = from_hex("80001F8800000001");

// ku holds the expected password key and kul the expected key after localization to kRfcEngine.
struct KeyCase {
    std::uint8_t auth;
    const char* ku;
    const char* kul;
};

// The password is turned into a key with each protocol's hash, and that key is then localized to
// the engine ID. SHA256 and SHA256FULL share their keys; they differ only in the length of the MAC
// they produce.
TEST(UsmKeys, PasswordToKeyAndLocalization)
{
    const KeyCase cases[] = {
        // RFC 3414 A.3.1 and A.3.2
        {SNMP_USM_AUTH_MD5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
        {SNMP_USM_AUTH_SHA, "9fb5cc0381497b3793528939ff788d5d79145211",
         "6695febc9288e36282235fc7151f128497b38f3f"},
        {SNMP_USM_AUTH_SHA256, "ab51014d1e077f6017df2b12bee5f5aa72993177e9bb569c4dff5a4ca0b4afac",
         "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
        {SNMP_USM_AUTH_SHA256FULL,
         "ab51014d1e077f6017df2b12bee5f5aa72993177e9bb569c4dff5a4ca0b4afac",
         "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
        // RFC 7860: the same algorithm with the protocol's own hash (Python hashlib).
        {SNMP_USM_AUTH_SHA224, "282a5867ee9aac639ad59df9572c7d3ac0fbc13a905b6df07dbbf00b",
         "0bd8827c6e29f8065e08e09237f177e410f69b90e1782be682075674"},
        {SNMP_USM_AUTH_SHA384,
         "e06eccdf2c68a06ed034723c9c26e0db3b669e1e2efed49150b55377a2e98f383c86fb836857444654b287c9"
         "3f51ff64",
         "3b298f16164a11184279d5432bf169e2d2a48307de02b3d3f7e2b4f36eb6f0455a53689a3937eea07319a633"
         "d2ccba78"},
        {SNMP_USM_AUTH_SHA512,
         "7e4396de5aadc77be853819b98c9406265b3a9c37cc3176569847a4e4f6fba63dd3a73d04924d31a63f95a60"
         "1f9385af6be4ed1b37f87d040f7c6ed6f8d38a91",
         "22a5a36cedfcc085807a128d7bc6c2382167ad6c0dbc5fdff856740f3d84c099ad1ea87a8db096714d9788bd"
         "544047c9021e4229ce27e4c0a69250adfcffbb0b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.auth));
        std::array<std::uint8_t, SNMP_USM_MAX_KEY_LEN> ku{};
        std::array<std::uint8_t, SNMP_USM_MAX_KEY_LEN> kul{};
        std::uint8_t ku_len = 0;
        std::uint8_t kul_len = 0;
        // ku_len must come back as the hash's digest length, and only those bytes are compared.
        ASSERT_EQ(snmp_usm_password_to_key(c.auth, text("maplesyrup"), ku, &ku_len), SNMP_USM_OK);
        EXPECT_EQ(bytes(ku.begin(), ku.begin() + ku_len), from_hex(c.ku));
        // Only the ku_len bytes of the key are localized, not the whole array.
        ASSERT_EQ(
            snmp_usm_localize_key(c.auth, std::span(ku).first(ku_len), kRfcEngine, kul, &kul_len),
            SNMP_USM_OK);
        EXPECT_EQ(bytes(kul.begin(), kul.begin() + kul_len), from_hex(c.kul));
    }
}

// Two protocol values outside the known set are refused with SNMP_ERR_PROTO. An empty password, an
// output span shorter than the digest (19 bytes for SHA's 20), an empty engine ID and a key that
// does not match the digest length (15 bytes for MD5's 16) each give SNMP_USM_ERR_BAD_ARG.
TEST(UsmKeys, RefusesUnknownProtocolEmptyPassAndShortOutput)
{
    std::array<std::uint8_t, 32> key{};
    std::uint8_t len = 0;
    EXPECT_EQ(snmp_usm_password_to_key(0, text("maplesyrup"), key, &len), SNMP_USM_ERR_PROTO);
    EXPECT_EQ(snmp_usm_password_to_key(8, text("maplesyrup"), key, &len), SNMP_USM_ERR_PROTO);
    EXPECT_EQ(snmp_usm_password_to_key(SNMP_USM_AUTH_SHA512, text("maplesyrup"), key, &len),
              SNMP_USM_ERR_BAD_ARG); // a 64-byte key does not fit 32
    EXPECT_EQ(snmp_usm_password_to_key(SNMP_USM_AUTH_SHA, {}, key, &len), SNMP_USM_ERR_BAD_ARG);
    EXPECT_EQ(snmp_usm_password_to_key(SNMP_USM_AUTH_SHA, text("maplesyrup"),
                                       std::span(key).first(19), &len),
              SNMP_USM_ERR_BAD_ARG);
    EXPECT_EQ(snmp_usm_localize_key(SNMP_USM_AUTH_MD5, std::span(key).first(16), {}, key, &len),
              SNMP_USM_ERR_BAD_ARG);
    EXPECT_EQ(
        snmp_usm_localize_key(SNMP_USM_AUTH_MD5, std::span(key).first(15), kRfcEngine, key, &len),
        SNMP_USM_ERR_BAD_ARG);
}

struct PrivKeyCase {
    std::uint8_t auth;
    std::uint8_t priv;
    const char* key;
};

TEST(UsmKeys, PrivacyKeyExtension)
{
    // Blumenthal extension for AES-192/256, Reeder for 3DES; no extension once the digest is long
    // enough (SHA-256).
    const PrivKeyCase cases[] = {
        {SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_DES, "ec9474d90cea57bacd8b967151bd1472"},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, "cf4b2dcc2183cc99c7906241ec7b971e"},
        {SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_AES192,
         "ec9474d90cea57bacd8b967151bd14722ea2eedd254f24d9"},
        {SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_AES256,
         "ec9474d90cea57bacd8b967151bd14722ea2eedd254f24d9a840187bad541376"},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES192,
         "cf4b2dcc2183cc99c7906241ec7b971ee29b957d390084c4"},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES256,
         "cf4b2dcc2183cc99c7906241ec7b971ee29b957d390084c48caf194968fa75a5"},
        {SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_3DES,
         "ec9474d90cea57bacd8b967151bd147231c1650073bbd653b46dfe2950bf186b"},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_3DES,
         "cf4b2dcc2183cc99c7906241ec7b971ee29b957d5b66c33f20623e0fbeaf9b24"},
        {SNMP_USM_AUTH_SHA256, SNMP_USM_PRIV_AES256,
         "92e8c9154be2d0de1cf9b0cc3537c19e5852cedc8d90dc3fa0252816972d8ca5"},
        {SNMP_USM_AUTH_SHA256, SNMP_USM_PRIV_3DES,
         "92e8c9154be2d0de1cf9b0cc3537c19e5852cedc8d90dc3fa0252816972d8ca5"},
        // The Reeder extension for AES as Cisco devices use it: that of 3DES.
        {SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_AES192C,
         "ec9474d90cea57bacd8b967151bd147231c1650073bbd653"},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES192C,
         "cf4b2dcc2183cc99c7906241ec7b971ee29b957d5b66c33f"},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES256C,
         "cf4b2dcc2183cc99c7906241ec7b971ee29b957d5b66c33f20623e0fbeaf9b24"},
        {SNMP_USM_AUTH_SHA224, SNMP_USM_PRIV_AES256C,
         "39bf8735789e2da6ebb0b41d4cb6fb92925e814408809560791e3330347e5d54"},
        {SNMP_USM_AUTH_SHA224, SNMP_USM_PRIV_AES256,
         "39bf8735789e2da6ebb0b41d4cb6fb92925e814408809560791e333028b0eede"},
        {SNMP_USM_AUTH_SHA512, SNMP_USM_PRIV_AES256,
         "a994315ff94083de31690804ea877798f889834de71a905744be150e0b4d27da"},
    };
    // The expected lengths are 16 bytes for DES and AES, 24 for AES192 and 32 for AES256 and 3DES.
    // When the localized key is too short, the two extensions agree on its first digest-length
    // bytes and differ after them; for example, SHA224 with AES256 and with AES256C share 28
    // bytes. A SHA-256 or SHA-512 key is just cut to 32 bytes, so both 3DES and AES256 get the
    // same 32 bytes from SHA-256.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.auth) << "/" << int(c.priv));
        std::array<std::uint8_t, 32> key{};
        std::uint8_t len = 0;
        ASSERT_EQ(
            snmp_usm_derive_priv_key(c.auth, c.priv, text("gaspelor613"), kAgentEngine, key, &len),
            SNMP_USM_OK);
        EXPECT_EQ(bytes(key.begin(), key.begin() + len), from_hex(c.key));
    }
}

struct LevelCase {
    std::uint8_t auth;
    std::uint8_t priv;
    const char* auth_pass;
    const char* priv_pass;
    std::uint8_t level;
};

// Privacy needs a known auth protocol with an auth pass phrase and a known privacy protocol with a
// priv pass phrase. An empty priv pass phrase or an unknown privacy protocol drops the level to
// authentication only. An unknown auth protocol or an empty auth pass phrase drops it to no
// authentication even when privacy is set. Each case still returns SNMP_USM_OK and marks the state
// ready.
TEST(UsmKeys, SecurityLevelFollowsProtocolsAndPassPhrases)
{
    const LevelCase cases[] = {
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, "lorvinst274", "gaspelor613", SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, "lorvinst274", "", SNMP_USM_LEVEL_AUTH},
        {SNMP_USM_AUTH_SHA, 0, "lorvinst274", "gaspelor613", SNMP_USM_LEVEL_AUTH},
        {SNMP_USM_AUTH_SHA, 8, "lorvinst274", "gaspelor613", SNMP_USM_LEVEL_AUTH},
        {0, SNMP_USM_PRIV_DES, "lorvinst274", "gaspelor613", SNMP_USM_LEVEL_NOAUTH},
        {8, SNMP_USM_PRIV_DES, "lorvinst274", "gaspelor613", SNMP_USM_LEVEL_NOAUTH},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, "", "gaspelor613", SNMP_USM_LEVEL_NOAUTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.auth) << "/" << int(c.priv) << " '" << c.auth_pass
                                        << "' '" << c.priv_pass << "'");
        snmp_usm_key_state_t state{};
        ASSERT_EQ(snmp_usm_derive_keys(c.auth, c.priv, text(c.auth_pass), text(c.priv_pass),
                                       kAgentEngine, &state),
                  SNMP_USM_OK);
        EXPECT_EQ(state.ready, 1);
        EXPECT_EQ(state.sec_level, c.level);
        // 20 is SHA's key length and 16 is DES's; a level that does not use a key leaves its
        // length at 0.
        EXPECT_EQ(state.auth_key_len, c.level == SNMP_USM_LEVEL_NOAUTH ? 0 : 20);
        EXPECT_EQ(state.priv_key_len, c.level == SNMP_USM_LEVEL_PRIV ? 16 : 0);
    }
}

struct MacCase {
    std::uint8_t auth;
    std::size_t key_len;
    const char* mac;
};

TEST(UsmAuth, SignAndVerifyEachProtocol)
{
    // HMAC of bytes 00..27 (00..3F where the MAC field would not fit) with key 01..; the MAC
    // field sits at offset 8 and reads as zeros.
    const MacCase cases[] = {
        {SNMP_USM_AUTH_MD5, 16, "607f131a13cd1e1abc28a2f7"},
        {SNMP_USM_AUTH_SHA, 20, "db88f515162a9c2d716dcacf"},
        {SNMP_USM_AUTH_SHA256, 32, "3437b579df47a40407ad3f2baccbaa2df9cf098fdfe17a68"},
        {SNMP_USM_AUTH_SHA256FULL, 32,
         "5313ca19d3aa2dc1543cf2af5d1f0ea920ef671dbe25eaa0ed820f82356970c7"},
        {SNMP_USM_AUTH_SHA224, 28, "5fe78f62a5f6b81556639b5cb59b38f2"},
        {SNMP_USM_AUTH_SHA384, 48,
         "3d0cf188f47b120b84370e026b47c193883e588f7d097cd0624711151e714f37"},
        {SNMP_USM_AUTH_SHA512, 64,
         "df7bd642c2f2570196a2f0d418ae2dea6f68ca050c0cbdfb2cd995d1c44a47e55cfb617514d3c2f8ee1e73570"
         "4"
         "9c554e"},
    };
    constexpr std::size_t offset = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.auth));
        const bytes key = seq(1, c.key_len);
        const bytes expected = from_hex(c.mac);
        // The message is 40 bytes when the MAC field ends within them, 64 otherwise. SHA-384's 32
        // bytes end exactly at 40, while SHA-512's 48 bytes need 56 and get 64.
        bytes msg = seq(0, offset + expected.size() <= 40 ? 40 : 64);
        std::fill(msg.begin() + offset, msg.begin() + offset + expected.size(), 0);
        // zeroed is the message as it was HMAC'd, with the field zeroed. It serves to check that
        // signing writes only the field.
        const bytes zeroed = msg;
        msg[offset] = 0xEE; // whatever the field holds before signing is ignored
        // Each table MAC's length is the protocol's truncation: 12 bytes for MD5 and SHA, 24 for
        // SHA256 and the full 32 for SHA256FULL.
        ASSERT_EQ(expected.size(), snmp_usm_auth_mac_len(c.auth));
        ASSERT_EQ(snmp_usm_auth_sign(c.auth, key, msg, offset), SNMP_USM_OK);
        EXPECT_EQ(bytes(msg.begin() + offset, msg.begin() + offset + expected.size()), expected);
        EXPECT_TRUE(std::equal(msg.begin() + offset + expected.size(), msg.end(),
                               zeroed.begin() + offset + expected.size()));
        EXPECT_EQ(snmp_usm_auth_verify(c.auth, key, msg, offset), SNMP_USM_OK);

        bytes tampered = msg;
        // A change outside the MAC field, here the last message byte, must fail verification.
        tampered.back() ^= 0x01;
        EXPECT_EQ(snmp_usm_auth_verify(c.auth, key, tampered, offset), SNMP_USM_ERR_WRONG_DIGEST);
        bytes bad_mac = msg;
        // A single flipped bit in the MAC's last byte must also fail.
        bad_mac[offset + expected.size() - 1] ^= 0x80;
        EXPECT_EQ(snmp_usm_auth_verify(c.auth, key, bad_mac, offset), SNMP_USM_ERR_WRONG_DIGEST);
        // A MAC field running past the message end is refused, not read.
        const bytes cut(msg.begin(), msg.begin() + offset + expected.size() - 1);
        EXPECT_EQ(snmp_usm_auth_verify(c.auth, key, cut, offset), SNMP_USM_ERR_BAD_LENGTH);
        // A key one byte shorter than the protocol's key length is refused as
        // SNMP_USM_ERR_BAD_ARG, not merely mismatched.
        EXPECT_EQ(snmp_usm_auth_verify(c.auth, std::span(key).first(c.key_len - 1), msg, offset),
                  SNMP_USM_ERR_BAD_ARG);
    }
    bytes msg = seq(0, 40);
    // Protocol 0 is refused before any key or message check applies.
    EXPECT_EQ(snmp_usm_auth_verify(0, seq(1, 16), msg, 0), SNMP_USM_ERR_PROTO);
}

// Sign and verify keep keys set up between messages, in fewer slots than this test uses: each
// MAC, taken in turn with keys that differ only in their last byte, their length or their
// protocol, must still be the HMAC of its own key (mbedTLS's one-shot HMAC as reference).
TEST(UsmAuth, KeysUsedInTurnEachGiveTheirOwnMac)
{
    struct KeyUse {
        std::uint8_t auth;
        mbedtls_md_type_t md;
        bytes key;
    };
    std::vector<KeyUse> uses;
    for (std::uint8_t i = 0; i < 10; ++i) {
        // Ten SHA keys 01..14 hex, differing only in the last byte, raised by i.
        bytes key = seq(1, 20);
        key.back() = static_cast<std::uint8_t>(key.back() + i);
        uses.push_back({SNMP_USM_AUTH_SHA, MBEDTLS_MD_SHA1, key});
    }
    uses.push_back({SNMP_USM_AUTH_MD5, MBEDTLS_MD_MD5, seq(1, 16)}); // the SHA keys' prefix
    uses.push_back({SNMP_USM_AUTH_SHA256, MBEDTLS_MD_SHA256, seq(1, 32)});
    uses.push_back({SNMP_USM_AUTH_SHA256FULL, MBEDTLS_MD_SHA256, seq(1, 32)}); // same key
    uses.push_back({SNMP_USM_AUTH_SHA512, MBEDTLS_MD_SHA512, seq(1, 64)});
    constexpr std::size_t offset = 8;
    // Round 0 keys each slot, round 1 reuses whatever the slots hold, and round 2 runs after
    // snmp_usm_forget_keys has wiped them.
    for (int round = 0; round < 3; ++round) {
        if (round == 2) {
            snmp_usm_forget_keys(); // wiped contexts are keyed again on their next use
        }
        for (std::size_t i = 0; i < uses.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " key " << i);
            const KeyUse& u = uses[i];
            const std::size_t mac_len = snmp_usm_auth_mac_len(u.auth);
            // round * 16 + i is distinct for every round and key, so no two uses sign the same
            // message.
            bytes msg = seq(static_cast<std::uint8_t>(round * 16 + i), 90);
            std::fill_n(msg.begin() + offset, mac_len, 0);
            // The reference HMAC covers the whole message with the field zeroed, as the signer
            // must.
            std::array<std::uint8_t, 64> reference{};
            ASSERT_EQ(mbedtls_md_hmac(mbedtls_md_info_from_type(u.md), u.key.data(), u.key.size(),
                                      msg.data(), msg.size(), reference.data()),
                      0);
            ASSERT_EQ(snmp_usm_auth_sign(u.auth, u.key, msg, offset), SNMP_USM_OK);
            EXPECT_TRUE(
                std::equal(reference.begin(), reference.begin() + mac_len, msg.begin() + offset));
            EXPECT_EQ(snmp_usm_auth_verify(u.auth, u.key, msg, offset), SNMP_USM_OK);
            // A key differing in one bit of its last byte must not verify, even if a neighbour's
            // context is still kept.
            bytes other = u.key;
            other.back() ^= 0x80;
            EXPECT_EQ(snmp_usm_auth_verify(u.auth, other, msg, offset), SNMP_USM_ERR_WRONG_DIGEST);
        }
    }
}

struct CipherCase {
    std::uint8_t priv;
    const char* cipher;
};

TEST(UsmPriv, EncryptDecryptEachCipher)
{
    // Key 40..5F, salt 0000000700000009, boots 7, time 1234, plaintext 30..44 (21 bytes).
    const CipherCase cases[] = {
        {SNMP_USM_PRIV_DES, "1dc8eeca6b7efdc1a9925fbef7323947551d11384c4cd215"},
        {SNMP_USM_PRIV_3DES, "6f3110a4d35c027638135e7fec69885ed11957da298c119a"},
        {SNMP_USM_PRIV_AES, "e5048176886162b228f2b82e458e448157bfa8fb04"},
        {SNMP_USM_PRIV_AES192, "7117ef48bb648f7b819497652f32f0434e92f7b9e6"},
        {SNMP_USM_PRIV_AES256, "612f2de8982c3f2ee3d7fb53330112ea2cf29b0412"},
        // Only the key extension differs: the same cipher.
        {SNMP_USM_PRIV_AES192C, "7117ef48bb648f7b819497652f32f0434e92f7b9e6"},
        {SNMP_USM_PRIV_AES256C, "612f2de8982c3f2ee3d7fb53330112ea2cf29b0412"},
    };
    const bytes key = seq(0x40, 32);
    const bytes plain = seq(0x30, 21);
    const std::array<std::uint8_t, 8> salt{0, 0, 0, 7, 0, 0, 0, 9};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.priv));
        const bytes expected = from_hex(c.cipher);
        // Each cipher takes the first priv_key_len bytes of 40..5F: for example 16 for DES and AES
        // and 32 for 3DES.
        const std::span<const std::uint8_t> k = std::span(key).first(snmp_usm_priv_key_len(c.priv));
        std::array<std::uint8_t, 64> out{};
        std::size_t len = 0;
        ASSERT_EQ(snmp_usm_encrypt(c.priv, k, 7, 1234, salt, plain, out, &len), SNMP_USM_OK);
        EXPECT_EQ(bytes(out.begin(), out.begin() + len), expected);

        std::array<std::uint8_t, 64> back{};
        std::size_t back_len = 0;
        ASSERT_EQ(snmp_usm_decrypt(c.priv, k, 7, 1234, salt, expected, back, &back_len),
                  SNMP_USM_OK);
        // CBC output is padded to whole blocks, so DES and 3DES give 24 bytes for 21. back_len
        // equals the ciphertext length, not the plaintext's.
        ASSERT_EQ(back_len, expected.size());
        EXPECT_EQ(bytes(back.begin(), back.begin() + plain.size()), plain);
        // CBC pads with zeros; CFB adds nothing.
        EXPECT_TRUE(std::all_of(back.begin() + plain.size(), back.begin() + back_len,
                                [](std::uint8_t b) { return b == 0; }));

        // An output span one byte short of the ciphertext is refused rather than filled partly.
        EXPECT_EQ(snmp_usm_encrypt(c.priv, k, 7, 1234, salt, plain,
                                   std::span(out).first(expected.size() - 1), &len),
                  SNMP_USM_ERR_BUF_TOO_SMALL);
        // Empty ciphertext is refused as a decryption error.
        EXPECT_EQ(snmp_usm_decrypt(c.priv, k, 7, 1234, salt, {}, back, &back_len),
                  SNMP_USM_ERR_DECRYPT);
        // A key one byte shorter than the cipher's is refused as a bad argument.
        EXPECT_EQ(snmp_usm_decrypt(c.priv, k.first(k.size() - 1), 7, 1234, salt, expected, back,
                                   &back_len),
                  SNMP_USM_ERR_BAD_ARG);
    }
    // Whole blocks only for CBC.
    std::array<std::uint8_t, 64> back{};
    std::size_t back_len = 0;
    // 12 and 9 bytes are not multiples of the 8-byte DES block.
    EXPECT_EQ(snmp_usm_decrypt(SNMP_USM_PRIV_DES, std::span(key).first(16), 7, 1234, salt,
                               std::span(plain).first(12), back, &back_len),
              SNMP_USM_ERR_DECRYPT);
    EXPECT_EQ(snmp_usm_decrypt(SNMP_USM_PRIV_3DES, key, 7, 1234, salt, std::span(plain).first(9),
                               back, &back_len),
              SNMP_USM_ERR_DECRYPT);
    // Privacy protocol 8 is refused as unknown.
    EXPECT_EQ(snmp_usm_encrypt(8, key, 7, 1234, salt, plain, back, &back_len), SNMP_USM_ERR_PROTO);
}

// The AES ciphers keep key schedules between messages, in fewer slots than this test uses:
// keys taken in turn, differing only in their last byte or their length, each encrypt as a
// freshly keyed mbedTLS AES-CFB128 does, and a neighbour's key does not give the plaintext back.
TEST(UsmPriv, CipherKeysUsedInTurnEachEncryptWithTheirOwn)
{
    struct KeyUse {
        std::uint8_t priv;
        bytes key;
    };
    std::vector<KeyUse> uses;
    // Ten AES-128 keys 40..4F, differing only in the last byte, raised by i.
    for (std::uint8_t i = 0; i < 10; ++i) {
        bytes key = seq(0x40, 16);
        key.back() = static_cast<std::uint8_t>(key.back() + i);
        uses.push_back({SNMP_USM_PRIV_AES, key});
    }
    uses.push_back({SNMP_USM_PRIV_AES192, seq(0x40, 24)});
    uses.push_back({SNMP_USM_PRIV_AES256, seq(0x40, 32)});
    const bytes plain = seq(0x30, 45);
    const std::array<std::uint8_t, 8> salt{0, 0, 0, 7, 0, 0, 0, 9};
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < uses.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " key " << i);
            const KeyUse& u = uses[i];
            // The time changes each round, so the IV and the ciphertext change too.
            const auto time = static_cast<std::uint32_t>(1000 + round);
            // RFC 3826 3.1.2.1: IV = boots | time | salt.
            std::array<std::uint8_t, 16> iv{0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 9};
            // The time goes big-endian into bytes 4..7. Bytes 4 and 5 stay zero because the times
            // 1000..1002 fit in 16 bits.
            iv[6] = static_cast<std::uint8_t>(time >> 8);
            iv[7] = static_cast<std::uint8_t>(time);
            mbedtls_aes_context aes;
            mbedtls_aes_init(&aes);
            bytes reference(plain.size());
            // iv_off 0 starts the keystream at the beginning of the first block.
            std::size_t iv_off = 0;
            ASSERT_EQ(
                mbedtls_aes_setkey_enc(&aes, u.key.data(), static_cast<unsigned>(u.key.size() * 8)),
                0);
            ASSERT_EQ(mbedtls_aes_crypt_cfb128(&aes, MBEDTLS_AES_ENCRYPT, plain.size(), &iv_off,
                                               iv.data(), plain.data(), reference.data()),
                      0);
            mbedtls_aes_free(&aes);

            std::array<std::uint8_t, 64> out{};
            std::size_t len = 0;
            ASSERT_EQ(snmp_usm_encrypt(u.priv, u.key, 7, time, salt, plain, out, &len),
                      SNMP_USM_OK);
            EXPECT_EQ(bytes(out.begin(), out.begin() + len), reference);
            const auto cipher = std::span(out).first(len);
            std::array<std::uint8_t, 64> back{};
            ASSERT_EQ(snmp_usm_decrypt(u.priv, u.key, 7, time, salt, cipher, back, &len),
                      SNMP_USM_OK);
            EXPECT_EQ(bytes(back.begin(), back.begin() + len), plain);
            bytes other = u.key;
            other.back() ^= 0x80;
            // CFB has no padding to check, so decrypting with the wrong key still succeeds; it
            // just must not give back the plaintext.
            ASSERT_EQ(snmp_usm_decrypt(u.priv, other, 7, time, salt, cipher, back, &len),
                      SNMP_USM_OK);
            EXPECT_NE(bytes(back.begin(), back.begin() + len), plain);
        }
    }
}

TEST(UsmPriv, SaltsNeverRepeatAndCarryBootsForCbc)
{
    std::array<std::uint8_t, 8> a{};
    std::array<std::uint8_t, 8> b{};
    // For DES and 3DES the first four salt bytes are the boots value, big-endian.
    ASSERT_EQ(snmp_usm_next_salt(SNMP_USM_PRIV_DES, 0x01020304, a), SNMP_USM_OK);
    ASSERT_EQ(snmp_usm_next_salt(SNMP_USM_PRIV_3DES, 0x01020304, b), SNMP_USM_OK);
    EXPECT_EQ(bytes(a.begin(), a.begin() + 4), from_hex("01020304"));
    EXPECT_EQ(bytes(b.begin(), b.begin() + 4), from_hex("01020304"));
    // Two calls in a row give different salts, even with the same boots and two different ciphers.
    EXPECT_NE(a, b);
    std::array<std::uint8_t, 8> c{};
    std::array<std::uint8_t, 8> d{};
    ASSERT_EQ(snmp_usm_next_salt(SNMP_USM_PRIV_AES, 0x01020304, c), SNMP_USM_OK);
    ASSERT_EQ(snmp_usm_next_salt(SNMP_USM_PRIV_AES256, 0x01020304, d), SNMP_USM_OK);
    // Successive AES salts differ too.
    EXPECT_NE(c, d);
    EXPECT_EQ(snmp_usm_next_salt(0, 1, c), SNMP_USM_ERR_PROTO);
}

struct WindowCase {
    std::uint32_t local_boots, local_time, msg_boots, msg_time;
    bool in_window;
};

TEST(UsmTime, WindowOf150SecondsAndSameBoots)
{
    // A message is in the window when its boots equal the local boots and its time is within 150
    // seconds either way, with 150 included. Time does not wrap, so local time 0 against
    // 4294967295 is far apart. Boots of 2147483647 are never in the window, even when both sides
    // match.
    const WindowCase cases[] = {
        {3, 1000, 3, 1000, true},      {3, 1000, 3, 1150, true},
        {3, 1000, 3, 850, true},       {3, 1000, 3, 1151, false},
        {3, 1000, 3, 849, false},      {3, 1000, 2, 1000, false},
        {3, 1000, 4, 1000, false},     {3, 100, 3, 0, true},
        {3, 0, 3, 4294967295u, false}, {2147483647, 5, 2147483647, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.local_boots << "/" << c.local_time << " vs "
                                        << c.msg_boots << "/" << c.msg_time);
        EXPECT_EQ(snmp_usm_in_time_window(c.local_boots, c.local_time, c.msg_boots, c.msg_time),
                  c.in_window);
    }
}

TEST(UsmStats, CountersIncrementIndependently)
{
    // The counters are shared state, so they are reset first to make the counts start at 0.
    snmp_usm_stats_reset();
    // Increment returns the counter's new value.
    EXPECT_EQ(snmp_usm_stats_increment(SNMP_USM_STAT_WRONG_DIGESTS), 1u);
    EXPECT_EQ(snmp_usm_stats_increment(SNMP_USM_STAT_WRONG_DIGESTS), 2u);
    EXPECT_EQ(snmp_usm_stats_increment(SNMP_USM_STAT_UNKNOWN_ENGINE_IDS), 1u);
    EXPECT_EQ(snmp_usm_stats_get(SNMP_USM_STAT_WRONG_DIGESTS), 2u);
    EXPECT_EQ(snmp_usm_stats_get(SNMP_USM_STAT_DECRYPTION_ERRORS), 0u);
    // Counter ids 0 and 7 are not counters and return 0.
    EXPECT_EQ(snmp_usm_stats_increment(0), 0u);
    EXPECT_EQ(snmp_usm_stats_increment(7), 0u);
    snmp_usm_stats_reset();
    EXPECT_EQ(snmp_usm_stats_get(SNMP_USM_STAT_WRONG_DIGESTS), 0u);
}

TEST(UsmSecParams, RoundTripAndBounds)
{
    snmp_usm_sec_params_t p{};
    p.engine_id_len = 8;
    std::copy(kAgentEngine.begin(), kAgentEngine.end(), p.engine_id.begin());
    // 2147483647, the largest non-negative int32, must round-trip as a boots value.
    p.engine_boots = 2147483647;
    p.engine_time = 150;
    p.user_name_len = 6;
    std::memcpy(p.user_name.data(), "c5newu", 6);
    p.auth_params_len = 12;
    p.priv_params_len = 8;
    p.priv_params = {1, 2, 3, 4, 5, 6, 7, 8};
    std::array<std::uint8_t, 200> out{};
    std::size_t len = 0;
    ASSERT_EQ(snmp_usm_encode_sec_params(&p, out, &len), SNMP_USM_OK);
    // The MAC placeholder is an OCTET STRING of 12 zeros right where the offset says.
    ASSERT_GE(p.auth_params_offset, 2);
    // 0x04 is the OCTET STRING tag, and 12 is its one-byte length.
    EXPECT_EQ(out[p.auth_params_offset - 2], 0x04);
    EXPECT_EQ(out[p.auth_params_offset - 1], 12);

    const bytes wire(out.begin(), out.begin() + len);
    snmp_usm_sec_params_t back{};
    ASSERT_EQ(snmp_usm_decode_sec_params(wire, &back), SNMP_USM_OK);
    EXPECT_EQ(back.engine_id, p.engine_id);
    EXPECT_EQ(back.engine_id_len, 8);
    EXPECT_EQ(back.engine_boots, 2147483647u);
    EXPECT_EQ(back.engine_time, 150u);
    EXPECT_EQ(back.user_name_len, 6);
    EXPECT_EQ(back.auth_params_len, 12);
    // The decoder must report the same MAC offset, so a verifier can find the field in a received
    // message.
    EXPECT_EQ(back.auth_params_offset, p.auth_params_offset);
    EXPECT_EQ(back.priv_params, p.priv_params);

    // Every proper prefix of a valid encoding, down to empty, must be refused.
    for (std::size_t n = 0; n < wire.size(); ++n) {
        const bytes prefix(wire.begin(), wire.begin() + n);
        EXPECT_NE(snmp_usm_decode_sec_params(prefix, &back), SNMP_USM_OK) << n;
    }
    // Every output capacity below the encoded length must be refused.
    for (std::size_t cap = 0; cap < len; ++cap) {
        EXPECT_NE(snmp_usm_encode_sec_params(&p, std::span(out).first(cap), &len), SNMP_USM_OK)
            << cap;
    }
}

TEST(UsmSecParams, RefusesOversizedFieldsAndNegativeCounters)
{
    // SEQUENCE { engine ID of 33 bytes, ... } is refused rather than cut.
    bytes long_engine{0x30, 0x2f, 0x04, 0x21};
    long_engine.insert(long_engine.end(), 33, 0x80);
    long_engine.insert(long_engine.end(),
                       {0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00});
    // Sets the outer length to the content after the two header bytes: 4 + 33 + 12 = 49 bytes in
    // all, so 47.
    long_engine[1] = static_cast<std::uint8_t>(long_engine.size() - 2);
    snmp_usm_sec_params_t p{};
    EXPECT_EQ(snmp_usm_decode_sec_params(long_engine, &p), SNMP_USM_ERR_BAD_LENGTH);
    const bytes negative_boots{0x30, 0x0f, 0x04, 0x01, 0x80, 0x02, 0x01, 0xff, 0x02,
                               0x01, 0x01, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00};
    // The boots INTEGER holds the single byte 0xff, which reads as -1, and it is refused with
    // SNMP_USM_ERR_BAD_LENGTH.
    EXPECT_EQ(snmp_usm_decode_sec_params(negative_boots, &p), SNMP_USM_ERR_BAD_LENGTH);
    bytes fine = negative_boots;
    // Byte 7 is that INTEGER's value byte. Making it 0x01 is accepted, which shows that the sign
    // alone caused the refusal.
    fine[7] = 0x01;
    EXPECT_EQ(snmp_usm_decode_sec_params(fine, &p), SNMP_USM_OK);
}

} // namespace
