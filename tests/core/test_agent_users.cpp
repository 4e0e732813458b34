// The SNMPv3 user table and the security level the configured user gets.
#include "core/agent.h"
#include "platform/agent_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// Builds a user with SHA and AES and no pass phrases set; the name is copied by length into the
// zeroed record, with no terminator added.
snmp_v3_user_t make_user(const std::string& name, std::uint8_t enabled = 1)
{
    snmp_v3_user_t user{};
    user.enabled = enabled;
    user.name_len = static_cast<std::uint8_t>(name.size());
    std::memcpy(user.name.data(), name.data(), name.size());
    user.auth_proto = SNMP_USM_AUTH_SHA;
    user.priv_proto = SNMP_USM_PRIV_AES;
    return user;
}

std::uint8_t add(const std::string& name, std::uint8_t enabled = 1)
{
    const snmp_v3_user_t user = make_user(name, enabled);
    return snmp_v3_user_add(&user);
}

// The name is handed over as a pointer and a length, not as a C string, so a prefix or a longer
// name must not match.
const snmp_v3_user_t* find(const std::string& name)
{
    return snmp_v3_user_find(reinterpret_cast<const std::uint8_t*>(name.data()),
                             static_cast<std::uint8_t>(name.size()));
}

class UserTable : public testing::Test
{
  protected:
    void SetUp() override
    {
        snmp_v3_user_mgr_init();
    }
};

TEST_F(UserTable, FullTableRefusesTheSixthUser)
{
    // The table holds five users: the sixth add returns 0, logs the limit and leaves the count at
    // 5.
    for (const char* name : {"u1", "u2", "u3", "u4", "u5"}) {
        ASSERT_EQ(add(name), 1);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(add("u6"), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("snmp_v3_user_add：用户数已达上限（5）"),
              std::string::npos);
    EXPECT_EQ(g_snmpv3_user_mgr.count, 5);
    EXPECT_EQ(find("u6"), nullptr);
}

TEST_F(UserTable, NamesAreExactCaseSensitiveAndDuplicatesRefusedEvenWhenDisabled)
{
    // "Admin" and a disabled "admin" both go in, so case matters; a second "admin" is refused
    // although the stored one is disabled; null and empty names are refused, leaving a count of 2.
    ASSERT_EQ(add("Admin"), 1);
    EXPECT_EQ(add("admin", 0), 1);
    EXPECT_EQ(add("admin"), 0);
    EXPECT_EQ(snmp_v3_user_add(nullptr), 0);
    EXPECT_EQ(add(""), 0);
    EXPECT_EQ(g_snmpv3_user_mgr.count, 2);

    const snmp_v3_user_t* found = find("Admin");
    ASSERT_NE(found, nullptr);
    // find returns the address of the stored slot, not a copy.
    EXPECT_EQ(found, &g_snmpv3_user_mgr.users[0]);
    EXPECT_EQ(find("admin"), nullptr); // disabled: reported like a missing user
    EXPECT_EQ(find("Admi"), nullptr);  // a prefix of a stored name
    EXPECT_EQ(find("Admin2"), nullptr);
    EXPECT_EQ(snmp_v3_user_find(nullptr, 5), nullptr);
}

TEST_F(UserTable, RegenerateAllCountsEnabledUsers)
{
    // An empty table gives 0; after three adds with one disabled, the result is 2, so only enabled
    // users are counted.
    EXPECT_EQ(snmp_v3_regenerate_all_auth_keys(), 0);
    add("a");
    add("b", 0);
    add("c");
    EXPECT_EQ(snmp_v3_regenerate_all_auth_keys(), 2);
}

// Defaults from agent_cfg_load_defaults, with fixed listen and secondary ports for the tests that
// call agent_init.
agent_cfg_t default_cfg()
{
    agent_cfg_t cfg{};
    agent_cfg_load_defaults(&cfg);
    cfg.listen_port = 16490;
    cfg.es_port = 16491;
    return cfg;
}

TEST_F(UserTable, MigrationSkipsWhenV3IsOffAndAddsOnceOtherwise)
{
    // Both a null configuration and one with v3 off add nothing. Two migrations with v3 on still
    // leave a single user, so repeating the migration makes no duplicate.
    agent_cfg_t cfg = default_cfg();
    cfg.enable_v3 = 0;
    snmp_v3_user_migrate_from_cfg(&cfg);
    snmp_v3_user_migrate_from_cfg(nullptr);
    EXPECT_EQ(g_snmpv3_user_mgr.count, 0);

    cfg.enable_v3 = 1;
    snmp_v3_user_migrate_from_cfg(&cfg);
    snmp_v3_user_migrate_from_cfg(&cfg);
    ASSERT_EQ(g_snmpv3_user_mgr.count, 1);
    const snmp_v3_user_t& user = g_snmpv3_user_mgr.users[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(user.name.data()), user.name_len),
              "c5newu");
    EXPECT_EQ(user.auth_proto, cfg.auth_proto);
    EXPECT_EQ(user.priv_proto, cfg.priv_proto);
    EXPECT_EQ(user.keys.ready, 0); // keys are derived later, not by the migration
}

struct LevelCase {
    std::uint8_t auth_proto;
    std::uint8_t priv_proto;
    bool auth_pass;
    bool priv_pass;
    std::uint8_t level;
};

// An embedding caller's record can leave a pass phrase empty or a protocol unknown; the user then
// runs at the level its settings allow.
TEST(AgentInitUser, SecurityLevelFromTheHandedInRecord)
{
    // The level drops to AUTH when the priv pass phrase is empty or the priv protocol is 0 or 8.
    // It drops to NOAUTH when the auth pass phrase is empty or the auth protocol is 0 or 8,
    // whatever the priv settings. For example, SHA with DES and an empty priv pass phrase gives
    // AUTH.
    const LevelCase cases[] = {
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, true, true, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_MD5, SNMP_USM_PRIV_3DES, true, true, SNMP_USM_LEVEL_PRIV},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, true, false, SNMP_USM_LEVEL_AUTH},
        {SNMP_USM_AUTH_SHA, 0, true, true, SNMP_USM_LEVEL_AUTH},
        {SNMP_USM_AUTH_SHA, 8, true, true, SNMP_USM_LEVEL_AUTH},
        {SNMP_USM_AUTH_SHA, SNMP_USM_PRIV_DES, false, true, SNMP_USM_LEVEL_NOAUTH},
        {0, SNMP_USM_PRIV_DES, true, true, SNMP_USM_LEVEL_NOAUTH},
        {8, SNMP_USM_PRIV_AES, true, true, SNMP_USM_LEVEL_NOAUTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.auth_proto) << "/" << int(c.priv_proto) << " "
                                        << c.auth_pass << c.priv_pass);
        agent_cfg_t cfg = default_cfg();
        cfg.auth_proto = c.auth_proto;
        cfg.priv_proto = c.priv_proto;
        if (!c.auth_pass) {
            cfg.auth_pass[0] = '\0';
            cfg.auth_pass_len = 0;
        }
        if (!c.priv_pass) {
            cfg.priv_pass[0] = '\0';
            cfg.priv_pass_len = 0;
        }
        // Each case runs agent_init again, and the user it finds must carry keys derived from this
        // record, with ready set to 1.
        agent_init(&cfg);
        const snmp_v3_user_t* user = find("c5newu");
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->keys.ready, 1);
        EXPECT_EQ(user->keys.sec_level, c.level);
        // Key lengths follow the level: an auth key exists at every level but NOAUTH, and a priv
        // key exists only at PRIV.
        EXPECT_EQ(user->keys.auth_key_len != 0, c.level != SNMP_USM_LEVEL_NOAUTH);
        EXPECT_EQ(user->keys.priv_key_len != 0, c.level == SNMP_USM_LEVEL_PRIV);
    }
}

} // namespace
