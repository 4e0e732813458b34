/*
 * Exercises the agent-level MIB operations (get, get-next, get-bulk, check-set and set, first
 * node, node total, forced and single updates) first against the seven-object MIB that the
 * StandardMib fixture registers, then against registries that CustomMib builds by hand. Results
 * are checked in three places: the returned varbinds, the device registers in s_regs, and the
 * cache g_mib_db. The cache slot indices follow the registry's sorted order. Several tests pass
 * the same record as both input OID and output, to show that the operations tolerate aliasing.
 */
#include "mib_test_util.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Reads sysContact through agent_mib_get and returns its octets as text. A failed read is recorded
// with EXPECT rather than aborting, so the calling test still compares whatever text came back.
std::string read_contact()
{
    snmp_varbind_t vb{};
    EXPECT_EQ(agent_mib_get(&SYS_CONTACT, &vb), MIB_OK);
    return octets_text(vb);
}

using MibOperations = StandardMib;

TEST_F(MibOperations, GetReadsLiveValuesAndRefusesUnknownOids)
{
    snmp_varbind_t vb{};
    vb.oid = SYS_UPTIME;
    // The OID argument may be the head of the varbind being filled.
    ASSERT_EQ(agent_mib_get(&vb.oid, &vb), MIB_OK);
    EXPECT_EQ(vb.type, SNMP_TYPE_TIMETICKS);
    EXPECT_EQ(oid_text(vb.oid), "1.3.6.1.2.1.1.3.0");

    // Without the trailing .0 instance arc this is a different OID from the registered one. Get
    // matches exactly, not by prefix, so it answers no-such-object.
    const snmp_oid_t object_without_instance = make_oid({1, 3, 6, 1, 2, 1, 1, 3});
    EXPECT_EQ(agent_mib_get(&object_without_instance, &vb), MIB_ERR_NO_SUCH_OBJECT);
    EXPECT_EQ(agent_mib_get(nullptr, &vb), MIB_ERR_NULL_ARG);
    EXPECT_EQ(agent_mib_get(&SYS_UPTIME, nullptr), MIB_ERR_NULL_ARG);
}

TEST_F(MibOperations, GetNextWalksTheSevenObjectsInOrderAndStopsWithoutWrapping)
{
    std::vector<std::string> walked;
    // The cursor 1 sorts before every registered OID, so the first get-next yields the first node,
    // sysDescr.0.
    snmp_oid_t cursor = make_oid({1});
    snmp_varbind_t vb{};
    std::int32_t rc = MIB_OK;
    // The guard caps the walk at ten steps, so a walk that wrapped or repeated could not hang the
    // test. Seven nodes plus the final end-of-MIB call fit well within it.
    for (int guard = 0; guard < 10; ++guard) {
        snmp_oid_t next{};
        rc = agent_mib_get_next(&cursor, &next, &vb);
        if (rc != MIB_OK) {
            break;
        }
        walked.push_back(oid_text(next));
        cursor = next;
    }
    // rc keeps the last call's code because the loop breaks before overwriting the cursor. The
    // walk must end with END_OF_MIB rather than coming back round to sysDescr.
    EXPECT_EQ(rc, MIB_ERR_END_OF_MIB);
    EXPECT_EQ(walked, (std::vector<std::string>{"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0",
                                                "1.3.6.1.2.1.1.4.0", "1.3.6.1.4.1.12345.1.1",
                                                "1.3.6.1.4.1.12345.1.2", "1.3.6.1.4.1.12345.1.3",
                                                "1.3.6.1.6.3.10.2.1.1.0"}));
}

TEST_F(MibOperations, GetNextFillsTheSuccessorsValue)
{
    snmp_varbind_t vb{};
    vb.oid = SYS_DESCR;
    snmp_oid_t next{};
    ASSERT_EQ(agent_mib_get_next(&vb.oid, &next, &vb), MIB_OK);
    EXPECT_EQ(oid_text(next), "1.3.6.1.2.1.1.3.0");
    EXPECT_EQ(vb.type, SNMP_TYPE_TIMETICKS);
    EXPECT_EQ(oid_text(vb.oid), "1.3.6.1.2.1.1.1.0"); // the caller sets the varbind's name

    // The output may be the very record that holds the request's OID.
    snmp_oid_t same = make_oid({1, 3});
    ASSERT_EQ(agent_mib_get_next(&same, &same, &vb), MIB_OK);
    EXPECT_EQ(oid_text(same), "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(octets_text(vb), SYS_DESCR_TEXT);

    // ENGINE_ID is the last registered node, so it has no successor.
    EXPECT_EQ(agent_mib_get_next(&ENGINE_ID, &next, &vb), MIB_ERR_END_OF_MIB);
    EXPECT_EQ(agent_mib_get_next(nullptr, &next, &vb), MIB_ERR_NULL_ARG);
    EXPECT_EQ(agent_mib_get_next(&SYS_DESCR, nullptr, &vb), MIB_ERR_NULL_ARG);
    EXPECT_EQ(agent_mib_get_next(&SYS_DESCR, &next, nullptr), MIB_ERR_NULL_ARG);
}

TEST_F(MibOperations, GetBulkFillsNamesAndValuesUpToTheRepetitions)
{
    std::array<snmp_varbind_t, MIB_BULK_MAX_VARBINDS> vbs{};
    // count starts at 99 to show that get-bulk overwrites it rather than adding to it.
    std::uint8_t count = 99;
    const snmp_oid_t system = make_oid({1, 3, 6, 1, 2, 1, 1});
    // The system subtree OID is a prefix of sysDescr.0 and so sorts before it. Three repetitions
    // therefore return the first three nodes, and get-bulk fills each varbind's name itself,
    // unlike get-next.
    ASSERT_EQ(agent_mib_get_bulk(&system, 3, vbs.data(), &count), MIB_OK);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(oid_text(vbs[0].oid), "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(octets_text(vbs[0]), SYS_DESCR_TEXT);
    EXPECT_EQ(oid_text(vbs[1].oid), "1.3.6.1.2.1.1.3.0");
    EXPECT_EQ(vbs[1].type, SNMP_TYPE_TIMETICKS);
    EXPECT_EQ(oid_text(vbs[2].oid), "1.3.6.1.2.1.1.4.0");

    const snmp_oid_t root = make_oid({1, 3});
    std::string log = capture_log(LOG_LEVEL_DEBUG, [&] {
        // Sixteen repetitions from the root ask for more than the seven nodes. Get-bulk stops at
        // the end, still returns MIB_OK, reports 7 and logs its end-of-MIB line at debug level.
        EXPECT_EQ(agent_mib_get_bulk(&root, 16, vbs.data(), &count), MIB_OK);
    });
    EXPECT_EQ(count, 7);
    EXPECT_EQ(oid_text(vbs[6].oid), "1.3.6.1.6.3.10.2.1.1.0");
    EXPECT_NE(log.find("GETBULK：已到MIB末尾，共获取 7 个节点"), std::string::npos);

    // Starting from the last node yields zero varbinds with MIB_OK, not END_OF_MIB. Zero
    // repetitions is refused with the same code as a null pointer.
    EXPECT_EQ(agent_mib_get_bulk(&ENGINE_ID, 5, vbs.data(), &count), MIB_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(agent_mib_get_bulk(&root, 0, vbs.data(), &count), MIB_ERR_NULL_ARG);
    EXPECT_EQ(agent_mib_get_bulk(nullptr, 1, vbs.data(), &count), MIB_ERR_NULL_ARG);
    EXPECT_EQ(agent_mib_get_bulk(&root, 1, nullptr, &count), MIB_ERR_NULL_ARG);
    EXPECT_EQ(agent_mib_get_bulk(&root, 1, vbs.data(), nullptr), MIB_ERR_NULL_ARG);
}

TEST_F(MibOperations, GetBulkPassesOnAReadFailureWithTheCountFilledBefore)
{
    // With this register value the temperature read fails. A bulk walk from sysUpTime fills
    // sysContact first and then stops at tempSensor.
    s_regs.temp_raw = 35816; // tempSensor, the second object after sysContact, cannot be read
    std::array<snmp_varbind_t, MIB_BULK_MAX_VARBINDS> vbs{};
    std::uint8_t count = 0;
    // The reader's error is returned unchanged, and count still reports the one varbind filled
    // before it.
    EXPECT_EQ(agent_mib_get_bulk(&SYS_UPTIME, 5, vbs.data(), &count), MIB_ERR_UNAVAILABLE);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(oid_text(vbs[0].oid), "1.3.6.1.2.1.1.4.0");
}

TEST_F(MibOperations, SetChecksNodeAccessTypeAndCallbackInThatOrder)
{
    // Each case holds a label for failure messages, the varbind to set, and the code that both
    // check-set and set must return.
    struct set_case_t {
        const char* what;
        snmp_varbind_t vb;
        std::int32_t expected;
    };
    // The cases are ordered by which check fails first: an unknown OID comes before access, access
    // before type, and type before the write callback. A read-only node sent the wrong type still
    // gives ACCESS, and tempSensor and fanSpeed are read-only.
    const std::array<set_case_t, 7> cases = {{
        {"unregistered", integer_varbind(make_oid({1, 3, 6, 1, 2, 1, 1, 5, 0}), 1),
         MIB_ERR_NO_SUCH_OBJECT},
        {"read-only sysDescr", octets_varbind(SYS_DESCR, "x"), MIB_ERR_ACCESS},
        {"read-only, wrong type too", integer_varbind(SYS_DESCR, 1), MIB_ERR_ACCESS},
        {"tempSensor", integer_varbind(TEMP_SENSOR, 20), MIB_ERR_ACCESS},
        {"fanSpeed", integer_varbind(FAN_SPEED, 20), MIB_ERR_ACCESS},
        {"sysContact as INTEGER", integer_varbind(SYS_CONTACT, 1), MIB_ERR_WRONG_TYPE},
        {"ledControl as OCTET STRING", octets_varbind(LED_CONTROL, "1"), MIB_ERR_WRONG_TYPE},
    }};
    const std::string contact_before = read_contact();
    // Set must stop at the same check as check-set. The assertions after the loop show that no
    // rejected set reached a write callback or marked any cache entry valid.
    for (const auto& c : cases) {
        EXPECT_EQ(agent_mib_check_set(&c.vb.oid, &c.vb), c.expected) << c.what;
        EXPECT_EQ(agent_mib_set(&c.vb.oid, &c.vb), c.expected) << c.what;
    }
    EXPECT_EQ(read_contact(), contact_before);
    EXPECT_EQ(s_regs.led, 0);
    for (const auto& entry : g_mib_db) {
        EXPECT_EQ(entry.valid, 0);
    }
}

TEST_F(MibOperations, SetWritesAndCachesOnlyWhatTheCallbackAccepted)
{
    const snmp_varbind_t contact = octets_varbind(SYS_CONTACT, "noc@example.net");
    // Check-set runs the same registry, access and type checks but calls no callback, so the
    // contact text is unchanged until set runs.
    ASSERT_EQ(agent_mib_check_set(&contact.oid, &contact), MIB_OK);
    EXPECT_NE(read_contact(), "noc@example.net"); // checking writes nothing
    ASSERT_EQ(agent_mib_set(&contact.oid, &contact), MIB_OK);
    EXPECT_EQ(read_contact(), "noc@example.net");
    EXPECT_EQ(g_mib_db[2].valid, 1); // slot 2 is sysContact
    EXPECT_EQ(octets_text(g_mib_db[2].varbind), "noc@example.net");
    EXPECT_EQ(oid_text(g_mib_db[2].varbind.oid), "1.3.6.1.2.1.1.4.0");

    // The value 2 passes the type check, but the LED write callback refuses it. Set reports
    // WRONG_VALUE and leaves both the register and cache slot 4 untouched.
    const snmp_varbind_t led = integer_varbind(LED_CONTROL, 2);
    EXPECT_EQ(agent_mib_check_set(&led.oid, &led), MIB_OK); // the value is the callback's business
    EXPECT_EQ(agent_mib_set(&led.oid, &led), MIB_ERR_WRONG_VALUE);
    EXPECT_EQ(g_mib_db[4].valid, 0);
    EXPECT_EQ(s_regs.led, 0);

    EXPECT_EQ(agent_mib_set(nullptr, &led), MIB_ERR_NULL_ARG);
    EXPECT_EQ(agent_mib_set(&led.oid, nullptr), MIB_ERR_NULL_ARG);
}

TEST_F(MibOperations, FirstNodeAndTotal)
{
    snmp_oid_t first{};
    snmp_varbind_t vb{};
    ASSERT_EQ(agent_mib_get_first(&first, &vb), MIB_OK);
    EXPECT_EQ(oid_text(first), "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(octets_text(vb), SYS_DESCR_TEXT);
    EXPECT_EQ(agent_mib_get_first(nullptr, &vb), MIB_ERR_NULL_ARG);
    EXPECT_EQ(agent_mib_get_total_nodes(), 7);
}

TEST_F(MibOperations, ForcedUpdateCachesEveryReadableNodeAndFlagsFailures)
{
    // After the hardware is simulated with 30, 1 and 200, the forced update reads every node. The
    // temperature slot caches 30 and the fan slot 2000.
    ASSERT_EQ(user_mib_simulate_hw(30, 1, 200), 1);
    agent_mib_update_all();
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(g_mib_db[i].valid, 1) << i;
    }
    EXPECT_EQ(g_mib_db[3].varbind.value.integer, 30);
    EXPECT_EQ(g_mib_db[5].varbind.value.uint32, 2000U);

    // Another register value the temperature reader refuses. The update clears that slot's valid
    // flag but keeps its last good value, while the fan slot is refreshed as before.
    s_regs.temp_raw = 23314;
    agent_mib_update_all();
    EXPECT_EQ(g_mib_db[3].valid, 0);
    EXPECT_EQ(g_mib_db[3].varbind.value.integer, 30); // the old value stays
    EXPECT_EQ(g_mib_db[5].valid, 1);
}

TEST_F(MibOperations, UpdateStoresByOidAndIgnoresUnknownOids)
{
    // Update stores the given varbind in the cache slot of the registered node with that OID, and
    // marks the slot valid.
    snmp_varbind_t vb = integer_varbind(FAN_SPEED, 1234);
    agent_mib_update(&FAN_SPEED, &vb);
    EXPECT_EQ(g_mib_db[5].valid, 1);
    EXPECT_EQ(g_mib_db[5].varbind.value.integer, 1234);

    // An unknown OID and null arguments are ignored. Summing the valid flags shows that only the
    // fanSpeed store took effect.
    const snmp_oid_t unknown = make_oid({1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2, 1});
    agent_mib_update(&unknown, &vb);
    agent_mib_update(nullptr, &vb);
    agent_mib_update(&FAN_SPEED, nullptr);
    int valid = 0;
    for (const auto& entry : g_mib_db) {
        valid += entry.valid;
    }
    EXPECT_EQ(valid, 1);
}

// A registry built by hand, to reach the cases the standard MIB does not have.
std::int32_t read_index(void* ctx, snmp_varbind_t* vb)
{
    // Reads a node as its ctx, so a node built by custom_node reads as its own last arc (node 4
    // reads 4).
    vb->type = SNMP_TYPE_INTEGER;
    vb->value.integer = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(ctx));
    return 0;
}

// Fails with an arbitrary negative code, so tests can see that code passed through unchanged.
std::int32_t read_fails(void*, snmp_varbind_t*)
{
    return -77;
}

// Builds an INTEGER node at 1.3.9.last whose ctx carries last. With read_index as its reader, node
// n reads n.
mib_node_t custom_node(std::uint32_t last, std::uint32_t access, mib_read_fn read,
                       mib_write_fn write = nullptr)
{
    mib_node_t node{};
    node.oid = make_oid({1, 3, 9, last});
    node.type = SNMP_TYPE_INTEGER;
    node.access = access;
    node.read = read;
    node.write = write;
    node.ctx = reinterpret_cast<void*>(static_cast<std::uintptr_t>(last));
    node.name = "custom";
    return node;
}

class CustomMib : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Empties both the cache and the registry before each test, so the only nodes present are
        // the ones the test adds.
        g_mib_db.fill(mib_db_entry_t{});
        mib_registry_init();
    }
    static void add(const mib_node_t& node)
    {
        // A fatal assertion inside this helper returns only from the helper. A failed add is
        // reported, but the calling test keeps running.
        ASSERT_EQ(mib_registry_add(&node), 1);
    }
};

TEST_F(CustomMib, WalksPassOverNodesWithoutAccessOrReadCallback)
{
    add(custom_node(1, MIB_ACCESS_RO, read_index));
    add(custom_node(2, MIB_ACCESS_NONE, read_index));
    add(custom_node(3, MIB_ACCESS_RW, nullptr));
    add(custom_node(4, MIB_ACCESS_RO, read_index));
    add(custom_node(5, MIB_ACCESS_NONE, read_index));

    const snmp_oid_t first = make_oid({1, 3, 9, 1});
    snmp_oid_t next{};
    snmp_varbind_t vb{};
    ASSERT_EQ(agent_mib_get_next(&first, &next, &vb), MIB_OK);
    EXPECT_EQ(oid_text(next), "1.3.9.4");
    EXPECT_EQ(vb.value.integer, 4);
    EXPECT_EQ(agent_mib_get_next(&next, &next, &vb), MIB_ERR_END_OF_MIB);

    // Get tells a missing object, an inaccessible one and one without a read callback apart.
    const snmp_oid_t missing = make_oid({1, 3, 9, 9});
    const snmp_oid_t hidden = make_oid({1, 3, 9, 2});
    const snmp_oid_t no_reader = make_oid({1, 3, 9, 3});
    EXPECT_EQ(agent_mib_check_get(&missing), MIB_ERR_NO_SUCH_OBJECT);
    EXPECT_EQ(agent_mib_check_get(&hidden), MIB_ERR_ACCESS);
    EXPECT_EQ(agent_mib_check_get(&no_reader), MIB_ERR_NO_CALLBACK);
    EXPECT_EQ(agent_mib_check_get(&first), MIB_OK);
    EXPECT_EQ(agent_mib_check_get(nullptr), MIB_ERR_NULL_ARG);
    EXPECT_EQ(agent_mib_get(&missing, &vb), MIB_ERR_NO_SUCH_OBJECT);
    EXPECT_EQ(agent_mib_get(&hidden, &vb), MIB_ERR_ACCESS);
    EXPECT_EQ(agent_mib_get(&no_reader, &vb), MIB_ERR_NO_CALLBACK);

    // Writable, right type, but nothing to write with.
    const snmp_varbind_t value = integer_varbind(no_reader, 1);
    EXPECT_EQ(agent_mib_set(&no_reader, &value), MIB_ERR_NO_CALLBACK);

    // The forced update skips them too and leaves their entries alone.
    agent_mib_update_all();
    // Cache slots follow registry order. Slots 0 and 3 (nodes 1 and 4) are refreshed, while slot 1
    // (no access) and slot 2 (no reader) stay unmarked.
    EXPECT_EQ(g_mib_db[0].valid, 1);
    EXPECT_EQ(g_mib_db[1].valid, 0);
    EXPECT_EQ(g_mib_db[2].valid, 0);
    EXPECT_EQ(g_mib_db[3].valid, 1);
}

TEST_F(CustomMib, GetNextPassesReadFailuresThrough)
{
    add(custom_node(1, MIB_ACCESS_RO, read_fails));
    const snmp_oid_t root = make_oid({1, 3});
    snmp_oid_t next{};
    snmp_varbind_t vb{};
    // The failing read's code is returned as is, yet next has already been set to the node whose
    // read failed.
    EXPECT_EQ(agent_mib_get_next(&root, &next, &vb), -77);
    EXPECT_EQ(oid_text(next), "1.3.9.1");
    EXPECT_EQ(agent_mib_get_first(&next, &vb), -77);
}

TEST_F(CustomMib, GetBulkStopsAtSixteenVarbinds)
{
    for (std::uint32_t i = 1; i <= MIB_MAX_NODES; ++i) {
        add(custom_node(i, MIB_ACCESS_RO, read_index));
    }
    std::array<snmp_varbind_t, MIB_BULK_MAX_VARBINDS> vbs{};
    std::uint8_t count = 0;
    const snmp_oid_t root = make_oid({1, 3});
    const std::string log = capture_log(LOG_LEVEL_WARN, [&] {
        EXPECT_EQ(agent_mib_get_bulk(&root, 20, vbs.data(), &count), MIB_OK);
    });
    EXPECT_EQ(count, 16);
    EXPECT_EQ(oid_text(vbs[15].oid), "1.3.9.16");
    EXPECT_EQ(vbs[15].value.integer, 16);
    EXPECT_NE(log.find("GETBULK：达到最大变量绑定数"), std::string::npos);
}

TEST_F(CustomMib, EmptyRegistry)
{
    const snmp_oid_t root = make_oid({1, 3});
    snmp_oid_t next{};
    snmp_varbind_t vb{};
    // With nothing registered, get-next gives END_OF_MIB, get-first gives NO_FIRST_NODE, and
    // get-bulk succeeds with a count of zero.
    EXPECT_EQ(agent_mib_get_next(&root, &next, &vb), MIB_ERR_END_OF_MIB);
    EXPECT_EQ(agent_mib_get_first(&next, &vb), MIB_ERR_NO_FIRST_NODE);
    std::array<snmp_varbind_t, MIB_BULK_MAX_VARBINDS> vbs{};
    std::uint8_t count = 9;
    EXPECT_EQ(agent_mib_get_bulk(&root, 4, vbs.data(), &count), MIB_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(agent_mib_get_total_nodes(), 0);
}

TEST_F(CustomMib, FirstNodeWithoutReadCallback)
{
    add(custom_node(1, MIB_ACCESS_RO, nullptr));
    add(custom_node(2, MIB_ACCESS_RO, read_index));
    snmp_oid_t first{};
    snmp_varbind_t vb{};
    // Get-first does not skip past a first node that lacks a reader to reach node 2; it reports
    // NO_FIRST_NODE instead.
    EXPECT_EQ(agent_mib_get_first(&first, &vb), MIB_ERR_NO_FIRST_NODE);
}

} // namespace
