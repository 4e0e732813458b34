/*
 * Tests the periodic collection in agent_mib_coll_process. A node with a nonzero interval is read
 * into its g_mib_db slot once the tick has moved that far past its g_last_poll_time entry, and
 * that entry is then set to the current tick. The fixture stamps every slot with the start tick,
 * so tests steer collection only by advancing the tick. Provider answers arrive separately through
 * agent_mib_coll_callback_response and land in the slot of the node with the matching OID.
 */
#include "mib_test_util.h"

#include "core/agent.h"
#include "mib/tps.h"

namespace
{

// These are registry positions of the standard nodes with collection intervals: sysUpTime at 100,
// fanSpeed at 500 and tempSensor at 1000.
constexpr std::size_t SYS_UPTIME_SLOT = 1;
constexpr std::size_t TEMP_SLOT = 3;
constexpr std::size_t FAN_SLOT = 5;

class Collection : public StandardMib
{
  protected:
    void SetUp() override
    {
        StandardMib::SetUp();
        // Every slot collected "now", so that only the intervals decide what is due next.
        start_ = platform_get_tick();
        g_last_poll_time.fill(start_);
    }
    std::uint32_t start_ = 0;
};

TEST_F(Collection, EachNodeIsCollectedWhenItsIntervalHasPassed)
{
    // Fifty ticks are half of sysUpTime's interval, so nothing is collected yet. After another
    // fifty it is due, and its poll time becomes start_ + 100.
    advance_tick_ms(50);
    agent_mib_coll_process();
    EXPECT_EQ(g_mib_db[SYS_UPTIME_SLOT].valid, 0);

    advance_tick_ms(50);
    agent_mib_coll_process();
    EXPECT_EQ(g_mib_db[SYS_UPTIME_SLOT].valid, 1);
    EXPECT_EQ(g_mib_db[SYS_UPTIME_SLOT].varbind.type, SNMP_TYPE_TIMETICKS);
    EXPECT_EQ(g_last_poll_time[SYS_UPTIME_SLOT], start_ + 100);
    EXPECT_EQ(g_mib_db[FAN_SLOT].valid, 0);

    // At 500 ticks fanSpeed is due and caches 5000, while tempSensor's interval of 1000 has not
    // yet passed.
    advance_tick_ms(400);
    agent_mib_coll_process();
    EXPECT_EQ(g_mib_db[FAN_SLOT].valid, 1);
    EXPECT_EQ(g_mib_db[FAN_SLOT].varbind.value.uint32, 5000U);
    EXPECT_EQ(g_mib_db[TEMP_SLOT].valid, 0);
    for (std::size_t slot : {0, 2, 4, 6}) { // no interval: never collected
        EXPECT_EQ(g_mib_db[slot].valid, 0) << slot;
        EXPECT_EQ(g_last_poll_time[slot], start_) << slot;
    }
}

TEST_F(Collection, AFailedReadClearsValidAndIsRetriedOneIntervalLater)
{
    advance_tick_ms(1000);
    agent_mib_coll_process();
    ASSERT_EQ(g_mib_db[TEMP_SLOT].valid, 1);
    EXPECT_EQ(g_mib_db[TEMP_SLOT].varbind.value.integer, 25);

    // A failed read clears valid but keeps the value 25. The poll time still moves on to start_ +
    // 2000, so the retry waits a full interval.
    s_regs.temp_raw = 35816;
    advance_tick_ms(1000);
    agent_mib_coll_process();
    EXPECT_EQ(g_mib_db[TEMP_SLOT].valid, 0);
    EXPECT_EQ(g_mib_db[TEMP_SLOT].varbind.value.integer, 25);
    EXPECT_EQ(g_last_poll_time[TEMP_SLOT], start_ + 2000);
}

TEST_F(Collection, ATickBelowTheLastCollectionMakesTheNodeDueAtOnce)
{
    // A last poll time ahead of the current tick counts as due at once, instead of waiting out an
    // unsigned difference. sysUpTime, stamped with the current tick, is not due.
    g_last_poll_time[TEMP_SLOT] = platform_get_tick() + 5000; // as if the tick had wrapped
    agent_mib_coll_process();
    EXPECT_EQ(g_mib_db[TEMP_SLOT].valid, 1);
    EXPECT_EQ(g_last_poll_time[TEMP_SLOT], platform_get_tick());
    EXPECT_EQ(g_mib_db[SYS_UPTIME_SLOT].valid, 0);
}

std::int32_t read_unused(void*, snmp_varbind_t* vb)
{
    vb->type = SNMP_TYPE_INTEGER;
    vb->value.integer = -1;
    return 0;
}

TEST_F(Collection, ProviderAnswersLandInTheCacheOfTheNodeWithThatOid)
{
    // With no registered node for the provider's OID, the answer is dropped and no cache slot
    // becomes valid.
    tps_mib_coll_callback_reg(agent_mib_coll_callback_response);
    agent_mib_collect_all(); // no such node in the standard MIB: dropped
    for (const auto& entry : g_mib_db) {
        EXPECT_EQ(entry.valid, 0);
    }

    mib_node_t load{};
    load.oid = tps_processor_load_oid;
    load.type = SNMP_TYPE_INTEGER;
    load.access = MIB_ACCESS_RO;
    load.read = read_unused;
    load.name = "hrProcessorLoad";
    ASSERT_EQ(mib_registry_add(&load), 1);
    // The tick is moved to residue 37 modulo 100. The provider's answer is then tick % 100 / 2,
    // here 37 / 2 = 18 by integer division.
    const std::uint32_t tick = advance_tick_to_residue(100, 37);
    agent_mib_collect_all();
    const mib_node_t* node = mib_registry_find(&tps_processor_load_oid);
    ASSERT_NE(node, nullptr);
    std::uint8_t count = 0;
    // The node's index in the registry array is also its cache slot.
    const auto slot = static_cast<std::size_t>(node - mib_registry_get_all(&count));
    EXPECT_EQ(g_mib_db[slot].valid, 1);
    EXPECT_EQ(g_mib_db[slot].varbind.value.integer, static_cast<std::int32_t>(tick % 100 / 2));
    // Unregisters the callback, so later tests do not receive provider answers.
    tps_mib_coll_callback_reg(nullptr);
}

} // namespace
