// Version-3 message processing: our own encoder and decoder talk to each other here; the
// interoperability with real managers is proven end to end (tests/e2e/*v3*).
#include "snmp/snmp_v3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<std::uint8_t>;

// The engine ID that set_user localizes the keys to, and that SetUp copies in as the receiving
// engine's own ID; since keys stay bound to it, changing only g_world.engine's copy makes a
// receiver that differs from the sender.
const bytes kEngine{0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};

// Holds everything the v3 hooks hand to the library: one user with its protocols and localized
// keys, and the local engine's ID, boots and time. Tests change it between encoding and decoding
// so that the receiving side sees something else than the sender did.
struct fake_world {
    snmp_v3_engine_t engine{};
    std::string user_name = "c5newu";
    std::uint8_t auth_proto = SNMP_USM_AUTH_SHA;
    std::uint8_t priv_proto = SNMP_USM_PRIV_DES;
    snmp_usm_key_state_t keys{};
};

// The hooks take no context pointer, so they reach this one global; SetUp rebuilds it before each
// test and before each case of the looped tests.
fake_world g_world;

// User lookup hook: succeeds only for an exact match of length and bytes, so a same-length name
// differing in one character fails, and then copies protocols and keys by value into the view.
bool fake_find_user(const std::uint8_t* name, std::uint8_t len, snmp_v3_user_view_t* user)
{
    // Comparing lengths first keeps memcmp within both names.
    if (len != g_world.user_name.size() || std::memcmp(name, g_world.user_name.data(), len) != 0) {
        return false;
    }
    user->auth_proto = g_world.auth_proto;
    user->priv_proto = g_world.priv_proto;
    user->keys = g_world.keys;
    return true;
}

// Local engine hook: copies the whole record each call, so a change to g_world.engine made after
// encoding is what the next decode sees.
void fake_local_engine(snmp_v3_engine_t* engine)
{
    *engine = g_world.engine;
}

// Re-derives the user's keys from the passwords, always localized to kEngine. ASSERT_EQ inside a
// void helper only returns from set_user, so a failed derivation leaves the caller running with
// the failure recorded.
void set_user(std::uint8_t auth, std::uint8_t priv, const char* auth_pass = "lorvinst274",
              const char* priv_pass = "gaspelor613")
{
    g_world.auth_proto = auth;
    g_world.priv_proto = priv;
    const std::string a(auth_pass);
    const std::string p(priv_pass);
    ASSERT_EQ(snmp_usm_derive_keys(auth, priv,
                                   {reinterpret_cast<const std::uint8_t*>(a.data()), a.size()},
                                   {reinterpret_cast<const std::uint8_t*>(p.data()), p.size()},
                                   kEngine, &g_world.keys),
              SNMP_USM_OK);
}

// Sender parameters for the current user name; level goes straight into msg_flags, and the encoder
// adds the reportable flag for a GET, as the round-trip test shows in the decoded header byte.
snmp_sec_params_t sec_for(std::uint8_t level)
{
    snmp_sec_params_t sec{};
    // user_name is value-initialized, so bytes past the copied name stay zero; the name must fit
    // the array.
    std::memcpy(sec.user_name.data(), g_world.user_name.data(), g_world.user_name.size());
    sec.user_name_len = static_cast<std::uint8_t>(g_world.user_name.size());
    sec.msg_flags = level;
    sec.msg_max_size = 1024;
    return sec;
}

// A GET of sysDescr.0 with msgID 4242, which tests later expect back in decoded requests,
// Responses and Reports.
snmp_msg_t get_request(std::int32_t request_id = 77)
{
    snmp_msg_t msg{};
    msg.version = SNMP_VERSION_3;
    msg.msg_id = 4242;
    msg.pdu.type = SNMP_PDU_GET;
    msg.pdu.request_id = request_id;
    msg.pdu.varbind_count = 1;
    snmp_varbind_t& vb = msg.pdu.varbinds[0];
    const std::uint32_t sys_descr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    std::copy(std::begin(sys_descr), std::end(sys_descr), vb.oid.subid.begin());
    vb.oid.len = 9;
    vb.type = SNMP_TYPE_NULL;
    return msg;
}

// Encodes into a 1024-byte buffer; on failure it records a non-fatal failure and returns an empty
// vector, which callers check before using it. With sec null the security state comes from the
// decoded record in msg, as for Responses and Reports.
bytes encode(const snmp_msg_t& msg, const snmp_sec_params_t* sec)
{
    std::array<std::uint8_t, 1024> out{};
    std::uint32_t len = 0;
    const std::int32_t rc = snmp_v3_encode_message(out.data(), 1024, sec, &msg, &len);
    EXPECT_EQ(rc, SNMP_OK);
    // Only the first len bytes are the message.
    return bytes(out.begin(), out.begin() + (rc == SNMP_OK ? len : 0));
}

// Decodes into a freshly zeroed record, so fields from an earlier decode never leak into the
// result.
std::int32_t decode(const bytes& wire, snmp_msg_t* msg)
{
    *msg = snmp_msg_t{};
    std::uint16_t used = 0;
    // An exact-size copy lets the sanitizer see any read past the datagram.
    std::vector<std::uint8_t> copy(wire);
    // The cast to 16 bits is lossless here because every wire comes from the 1024-byte encoder.
    const std::int32_t rc =
        snmp_v3_decode_message(copy.data(), static_cast<std::uint16_t>(copy.size()), msg, &used);
    // On success the decoder must have consumed the whole datagram, so trailing bytes would show
    // up as a failure.
    if (rc == SNMP_OK) {
        EXPECT_EQ(used, wire.size());
    }
    return rc;
}

// Each test starts with engine kEngine at boots 5 and time 1000, a SHA/DES user, the hooks
// installed and all USM counters at zero; TearDown passes null to snmp_v3_init to remove the
// hooks.
class V3 : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_world = fake_world{};
        std::copy(kEngine.begin(), kEngine.end(), g_world.engine.engine_id.begin());
        g_world.engine.engine_id_len = static_cast<std::uint8_t>(kEngine.size());
        g_world.engine.engine_boots = 5;
        g_world.engine.engine_time = 1000;
        set_user(SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES);
        // Static storage keeps the address given to snmp_v3_init valid after SetUp returns.
        static constexpr snmp_v3_hooks_t hooks{fake_find_user, fake_local_engine};
        snmp_v3_init(&hooks);
        // The counters are global, so they are zeroed here for counts of exactly 1 to mean one
        // failure.
        snmp_usm_stats_reset();
    }
    void TearDown() override
    {
        snmp_v3_init(nullptr);
    }
};

TEST_F(V3, RoundTripAtEveryLevelAndProtocol)
{
    struct combo {
        std::uint8_t auth, priv, level;
    };
    // Every auth and privacy protocol appears at least once at the privacy level, plus two
    // auth-level runs and one noAuth run.
    const combo combos[] = {
        {SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_DES, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA256, SNMP_USM_PRIV_AES192, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA256FULL, SNMP_USM_PRIV_AES256, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_3DES, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA224, SNMP_USM_PRIV_AES192C, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA384, SNMP_USM_PRIV_AES256C, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA512, SNMP_USM_PRIV_AES, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA512, SNMP_USM_PRIV_DES, SNMP_USM_LEVEL_AUTH},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, SNMP_USM_LEVEL_AUTH},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, SNMP_USM_LEVEL_NOAUTH},
    };
    for (const auto& c : combos) {
        SCOPED_TRACE(testing::Message()
                     << int(c.auth) << "/" << int(c.priv) << " level " << int(c.level));
        // Only keys change per combo; the engine stays as SetUp left it, so every message falls
        // inside the time window.
        set_user(c.auth, c.priv);
        const snmp_sec_params_t sec = sec_for(c.level);
        const bytes wire = encode(get_request(), &sec);
        ASSERT_FALSE(wire.empty());
        snmp_msg_t back{};
        ASSERT_EQ(decode(wire, &back), SNMP_OK);
        EXPECT_EQ(back.version, SNMP_VERSION_3);
        EXPECT_EQ(back.msg_id, 4242u);
        EXPECT_EQ(back.msg_hdr_byte, c.level | SNMP_USM_FLAG_REPORTABLE);
        EXPECT_EQ(back.pdu.type, SNMP_PDU_GET);
        EXPECT_EQ(back.pdu.request_id, 77);
        ASSERT_EQ(back.pdu.varbind_count, 1);
        EXPECT_EQ(back.pdu.varbinds[0].oid.len, 9);
        // Boots, time and engine ID equal SetUp's values because the same engine acts as sender
        // and receiver.
        EXPECT_EQ(back.auth_engine_boots, 5u);
        EXPECT_EQ(back.auth_engine_time, 1000u);
        EXPECT_EQ(bytes(back.auth_engine_id.begin(),
                        back.auth_engine_id.begin() + back.auth_engine_id_len),
                  kEngine);
        // The user has a privacy password and so needs the privacy level; lower levels decode but
        // are not granted access.
        EXPECT_TRUE(snmp_v3_access_allowed(&back) == (c.level == SNMP_USM_LEVEL_PRIV));
    }
}

// One security failure: change runs after encoding and before decoding, level is the level the
// request is sent at, and stat is both the counter expected to reach 1 and the index inside the
// Report's OID.
struct ReportCase {
    const char* name;
    void (*change)(); // what differs on the receiving side
    std::uint8_t level;
    std::uint8_t stat;
};

void other_engine()
{
    // Altering the last byte of the local ID makes the request's engine ID unknown, while the keys
    // remain those of kEngine.
    g_world.engine.engine_id[7] = 0x02;
}
void unknown_user()
{
    // Same length, last character differs, so the lookup fails on the byte comparison.
    g_world.user_name = "c5newv";
}
void auth_only_user()
{
    // An empty privacy password gives an auth-only user, so a request at the privacy level is
    // above what that user supports.
    set_user(SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, "lorvinst274", "");
}
void other_auth_pass()
{
    // One changed digit gives another authentication key, so the received MAC no longer matches.
    set_user(SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, "lorvinst275");
}
void other_priv_pass()
{
    set_user(SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, "lorvinst274", "gaspelor614");
}
void late_by_151_seconds()
{
    // 1000 + 151 = 1151 puts the sender's 1000 one second past the 150-second window.
    g_world.engine.engine_time += 151;
}
void rebooted()
{
    // A different boots count fails the window however close the times are.
    g_world.engine.engine_boots += 1;
}

TEST_F(V3, EachSecurityFailureCountsAndAsksForItsReport)
{
    const ReportCase cases[] = {
        {"unknown engine", other_engine, SNMP_USM_LEVEL_PRIV, SNMP_USM_STAT_UNKNOWN_ENGINE_IDS},
        {"unknown user", unknown_user, SNMP_USM_LEVEL_AUTH, SNMP_USM_STAT_UNKNOWN_USER_NAMES},
        {"level above user's", auth_only_user, SNMP_USM_LEVEL_PRIV,
         SNMP_USM_STAT_UNSUPPORTED_SEC_LEVELS},
        {"wrong digest", other_auth_pass, SNMP_USM_LEVEL_AUTH, SNMP_USM_STAT_WRONG_DIGESTS},
        {"wrong digest, encrypted", other_auth_pass, SNMP_USM_LEVEL_PRIV,
         SNMP_USM_STAT_WRONG_DIGESTS},
        {"outside the window", late_by_151_seconds, SNMP_USM_LEVEL_AUTH,
         SNMP_USM_STAT_NOT_IN_TIME_WINDOWS},
        {"boots changed", rebooted, SNMP_USM_LEVEL_AUTH, SNMP_USM_STAT_NOT_IN_TIME_WINDOWS},
        {"wrong privacy key", other_priv_pass, SNMP_USM_LEVEL_PRIV,
         SNMP_USM_STAT_DECRYPTION_ERRORS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets world and counters for each case, so one failure yields a count of exactly 1.
        SetUp();
        const snmp_sec_params_t sec = sec_for(c.level);
        const bytes wire = encode(get_request(31), &sec);
        c.change();
        snmp_msg_t msg{};
        ASSERT_EQ(decode(wire, &msg), SNMP_V3_ERR_REPORT);
        EXPECT_EQ(snmp_usm_stats_get(c.stat), 1u);
        EXPECT_EQ(msg.v3.report, c.stat);

        // build_report turns the failed request's record into a Report PDU in place.
        ASSERT_EQ(snmp_v3_build_report(&msg), SNMP_OK);
        EXPECT_EQ(msg.pdu.type, SNMP_PDU_REPORT);
        ASSERT_EQ(msg.pdu.varbind_count, 1);
        const snmp_varbind_t& vb = msg.pdu.varbinds[0];
        const std::vector<std::uint32_t> oid(vb.oid.subid.begin(),
                                             vb.oid.subid.begin() + vb.oid.len);
        // usmStats OID with the failing counter as last-but-one subidentifier and .0 instance;
        // e.g. for notInTimeWindows it ends in that stat index followed by 0.
        EXPECT_EQ(oid, (std::vector<std::uint32_t>{1, 3, 6, 1, 6, 3, 15, 1, 1, c.stat, 0}));
        EXPECT_EQ(vb.type, SNMP_TYPE_COUNTER32);
        // The value is the counter just incremented, hence 1.
        EXPECT_EQ(vb.value.uint32, 1u);

        // The Report goes out with our engine's identity, the request's msgID and, when the
        // ScopedPDU was readable, its request-id; only notInTimeWindow is authenticated. (Read
        // back by our own decoder it is dropped: a Report below the user's level is not trusted.)
        const bytes report = encode(msg, nullptr);
        snmp_msg_t seen{};
        ASSERT_EQ(decode(report, &seen), SNMP_V3_ERR_DROP);
        EXPECT_EQ(seen.msg_id, 4242u);
        EXPECT_EQ(bytes(seen.auth_engine_id.begin(),
                        seen.auth_engine_id.begin() + seen.auth_engine_id_len),
                  bytes(g_world.engine.engine_id.begin(),
                        g_world.engine.engine_id.begin() + g_world.engine.engine_id_len));
        EXPECT_EQ(seen.auth_engine_boots, g_world.engine.engine_boots);
        EXPECT_EQ(seen.auth_engine_time, g_world.engine.engine_time);
        const bool authenticated = (seen.msg_hdr_byte & SNMP_USM_FLAG_AUTH) != 0;
        EXPECT_EQ(authenticated, c.stat == SNMP_USM_STAT_NOT_IN_TIME_WINDOWS);
        EXPECT_EQ(seen.msg_hdr_byte & SNMP_USM_FLAG_REPORTABLE, 0);
        EXPECT_EQ(seen.pdu.type, SNMP_PDU_REPORT);
        // Every privacy-level case fails before the ScopedPDU can be read, so its request-id stays
        // 0; auth-level cases carry the plaintext request-id 31.
        EXPECT_EQ(seen.pdu.request_id, c.level == SNMP_USM_LEVEL_PRIV ? 0 : 31);
    }
}

// A Report is accepted only at the user's configured level, privacy here; lower levels are
// dropped.
TEST_F(V3, ReceivedReportsNeedTheUsersLevel)
{
    snmp_msg_t report = get_request(5);
    report.pdu.type = SNMP_PDU_REPORT;
    snmp_msg_t seen{};
    for (const std::uint8_t level : {SNMP_USM_LEVEL_NOAUTH, SNMP_USM_LEVEL_AUTH}) {
        const snmp_sec_params_t sec = sec_for(level);
        EXPECT_EQ(decode(encode(report, &sec), &seen), SNMP_V3_ERR_DROP) << int(level);
    }
    const snmp_sec_params_t sec = sec_for(SNMP_USM_LEVEL_PRIV);
    ASSERT_EQ(decode(encode(report, &sec), &seen), SNMP_OK);
    EXPECT_EQ(seen.pdu.type, SNMP_PDU_REPORT);
    EXPECT_EQ(seen.auth_engine_boots, 5u);
    EXPECT_EQ(seen.auth_engine_time, 1000u);
}

// The window is 150 seconds either way and inclusive: with the message at 1000, local 1150 and 850
// differ by 150 and pass, 849 differs by 151 and asks for a Report.
TEST_F(V3, TimeWindowEdgeIsInclusive)
{
    const snmp_sec_params_t sec = sec_for(SNMP_USM_LEVEL_AUTH);
    const bytes wire = encode(get_request(), &sec);
    snmp_msg_t msg{};
    g_world.engine.engine_time = 1150;
    EXPECT_EQ(decode(wire, &msg), SNMP_OK);
    g_world.engine.engine_time = 850;
    EXPECT_EQ(decode(wire, &msg), SNMP_OK);
    g_world.engine.engine_time = 849;
    EXPECT_EQ(decode(wire, &msg), SNMP_V3_ERR_REPORT);
}

// Each request is decoded, turned into a Response in place and encoded with no sec, so level,
// msgID and keys come from the decoded record.
TEST_F(V3, ResponseAnswersAtTheRequestsLevelWithItsMsgId)
{
    for (const std::uint8_t level :
         {SNMP_USM_LEVEL_NOAUTH, SNMP_USM_LEVEL_AUTH, SNMP_USM_LEVEL_PRIV}) {
        SCOPED_TRACE(int(level));
        const snmp_sec_params_t sec = sec_for(level);
        snmp_msg_t msg{};
        ASSERT_EQ(decode(encode(get_request(9), &sec), &msg), SNMP_OK);
        msg.pdu.type = SNMP_PDU_RESPONSE;
        msg.pdu.varbinds[0].type = SNMP_TYPE_INTEGER;
        msg.pdu.varbinds[0].value.integer = 25;
        const bytes response = encode(msg, nullptr);
        snmp_msg_t seen{};
        ASSERT_EQ(decode(response, &seen), SNMP_OK);
        EXPECT_EQ(seen.msg_hdr_byte, level); // a Response asks for no Report
        EXPECT_EQ(seen.msg_id, 4242u);
        EXPECT_EQ(seen.pdu.type, SNMP_PDU_RESPONSE);
        EXPECT_EQ(seen.pdu.request_id, 9);
        EXPECT_EQ(seen.pdu.varbinds[0].value.integer, 25);
    }
}

// Offset of the msgFlags content byte: INTEGER msgMaxSize, then OCTET STRING of one byte.
std::size_t flags_offset(const bytes& wire)
{
    // Looks for OCTET STRING of length 1 followed by INTEGER of length 1 with value 3, the
    // user-based security model; the bound keeps i + 5 inside the wire.
    for (std::size_t i = 0; i + 5 < wire.size(); ++i) {
        if (wire[i] == 0x04 && wire[i + 1] == 0x01 && wire[i + 3] == 0x02 && wire[i + 4] == 0x01 &&
            wire[i + 5] == 0x03) {
            // Skips tag and length to the flags content byte.
            return i + 2;
        }
    }
    // 0 means not found; callers assert it is nonzero, which holds because a match can never start
    // before the message header.
    return 0;
}

TEST_F(V3, MalformedMessagesAreRefusedWithoutAnswer)
{
    const snmp_sec_params_t sec = sec_for(SNMP_USM_LEVEL_PRIV);
    const bytes wire = encode(get_request(), &sec);
    snmp_msg_t msg{};
    // Every proper prefix, the empty one included, must fail to decode.
    for (std::size_t n = 0; n < wire.size(); ++n) {
        const bytes prefix(wire.begin(), wire.begin() + n);
        EXPECT_NE(decode(prefix, &msg), SNMP_OK) << n;
    }

    const snmp_sec_params_t plain = sec_for(SNMP_USM_LEVEL_NOAUTH);
    const bytes request = encode(get_request(), &plain);
    const std::size_t at = flags_offset(request);
    ASSERT_NE(at, 0u);
    bytes priv_without_auth = request;
    // Privacy without authentication is an invalid flag combination and is dropped silently.
    priv_without_auth[at] = SNMP_USM_FLAG_PRIV | SNMP_USM_FLAG_REPORTABLE;
    EXPECT_EQ(decode(priv_without_auth, &msg), SNMP_V3_ERR_DROP);
    bytes other_model = request;
    // at + 3 is the security model's value byte, after the INTEGER's tag and length.
    other_model[at + 3] = 2; // the community-based model
    EXPECT_EQ(decode(other_model, &msg), SNMP_V3_ERR_DROP);
    bytes not_reportable = request;
    // With the reportable flag cleared, the unknown user is still counted, but the result is a
    // silent drop rather than a Report.
    not_reportable[at] = SNMP_USM_LEVEL_NOAUTH;
    unknown_user();
    EXPECT_EQ(decode(not_reportable, &msg), SNMP_V3_ERR_DROP);
    EXPECT_EQ(snmp_usm_stats_get(SNMP_USM_STAT_UNKNOWN_USER_NAMES), 1u);
}

// The backward writer cannot overrun: every capacity below the message's size is refused with
// -1 (nothing written outside it), the exact size gives the same bytes as a roomy buffer.
TEST_F(V3, EncodesAtEveryCapacityFromExactSizeUp)
{
    // For each level, every capacity from 0 up to the exact size is tried.
    for (const std::uint8_t level :
         {SNMP_USM_LEVEL_NOAUTH, SNMP_USM_LEVEL_AUTH, SNMP_USM_LEVEL_PRIV}) {
        SCOPED_TRACE(int(level));
        const snmp_sec_params_t sec = sec_for(level);
        const snmp_msg_t msg = get_request();
        const bytes expected = encode(msg, &sec);
        ASSERT_FALSE(expected.empty());
        for (std::size_t cap = 0; cap <= expected.size(); ++cap) {
            // The 8 bytes past cap start as 0xAB and must still be 0xAB after the call, whatever
            // it returned.
            bytes out(cap + 8, 0xAB); // guard bytes behind the capacity
            std::uint32_t len = 0;
            const std::int32_t rc = snmp_v3_encode_message(
                out.data(), static_cast<std::uint16_t>(cap), &sec, &msg, &len);
            EXPECT_TRUE(std::all_of(out.begin() + cap, out.end(),
                                    [](std::uint8_t b) { return b == 0xAB; }));
            if (cap < expected.size()) {
                ASSERT_EQ(rc, SNMP_ERR_BUF_TOO_SMALL) << cap;
                continue;
            }
            ASSERT_EQ(rc, SNMP_OK);
            ASSERT_EQ(len, expected.size());
            snmp_msg_t back{};
            ASSERT_EQ(decode(bytes(out.begin(), out.begin() + len), &back), SNMP_OK);
            if (level != SNMP_USM_LEVEL_PRIV) { // a fresh salt makes each encryption differ
                EXPECT_EQ(bytes(out.begin(), out.begin() + len), expected);
            }
        }
    }
}

// Where the MAC of an encoded message sits: right behind the user name's element.
std::size_t mac_offset(const bytes& wire)
{
    // Assumes the user name's bytes first occur in the user name field.
    const std::string& name = g_world.user_name;
    const auto at = std::search(wire.begin(), wire.end(), name.begin(), name.end());
    return static_cast<std::size_t>(at - wire.begin()) + name.size() + 2;
}

// Only the right MAC is accepted: one wrong bit anywhere in it, all zeros, or a MAC of another
// protocol's length each get the wrongDigests Report, for every authentication protocol.
TEST_F(V3, WrongMacsAreRefusedWithWrongDigests)
{
    const std::uint8_t protocols[] = {
        SNMP_USM_AUTH_MD5,    SNMP_USM_AUTH_SHA,    SNMP_USM_AUTH_SHA224,    SNMP_USM_AUTH_SHA256,
        SNMP_USM_AUTH_SHA384, SNMP_USM_AUTH_SHA512, SNMP_USM_AUTH_SHA256FULL};
    // All seven authentication protocols, each with AES privacy and sent at the auth level.
    for (const std::uint8_t auth : protocols) {
        SCOPED_TRACE(int(auth));
        set_user(auth, SNMP_USM_PRIV_AES);
        const snmp_sec_params_t sec = sec_for(SNMP_USM_LEVEL_AUTH);
        const bytes wire = encode(get_request(), &sec);
        const std::size_t at = mac_offset(wire);
        const std::size_t len = snmp_usm_auth_mac_len(auth);
        ASSERT_EQ(wire[at - 1], len);
        snmp_msg_t msg{};
        ASSERT_EQ(decode(wire, &msg), SNMP_OK);

        std::vector<bytes> wrong;
        // Flips the lowest bit of the first, middle and last MAC byte, e.g. bytes 0, 6 and 11 for
        // a 12-byte MAC.
        for (const std::size_t i : {std::size_t{0}, len / 2, len - 1}) {
            bytes w = wire;
            w[at + i] ^= 0x01;
            wrong.push_back(w);
        }
        bytes zeros = wire;
        std::fill(zeros.begin() + at, zeros.begin() + at + len, 0);
        wrong.push_back(zeros);
        for (const bytes& w : wrong) {
            // Reset per variant so each wrong MAC must add exactly one wrongDigests count.
            snmp_usm_stats_reset();
            ASSERT_EQ(decode(w, &msg), SNMP_V3_ERR_REPORT);
            EXPECT_EQ(msg.v3.report, SNMP_USM_STAT_WRONG_DIGESTS);
            EXPECT_EQ(snmp_usm_stats_get(SNMP_USM_STAT_WRONG_DIGESTS), 1u);
        }
    }
    // A MAC of another protocol's length (a SHA-512 user's 48 bytes to a SHA-256 user, and the
    // reverse), even if it were otherwise right.
    for (const auto& [sender, receiver] : {std::pair{SNMP_USM_AUTH_SHA512, SNMP_USM_AUTH_SHA256},
                                           std::pair{SNMP_USM_AUTH_SHA256, SNMP_USM_AUTH_SHA512},
                                           std::pair{SNMP_USM_AUTH_SHA224, SNMP_USM_AUTH_MD5}}) {
        // The wire is made with the sender's protocol, then the same user is re-derived with the
        // receiver's, so the MAC length no longer matches.
        set_user(sender, SNMP_USM_PRIV_AES);
        const snmp_sec_params_t sec = sec_for(SNMP_USM_LEVEL_AUTH);
        const bytes wire = encode(get_request(), &sec);
        set_user(receiver, SNMP_USM_PRIV_AES);
        snmp_usm_stats_reset();
        snmp_msg_t msg{};
        ASSERT_EQ(decode(wire, &msg), SNMP_V3_ERR_REPORT) << int(sender) << "->" << int(receiver);
        EXPECT_EQ(msg.v3.report, SNMP_USM_STAT_WRONG_DIGESTS);
    }
}

// Each record carries what its answer needs: two requests decoded before either is answered
// are each answered with their own msgID, level, context and Report.
TEST_F(V3, EachRequestRecordCarriesItsOwnAnswerState)
{
    const snmp_sec_params_t priv = sec_for(SNMP_USM_LEVEL_PRIV);
    snmp_msg_t first_req = get_request(1);
    first_req.msg_id = 111;
    snmp_msg_t first{};
    ASSERT_EQ(decode(encode(first_req, &priv), &first), SNMP_OK);

    const snmp_sec_params_t auth = sec_for(SNMP_USM_LEVEL_AUTH);
    snmp_msg_t second_req = get_request(2);
    second_req.msg_id = 222;
    const bytes second_wire = encode(second_req, &auth);
    // Only the second request is made late; time is restored before the first is answered so its
    // Response carries the original time.
    g_world.engine.engine_time += 1000; // out of the time window: asks for a Report
    snmp_msg_t second{};
    ASSERT_EQ(decode(second_wire, &second), SNMP_V3_ERR_REPORT);
    g_world.engine.engine_time -= 1000;

    // The first record, at the user's privacy level, keeps its access and no pending Report
    // despite the later decode.
    ASSERT_TRUE(snmp_v3_access_allowed(&first));
    EXPECT_FALSE(snmp_v3_access_allowed(&second));
    EXPECT_EQ(first.v3.report, 0);
    first.pdu.type = SNMP_PDU_RESPONSE;
    snmp_msg_t seen{};
    ASSERT_EQ(decode(encode(first, nullptr), &seen), SNMP_OK);
    EXPECT_EQ(seen.msg_id, 111u);
    EXPECT_EQ(seen.msg_hdr_byte, SNMP_USM_LEVEL_PRIV);
    EXPECT_EQ(seen.pdu.request_id, 1);

    ASSERT_EQ(snmp_v3_build_report(&second), SNMP_OK);
    EXPECT_EQ(second.msg_id, 222u);
    EXPECT_EQ(second.pdu.request_id, 2);
    EXPECT_EQ(second.pdu.varbinds[0].oid.subid[9], SNMP_USM_STAT_NOT_IN_TIME_WINDOWS);
    // The first record has no pending Report, so build_report refuses it.
    EXPECT_EQ(snmp_v3_build_report(&first), SNMP_ERR_BAD_ARG); // nothing to report for it
}

// With a privacy password the user needs the privacy level; once it has none, the auth level
// grants access.
TEST_F(V3, AccessNeedsTheUsersConfiguredLevel)
{
    snmp_msg_t msg{};
    for (const std::uint8_t level : {SNMP_USM_LEVEL_NOAUTH, SNMP_USM_LEVEL_AUTH}) {
        const snmp_sec_params_t sec = sec_for(level);
        ASSERT_EQ(decode(encode(get_request(), &sec), &msg), SNMP_OK);
        EXPECT_FALSE(snmp_v3_access_allowed(&msg));
    }
    auth_only_user();
    const snmp_sec_params_t sec = sec_for(SNMP_USM_LEVEL_AUTH);
    ASSERT_EQ(decode(encode(get_request(), &sec), &msg), SNMP_OK);
    EXPECT_TRUE(snmp_v3_access_allowed(&msg));
}

// Each call to snmp_v3_engine_second_elapsed counts as one tick and reports true once per 1000
// ticks; no fixture is used, so no hooks are installed.
TEST(EngineTime, OneSecondPerThousandTicks)
{
    // Align to a second boundary first: other tests may have ticked.
    while (!snmp_v3_engine_second_elapsed()) {
    }
    // Right after a boundary, 2500 calls cross the next boundaries at call 1000 and call 2000
    // only, giving 2.
    int seconds = 0;
    for (int i = 0; i < 2500; ++i) {
        seconds += snmp_v3_engine_second_elapsed() ? 1 : 0;
    }
    EXPECT_EQ(seconds, 2);
}

} // namespace
