/*
 * Calls the system-group read and write callbacks and the engine ID read directly, each with a
 * null first argument, and checks the type, length and value each one puts into the varbind.
 * Contact writes and reads share one stored text, so each step in the contact test sees what the
 * earlier writes left behind. The tests that change agent_cfg zero it again before they finish,
 * because it is shared process-wide. A last test pins the return code each callback gives for a
 * null varbind.
 */
#include "mib_test_util.h"

#include <cstring>
#include <string>

#include "mib/mib_registry.h"
#include "mib/sys_mib.h"

namespace
{

// An OCTET STRING varbind with an empty name; the contact write in these tests is only handed its
// value.
snmp_varbind_t contact_varbind(const std::string& text)
{
    return octets_varbind(snmp_oid_t{}, text);
}

// Reads the stored contact back as text. A failing read is recorded as a test failure, but the
// text of whatever the varbind holds is still returned.
std::string contact_now()
{
    snmp_varbind_t vb{};
    EXPECT_EQ(sys_contact_read(nullptr, &vb), 0);
    return octets_text(vb);
}

TEST(SystemNodes, SysDescrIsTheFixedText)
{
    snmp_varbind_t vb{};
    vb.oid = SYS_DESCR;
    ASSERT_EQ(sys_descr_read(nullptr, &vb), 0);
    EXPECT_EQ(vb.type, SNMP_TYPE_OCTET_STRING);
    // 37 is the byte count of the text below, with no terminating zero counted.
    EXPECT_EQ(vb.value_len, 37);
    EXPECT_EQ(octets_text(vb), "Embedded SNMP Agent / Firmware V1.0.0");
    EXPECT_EQ(oid_text(vb.oid), "1.3.6.1.2.1.1.1.0"); // the name is left alone
}

TEST(SystemNodes, SysUpTimeIsTimeTicksInHundredths)
{
    snmp_varbind_t before{};
    ASSERT_EQ(sys_uptime_read(nullptr, &before), 0);
    // Moves the tick to a multiple of 10, so tick / 10 below drops no remainder.
    const std::uint32_t tick = advance_tick_to_residue(10, 0);
    snmp_varbind_t vb{};
    ASSERT_EQ(sys_uptime_read(nullptr, &vb), 0);
    EXPECT_EQ(vb.type, SNMP_TYPE_TIMETICKS);
    EXPECT_EQ(vb.value.uint32, tick / 10);

    // After 65000 ms the uptime, which is in hundredths of a second, must have grown by 65000 / 10
    // = 6500.
    advance_tick_ms(65000);
    snmp_varbind_t later{};
    ASSERT_EQ(sys_uptime_read(nullptr, &later), 0);
    EXPECT_EQ(later.value.uint32 - vb.value.uint32, 6500U);
}

TEST(SystemNodes, ContactWriteAcceptsUpTo299BytesAndStoresExactly)
{
    const std::string longest(299, 'c');
    snmp_varbind_t vb = contact_varbind(longest);
    ASSERT_EQ(sys_contact_write(nullptr, &vb), 0);
    EXPECT_EQ(contact_now(), longest);

    // One byte over the limit is refused with WRONG_VALUE, and the stored 299 bytes stay as they
    // were.
    vb = contact_varbind(std::string(300, 'd'));
    EXPECT_EQ(sys_contact_write(nullptr, &vb), MIB_ERR_WRONG_VALUE);
    EXPECT_EQ(contact_now(), longest);

    vb.type = SNMP_TYPE_INTEGER;
    vb.value_len = 0;
    // A wrong type and a null varbind both get WRONG_TYPE from the write, whereas the reads refuse
    // a null varbind with their own codes.
    EXPECT_EQ(sys_contact_write(nullptr, &vb), MIB_ERR_WRONG_TYPE);
    EXPECT_EQ(sys_contact_write(nullptr, nullptr), MIB_ERR_WRONG_TYPE);
    EXPECT_EQ(contact_now(), longest);

    // A shorter value replaces the whole text, not just its head.
    vb = contact_varbind("ops");
    ASSERT_EQ(sys_contact_write(nullptr, &vb), 0);
    EXPECT_EQ(contact_now(), "ops");

    // An OCTET STRING, not a C string: a 0x00 byte is kept with what follows it.
    vb = contact_varbind(std::string("AB\0C", 4));
    ASSERT_EQ(sys_contact_write(nullptr, &vb), 0);
    EXPECT_EQ(contact_now(), std::string("AB\0C", 4));

    // An empty value is accepted and reads back as a zero-length OCTET STRING rather than as an
    // error.
    vb = contact_varbind("");
    ASSERT_EQ(sys_contact_write(nullptr, &vb), 0);
    snmp_varbind_t read{};
    ASSERT_EQ(sys_contact_read(nullptr, &read), 0);
    EXPECT_EQ(read.type, SNMP_TYPE_OCTET_STRING);
    EXPECT_EQ(read.value_len, 0);
}

TEST(SystemNodes, ConfiguredContactBecomesTheInitialContact)
{
    snmp_varbind_t vb = contact_varbind("set-before-init");
    ASSERT_EQ(sys_contact_write(nullptr, &vb), 0);

    // With a zeroed configuration the contact field is empty, so init keeps the text written
    // above.
    agent_cfg = agent_cfg_t{};
    agent_mib_init(); // an empty configured contact changes nothing
    EXPECT_EQ(contact_now(), "set-before-init");

    std::strcpy(agent_cfg.contact, "netops@plant.example");
    agent_mib_init();
    EXPECT_EQ(contact_now(), "netops@plant.example");
    // agent_cfg is shared by every test in the process, so it is zeroed again before leaving.
    agent_cfg = agent_cfg_t{};
}

TEST(SystemNodes, EngineIdIsTheConfiguredRawBytes)
{
    agent_cfg = agent_cfg_t{};
    // Fills 12 distinct nonzero bytes; the read must return exactly engine_id_len of them, byte
    // for byte.
    for (std::uint8_t i = 0; i < 12; ++i) {
        agent_cfg.engine_id[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    agent_cfg.engine_id_len = 12;
    snmp_varbind_t vb{};
    ASSERT_EQ(snmp_engine_id_read(nullptr, &vb), 0);
    EXPECT_EQ(vb.type, SNMP_TYPE_OCTET_STRING);
    ASSERT_EQ(vb.value_len, 12);
    EXPECT_EQ(std::memcmp(vb.value.octets.data(), agent_cfg.engine_id, 12), 0);

    // A zero length means no engine ID is configured, and the read fails with UNAVAILABLE instead
    // of returning an empty string.
    agent_cfg.engine_id_len = 0;
    EXPECT_EQ(snmp_engine_id_read(nullptr, &vb), MIB_ERR_UNAVAILABLE);
    agent_cfg = agent_cfg_t{};
}

TEST(NodeCallbacks, RefuseANullVarbindWithTheirOwnCodes)
{
    // The system callbacks answer a null varbind with -2 and the device callbacks with -5; both
    // codes are pinned as returned.
    EXPECT_EQ(sys_descr_read(nullptr, nullptr), -2);
    EXPECT_EQ(sys_uptime_read(nullptr, nullptr), -2);
    EXPECT_EQ(sys_contact_read(nullptr, nullptr), -2);
    EXPECT_EQ(snmp_engine_id_read(nullptr, nullptr), -2);
    EXPECT_EQ(temp_read(nullptr, nullptr), -5);
    EXPECT_EQ(led_read(nullptr, nullptr), -5);
    EXPECT_EQ(led_write(nullptr, nullptr), -5);
    EXPECT_EQ(fan_read(nullptr, nullptr), -5);
}

} // namespace
