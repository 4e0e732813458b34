// Version-3 message processing: our own encoder and decoder talk to each other here; the
// interoperability with real managers is proven end to end (tests/e2e/*v3*).
#include "snmp/snmp_v3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

const bytes kEngine{0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};

struct fake_world {
    snmp_v3_engine_t engine{};
    std::string user_name = "c5newu";
    std::uint8_t auth_proto = SNMP_USM_AUTH_SHA;
    std::uint8_t priv_proto = SNMP_USM_PRIV_DES;
    snmp_usm_key_state_t keys{};
};

fake_world g_world;

bool fake_find_user(const std::uint8_t* name, std::uint8_t len, snmp_v3_user_view_t* user)
{
    if (len != g_world.user_name.size() || std::memcmp(name, g_world.user_name.data(), len) != 0) {
        return false;
    }
    user->auth_proto = g_world.auth_proto;
    user->priv_proto = g_world.priv_proto;
    user->keys = g_world.keys;
    return true;
}

void fake_local_engine(snmp_v3_engine_t* engine)
{
    *engine = g_world.engine;
}

void set_user(std::uint8_t auth, std::uint8_t priv, const char* auth_pass = "lorvinst274",
              const char* priv_pass = "gaspelor613")
{
    g_world.auth_proto = auth;
    g_world.priv_proto = priv;
    const std::string a(auth_pass);
    const std::string p(priv_pass);
    ASSERT_EQ(snmp_usm_derive_keys(auth, priv, {reinterpret_cast<const std::uint8_t*>(a.data()), a.size()},
                                   {reinterpret_cast<const std::uint8_t*>(p.data()), p.size()},
                                   kEngine, &g_world.keys),
              SNMP_USM_OK);
}

snmp_sec_params_t sec_for(std::uint8_t level)
{
    snmp_sec_params_t sec{};
    std::memcpy(sec.user_name.data(), g_world.user_name.data(), g_world.user_name.size());
    sec.user_name_len = static_cast<std::uint8_t>(g_world.user_name.size());
    sec.msg_flags = level;
    sec.msg_max_size = 1024;
    return sec;
}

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

bytes encode(const snmp_msg_t& msg, const snmp_sec_params_t* sec)
{
    std::array<std::uint8_t, 1024> out{};
    std::uint32_t len = 0;
    const std::int32_t rc = snmp_v3_encode_message(out.data(), 1024, sec, &msg, &len);
    EXPECT_EQ(rc, SNMP_OK);
    return bytes(out.begin(), out.begin() + (rc == SNMP_OK ? len : 0));
}

std::int32_t decode(const bytes& wire, snmp_msg_t* msg)
{
    *msg = snmp_msg_t{};
    std::uint16_t used = 0;
    // An exact-size copy lets the sanitizer see any read past the datagram.
    std::vector<std::uint8_t> copy(wire);
    const std::int32_t rc = snmp_v3_decode_message(copy.data(), static_cast<std::uint16_t>(copy.size()), msg, &used);
    if (rc == SNMP_OK) {
        EXPECT_EQ(used, wire.size());
    }
    return rc;
}

class V3 : public testing::Test {
protected:
    void SetUp() override
    {
        g_world = fake_world{};
        std::copy(kEngine.begin(), kEngine.end(), g_world.engine.engine_id.begin());
        g_world.engine.engine_id_len = static_cast<std::uint8_t>(kEngine.size());
        g_world.engine.engine_boots = 5;
        g_world.engine.engine_time = 1000;
        set_user(SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES);
        static constexpr snmp_v3_hooks_t hooks{fake_find_user, fake_local_engine};
        snmp_v3_init(&hooks);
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
    const combo combos[] = {
        {SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_DES, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_AES, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA256, SNMP_USM_PRIV_AES192, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA256FULL, SNMP_USM_PRIV_AES256, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_3DES, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, SNMP_USM_LEVEL_AUTH},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, SNMP_USM_LEVEL_NOAUTH},
    };
    for (const auto& c : combos) {
        SCOPED_TRACE(testing::Message() << int(c.auth) << "/" << int(c.priv) << " level " << int(c.level));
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
        EXPECT_EQ(back.auth_engine_boots, 5u);
        EXPECT_EQ(back.auth_engine_time, 1000u);
        EXPECT_EQ(bytes(back.auth_engine_id.begin(), back.auth_engine_id.begin() + back.auth_engine_id_len), kEngine);
        EXPECT_TRUE(snmp_v3_access_allowed() == (c.level == SNMP_USM_LEVEL_PRIV));
    }
}

} // namespace
