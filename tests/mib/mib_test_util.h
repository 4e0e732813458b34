// Helpers shared by the MIB unit tests: OID literals, captured log output, a known tick.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "config/snmp_agent_cfg.h"
#include "mib/agent_mib.h"
#include "mib/sys_mib.h"
#include "mib/user_mib.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_protocol.h"
#include "tests/support/log_capture.h"
#include "tests/support/oid_util.h"
#include "tests/support/varbind_util.h"

inline std::string octets_text(const snmp_varbind_t& vb)
{
    return std::string(reinterpret_cast<const char*>(vb.value.octets.data()), vb.value_len);
}

// Moves the platform tick forward (never back) to the next value that is `mod` modulo `period`.
inline std::uint32_t advance_tick_to_residue(std::uint32_t period, std::uint32_t mod)
{
    const std::uint32_t now = platform_get_tick();
    const std::uint32_t delta = (mod + period - now % period) % period;
    platform_timer_advance(static_cast<std::uint64_t>(delta) * 1000U);
    return platform_get_tick();
}

inline void advance_tick_ms(std::uint32_t ms)
{
    platform_timer_advance(static_cast<std::uint64_t>(ms) * 1000U);
}

// The standard seven-node MIB with the registers and configuration at their defaults.
class StandardMib : public testing::Test
{
  protected:
    void SetUp() override
    {
        agent_cfg = agent_cfg_t{};
        const std::uint8_t engine_id[] = {0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};
        std::copy(std::begin(engine_id), std::end(engine_id), agent_cfg.engine_id);
        agent_cfg.engine_id_len = sizeof engine_id;
        s_regs = hw_regs_t{};
        agent_mib_init();
    }
};

inline const snmp_oid_t SYS_DESCR = make_oid({1, 3, 6, 1, 2, 1, 1, 1, 0});
inline const snmp_oid_t SYS_UPTIME = make_oid({1, 3, 6, 1, 2, 1, 1, 3, 0});
inline const snmp_oid_t SYS_CONTACT = make_oid({1, 3, 6, 1, 2, 1, 1, 4, 0});
inline const snmp_oid_t TEMP_SENSOR = make_oid({1, 3, 6, 1, 4, 1, 12345, 1, 1});
inline const snmp_oid_t LED_CONTROL = make_oid({1, 3, 6, 1, 4, 1, 12345, 1, 2});
inline const snmp_oid_t FAN_SPEED = make_oid({1, 3, 6, 1, 4, 1, 12345, 1, 3});
inline const snmp_oid_t ENGINE_ID = make_oid({1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0});
