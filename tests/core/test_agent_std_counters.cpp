/*
 * Checks that the snmp group reader returns each admission counter by its arc. Each counter is
 * bumped a different number of times, from 1 to 6, so a reader that returned the wrong field would
 * report the wrong count. The counters are reset first and last so that other tests start from
 * zero.
 */
#include <gtest/gtest.h>

#include "core/agent_counters.h"
#include "core/agent_std_counters.h"
#include "mib/std_mib.h"

namespace
{

TEST(SnmpGroupReader, EachArcReadsItsAdmissionCounter)
{
    agent_snmp_counters_reset();
    struct arc_case_t {
        std::uint32_t arc;
        // A pointer to member lets one table drive both agent_snmp_count and the expected value
        // for each arc.
        std::uint32_t agent_snmp_counters_t::*counter;
        std::uint32_t times;
    };
    const arc_case_t cases[] = {
        {STD_MIB_SNMP_IN_PKTS, &agent_snmp_counters_t::in_pkts, 1},
        {STD_MIB_SNMP_IN_BAD_VERSIONS, &agent_snmp_counters_t::in_bad_versions, 2},
        {STD_MIB_SNMP_IN_BAD_COMMUNITY_NAMES, &agent_snmp_counters_t::in_bad_community_names, 3},
        {STD_MIB_SNMP_IN_BAD_COMMUNITY_USES, &agent_snmp_counters_t::in_bad_community_uses, 4},
        {STD_MIB_SNMP_IN_ASN_PARSE_ERRS, &agent_snmp_counters_t::in_asn_parse_errs, 5},
        {STD_MIB_SNMP_SILENT_DROPS, &agent_snmp_counters_t::silent_drops, 6},
    };
    for (const arc_case_t& c : cases) {
        for (std::uint32_t i = 0; i < c.times; ++i) {
            agent_snmp_count(c.counter);
        }
    }
    for (const arc_case_t& c : cases) {
        // The seed of 99 shows the reader writes the value rather than leaving it untouched.
        std::uint32_t value = 99;
        ASSERT_EQ(agent_snmp_group_counter(c.arc, &value), 1) << c.arc;
        EXPECT_EQ(value, c.times) << c.arc;
    }
    std::uint32_t value = 99;
    ASSERT_EQ(agent_snmp_group_counter(STD_MIB_SNMP_PROXY_DROPS, &value), 1);
    EXPECT_EQ(value, 0U);                              // the agent forwards nothing
    EXPECT_EQ(agent_snmp_group_counter(2, &value), 0); // snmpOutPkts: obsolete, not counted
    EXPECT_EQ(agent_snmp_group_counter(STD_MIB_SNMP_IN_PKTS, nullptr), 0);
    agent_snmp_counters_reset();
}

} // namespace
