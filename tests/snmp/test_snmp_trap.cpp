/*
 * Tests the notification side of the agent. It parses dotted OID text into records, prepares a
 * PDU, adds the two leading varbinds, builds v2c/v3 trap and inform PDUs, checks received
 * notifications and answers an inform. Most calls run inside capture_log at LOG_LEVEL_DEBUG, and
 * the captured text is searched for the expected message, so the tests depend on the exact log
 * wording. built_notification gives a v2c trap that the validation tests mutate one fault at a
 * time, and received_inform turns it into an inform whose request ID and v3 header fields a
 * response may copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/agent.h"
#include "platform/agent_log.h"
#include "snmp/snmp_protocol.h"
#include "snmp/snmp_trap.h"
#include "tests/support/log_capture.h"
#include "tests/support/oid_util.h"

namespace
{

// Copies only the first len sub-identifiers, so stale entries beyond len never affect a
// comparison.
std::vector<std::uint32_t> subids(const snmp_oid_t& oid)
{
    return {oid.subid.begin(), oid.subid.begin() + oid.len};
}

// The OIDs the builder must place: sysUpTime.0 and snmpTrapOID.0 as the varbind names, and the
// trap OID text "1.3.6.1.6.3.1.1.5.4" as the second varbind's value.
const std::vector<std::uint32_t> SYS_UPTIME_0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const std::vector<std::uint32_t> SNMP_TRAP_OID_0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const std::vector<std::uint32_t> LINK_UP = {1, 3, 6, 1, 6, 3, 1, 1, 5, 4};

// log is read only when expected is empty.
struct parse_case {
    std::string text;
    std::vector<std::uint32_t> expected; // empty: the parse fails
    const char* log;                     // expected ERROR text on failure
};

TEST(SnmpTrapParseOid, TextsParseOrFailWithTheirMessage)
{
    // Leading, trailing and doubled dots are skipped, and leading zeros are accepted. The first
    // two arcs must fit one sub-identifier: a first arc of 0 or 1 needs a second arc below 40, and
    // a first arc of 2 allows a second arc up to 4294967215, since 80 + 4294967215 = 4294967295.
    // That is why "2.4294967216" fails. A lone component above 2, such as "7", also fails.
    const std::vector<parse_case> cases = {
        {"1.3.6.1.6.3.1.1.5.3", {1, 3, 6, 1, 6, 3, 1, 1, 5, 3}, nullptr},
        {".1.3.6.1", {1, 3, 6, 1}, nullptr},
        {"1.3.6.1.", {1, 3, 6, 1}, nullptr},
        {"1..3", {1, 3}, nullptr},
        {"2", {2}, nullptr},
        {"2.4294967215", {2, 4294967215U}, nullptr},
        {"2.0004294967215", {2, 4294967215U}, nullptr},
        // X.690 8.19.4: these once went out as 2.0.1, 1.39 and 3.1 encoded as another OID.
        {"1.40.1", {}, "OID前两个节点无法编码 1.40.1\n"},
        {"0.40", {}, "OID前两个节点无法编码 0.40\n"},
        {"2.4294967295", {}, "OID前两个节点无法编码 2.4294967295\n"},
        {"2.4294967216", {}, "OID前两个节点无法编码 2.4294967216\n"},
        {"7", {}, "OID前两个节点无法编码 7\n"},
        {"3.1", {}, "OID前两个节点无法编码 3.1\n"},
        {"1.3.6.x.1", {}, "OID节点包含非数字字符 x\n"},
        {"-1.3", {}, "OID节点包含非数字字符 -1\n"},
        {"+1.3", {}, "OID节点包含非数字字符 +1\n"},
        {"1. 3", {}, "OID节点包含非数字字符  3\n"},
        {"", {}, "snmp_trap_parse_oid: OID解析失败 \n"},
        {"...", {}, "snmp_trap_parse_oid: OID解析失败 ...\n"},
        {"1.4294967296", {}, "OID节点数值超出32位范围 4294967296\n"},
        {"1.99999999999999999999999", {}, "OID节点数值超出32位范围 99999999999999999999999\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The record starts filled with {9, 9, 9}, so a failure visibly resets len to 0 and a
        // success visibly overwrites it.
        snmp_oid_t oid = make_oid({9, 9, 9});
        // rc starts at 2, so neither the success value 1 nor the failure value 0 can be a
        // leftover.
        std::uint8_t rc = 2;
        const std::string log =
            capture_log(LOG_LEVEL_DEBUG, [&] { rc = snmp_trap_parse_oid(c.text.c_str(), &oid); });
        if (c.expected.empty()) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(oid.len, 0);
            EXPECT_NE(log.find("[ERROR] "), std::string::npos);
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(subids(oid), c.expected);
            // The success line repeats the input text and then the node count.
            EXPECT_NE(log.find("解析成功 " + c.text + " (节点数="), std::string::npos) << log;
        }
    }
}

TEST(SnmpTrapParseOid, KeepsTheFirst32OfMoreComponents)
{
    std::string text;
    // Forty components with a trailing dot. The parse succeeds and keeps the first
    // SNMP_MAX_OID_LEN, asserted to be 32, instead of refusing the text.
    for (int i = 1; i <= 40; ++i) {
        text += std::to_string(i) + ".";
    }
    snmp_oid_t oid{};
    ASSERT_EQ(snmp_trap_parse_oid(text.c_str(), &oid), 1);
    ASSERT_EQ(oid.len, SNMP_MAX_OID_LEN);
    EXPECT_EQ(oid.subid[31], 32U);
}

TEST(SnmpTrapParseOid, ReadsOnlyTheFirst127Characters)
{
    // 124 dots, then "1.2" ends exactly at character 127; the digits behind it are never read
    // (read in full, the last piece would not fit 32 bits).
    const std::string text = std::string(124, '.') + "1.2" + std::string(73, '3');
    // 124 dots + 3 characters + 73 digits = 200 characters.
    ASSERT_EQ(text.size(), 200U);
    snmp_oid_t oid{};
    ASSERT_EQ(snmp_trap_parse_oid(text.c_str(), &oid), 1);
    EXPECT_EQ(subids(oid), (std::vector<std::uint32_t>{1, 2}));
}

TEST(SnmpTrapParseOid, MissingArgumentsFail)
{
    // The record starts non-empty, to show that a null text still resets len to 0.
    snmp_oid_t oid = make_oid({1, 3});
    const std::string log =
        capture_log(LOG_LEVEL_DEBUG, [&] { EXPECT_EQ(snmp_trap_parse_oid(nullptr, &oid), 0); });
    EXPECT_EQ(oid.len, 0);
    EXPECT_NE(log.find("[ERROR] snmp_trap_parse_oid: 入参为空"), std::string::npos);
    // A null output record has nothing to reset and just returns 0.
    EXPECT_EQ(snmp_trap_parse_oid("1.3", nullptr), 0);
}

TEST(SnmpTrapPduInit, RefusesNullAndUnknownTypesWithoutTouchingTheRecord)
{
    // A null PDU is checked before the type.
    EXPECT_EQ(snmp_trap_pdu_init(nullptr, 6, 1), SNMP_ERR_NULL_ARG);

    snmp_pdu_t pdu{};
    pdu.varbind_count = 3;
    pdu.request_id = 5;
    const std::string log =
        capture_log(LOG_LEVEL_DEBUG, [&] { EXPECT_EQ(snmp_trap_pdu_init(&pdu, 9, 1), -5); });
    EXPECT_NE(log.find("snmp_trap_pdu_init: 非法PDU类型 9"), std::string::npos);
    EXPECT_EQ(pdu.varbind_count, 3);
    EXPECT_EQ(pdu.request_id, 5);

    pdu.error_status = 4;
    pdu.error_index = 2;
    // An accepted type clears the varbind count and both error fields. The 32-bit request ID
    // 0xFFFFFFFF is stored in the signed field and reads back as -1.
    EXPECT_EQ(snmp_trap_pdu_init(&pdu, 8, 0xFFFFFFFFU), SNMP_OK);
    EXPECT_EQ(pdu.type, 8U);
    EXPECT_EQ(pdu.request_id, -1);
    EXPECT_EQ(pdu.varbind_count, 0);
    EXPECT_EQ(pdu.error_status, 0);
    EXPECT_EQ(pdu.error_index, 0);
}

TEST(SnmpTrapMandatoryVarbinds, VarbindCountLimits)
{
    struct count_case {
        std::uint8_t before;
        std::int32_t rc;
        std::uint8_t after;
    };
    // The two varbinds need two free places out of 16. From 14 both fit and the count reaches 16.
    // From 15 sysUpTime.0 fits, but snmpTrapOID.0 does not, so the count is 16 and the call fails.
    // From 16 nothing is added. Both failures log current=16, max=16.
    for (const count_case c :
         {count_case{0, SNMP_OK, 2}, count_case{14, SNMP_OK, 16},
          count_case{15, SNMP_ERR_BUF_TOO_SMALL, 16}, count_case{16, SNMP_ERR_BUF_TOO_SMALL, 16}}) {
        SCOPED_TRACE(static_cast<int>(c.before));
        snmp_pdu_t pdu{};
        pdu.varbind_count = c.before;
        std::int32_t rc = 1;
        const std::string log = capture_log(LOG_LEVEL_DEBUG, [&] {
            rc = snmp_trap_add_mandatory_varbinds(&pdu, 55, "1.3.6.1.6.3.1.1.5.4");
        });
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(pdu.varbind_count, c.after);
        if (c.rc != SNMP_OK) {
            EXPECT_NE(log.find("snmp_trap_check_varbind_count: VarBind数量超限 (当前=16, 最大=16)"),
                      std::string::npos);
        }
        if (c.before < 16) {
            // sysUpTime.0 went in at the first free place, also when snmpTrapOID.0 did not fit.
            EXPECT_EQ(subids(pdu.varbinds[c.before].oid), SYS_UPTIME_0);
            // 55 is the uptime passed in, stored as the TimeTicks value.
            EXPECT_EQ(pdu.varbinds[c.before].value.uint32, 55U);
        }
    }
}

TEST(SnmpTrapMandatoryVarbinds, UnparsableTrapOidLeavesOnlySysUpTimeCounted)
{
    snmp_pdu_t pdu{};
    const std::string log = capture_log(LOG_LEVEL_DEBUG, [&] {
        // The trap OID is parsed after sysUpTime.0 has been added, so a bad text leaves the count
        // at 1 rather than rolling it back.
        EXPECT_EQ(snmp_trap_add_mandatory_varbinds(&pdu, 1, "1.3.bad"), SNMP_ERR_BAD_OID);
    });
    EXPECT_EQ(pdu.varbind_count, 1);
    EXPECT_NE(log.find("snmp_trap_add_mandatory_varbinds: 解析Trap OID失败 1.3.bad"),
              std::string::npos);
    // A null PDU or a null OID text is refused with SNMP_ERR_NULL_ARG.
    EXPECT_EQ(snmp_trap_add_mandatory_varbinds(nullptr, 1, "1.3"), SNMP_ERR_NULL_ARG);
    EXPECT_EQ(snmp_trap_add_mandatory_varbinds(&pdu, 1, nullptr), SNMP_ERR_NULL_ARG);
}

TEST(SnmpTrapBuild, InformAndTrapCarryTheTwoLeadingVarbinds)
{
    snmp_pdu_t pdu{};
    pdu.varbind_count = 5; // leftovers from earlier use are cleared
    const std::string log = capture_log(LOG_LEVEL_DEBUG, [&] {
        // The boolean selects an inform, the uptime becomes the first varbind's value, and 77
        // becomes the request ID. The builder returns 0 on success.
        EXPECT_EQ(snmp_trap_build_v2c_v3_pdu(&pdu, true, 1234, "1.3.6.1.6.3.1.1.5.4", 77), 0);
    });
    EXPECT_EQ(pdu.type, SNMP_PDU_INFORM);
    EXPECT_EQ(pdu.request_id, 77);
    ASSERT_EQ(pdu.varbind_count, 2);
    EXPECT_EQ(subids(pdu.varbinds[0].oid), SYS_UPTIME_0);
    EXPECT_EQ(pdu.varbinds[0].type, SNMP_TYPE_TIMETICKS);
    EXPECT_EQ(pdu.varbinds[0].value.uint32, 1234U);
    EXPECT_EQ(subids(pdu.varbinds[1].oid), SNMP_TRAP_OID_0);
    EXPECT_EQ(pdu.varbinds[1].type, SNMP_TYPE_OID);
    EXPECT_EQ(subids(pdu.varbinds[1].value.oid), LINK_UP);
    EXPECT_NE(log.find("[INFO] snmp_trap_build_v2c_v3_pdu: v2c/v3 Inform PDU构造成功 "
                       "(RequestID=77, TrapOID=1.3.6.1.6.3.1.1.5.4)"),
              std::string::npos)
        << log;

    // false builds a trap instead.
    EXPECT_EQ(snmp_trap_build_v2c_v3_pdu(&pdu, false, 0, "1.3.6.1.6.3.1.1.5.3", 8), 0);
    EXPECT_EQ(pdu.type, SNMP_PDU_TRAP);
}

TEST(SnmpTrapBuild, FailuresPassTheCodeOn)
{
    snmp_pdu_t pdu{};
    const std::string log = capture_log(LOG_LEVEL_DEBUG, [&] {
        // An empty OID text makes the mandatory-varbind step fail. The builder returns that step's
        // code, and its log names it as -4.
        EXPECT_EQ(snmp_trap_build_v2c_v3_pdu(&pdu, false, 0, "", 1), SNMP_ERR_BAD_OID);
    });
    EXPECT_NE(log.find("snmp_trap_build_v2c_v3_pdu: 添加必备VarBind失败 (错误码=-4)"),
              std::string::npos);
    EXPECT_EQ(snmp_trap_build_v2c_v3_pdu(nullptr, false, 0, "1.3", 1), SNMP_ERR_NULL_ARG);
    EXPECT_EQ(snmp_trap_build_v2c_v3_pdu(&pdu, false, 0, nullptr, 1), SNMP_ERR_NULL_ARG);
}

// A v2c trap with uptime 10, the trap OID "1.3.6.1.6.3.1.1.5.3" and request ID 3. An EXPECT
// failure inside this helper is recorded, but the message is still returned.
snmp_msg_t built_notification()
{
    snmp_msg_t msg{};
    msg.version = SNMP_VERSION_2C;
    EXPECT_EQ(snmp_trap_build_v2c_v3_pdu(&msg.pdu, false, 10, "1.3.6.1.6.3.1.1.5.3", 3), 0);
    return msg;
}

TEST(SnmpTrapValidate, AcceptsBuiltNotificationsInV2cAndV3)
{
    snmp_msg_t msg = built_notification();
    // Validation returns 1 for an accepted message and 0 for a refused one.
    EXPECT_EQ(snmp_trap_validate_message(&msg), 1);
    msg.version = SNMP_VERSION_3;
    msg.pdu.type = SNMP_PDU_INFORM;
    msg.pdu.varbinds[0].type = SNMP_TYPE_INTEGER; // value types are not examined
    EXPECT_EQ(snmp_trap_validate_message(&msg), 1);
}

TEST(SnmpTrapValidate, RefusesInCheckOrder)
{
    struct validate_case {
        const char* name;
        void (*mutate)(snmp_msg_t&);
        const char* log;
    };
    // The checks run in order: version (only v2c and v3), PDU type (trap or inform), at least two
    // varbinds, the first named sysUpTime.0, the second named snmpTrapOID.0. Only the first
    // failing check is logged, which the first case relies on.
    const validate_case cases[] = {
        // Several faults at once: the version is reported, it is checked first.
        {"v1 response with one varbind",
         [](snmp_msg_t& m) {
             m.version = 0;
             m.pdu.type = SNMP_PDU_RESPONSE;
             m.pdu.varbind_count = 1;
         },
         "不支持的SNMP版本 0"},
        {"version 2", [](snmp_msg_t& m) { m.version = 2; }, "不支持的SNMP版本 2"},
        {"response with one varbind",
         [](snmp_msg_t& m) {
             m.pdu.type = SNMP_PDU_RESPONSE;
             m.pdu.varbind_count = 1;
         },
         "非法PDU类型 2"},
        {"one varbind", [](snmp_msg_t& m) { m.pdu.varbind_count = 1; },
         "VarBind数量不足 (当前=1, 最小=2)"},
        {"swapped varbinds", [](snmp_msg_t& m) { std::swap(m.pdu.varbinds[0], m.pdu.varbinds[1]); },
         "第一个VarBind不是sysUpTime.0"},
        {"sysUpTime without instance", [](snmp_msg_t& m) { m.pdu.varbinds[0].oid.len = 8; },
         "第一个VarBind不是sysUpTime.0"},
        {"second varbind wrong", [](snmp_msg_t& m) { m.pdu.varbinds[1].oid.subid[9] = 2; },
         "第二个VarBind不是snmpTrapOID.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snmp_msg_t msg = built_notification();
        c.mutate(msg);
        std::uint8_t rc = 2;
        const std::string log =
            capture_log(LOG_LEVEL_DEBUG, [&] { rc = snmp_trap_validate_message(&msg); });
        EXPECT_EQ(rc, 0);
        EXPECT_NE(log.find(std::string("[ERROR] snmp_trap_validate_message: ") + c.log),
                  std::string::npos)
            << log;
    }
    // A null message is refused without a check message being asserted.
    EXPECT_EQ(snmp_trap_validate_message(nullptr), 0);
}

snmp_msg_t received_inform()
{
    // Starts from the built trap and turns it into an inform. msg_id and msg_hdr_byte are set so
    // the tests can see which version copies them into a response.
    snmp_msg_t inform = built_notification();
    inform.pdu.type = SNMP_PDU_INFORM;
    inform.pdu.request_id = 4242;
    inform.msg_id = 99;
    inform.msg_hdr_byte = 0x03;
    return inform;
}

TEST(SnmpInformResponse, V2cResponseHasCommunityRequestIdAndNoVarbinds)
{
    const snmp_msg_t inform = received_inform();
    snmp_msg_t resp{};
    // A non-zero error_status preset shows that the response clears it.
    resp.pdu.error_status = 5;
    const std::string log = capture_log(LOG_LEVEL_DEBUG, [&] {
        ASSERT_EQ(snmp_inform_build_response(&resp, &inform, SNMP_VERSION_2C, "tarsin", nullptr),
                  0);
    });
    // The community is logged masked, as its first three characters followed by ***; the next line
    // checks that the full name never appears in the log.
    EXPECT_NE(log.find("v2c共同体名设置成功 tar***"), std::string::npos) << log;
    EXPECT_EQ(log.find("tarsin"), std::string::npos) << log;
    EXPECT_EQ(resp.version, SNMP_VERSION_2C);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(resp.community.data()), resp.community_len),
              "tarsin");
    EXPECT_EQ(resp.pdu.type, SNMP_PDU_RESPONSE);
    // The response carries the inform's request ID, no error and no varbinds.
    EXPECT_EQ(resp.pdu.request_id, 4242);
    EXPECT_EQ(resp.pdu.error_status, 0);
    EXPECT_EQ(resp.pdu.error_index, 0);
    EXPECT_EQ(resp.pdu.varbind_count, 0);
    EXPECT_EQ(resp.msg_id, 0U); // v3 header fields are not taken over in v2c

    const std::string long_community(40, 'c');
    ASSERT_EQ(snmp_inform_build_response(&resp, &inform, SNMP_VERSION_2C, long_community.c_str(),
                                         nullptr),
              0);
    // A 40-character community is cut to 31 bytes, with a zero in place 31.
    EXPECT_EQ(resp.community_len, 31);
    EXPECT_EQ(resp.community[30], 'c');
    EXPECT_EQ(resp.community[31], 0);
}

TEST(SnmpInformResponse, CommunityAndArgumentChecks)
{
    const snmp_msg_t inform = received_inform();
    struct resp_case {
        const char* name;
        std::uint8_t version;
        const char* community;
        std::int32_t rc;
        const char* log;
    };
    // Each refused community returns SNMP_ERR_NULL_ARG: control characters, DEL and any byte above
    // 0x7E (even a non-ASCII letter), an empty string and nullptr. Only v2c and v3 pass the
    // version check, and v3 also needs a user record.
    const resp_case cases[] = {
        {"tab", SNMP_VERSION_2C, "tar\tsin", SNMP_ERR_NULL_ARG, "共同体名包含非打印字符"},
        {"DEL", SNMP_VERSION_2C, "tar\x7fsin", SNMP_ERR_NULL_ARG, "共同体名包含非打印字符"},
        {"high byte", SNMP_VERSION_2C, "t\xe4r", SNMP_ERR_NULL_ARG, "共同体名包含非打印字符"},
        {"empty", SNMP_VERSION_2C, "", SNMP_ERR_NULL_ARG, "v2c共同体名为空"},
        {"missing", SNMP_VERSION_2C, nullptr, SNMP_ERR_NULL_ARG, "v2c共同体名为空"},
        {"v1", SNMP_VERSION_1, "tarsin", SNMP_ERR_VERSION, "不支持的版本 0"},
        {"v2", 2, "tarsin", SNMP_ERR_VERSION, "不支持的版本 2"},
        {"v3 without user", SNMP_VERSION_3, "tarsin", SNMP_ERR_NULL_ARG, "v3用户信息为空"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snmp_msg_t resp{};
        std::int32_t rc = 1;
        const std::string log = capture_log(LOG_LEVEL_DEBUG, [&] {
            rc = snmp_inform_build_response(&resp, &inform, c.version, c.community, nullptr);
        });
        EXPECT_EQ(rc, c.rc);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    snmp_msg_t resp{};
    // A null response or inform is refused before the version is looked at, because version 1 here
    // would otherwise give SNMP_ERR_VERSION.
    EXPECT_EQ(snmp_inform_build_response(nullptr, &inform, 1, "x", nullptr), SNMP_ERR_NULL_ARG);
    EXPECT_EQ(snmp_inform_build_response(&resp, nullptr, 1, "x", nullptr), SNMP_ERR_NULL_ARG);
}

TEST(SnmpInformResponse, V3TakesMessageIdAndHeaderByte)
{
    const snmp_msg_t inform = received_inform();
    const snmp_v3_user_t user{}; // only its presence is checked
    snmp_msg_t resp{};
    // In v3 a null community is accepted. The inform's msg_id and header byte are copied, and the
    // community stays empty.
    ASSERT_EQ(snmp_inform_build_response(&resp, &inform, SNMP_VERSION_3, nullptr, &user), 0);
    EXPECT_EQ(resp.version, SNMP_VERSION_3);
    EXPECT_EQ(resp.msg_id, 99U);
    EXPECT_EQ(resp.msg_hdr_byte, 0x03);
    EXPECT_EQ(resp.community_len, 0);
    EXPECT_EQ(resp.pdu.type, SNMP_PDU_RESPONSE);
    EXPECT_EQ(resp.pdu.request_id, 4242);
}

TEST(SnmpTrapDottedPieces, SplitSkipsEmptyPiecesAndValuesSaturate)
{
    std::array<char, 16> work{};
    const char* text = "..10..2.";
    std::memcpy(work.data(), text, std::strlen(text));
    std::size_t pos = 0;
    std::vector<std::string> pieces;
    // Splits the text in place, in the 16-byte work copy. Empty pieces between dots are skipped,
    // pos carries the scan from call to call, and nullptr marks the end.
    while (const char* p = snmp_trap_next_dotted_piece(work, std::strlen(text), &pos)) {
        pieces.emplace_back(p);
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"10", "2"}));
    pos = 0;
    // With the length equal to the buffer size there is no room to terminate a piece, so the very
    // first call returns nullptr.
    EXPECT_EQ(snmp_trap_next_dotted_piece(work, work.size(), &pos), nullptr); // no terminator room

    EXPECT_EQ(snmp_trap_piece_value("4294967295"), 4294967295ULL);
    // Values do not wrap: anything longer saturates at SNMP_TRAP_PIECE_VALUE_CAP, while 4294967295
    // itself reads exactly.
    EXPECT_EQ(snmp_trap_piece_value("123456789012345678901234567890"), SNMP_TRAP_PIECE_VALUE_CAP);
    EXPECT_FALSE(snmp_trap_piece_is_decimal(""));
    EXPECT_FALSE(snmp_trap_piece_is_decimal("1a"));
    // A piece is decimal when it is non-empty and every character is a digit; leading zeros are
    // allowed.
    EXPECT_TRUE(snmp_trap_piece_is_decimal("0099"));
}

} // namespace
