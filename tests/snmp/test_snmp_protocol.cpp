/*
 * Checks the protocol helpers: OID ordering, equality, subtree membership and bounded copying; the
 * mapping between operation numbers, PDU tags and response operations for each version; the
 * fixed-size varbind table; version-dependent error folding; the remote and local engine records;
 * and request id generation. The tests share the globals g_remote_engine and g_next_request_id.
 * The request id test restores its global afterwards, while the engine record test only checks the
 * empty state when no earlier store has happened in the process.
 */
#include "snmp/snmp_protocol.h"

#include "config/snmp_agent_cfg.h"
#include "tests/support/oid_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace
{

// order is the expected result for a against b, and its negation is expected for b against a.
// a_in_b holds when a equals b or lies below it, and every OID lies below the empty OID.
TEST(SnmpOid, LexicographicOrderEqualityAndSubtrees)
{
    struct {
        snmp_oid_t a;
        snmp_oid_t b;
        std::int32_t order;
        bool a_in_b;
    } const cases[] = {
        {make_oid({1, 3, 6, 1}), make_oid({1, 3, 6, 1}), 0, true},
        {make_oid({1, 3, 6}), make_oid({1, 3, 6, 1}), -1, false},
        {make_oid({1, 3, 6, 1}), make_oid({1, 3, 6}), 1, true},
        {make_oid({1, 3, 6, 2}), make_oid({1, 3, 6, 1, 5}), 1, false},
        // Sub-identifiers compare as unsigned 32-bit numbers.
        {make_oid({1, 3, 4294967295U}), make_oid({1, 3, 5}), 1, false},
        {make_oid({1, 3, 6, 1, 2}), make_oid({}), 1, true},
        {make_oid({}), make_oid({}), 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snmp_oid_compare_lexicographic(&c.a, &c.b), c.order);
        EXPECT_EQ(snmp_oid_compare_lexicographic(&c.b, &c.a), -c.order);
        EXPECT_EQ(snmp_oid_compare(&c.a, &c.b), c.order == 0);
        EXPECT_EQ(snmp_oid_is_subtree(&c.a, &c.b), c.a_in_b);
    }
    const snmp_oid_t any = make_oid({1, 3});
    // A null on either side compares as -1, so the ordering is not antisymmetric once null is
    // involved.
    EXPECT_EQ(snmp_oid_compare_lexicographic(nullptr, &any), -1);
    EXPECT_EQ(snmp_oid_compare_lexicographic(&any, nullptr), -1);
    EXPECT_FALSE(snmp_oid_compare(nullptr, &any));
    EXPECT_FALSE(snmp_oid_is_subtree(&any, nullptr));

    // Entries beyond len carry no meaning.
    snmp_oid_t noisy = any;
    // Index 5 is past len 2, so it must be ignored.
    noisy.subid[5] = 99;
    EXPECT_TRUE(snmp_oid_compare(&noisy, &any));
}

// A source len of 40 is clamped to the 32-entry array. A shorter source zeroes every destination
// entry past its length, which wipes the earlier 7s. A null source or destination leaves dst
// untouched.
TEST(SnmpOid, CopyLimitsTheLengthAndClearsTheRest)
{
    snmp_oid_t src{};
    src.subid.fill(7);
    src.len = 40;
    snmp_oid_t dst{};
    dst.subid.fill(0xEE);
    snmp_oid_copy(&dst, &src);
    EXPECT_EQ(dst.len, 32);
    EXPECT_EQ(dst.subid[31], 7U);

    const snmp_oid_t shorter = make_oid({1, 3, 6});
    snmp_oid_copy(&dst, &shorter);
    EXPECT_EQ(dst.len, 3);
    EXPECT_EQ(dst.subid[2], 6U);
    EXPECT_EQ(dst.subid[3], 0U);
    EXPECT_EQ(dst.subid[31], 0U);
    snmp_oid_copy(nullptr, &shorter);
    snmp_oid_copy(&dst, nullptr);
    EXPECT_EQ(dst.len, 3);
}

// Each row gives an operation number, its version-0 tag, its version-1 and version-3 tag, and its
// response operation. A tag of 0 means the operation has no tag in that version, and 255 means it
// has no response. Version 2 yields 0 for every operation. For example, op 6 becomes 0xA4 under
// version 0 and 0xA7 otherwise.
TEST(SnmpPduTypes, TagsOperationsAndResponses)
{
    struct {
        std::uint32_t op;
        std::uint8_t v1_tag;
        std::uint8_t v2_tag;
        std::uint32_t response;
    } const cases[] = {
        {0, 0xA0, 0xA0, 2}, {1, 0xA1, 0xA1, 2}, {2, 0xA2, 0xA2, 255}, {3, 0xA3, 0xA3, 2},
        {4, 0, 0, 255},     {5, 0, 0xA5, 2},    {6, 0xA4, 0xA7, 2},   {7, 0, 0xA6, 2},
        {8, 0, 0, 2},       {9, 0, 0, 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snmp_get_pdu_type(c.op, 0), c.v1_tag) << c.op;
        EXPECT_EQ(snmp_get_pdu_type(c.op, 1), c.v2_tag) << c.op;
        EXPECT_EQ(snmp_get_pdu_type(c.op, 3), c.v2_tag) << c.op;
        EXPECT_EQ(snmp_get_pdu_type(c.op, 2), 0) << c.op;
        EXPECT_EQ(snmp_get_response_op(c.op), c.response) << c.op;
    }

    // Reverse mapping: both 0xA4 and 0xA7 give op 6, and unknown tags such as 0xA8 or 0x30 give
    // 255.
    struct {
        std::uint32_t tag;
        std::uint32_t op;
    } const tags[] = {
        {0xA0, 0}, {0xA1, 1}, {0xA2, 2},   {0xA3, 3},   {0xA4, 6},  {0xA5, 5},
        {0xA6, 7}, {0xA7, 6}, {0xA8, 255}, {0x30, 255}, {0x1A0, 0}, // only the low byte counts
    };
    for (const auto& t : tags) {
        EXPECT_EQ(snmp_get_operation_from_pdu_type(t.tag), t.op) << std::hex << t.tag;
    }

    // All 256 byte values are tried, and only 0, 1 and 3 pass.
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(snmp_validate_version(static_cast<std::uint8_t>(v)), v == 0 || v == 1 || v == 3);
    }
}

// Each add returns the next slot, and a 17th add returns null with the count held at 16. Clearing
// with a count of 10 zeroes entries 0 to 9 only, so entry 10 keeps its value 10.
TEST(SnmpPduVarbinds, AddStopsAtSixteenAndClearZeroesOnlyTheUsedEntries)
{
    snmp_pdu_t pdu{};
    for (int i = 0; i < SNMP_MAX_VARBINDS; ++i) {
        snmp_varbind_t* vb = snmp_pdu_add_varbind(&pdu);
        ASSERT_NE(vb, nullptr);
        EXPECT_EQ(vb, &pdu.varbinds[i]);
        vb->type = SNMP_TYPE_INTEGER;
        vb->value.integer = i;
    }
    EXPECT_EQ(snmp_pdu_add_varbind(&pdu), nullptr);
    EXPECT_EQ(pdu.varbind_count, 16);
    EXPECT_EQ(snmp_pdu_add_varbind(nullptr), nullptr);

    pdu.varbind_count = 10;
    snmp_pdu_clear_varbinds(&pdu);
    EXPECT_EQ(pdu.varbind_count, 0);
    EXPECT_EQ(pdu.varbinds[9].type, 0);
    EXPECT_EQ(pdu.varbinds[10].value.integer, 10);

    // A re-used entry comes back zeroed.
    pdu.varbinds[0].value_len = 99;
    snmp_varbind_t* vb = snmp_pdu_add_varbind(&pdu);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb->value_len, 0);
    snmp_pdu_clear_varbinds(nullptr);
}

// Both arrays are indexed by error code 0 to 11. Codes 0 to 3 pass unchanged. Beyond that, version
// 0 folds codes to 3 or 5, while versions 1 and 3 map them to 6 to 9. For example, code 4 gives 5
// under version 0 and 6 otherwise.
TEST(SnmpErrorMap, Version1FoldsTheSnmpv2Codes)
{
    const std::uint32_t v1[] = {0, 1, 2, 3, 4, 5, 5, 3, 3, 3, 5, 5};
    const std::uint32_t v2[] = {0, 1, 2, 3, 6, 8, 6, 7, 8, 9, 8, 8};
    for (std::uint32_t e = 0; e < 12; ++e) {
        EXPECT_EQ(snmp_map_error_code(e, 0), v1[e]) << e;
        EXPECT_EQ(snmp_map_error_code(e, 1), v2[e]) << e;
        EXPECT_EQ(snmp_map_error_code(e, 3), v2[e]) << e;
    }
    EXPECT_EQ(snmp_map_error_code(0xFFFFFFFFU, 0), 5U);
}

// id has 33 bytes so an over-long store can be tried. Only the 32-byte store takes effect: lengths
// 33 and 0 and a null id leave that first record in place.
TEST(SnmpEngine, StoredPeerEngineRecord)
{
    snmp_msg_t msg{};
    std::uint8_t id[33];
    for (int i = 0; i < 33; ++i) {
        id[i] = static_cast<std::uint8_t>(i + 1);
    }
    if (g_remote_engine.valid == 0) {
        EXPECT_EQ(snmp_v3_get_stored_engine_info(&msg), 0);
    }
    snmp_v3_store_engine_info(id, 32, 5, 600);
    snmp_v3_store_engine_info(id, 33, 9, 9);
    snmp_v3_store_engine_info(id, 0, 9, 9);
    snmp_v3_store_engine_info(nullptr, 4, 9, 9);
    ASSERT_EQ(snmp_v3_get_stored_engine_info(&msg), 1);
    EXPECT_EQ(msg.auth_engine_id_len, 32);
    EXPECT_EQ(std::memcmp(msg.auth_engine_id.data(), id, 32), 0);
    EXPECT_EQ(msg.auth_engine_boots, 5U);
    EXPECT_EQ(msg.auth_engine_time, 600U);
    EXPECT_EQ(snmp_v3_get_stored_engine_info(nullptr), 0);

    // A later store replaces the record wholly.
    snmp_v3_store_engine_info(id, 2, 6, 7);
    ASSERT_EQ(snmp_v3_get_stored_engine_info(&msg), 1);
    EXPECT_EQ(msg.auth_engine_id_len, 2);
    EXPECT_EQ(g_remote_engine.engine_id[2], 0);
}

// Each update adds one to the engine time. From 2147483647 or any larger value, time returns to 0
// and boots rise by one, except that boots never go past 2147483647.
TEST(SnmpEngine, LocalEngineTimeWrapsIntoANewBoot)
{
    struct {
        std::uint32_t time;
        std::uint32_t boots;
        std::uint32_t next_time;
        std::uint32_t next_boots;
    } const cases[] = {
        {0, 1, 1, 1},
        // RFC 3414 2.2.2: the time is an INTEGER (0..2147483647); a manager refuses more.
        {2147483646U, 7, 2147483647U, 7},
        {2147483647U, 7, 0, 8},
        {4294967293U, 7, 0, 8}, // a value beyond the range starts a new boot too
        // Boots at their maximum stay there: authenticated SNMPv3 stays stopped.
        {2147483647U, 2147483646U, 0, 2147483647U},
        {2147483647U, 2147483647U, 0, 2147483647U},
    };
    for (const auto& c : cases) {
        agent_cfg_t cfg{};
        cfg.engine_time = c.time;
        cfg.engine_boots = c.boots;
        snmp_v3_update_local_engine_time(&cfg);
        EXPECT_EQ(cfg.engine_time, c.next_time) << c.time;
        EXPECT_EQ(cfg.engine_boots, c.next_boots) << c.time;
    }
    // A null config is accepted and has no effect.
    snmp_v3_update_local_engine_time(nullptr);
}

// Each call returns the current counter and then advances it. After INT32_MAX the next value is 1,
// so 0 and negative ids never appear. The counter is saved and restored so other tests see it
// unchanged.
TEST(SnmpRequestId, CountsUpAndRestartsAtOneAfterTheLargestValue)
{
    const std::int32_t saved = g_next_request_id;
    g_next_request_id = 1;
    EXPECT_EQ(snmp_generate_request_id(), 1);
    EXPECT_EQ(snmp_generate_request_id(), 2);
    g_next_request_id = INT32_MAX - 1;
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(snmp_generate_request_id());
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{INT32_MAX - 1, INT32_MAX, 1, 2}));
    g_next_request_id = saved;
}

} // namespace
