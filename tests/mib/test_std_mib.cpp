/*
 * Tests the standard MIB profile. With agent_cfg.mib_profile set to CFG_MIB_PROFILE_STANDARD,
 * agent_mib_init registers system, snmp-group, device, engine and USM-statistics objects, all
 * under .0 instance OIDs, while the plain StandardMib fixture keeps the seven default objects.
 * StdProfile re-runs initialisation after writing agent_cfg, resetting the USM statistics and
 * installing a counter reader, and init_with lets a test change the configuration first. The
 * values are read from agent_cfg, the platform host name, the USM statistics and the installed
 * reader.
 */
#include "mib_test_util.h"

#include <string>
#include <vector>

#include "mib/std_mib.h"
#include "snmp/snmp_usm.h"

namespace
{

// Every OID a walk from the root returns, in order.
std::vector<std::string> walk_all()
{
    std::vector<std::string> oids;
    snmp_oid_t cursor{};
    // The empty starting OID is a prefix of everything, so the walk begins at the first node. The
    // guard stops after more steps than the registry can hold.
    for (std::uint32_t guard = 0; guard <= MIB_MAX_NODES; ++guard) {
        snmp_oid_t next{};
        snmp_varbind_t vb{};
        if (agent_mib_get_next(&cursor, &next, &vb) != MIB_OK) {
            break;
        }
        oids.push_back(oid_text(next));
        cursor = next;
    }
    return oids;
}

// Stands in for the admission counters: each arc reads as itself times ten.
std::uint8_t arc_times_ten(std::uint32_t arc, std::uint32_t* value)
{
    *value = arc * 10;
    // A nonzero return marks the counter as available.
    return 1;
}

class StdProfile : public StandardMib
{
  protected:
    void SetUp() override
    {
        StandardMib::SetUp();
        // Re-initialises with the standard profile and no per-test changes.
        init_with([](agent_cfg_t&) {});
    }

    template <typename F> void init_with(F configure)
    {
        // Profile and location are set before configure, so a test can override them. Statistics
        // and the reader are set up before agent_mib_init, which registers the nodes.
        agent_cfg.mib_profile = CFG_MIB_PROFILE_STANDARD;
        std::strcpy(agent_cfg.location, "Rack 7");
        configure(agent_cfg);
        snmp_usm_stats_reset();
        std_mib_set_counter_reader(arc_times_ten);
        agent_mib_init();
    }

    // Failed expectations are recorded but the text is still returned, so the caller's comparison
    // also reports.
    static std::string text_of(const snmp_oid_t& oid)
    {
        snmp_varbind_t vb{};
        EXPECT_EQ(agent_mib_get(&oid, &vb), MIB_OK);
        EXPECT_EQ(vb.type, SNMP_TYPE_OCTET_STRING);
        return octets_text(vb);
    }

    static snmp_varbind_t get(const snmp_oid_t& oid)
    {
        snmp_varbind_t vb{};
        EXPECT_EQ(agent_mib_get(&oid, &vb), MIB_OK) << oid_text(oid);
        return vb;
    }
};

const snmp_oid_t SYS_OBJECT_ID = make_oid({1, 3, 6, 1, 2, 1, 1, 2, 0});
const snmp_oid_t SYS_NAME = make_oid({1, 3, 6, 1, 2, 1, 1, 5, 0});
const snmp_oid_t SYS_LOCATION = make_oid({1, 3, 6, 1, 2, 1, 1, 6, 0});
const snmp_oid_t SYS_SERVICES = make_oid({1, 3, 6, 1, 2, 1, 1, 7, 0});
const snmp_oid_t ENGINE_BOOTS = make_oid({1, 3, 6, 1, 6, 3, 10, 2, 1, 2, 0});
const snmp_oid_t ENGINE_TIME = make_oid({1, 3, 6, 1, 6, 3, 10, 2, 1, 3, 0});
const snmp_oid_t LED_INSTANCE = make_oid({1, 3, 6, 1, 4, 1, 12345, 1, 2, 0});

// Without the standard profile the device nodes keep their bare OIDs, and only seven objects are
// walked.
TEST_F(StandardMib, DefaultProfileWalksExactlyTheSevenObjects)
{
    const std::vector<std::string> expected = {
        "1.3.6.1.2.1.1.1.0",      "1.3.6.1.2.1.1.3.0",     "1.3.6.1.2.1.1.4.0",
        "1.3.6.1.4.1.12345.1.1",  "1.3.6.1.4.1.12345.1.2", "1.3.6.1.4.1.12345.1.3",
        "1.3.6.1.6.3.10.2.1.1.0",
    };
    EXPECT_EQ(walk_all(), expected);
}

TEST_F(StdProfile, WalkReturnsEveryObjectOnceInOrder)
{
    const std::vector<std::string> expected = {
        "1.3.6.1.2.1.1.1.0",       "1.3.6.1.2.1.1.2.0",       "1.3.6.1.2.1.1.3.0",
        "1.3.6.1.2.1.1.4.0",       "1.3.6.1.2.1.1.5.0",       "1.3.6.1.2.1.1.6.0",
        "1.3.6.1.2.1.1.7.0",       "1.3.6.1.2.1.1.8.0",       "1.3.6.1.2.1.11.1.0",
        "1.3.6.1.2.1.11.3.0",      "1.3.6.1.2.1.11.4.0",      "1.3.6.1.2.1.11.5.0",
        "1.3.6.1.2.1.11.6.0",      "1.3.6.1.2.1.11.30.0",     "1.3.6.1.2.1.11.31.0",
        "1.3.6.1.2.1.11.32.0",     "1.3.6.1.4.1.12345.1.1.0", "1.3.6.1.4.1.12345.1.2.0",
        "1.3.6.1.4.1.12345.1.3.0", "1.3.6.1.6.3.10.2.1.1.0",  "1.3.6.1.6.3.10.2.1.2.0",
        "1.3.6.1.6.3.10.2.1.3.0",  "1.3.6.1.6.3.10.2.1.4.0",  "1.3.6.1.6.3.15.1.1.1.0",
        "1.3.6.1.6.3.15.1.1.2.0",  "1.3.6.1.6.3.15.1.1.3.0",  "1.3.6.1.6.3.15.1.1.4.0",
        "1.3.6.1.6.3.15.1.1.5.0",  "1.3.6.1.6.3.15.1.1.6.0",
    };
    EXPECT_EQ(walk_all(), expected);
    // Room for an embedder's own nodes beside the profile's.
    EXPECT_GE(MIB_MAX_NODES - mib_registry_get_count(), 24U);
}

TEST_F(StdProfile, BareDeviceOidsAnswerGetAndSetButWalksMoveToTheInstance)
{
    // tempSensor answers at both its bare and its instance OID with the same value.
    EXPECT_EQ(get(TEMP_SENSOR).value.integer, 25);
    EXPECT_EQ(get(make_oid({1, 3, 6, 1, 4, 1, 12345, 1, 1, 0})).value.integer, 25);

    const snmp_varbind_t on = integer_varbind(LED_CONTROL, 1);
    // LED writes through either name reach the same state, and the value 2 is refused.
    ASSERT_EQ(agent_mib_set(&LED_CONTROL, &on), MIB_OK);
    EXPECT_EQ(get(LED_INSTANCE).value.integer, 1);
    const snmp_varbind_t off = integer_varbind(LED_INSTANCE, 0);
    ASSERT_EQ(agent_mib_set(&LED_INSTANCE, &off), MIB_OK);
    EXPECT_EQ(get(LED_CONTROL).value.integer, 0);
    const snmp_varbind_t bad = integer_varbind(LED_INSTANCE, 2);
    EXPECT_EQ(agent_mib_set(&LED_INSTANCE, &bad), MIB_ERR_WRONG_VALUE);

    // A station that walks from the bare OID gets the instance, then the next object.
    snmp_oid_t next{};
    snmp_varbind_t vb{};
    // The bare OID is a prefix of its instance and so sorts before it, which makes get-next step
    // onto the instance.
    ASSERT_EQ(agent_mib_get_next(&TEMP_SENSOR, &next, &vb), MIB_OK);
    EXPECT_EQ(oid_text(next), "1.3.6.1.4.1.12345.1.1.0");
    ASSERT_EQ(agent_mib_get_next(&next, &next, &vb), MIB_OK);
    EXPECT_EQ(oid_text(next), "1.3.6.1.4.1.12345.1.2.0");
}

TEST_F(StdProfile, SystemObjectsCarryTheirStandardTypesAndValues)
{
    const snmp_varbind_t id = get(SYS_OBJECT_ID);
    EXPECT_EQ(id.type, SNMP_TYPE_OID);
    EXPECT_EQ(oid_text(id.value.oid), "1.3.6.1.4.1.12345.3.1");
    const snmp_varbind_t services = get(SYS_SERVICES);
    EXPECT_EQ(services.type, SNMP_TYPE_INTEGER);
    EXPECT_EQ(services.value.integer, 72);
    EXPECT_EQ(get(make_oid({1, 3, 6, 1, 2, 1, 1, 8, 0})).type, SNMP_TYPE_TIMETICKS);
    EXPECT_EQ(text_of(SYS_LOCATION), "Rack 7");
    EXPECT_EQ(get(make_oid({1, 3, 6, 1, 6, 3, 10, 2, 1, 4, 0})).value.integer, 1024);
}

TEST_F(StdProfile, SysNameDefaultsToTheHostNameOrTheConfiguredName)
{
    char host[STD_MIB_SYS_TEXT_SIZE] = {};
    // With no configured sys_name, sysName reads the platform host name; init_with then shows that
    // a configured name replaces it.
    ASSERT_EQ(platform_get_host_name(host, sizeof host), 1);
    EXPECT_EQ(text_of(SYS_NAME), host);

    init_with([](agent_cfg_t& cfg) { std::strcpy(cfg.sys_name, "edge-07"); });
    EXPECT_EQ(text_of(SYS_NAME), "edge-07");
}

TEST_F(StdProfile, SysNameAndLocationWritesLiveInMemoryWithinDisplayStringSize)
{
    struct text_case_t {
        const snmp_oid_t* oid;
        std::size_t len;
        std::int32_t rc;
    };
    // A DisplayString holds at most 255 octets: 0 and 255 are accepted and 256 is refused. A
    // refused write leaves the previous text in place.
    const text_case_t cases[] = {
        {&SYS_NAME, 0, MIB_OK},
        {&SYS_NAME, 255, MIB_OK},
        {&SYS_NAME, 256, MIB_ERR_WRONG_VALUE},
        {&SYS_LOCATION, 12, MIB_OK},
        {&SYS_LOCATION, 256, MIB_ERR_WRONG_VALUE},
    };
    for (const text_case_t& c : cases) {
        const std::string before = text_of(*c.oid);
        const std::string value(c.len, 'n');
        const snmp_varbind_t vb = octets_varbind(*c.oid, value);
        EXPECT_EQ(agent_mib_set(c.oid, &vb), c.rc) << oid_text(*c.oid) << " " << c.len;
        EXPECT_EQ(text_of(*c.oid), c.rc == MIB_OK ? value : before);
    }
    const snmp_varbind_t number = integer_varbind(SYS_NAME, 5);
    EXPECT_EQ(agent_mib_set(&SYS_NAME, &number), MIB_ERR_WRONG_TYPE);
    // The configuration record is not written: a restart serves the configured text again.
    EXPECT_STREQ(agent_cfg.location, "Rack 7");
}

TEST_F(StdProfile, EngineAndUsmStatsObjectsFollowTheirSources)
{
    agent_cfg.engine_boots = 7;
    agent_cfg.engine_time = 4242;
    EXPECT_EQ(get(ENGINE_BOOTS).value.integer, 7);
    EXPECT_EQ(get(ENGINE_TIME).value.integer, 4242);
    agent_cfg.engine_boots = 0xFFFFFFFFU; // never shown negative
    // engineBoots above INT32_MAX reads as INT32_MAX.
    EXPECT_EQ(get(ENGINE_BOOTS).value.integer, INT32_MAX);

    // Statistic k is incremented k times, so each Counter32 should read its own index.
    for (std::uint8_t stat = 1; stat <= SNMP_USM_STAT_COUNT; ++stat) {
        for (std::uint8_t n = 0; n < stat; ++n) {
            snmp_usm_stats_increment(stat);
        }
    }
    for (std::uint32_t stat = 1; stat <= SNMP_USM_STAT_COUNT; ++stat) {
        const snmp_varbind_t vb = get(make_oid({1, 3, 6, 1, 6, 3, 15, 1, 1, stat, 0}));
        EXPECT_EQ(vb.type, SNMP_TYPE_COUNTER32);
        EXPECT_EQ(vb.value.uint32, stat);
    }
}

TEST_F(StdProfile, SnmpGroupCountersComeFromTheInstalledReader)
{
    const snmp_oid_t in_pkts = make_oid({1, 3, 6, 1, 2, 1, 11, 1, 0});
    const snmp_oid_t silent_drops = make_oid({1, 3, 6, 1, 2, 1, 11, 31, 0});
    const snmp_oid_t proxy_drops = make_oid({1, 3, 6, 1, 2, 1, 11, 32, 0});
    snmp_varbind_t vb{};
    // Without a reader, snmp-group counters report UNAVAILABLE.
    std_mib_set_counter_reader(nullptr);
    EXPECT_EQ(agent_mib_get(&in_pkts, &vb), MIB_ERR_UNAVAILABLE);

    // The counter arc selects the value: inPkts (arc 1) reads 10 and silentDrops (arc 31) reads
    // 310. A zero return, here for proxy drops, makes the get fail with UNAVAILABLE.
    std_mib_set_counter_reader([](std::uint32_t arc, std::uint32_t* value) -> std::uint8_t {
        *value = arc * 10;
        return arc == STD_MIB_SNMP_PROXY_DROPS ? 0 : 1;
    });
    vb = get(in_pkts);
    EXPECT_EQ(vb.type, SNMP_TYPE_COUNTER32);
    EXPECT_EQ(vb.value.uint32, 10U);
    EXPECT_EQ(get(silent_drops).value.uint32, 310U);
    EXPECT_EQ(agent_mib_get(&proxy_drops, &vb), MIB_ERR_UNAVAILABLE);
}

TEST_F(StdProfile, EnableAuthenTrapsIsEnabledOrDisabledAndWritable)
{
    const snmp_oid_t oid = make_oid({1, 3, 6, 1, 2, 1, 11, 30, 0});
    agent_cfg.auth_traps = 0;
    EXPECT_EQ(get(oid).value.integer, STD_MIB_AUTHEN_TRAPS_DISABLED);
    struct write_case_t {
        std::int32_t value;
        std::int32_t rc;
        std::uint8_t auth_traps;
    };
    // Only 1 and 2 are accepted: 1 sets auth_traps to 1 and 2 sets it to 0. The values 3 and 0 are
    // refused and leave the previous setting.
    const write_case_t cases[] = {
        {1, MIB_OK, 1}, {3, MIB_ERR_WRONG_VALUE, 1}, {0, MIB_ERR_WRONG_VALUE, 1}, {2, MIB_OK, 0}};
    for (const write_case_t& c : cases) {
        const snmp_varbind_t vb = integer_varbind(oid, c.value);
        EXPECT_EQ(agent_mib_set(&oid, &vb), c.rc) << c.value;
        EXPECT_EQ(agent_cfg.auth_traps, c.auth_traps) << c.value;
    }
    agent_cfg.auth_traps = 1;
    EXPECT_EQ(get(oid).value.integer, STD_MIB_AUTHEN_TRAPS_ENABLED);
}

} // namespace
