/*
 * Tests the processor-load provider. A request for the one OID it serves gets an INTEGER computed
 * from the tick and fires the registered collection callback; any other request is refused with 0,
 * logs nothing and leaves the varbind untouched. The fixture registers a recording callback before
 * each test and removes it afterwards, so the globals count only that test's calls.
 */
#include "mib_test_util.h"

#include "mib/tps.h"

namespace
{

// Filled in by record_callback. g_seen_oid keeps the pointer itself, so the test can check that
// the provider passes on the caller's OID object.
int g_calls = 0;
const snmp_oid_t* g_seen_oid = nullptr;
std::int32_t g_seen_value = -1;

void record_callback(const snmp_oid_t* oid, const snmp_varbind_t* vb)
{
    ++g_calls;
    g_seen_oid = oid;
    g_seen_value = vb->value.integer;
}

class Provider : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_calls = 0;
        g_seen_oid = nullptr;
        g_seen_value = -1;
        tps_mib_coll_callback_reg(record_callback);
    }
    void TearDown() override
    {
        tps_mib_coll_callback_reg(nullptr);
    }
};

TEST_F(Provider, ServesProcessorLoadFromTheTick)
{
    // The standard hrProcessorLoad column with processor index 1.
    const snmp_oid_t load = make_oid({1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2, 1});
    // With tick % 100 == 45 the load is 45 / 2 = 22, truncated.
    ASSERT_EQ(advance_tick_to_residue(100, 45) % 100, 45U); // like tick 12345
    snmp_varbind_t vb{};
    ASSERT_EQ(tps_mib_coll_req(&load, &vb), 1);
    EXPECT_EQ(vb.type, SNMP_TYPE_INTEGER);
    EXPECT_EQ(vb.value.integer, 22);
    EXPECT_EQ(vb.oid.len, 0); // the provider leaves the name to the caller
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_seen_oid, &load);
    EXPECT_EQ(g_seen_value, 22);

    // At residue 99 the load is 99 / 2 = 49. With the callback removed the value is still served,
    // but g_calls stays at 1.
    advance_tick_to_residue(100, 99);
    tps_mib_coll_callback_reg(nullptr);
    snmp_varbind_t quiet{};
    EXPECT_EQ(tps_mib_coll_req(&load, &quiet), 1);
    EXPECT_EQ(quiet.value.integer, 49);
    EXPECT_EQ(g_calls, 1);
}

TEST_F(Provider, RefusesOtherOidsSilently)
{
    const snmp_oid_t too_short = make_oid({1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2});
    const snmp_oid_t other_cpu = make_oid({1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2, 2});
    const snmp_oid_t too_long = make_oid({1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2, 1, 0});
    snmp_varbind_t vb{};
    const std::string log = capture_log(LOG_LEVEL_DEBUG, [&] {
        // A request is served only when the length and every subid match exactly and both pointers
        // are non-null; even a DEBUG-level log stays empty for each refusal here.
        EXPECT_EQ(tps_mib_coll_req(&too_short, &vb), 0);
        EXPECT_EQ(tps_mib_coll_req(&other_cpu, &vb), 0);
        EXPECT_EQ(tps_mib_coll_req(&too_long, &vb), 0);
        EXPECT_EQ(tps_mib_coll_req(nullptr, &vb), 0);
        EXPECT_EQ(tps_mib_coll_req(&tps_processor_load_oid, nullptr), 0);
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(vb.type, 0);
}

} // namespace
