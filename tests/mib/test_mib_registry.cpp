/*
 * Tests four things: the shared negative return codes, oid_compare ordering and its debug tracing,
 * oid_to_string truncation, and the MIB registry. The registry keeps nodes sorted by oid_compare
 * whatever order they are added in, and refuses a null node, a duplicate OID and any node beyond
 * MIB_MAX_NODES. Find and find_next return pointers into the registry's own array for exact and
 * strictly-greater lookups. The DefaultNodes cases pin the standard seven-node table and the
 * snmpEngineID varbind built from agent_cfg.
 */
#include "mib_test_util.h"

#include <array>
#include <vector>

#include "mib/mib_registry.h"
#include "mib/sys_mib.h"
#include "snmp/snmp_usm.h"
#include "snmp/snmp_v3.h"

namespace
{

// MIB operations, the codec and version-3 processing return into the same callers, which tell
// the outcomes apart by value: every code with its own meaning has its own number. The MIB's
// BAD_ARG and NULL_ARG are the codec's by definition, and UNAVAILABLE shares NO_CALLBACK's -35.
TEST(ReturnCodes, EachMeaningHasItsOwnNumber)
{
    // Pairs a constant's name, used in failure messages, with its value.
    struct code_t {
        const char* name;
        std::int32_t value;
    };
    const code_t codes[] = {
        {"SNMP_ERR_BUF_TOO_SMALL", SNMP_ERR_BUF_TOO_SMALL},
        {"SNMP_ERR_BAD_ARG", SNMP_ERR_BAD_ARG},
        {"SNMP_ERR_BAD_LENGTH", SNMP_ERR_BAD_LENGTH},
        {"SNMP_ERR_BAD_OID", SNMP_ERR_BAD_OID},
        {"SNMP_ERR_NULL_ARG", SNMP_ERR_NULL_ARG},
        {"SNMP_ERR_VERSION", SNMP_ERR_VERSION},
        {"SNMP_ERR_PARSE", SNMP_ERR_PARSE},
        {"SNMP_ERR_TOO_MANY_VARBINDS", SNMP_ERR_TOO_MANY_VARBINDS},
        {"SNMP_ERR_UNHANDLED_PDU", SNMP_ERR_UNHANDLED_PDU},
        {"SNMP_V3_ERR_REPORT", SNMP_V3_ERR_REPORT},
        {"SNMP_V3_ERR_DROP", SNMP_V3_ERR_DROP},
        {"SNMP_USM_ERR_PROTO", SNMP_USM_ERR_PROTO},
        {"SNMP_USM_ERR_CRYPTO", SNMP_USM_ERR_CRYPTO},
        {"SNMP_USM_ERR_WRONG_DIGEST", SNMP_USM_ERR_WRONG_DIGEST},
        {"SNMP_USM_ERR_DECRYPT", SNMP_USM_ERR_DECRYPT},
        {"MIB_ERR_NO_SUCH_OBJECT", MIB_ERR_NO_SUCH_OBJECT},
        {"MIB_ERR_NO_FIRST_NODE", MIB_ERR_NO_FIRST_NODE},
        {"MIB_ERR_END_OF_MIB", MIB_ERR_END_OF_MIB},
        {"MIB_ERR_WRONG_TYPE", MIB_ERR_WRONG_TYPE},
        {"MIB_ERR_WRONG_VALUE", MIB_ERR_WRONG_VALUE},
        {"MIB_ERR_ACCESS", MIB_ERR_ACCESS},
        {"MIB_ERR_NO_CALLBACK", MIB_ERR_NO_CALLBACK},
    };
    // Every ordered pair is compared, and the address check skips only a code against itself, so a
    // clash is reported once for each order.
    for (const code_t& a : codes) {
        EXPECT_LT(a.value, 0) << a.name;
        for (const code_t& b : codes) {
            if (&a != &b) {
                EXPECT_NE(a.value, b.value) << a.name << " and " << b.name;
            }
        }
    }
    // These aliases are deliberate, which is why the MIB's own copies are left out of the table
    // above.
    EXPECT_EQ(MIB_ERR_BAD_ARG, SNMP_ERR_BAD_ARG);
    EXPECT_EQ(MIB_ERR_NULL_ARG, SNMP_ERR_NULL_ARG);
    EXPECT_EQ(MIB_ERR_UNAVAILABLE, MIB_ERR_NO_CALLBACK);
}

// Holds two OIDs and the sign oid_compare must return for them.
struct compare_case_t {
    snmp_oid_t a;
    snmp_oid_t b;
    std::int32_t expected;
};

TEST(OidCompare, OrdersLexicographicallyWithUnsignedSubidentifiers)
{
    const std::array<compare_case_t, 7> cases = {{
        {make_oid({1, 3, 6, 1}), make_oid({1, 3, 6, 1, 2}), -1},
        {make_oid({1, 3, 6, 1, 2}), make_oid({1, 3, 6, 1}), 1},
        {make_oid({1, 3, 6, 1, 4, 1, 4294967295U}), make_oid({1, 3, 6, 1, 4, 1, 5}), 1},
        {make_oid({1, 3, 6, 2}), make_oid({1, 3, 6, 1, 5}), 1},
        {make_oid({1, 3, 6, 1, 5}), make_oid({1, 3, 6, 2}), -1},
        {make_oid({1, 3, 6, 1}), make_oid({1, 3, 6, 1}), 0},
        {make_oid({}), make_oid({}), 0},
    }};
    for (const auto& c : cases) {
        EXPECT_EQ(oid_compare(&c.a, &c.b), c.expected) << oid_text(c.a) << " vs " << oid_text(c.b);
    }
    const snmp_oid_t any = make_oid({1, 3});
    // A null on either side gives -1, so a null argument sorts first from both directions.
    EXPECT_EQ(oid_compare(nullptr, &any), -1);
    EXPECT_EQ(oid_compare(&any, nullptr), -1);
}

TEST(OidCompare, RendersTextOnlyWhenTheDebugLineIsPrinted)
{
    const snmp_oid_t shorter = make_oid({1, 3, 6, 1});
    const snmp_oid_t longer = make_oid({1, 3, 6, 1, 2});
    const snmp_oid_t empty = make_oid({});

    // At WARN an empty OID would make the rendering warn: nothing may be rendered at all.
    const std::string quiet = capture_log(LOG_LEVEL_WARN, [&] { oid_compare(&empty, &empty); });
    EXPECT_EQ(quiet, "");

    const std::string traced =
        capture_log(LOG_LEVEL_DEBUG, [&] { oid_compare(&shorter, &longer); });
    // At debug level both inputs and the verdict are rendered as dotted text.
    EXPECT_NE(traced.find("OID比较输入：oid1=1.3.6.1, oid2=1.3.6.1.2"), std::string::npos);
    EXPECT_NE(traced.find("OID比较结果：1.3.6.1 < 1.3.6.1.2（前缀相同，长度更短）"),
              std::string::npos);
}

TEST(OidToString, StopsAtTheLastSubidentifierThatFits)
{
    const snmp_oid_t uptime = make_oid({1, 3, 6, 1, 2, 1, 1, 3, 0}); // 17 characters
    struct buf_case_t {
        std::uint16_t size;
        const char* text;
    };
    // With size n, at most n-1 characters fit before the terminator, and a sub-identifier is
    // written only if it fits whole with its dot. Size 10 holds "1.3.6.1.2" (9 characters), size
    // 17 drops the final ".0", size 18 fits all 17, and size 1 gives an empty string.
    const std::array<buf_case_t, 4> cases = {{
        {10, "1.3.6.1.2"},
        {17, "1.3.6.1.2.1.1.3"},
        {18, "1.3.6.1.2.1.1.3.0"},
        {1, ""},
    }};
    for (const auto& c : cases) {
        std::array<char, 32> buf;
        // The '#' filler would show up in the string comparison if a terminator were missing.
        buf.fill('#');
        oid_to_string(&uptime, buf.data(), c.size);
        EXPECT_STREQ(buf.data(), c.text) << "size " << c.size;
    }

    std::array<char, 10> small{};
    const std::string log =
        capture_log(LOG_LEVEL_WARN, [&] { oid_to_string(&uptime, small.data(), 10); });
    // With size 10, one byte remains after "1.3.6.1.2", while ".1" needs two; those are the needed
    // and remaining values in the warning.
    EXPECT_NE(log.find("oid_to_string: 缓冲区不足（需要=2, 剩余=1）"), std::string::npos);

    const snmp_oid_t widest = make_oid({4294967295U, 0});
    std::array<char, 32> buf{};
    oid_to_string(&widest, buf.data(), buf.size());
    EXPECT_STREQ(buf.data(), "4294967295.0");
}

TEST(OidToString, RefusesMissingArgumentsAndEmptyOids)
{
    const snmp_oid_t oid = make_oid({1, 3});
    std::array<char, 8> buf;
    buf.fill('#');
    oid_to_string(nullptr, buf.data(), buf.size());
    oid_to_string(&oid, nullptr, 8);
    oid_to_string(&oid, buf.data(), 0);
    // With a null OID, a null buffer or a zero size nothing is written, not even a terminator.
    EXPECT_EQ(buf[0], '#');

    const snmp_oid_t empty = make_oid({});
    const std::string log =
        capture_log(LOG_LEVEL_WARN, [&] { oid_to_string(&empty, buf.data(), buf.size()); });
    // An empty OID still gets an empty string written, together with a warning.
    EXPECT_STREQ(buf.data(), "");
    EXPECT_NE(log.find("oid_to_string: 无效的OID数据"), std::string::npos);
}

std::int32_t read_zero(void*, snmp_varbind_t* vb)
{
    vb->type = SNMP_TYPE_INTEGER;
    vb->value.integer = 0;
    return 0;
}

mib_node_t plain_node(const snmp_oid_t& oid, const char* name)
{
    mib_node_t node{};
    node.oid = oid;
    node.type = SNMP_TYPE_INTEGER;
    node.access = MIB_ACCESS_RO;
    node.read = read_zero;
    node.name = name;
    return node;
}

// Lists registry OIDs in array order, which the tests expect to be sorted.
std::vector<std::string> registered_oids()
{
    std::uint8_t count = 0;
    const mib_node_t* nodes = mib_registry_get_all(&count);
    std::vector<std::string> out;
    for (std::uint8_t i = 0; i < count; ++i) {
        out.push_back(oid_text(nodes[i].oid));
    }
    return out;
}

TEST(MibRegistry, KeepsNodesSortedWhateverTheRegistrationOrder)
{
    mib_registry_init();
    const std::array<snmp_oid_t, 5> oids = {
        make_oid({1, 3, 6, 1, 4, 1, 5}), make_oid({1, 3, 6, 1, 2}), make_oid({1, 3, 6, 1}),
        make_oid({1, 3, 6, 1, 4, 1, 4294967295U}), make_oid({1, 3, 6, 1, 2, 1})};
    for (const auto& oid : oids) {
        const mib_node_t node = plain_node(oid, "n");
        ASSERT_EQ(mib_registry_add(&node), 1);
    }
    EXPECT_EQ(registered_oids(),
              (std::vector<std::string>{"1.3.6.1", "1.3.6.1.2", "1.3.6.1.2.1", "1.3.6.1.4.1.5",
                                        "1.3.6.1.4.1.4294967295"}));
    // Sorting places the largest sub-identifier last under 1.3.6.1.4.1 and keeps all five entries.
    EXPECT_EQ(mib_registry_get_count(), 5U);
}

TEST(MibRegistry, RefusesDuplicatesNullAndTheThirtyThirdNode)
{
    mib_registry_init();
    const mib_node_t first = plain_node(make_oid({1, 3, 6, 1}), "first");
    const mib_node_t twin = plain_node(make_oid({1, 3, 6, 1}), "twin");
    ASSERT_EQ(mib_registry_add(&first), 1);
    // result starts at 1, so a 0 can only come from the add.
    std::uint8_t result = 1;
    std::string log = capture_log(LOG_LEVEL_WARN, [&] { result = mib_registry_add(&twin); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(log.find("节点注册失败：OID已存在（名称: twin）"), std::string::npos);
    EXPECT_EQ(mib_registry_get_count(), 1U);
    // The first registration stays, and the twin does not replace it.
    EXPECT_STREQ(mib_registry_find(&first.oid)->name, "first");
    EXPECT_EQ(mib_registry_add(nullptr), 0);

    // Adds MIB_MAX_NODES - 1 more nodes to reach capacity. The extra node would sort first but is
    // still refused, and the warning shows both the current count and the maximum.
    for (std::uint32_t i = 1; i < MIB_MAX_NODES; ++i) {
        const mib_node_t node = plain_node(make_oid({1, 3, 6, 2, i}), "n");
        ASSERT_EQ(mib_registry_add(&node), 1);
    }
    const mib_node_t extra = plain_node(make_oid({1, 3, 6, 0}), "extra");
    log = capture_log(LOG_LEVEL_WARN, [&] { result = mib_registry_add(&extra); });
    EXPECT_EQ(result, 0);
    const std::string full = "节点注册失败：注册表已满（当前: " + std::to_string(MIB_MAX_NODES) +
                             ", 最大: " + std::to_string(MIB_MAX_NODES) + "）";
    EXPECT_NE(log.find(full), std::string::npos);
    EXPECT_EQ(mib_registry_get_count(), MIB_MAX_NODES);
    EXPECT_EQ(mib_registry_find(&extra.oid), nullptr);
}

// A record whose count claims more sub-identifiers than the record holds: compared over what it
// holds (no read past the table), and registered with the count it can hold, so the node stays
// reachable and its true twin is a duplicate.
TEST(MibRegistry, KeepsAnOverlongCountToTheSubidentifiersItHolds)
{
    mib_registry_init();
    // Fills every one of the SNMP_MAX_OID_LEN arcs with 1, 2, 3 and so on.
    snmp_oid_t full{};
    for (std::uint8_t i = 0; i < SNMP_MAX_OID_LEN; ++i) {
        full.subid[i] = i + 1U;
    }
    full.len = SNMP_MAX_OID_LEN;
    snmp_oid_t overlong = full;
    overlong.len = SNMP_MAX_OID_LEN + 8;
    // The arcs are equal, but overlong has the larger count, so it sorts after full.
    EXPECT_EQ(oid_compare(&overlong, &full), 1);
    EXPECT_EQ(oid_compare(&full, &overlong), -1);

    const mib_node_t node = plain_node(overlong, "overlong");
    ASSERT_EQ(mib_registry_add(&node), 1);
    const mib_node_t* found = mib_registry_find(&full);
    ASSERT_NE(found, nullptr);
    // The stored node's length has been clamped to what the record holds.
    EXPECT_EQ(found->oid.len, SNMP_MAX_OID_LEN);
    const mib_node_t twin = plain_node(full, "twin");
    EXPECT_EQ(mib_registry_add(&twin), 0);
}

using DefaultNodes = StandardMib;

TEST_F(DefaultNodes, AreTheSevenObjectsInOrder)
{
    EXPECT_EQ(registered_oids(), (std::vector<std::string>{
                                     "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.4.0",
                                     "1.3.6.1.4.1.12345.1.1", "1.3.6.1.4.1.12345.1.2",
                                     "1.3.6.1.4.1.12345.1.3", "1.3.6.1.6.3.10.2.1.1.0"}));
    std::uint8_t count = 0;
    const mib_node_t* nodes = mib_registry_get_all(&count);
    const std::array<const char*, 7> names = {"sysDescr",    "sysUpTime",  "sysContact",
                                              "tempSensor",  "ledControl", "fanSpeed",
                                              "snmpEngineID"};
    // Raw type tags, in registration order.
    const std::array<std::uint8_t, 7> types = {0x04, 0x43, 0x04, 0x02, 0x02, 0x42, 0x04};
    const std::array<std::uint32_t, 7> access = {MIB_ACCESS_RO, MIB_ACCESS_RO, MIB_ACCESS_RW,
                                                 MIB_ACCESS_RO, MIB_ACCESS_RW, MIB_ACCESS_RO,
                                                 MIB_ACCESS_RO};
    // Only sysUpTime, tempSensor and fanSpeed have collection intervals; the collection tests rely
    // on these numbers.
    const std::array<std::uint32_t, 7> intervals = {0, 100, 0, 1000, 0, 500, 0};
    ASSERT_EQ(count, 7);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_STREQ(nodes[i].name, names[i]);
        EXPECT_EQ(nodes[i].type, types[i]) << names[i];
        EXPECT_EQ(nodes[i].access, access[i]) << names[i];
        EXPECT_EQ(nodes[i].interval, intervals[i]) << names[i];
        EXPECT_NE(nodes[i].read, nullptr) << names[i];
        // A write callback is present exactly when the node is read-write.
        EXPECT_EQ(nodes[i].write != nullptr, access[i] == MIB_ACCESS_RW) << names[i];
        EXPECT_EQ(nodes[i].ctx, nullptr);
    }
}

TEST_F(DefaultNodes, FindAndFindNextAroundEveryNode)
{
    std::uint8_t count = 0;
    const mib_node_t* nodes = mib_registry_get_all(&count);
    for (std::uint8_t i = 0; i < count; ++i) {
        // Pointer equality shows that find returns the registry's own entry.
        EXPECT_EQ(mib_registry_find(&nodes[i].oid), &nodes[i]);
        const mib_node_t* next = mib_registry_find_next(&nodes[i].oid);
        EXPECT_EQ(next, i + 1 < count ? &nodes[i + 1] : nullptr) << nodes[i].name;
    }

    struct next_case_t {
        snmp_oid_t from;
        const char* expected; // null: past the end
    };
    // find_next returns the first node strictly greater than the given OID. The system subtree
    // gives sysDescr, and an OID extending sysDescr.0 gives sysUpTime. An OID extending
    // tempSensor's bare OID gives snmpEngineID. The snmpEngineID instance has no successor, and
    // {2} sorts after everything.
    const std::array<next_case_t, 7> cases = {{
        {make_oid({1, 3}), "sysDescr"},
        {make_oid({1, 3, 6, 1, 2, 1, 1}), "sysDescr"},
        {make_oid({1, 3, 6, 1, 2, 1, 1, 1, 0, 5}), "sysUpTime"},
        {make_oid({1, 3, 6, 1, 4, 1, 12345, 1, 3}), "snmpEngineID"},
        {make_oid({1, 3, 6, 1, 6, 3, 10, 2, 1, 1}), "snmpEngineID"},
        {make_oid({1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0}), nullptr},
        {make_oid({2}), nullptr},
    }};
    for (const auto& c : cases) {
        const mib_node_t* next = mib_registry_find_next(&c.from);
        if (c.expected == nullptr) {
            EXPECT_EQ(next, nullptr) << oid_text(c.from);
        } else {
            ASSERT_NE(next, nullptr) << oid_text(c.from);
            EXPECT_STREQ(next->name, c.expected) << oid_text(c.from);
        }
    }

    const snmp_oid_t engine_id_object = make_oid({1, 3, 6, 1, 6, 3, 10, 2, 1, 1});
    const snmp_oid_t uptime_object = make_oid({1, 3, 6, 1, 2, 1, 1, 3});
    // Object OIDs without the .0 instance are not found by an exact lookup.
    EXPECT_EQ(mib_registry_find(&engine_id_object), nullptr);
    EXPECT_EQ(mib_registry_find(&uptime_object), nullptr);
    EXPECT_EQ(mib_registry_find(nullptr), nullptr);
    EXPECT_EQ(mib_registry_find_next(nullptr), nullptr);
}

TEST(MibRegistryEmpty, LookupsFindNothing)
{
    mib_registry_init();
    const snmp_oid_t oid = make_oid({1, 3});
    EXPECT_EQ(mib_registry_find(&oid), nullptr);
    EXPECT_EQ(mib_registry_find_next(&oid), nullptr);
    std::uint8_t count = 99;
    // Even when the registry is empty, get_all returns a non-null array and reports a count of
    // zero.
    EXPECT_NE(mib_registry_get_all(&count), nullptr);
    EXPECT_EQ(count, 0);
    snmp_varbind_t vb{};
    const std::string log =
        capture_log(LOG_LEVEL_WARN, [&] { EXPECT_EQ(mib_registry_get_snmp_engine_id(&vb), 0); });
    EXPECT_NE(
        log.find("[FATAL] mib_registry_get_snmp_engine_id: 关键错误！snmpEngineID节点未注册。"),
        std::string::npos);
}

TEST_F(DefaultNodes, EngineIdVarbindCarriesTheInstanceOidAndTheConfiguredBytes)
{
    snmp_varbind_t vb{};
    ASSERT_EQ(mib_registry_get_snmp_engine_id(&vb), 1);
    EXPECT_EQ(oid_text(vb.oid), "1.3.6.1.6.3.10.2.1.1.0");
    EXPECT_EQ(vb.type, SNMP_TYPE_OCTET_STRING);
    // The value is the eight configured engine-ID bytes; only the first and last are checked.
    ASSERT_EQ(vb.value_len, 8);
    EXPECT_EQ(vb.value.octets[0], 0x80);
    EXPECT_EQ(vb.value.octets[7], 0x01);

    // A configured length of zero makes the call fail, as does a null varbind.
    agent_cfg.engine_id_len = 0;
    EXPECT_EQ(mib_registry_get_snmp_engine_id(&vb), 0);
    EXPECT_EQ(mib_registry_get_snmp_engine_id(nullptr), 0);
}

} // namespace
