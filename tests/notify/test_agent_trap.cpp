/*
 * Runs the v2c Trap and Inform sender against real UDP sockets on loopback. Each test opens the
 * agent's endpoint on its own port and binds an nms_listener on its own 127.0.0.x address, sends
 * through the public send functions, then decodes what the listener receives and searches the
 * captured log. Informs are tracked in fixed caches, g_inform_pending for the manager and
 * g_target_informs per configured target. An entry is taken at send and freed by a matching
 * acknowledgement, a failed send or agent_inform_timeout_check. Time is moved by hand, so the
 * timeout and the authentication-failure rate limit are tested at their exact edges.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/snmp_agent_cfg.h"
#include "notify/agent_trap.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_ber.h"
#include "snmp/snmp_protocol.h"
#include "tests/support/log_capture.h"
#include "transport/trans.h"

namespace
{

// The standard SNMPv2 linkDown and linkUp notification OIDs, compared as subids against the second
// varbind of each message.
constexpr const char* LINK_DOWN = "1.3.6.1.6.3.1.1.5.3";
constexpr const char* LINK_UP = "1.3.6.1.6.3.1.1.5.4";

bool contains(const std::string& log, const std::string& text)
{
    return log.find(text) != std::string::npos;
}

// Stands in for the NMS: a socket on its own loopback address at the notification port, so
// that tests running in parallel never see each other's datagrams.
class nms_listener
{
  public:
    // Binds to the address and port the test gives. The one-second receive timeout makes next()
    // give up instead of blocking. A failed bind is kept in bound_ for the test to assert on
    // rather than failing here.
    explicit nms_listener(const char* ip, std::uint16_t port = AGENT_TRAP_DEST_PORT) : ip_(ip)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        timeval tv{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, ip, &addr.sin_addr);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~nms_listener()
    {
        close(fd_);
    }
    // Copying is removed because two copies would close the same descriptor.
    nms_listener(const nms_listener&) = delete;
    nms_listener& operator=(const nms_listener&) = delete;

    bool bound() const
    {
        return bound_;
    }
    const char* ip() const
    {
        return ip_;
    }

    // The next notification, decoded; nothing after a one-second wait.
    std::optional<snmp_msg_t> next()
    {
        std::uint8_t buf[2048];
        // n is at most 2048, so the cast to the decoder's 16-bit length loses nothing.
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        // A timeout or a receive error yields no message, which the tests check with has_value().
        if (n <= 0) {
            return std::nullopt;
        }
        snmp_msg_t msg{};
        std::uint16_t used = 0;
        if (snmp_ber_decode_snmp_message(buf, static_cast<std::uint16_t>(n), &msg, &used) != 0) {
            ADD_FAILURE() << "undecodable notification of " << n << " bytes";
            return std::nullopt;
        }
        return msg;
    }

  private:
    // Points at the caller's text, which is not copied; the tests pass string literals.
    const char* ip_;
    int fd_ = -1;
    bool bound_ = false;
};

std::string community_of(const snmp_msg_t& msg)
{
    // Uses community_len rather than a terminator, so the result is exactly the bytes that were
    // sent.
    return {reinterpret_cast<const char*>(msg.community.data()), msg.community_len};
}

std::vector<std::uint32_t> subids(const snmp_oid_t& oid)
{
    // Copies only the first len subids and ignores the unused slots of the array.
    return {oid.subid.begin(), oid.subid.begin() + oid.len};
}

// Splits dotted decimal text into numbers: "1.3.6" gives {1, 3, 6}. Each strtoul stops at a dot,
// which is then stepped over.
std::vector<std::uint32_t> dotted(const char* text)
{
    std::vector<std::uint32_t> out;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        out.push_back(static_cast<std::uint32_t>(std::strtoul(p, &end, 10)));
        p = *end == '.' ? end + 1 : end;
    }
    return out;
}

void advance_ms(std::uint32_t ms)
{
    // Widens to 64 bits before scaling by 1000, so the product cannot overflow 32 bits.
    platform_timer_advance(std::uint64_t{ms} * 1000U);
}

// Counts the manager's cache entries that are in use; configured targets keep their own caches,
// which are not counted here.
std::size_t pending_count()
{
    std::size_t n = 0;
    for (const auto& e : g_inform_pending) {
        n += e.in_use;
    }
    return n;
}

// The length is set apart from the text, as a caller-supplied record may hold any length.
void set_ro_community(const char* text, std::uint8_t len)
{
    std::memset(agent_cfg.ro_community, 0, sizeof agent_cfg.ro_community);
    // At most CFG_COMMUNITY_SIZE - 1 bytes are copied into the zeroed buffer, so the text stays
    // terminated whatever length is claimed.
    std::memcpy(agent_cfg.ro_community, text, strnlen(text, CFG_COMMUNITY_SIZE - 1));
    agent_cfg.ro_community_len = len;
}

// The main endpoint bound to a port of its own per test (tests run as parallel processes).
class AgentTrap : public ::testing::Test
{
  protected:
    void open_endpoint(std::uint16_t port)
    {
        // Opens the agent's Ethernet endpoint on the given port; each sending test passes a
        // different port.
        ASSERT_EQ(trans_init(TRANS_ETH, port, nullptr, &eth_trans_ctx), 1);
    }
    void SetUp() override
    {
        // Empties the Inform cache, so each test finds entry 0 free. The log level is raised to
        // DEBUG so that INFO and DEBUG lines reach the captured log.
        agent_trap_init();
        set_ro_community("nmsread", 7);
        agent_log_set_level(LOG_LEVEL_DEBUG);
    }
    void TearDown() override
    {
        // The receive thread reads the level: stop it first.
        trans_stop(&eth_trans_ctx);
        // Configured targets would otherwise redirect the notifications of every later test.
        agent_cfg.trap_target_count = 0;
        agent_log_set_level(LOG_LEVEL_WARN);
    }
};

TEST_F(AgentTrap, TrapReachesTheNmsWithUptimeAndTrapOid)
{
    open_endpoint(16310);
    nms_listener nms("127.0.0.10");
    ASSERT_TRUE(nms.bound());
    // A tick ending in 5 ms: the uptime is in hundredths, truncated.
    advance_ms(10 - platform_get_tick() % 10 + 5);
    // For example, from tick 1233 the step is 10 − 3 + 5 = 12, giving 1245. The trap then carries
    // 124, and 124 × 10 + 5 gives the tick back.
    const std::uint32_t tick = platform_get_tick();

    std::uint8_t rc = 0;
    const std::string log = captured([&] { rc = agent_send_v2c_link_down_trap(nms.ip()); });
    ASSERT_EQ(rc, 1);
    const auto msg = nms.next();
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->version, SNMP_VERSION_2C);
    EXPECT_EQ(community_of(*msg), "nmsread");
    EXPECT_EQ(msg->pdu.type, SNMP_PDU_TRAP);
    ASSERT_EQ(msg->pdu.varbind_count, 2);
    // The first varbind is the uptime in hundredths of a second; the second carries the
    // notification OID as its value.
    EXPECT_EQ(msg->pdu.varbinds[0].type, SNMP_TYPE_TIMETICKS);
    EXPECT_EQ(msg->pdu.varbinds[0].value.uint32, tick / 10);
    EXPECT_EQ(msg->pdu.varbinds[0].value.uint32 * 10 + 5, tick);
    EXPECT_EQ(subids(msg->pdu.varbinds[1].value.oid), dotted(LINK_DOWN));
    EXPECT_EQ(pending_count(), 0U); // Traps are never tracked
    // The success line echoes the destination with port 162, the OID, and the request ID that was
    // actually sent.
    EXPECT_TRUE(contains(log, "[INFO] Trap发送成功 [NMS:127.0.0.10:162, OID:1.3.6.1.6.3.1.1.5.3, "
                              "RequestID:" +
                                  std::to_string(msg->pdu.request_id) + "]"))
        << log;
}

TEST_F(AgentTrap, SixInformsFillTheCacheAndTheSixthGoesUntracked)
{
    open_endpoint(16311);
    nms_listener nms("127.0.0.11");
    ASSERT_TRUE(nms.bound());

    std::vector<std::int32_t> ids;
    // Five Informs fill the cache in index order. The tick is not moved, so each entry's send_tick
    // equals the current tick.
    for (int i = 0; i < 5; ++i) {
        const std::string log =
            captured([&] { EXPECT_EQ(agent_send_v2c_link_up_inform(nms.ip()), 1); });
        const auto msg = nms.next();
        ASSERT_TRUE(msg.has_value());
        EXPECT_EQ(msg->pdu.type, SNMP_PDU_INFORM);
        EXPECT_EQ(subids(msg->pdu.varbinds[1].value.oid), dotted(LINK_UP));
        ids.push_back(msg->pdu.request_id);
        const auto& entry = g_inform_pending[i];
        EXPECT_EQ(entry.in_use, 1);
        EXPECT_EQ(entry.acked, 0);
        EXPECT_EQ(entry.request_id, static_cast<std::uint32_t>(msg->pdu.request_id));
        EXPECT_EQ(entry.send_tick, platform_get_tick());
        EXPECT_TRUE(contains(log, "Inform缓存申请成功 [索引:" + std::to_string(i)));
        EXPECT_TRUE(contains(log, "[INFO] Inform发送成功（等待响应） [NMS:127.0.0.11:162, "
                                  "OID:1.3.6.1.6.3.1.1.5.4, RequestID:" +
                                      std::to_string(ids.back()) + ", 超时:3000ms]"))
            << log;
    }
    // The cache is copied so the test can check that the request IDs are unchanged after the sixth
    // send.
    const auto before = g_inform_pending;
    // The sixth Inform finds no free entry. It logs an error and a warning and is still sent, but
    // the usual success line is not written.
    const std::string log =
        captured([&] { EXPECT_EQ(agent_send_v2c_link_up_inform(nms.ip()), 1); });
    const auto sixth = nms.next();
    ASSERT_TRUE(sixth.has_value()); // sent anyway
    const std::string id = std::to_string(sixth->pdu.request_id);
    EXPECT_TRUE(contains(log, "[ERROR] Inform缓存已满，无法申请新缓存 [RequestID:" + id + "]"));
    EXPECT_TRUE(contains(log, "[WARN] Inform缓存已满，发送可能无法匹配响应 [NMS:127.0.0.11:162, "
                              "RequestID:" +
                                  id + "]"));
    EXPECT_FALSE(contains(log, "Inform发送成功")) << log;
    for (std::size_t i = 0; i < AGENT_INFORM_CACHE_SIZE; ++i) {
        EXPECT_EQ(g_inform_pending[i].request_id, before[i].request_id);
    }
    // Its acknowledgement finds nothing to match.
    EXPECT_EQ(agent_trap_match_inform_resp(static_cast<std::uint32_t>(sixth->pdu.request_id)), 0);
}

TEST_F(AgentTrap, InformTimesOutAtExactly3000ms)
{
    open_endpoint(16312);
    nms_listener nms("127.0.0.12");
    ASSERT_TRUE(nms.bound());
    ASSERT_EQ(agent_send_v2c_link_up_inform(nms.ip()), 1);
    const std::uint32_t id = g_inform_pending[0].request_id;

    // At 2999 ms the entry is kept. One more millisecond makes the age 3000, the first age that
    // expires, so the limit is inclusive.
    advance_ms(2999);
    std::string log = captured([] { agent_inform_timeout_check(); });
    EXPECT_EQ(g_inform_pending[0].in_use, 1);
    EXPECT_FALSE(contains(log, "超时")) << log;

    advance_ms(1);
    log = captured([] { agent_inform_timeout_check(); });
    EXPECT_EQ(g_inform_pending[0].in_use, 0);
    EXPECT_TRUE(
        contains(log, "[WARN] Inform响应超时 [RequestID:" + std::to_string(id) + ", 超时:3000ms]"))
        << log;
    EXPECT_TRUE(contains(log, "Inform缓存释放成功 [索引:0, RequestID:" + std::to_string(id) + "]"));
    EXPECT_EQ(agent_trap_match_inform_resp(id), 0); // a late acknowledgement matches nothing
}

TEST_F(AgentTrap, TimeoutAgesAcrossTheTickWrap)
{
    // Entries sent "age" ms ago, also from before the 32-bit tick wrapped.
    const std::uint32_t now = platform_get_tick();
    // Each send_tick is now minus its age. The subtraction is unsigned, so when now is smaller
    // than the age the value wraps to a tick from before the wrap, and now − send_tick still gives
    // the age. Ages 0 and 2999 stay; 3000, 3001 and 0x80000000 expire.
    const std::uint32_t ages[AGENT_INFORM_CACHE_SIZE] = {0, 2999, 3000, 3001, 0x80000000U};
    const std::uint8_t still_pending[AGENT_INFORM_CACHE_SIZE] = {1, 1, 0, 0, 0};
    for (std::size_t i = 0; i < AGENT_INFORM_CACHE_SIZE; ++i) {
        g_inform_pending[i] =
            inform_entry_t{1, static_cast<std::uint32_t>(100 + i), 0, now - ages[i]};
    }
    agent_inform_timeout_check();
    for (std::size_t i = 0; i < AGENT_INFORM_CACHE_SIZE; ++i) {
        EXPECT_EQ(g_inform_pending[i].in_use, still_pending[i]) << "age " << ages[i];
    }
    EXPECT_EQ(g_inform_pending[2].send_tick, now - 3000); // freeing keeps the send tick
}

TEST_F(AgentTrap, AcknowledgementFreesTheEntryOnce)
{
    open_endpoint(16313);
    nms_listener nms("127.0.0.13");
    ASSERT_TRUE(nms.bound());
    ASSERT_EQ(agent_send_v2c_link_up_inform(nms.ip()), 1);
    ASSERT_EQ(agent_send_v2c_link_up_inform(nms.ip()), 1);
    const std::uint32_t second = g_inform_pending[1].request_id;

    // Acknowledging the second Inform frees only entry 1, while entry 0 stays pending. The log
    // names the index and reports the ID as an Inform.
    std::string log = captured([&] { EXPECT_EQ(agent_trap_match_inform_resp(second), 1); });
    EXPECT_EQ(g_inform_pending[1].in_use, 0);
    EXPECT_EQ(g_inform_pending[0].in_use, 1);
    const std::string id = std::to_string(second);
    EXPECT_TRUE(contains(log, "Inform响应标记已收到 [索引:1, RequestID:" + id + "]"));
    EXPECT_TRUE(contains(log, "Inform响应匹配结果 [RequestID:" + id + ", 是否Inform:1]"));

    // A repeated acknowledgement of the same ID finds no entry, returns 0 and logs the ID as not
    // an Inform.
    log = captured([&] { EXPECT_EQ(agent_trap_match_inform_resp(second), 0); });
    EXPECT_TRUE(contains(log, "Inform响应匹配结果 [RequestID:" + id + ", 是否Inform:0]"));

    // The freed entry is the first one taken again.
    ASSERT_EQ(agent_send_v2c_link_up_inform(nms.ip()), 1);
    EXPECT_EQ(g_inform_pending[1].in_use, 1);
    // The new Inform gets a fresh request ID, so the old acknowledgement could not match it.
    EXPECT_NE(g_inform_pending[1].request_id, second);
}

TEST_F(AgentTrap, UnusableCommunityFallsBackToTarsinEachTime)
{
    open_endpoint(16314);
    nms_listener nms("127.0.0.14");
    ASSERT_TRUE(nms.bound());
    // Lengths 0 and 32 are both refused. Each is sent twice to show that the fallback to tarsin,
    // and its warning, happen on every send and not only once.
    for (const std::uint8_t len : {std::uint8_t{0}, std::uint8_t{32}}) {
        SCOPED_TRACE(static_cast<int>(len));
        set_ro_community("public", len);
        for (int round = 0; round < 2; ++round) {
            const std::string log =
                captured([&] { EXPECT_EQ(agent_send_v2c_link_down_trap(nms.ip()), 1); });
            EXPECT_TRUE(contains(log, "[WARN] 配置的只读共同体无效，使用默认值tarsin"));
            const auto msg = nms.next();
            ASSERT_TRUE(msg.has_value());
            EXPECT_EQ(community_of(*msg), "tarsin");
        }
    }
    // A 31-byte community is accepted and used as given, with no warning.
    set_ro_community("0123456789012345678901234567890", 31);
    const std::string log =
        captured([&] { EXPECT_EQ(agent_send_v2c_link_down_trap(nms.ip()), 1); });
    EXPECT_FALSE(contains(log, "tarsin"));
    const auto msg = nms.next();
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(community_of(*msg), "0123456789012345678901234567890");
}

TEST_F(AgentTrap, AddressTextConversion)
{
    struct ip_case {
        const char* text;
        std::array<std::uint8_t, 4> bytes; // all 0: the conversion fails
        const char* error;
    };
    // Empty pieces between dots are skipped and pieces after the fourth are not read, so
    // "10.0..0.1" and "10.0.0.1.x" both give 10.0.0.1. The conversion fails on fewer than four
    // pieces, on a piece over 255, or on any non-digit in a piece, including a sign or a space.
    const ip_case cases[] = {
        {"10.0.0.1", {10, 0, 0, 1}, nullptr},
        {"10.0.0.1.7", {10, 0, 0, 1}, nullptr},
        {"10.0.0.1.x", {10, 0, 0, 1}, nullptr}, // pieces behind the fourth are not read
        {"10.0..0.1", {10, 0, 0, 1}, nullptr},
        {".255.255.255.255.", {255, 255, 255, 255}, nullptr},
        {"10.0.0", {}, "IP转换失败：格式错误 [10.0.0]"},
        {"", {}, "IP转换失败：格式错误 []"},
        {"...", {}, "IP转换失败：格式错误 [...]"},
        {"10.0.0.256", {}, "IP转换失败：字节值超出范围 [256]"},
        {"10.0.a.1", {}, "IP转换失败：包含非数字字符 [a]"},
        {"10.0.-1.1", {}, "IP转换失败：包含非数字字符 [-1]"},
        {"10.0.0. 1", {}, "IP转换失败：包含非数字字符 [ 1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start at values the call never produces, so the test can see that rc was
        // written. The bytes are checked only on success.
        std::uint8_t ip[4] = {9, 9, 9, 9};
        std::uint8_t rc = 2;
        const std::string log = captured([&] { rc = agent_trap_ip_str_to_bytes(c.text, ip); });
        if (c.error == nullptr) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(0, std::memcmp(ip, c.bytes.data(), 4));
        } else {
            EXPECT_EQ(rc, 0);
            // On failure the specific reason is logged first and the general conversion failure
            // after it.
            const std::size_t first = log.find(std::string("[ERROR] ") + c.error);
            const std::size_t then =
                log.find(std::string("[ERROR] IP地址转换失败 [") + c.text + "]");
            EXPECT_NE(first, std::string::npos) << log;
            EXPECT_NE(then, std::string::npos) << log;
            EXPECT_LT(first, then);
        }
    }
}

TEST_F(AgentTrap, RefusedBeforeSendingAndNothingCached)
{
    struct refuse_case {
        const char* name;
        std::uint8_t (*send)();
        const char* log;
    };
    // No endpoint is opened and each case is refused before sending, so nothing may be cached. A
    // null address or OID is shown as NULL in the log. An unparsable OID is refused by the PDU
    // builder with its own code. A four-character custom OID is refused, while a five-character
    // one is sent in the next test.
    const refuse_case cases[] = {
        {"missing address", [] { return agent_send_v2c_trap_inform(nullptr, LINK_UP, true); },
         "[ERROR] Trap/Inform入参无效 [ip=NULL, oid=1.3.6.1.6.3.1.1.5.4]"},
        {"missing oid", [] { return agent_send_v2c_trap_inform("127.0.0.15", nullptr, true); },
         "[ERROR] Trap/Inform入参无效 [ip=127.0.0.15, oid=NULL]"},
        {"bad address", [] { return agent_send_v2c_link_up_inform("127.0.0"); },
         "[ERROR] IP地址转换失败 [127.0.0]"},
        {"bad oid", [] { return agent_send_v2c_trap_inform("127.0.0.15", "1.3.x", true); },
         "[ERROR] 调用协议层构造PDU失败 [err=-4]"},
        {"custom oid of 4 characters",
         [] { return agent_send_v2c_custom_trap("127.0.0.15", "1.36"); },
         "[ERROR] 自定义Trap OID非法：1.36"},
        {"custom oid missing", [] { return agent_send_v2c_custom_trap("127.0.0.15", nullptr); },
         "[ERROR] 自定义Trap OID非法：NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t rc = 2;
        const std::string log = captured([&] { rc = c.send(); });
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(contains(log, c.log)) << log;
        EXPECT_EQ(pending_count(), 0U);
    }
}

TEST_F(AgentTrap, CustomTrapOfFiveCharactersIsSent)
{
    open_endpoint(16316);
    nms_listener nms("127.0.0.16");
    ASSERT_TRUE(nms.bound());
    // The five-character "1.3.6" passes the custom OID check and is carried as the subids 1, 3, 6.
    ASSERT_EQ(agent_send_v2c_custom_trap(nms.ip(), "1.3.6"), 1);
    const auto msg = nms.next();
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->pdu.type, SNMP_PDU_TRAP);
    EXPECT_EQ(subids(msg->pdu.varbinds[1].value.oid), (std::vector<std::uint32_t>{1, 3, 6}));
}

TEST_F(AgentTrap, FailedSendFreesTheInformEntry)
{
    open_endpoint(16317);
    // An error that starts no recovery: the one send fails.
    trans_inject_send_error(EBADF, 1);
    // The Inform takes entry 0 before sending and frees it when the send fails, so nothing stays
    // pending and the call returns 0.
    std::string log = captured([] { EXPECT_EQ(agent_send_v2c_link_up_inform("127.0.0.17"), 0); });
    EXPECT_EQ(pending_count(), 0U);
    EXPECT_TRUE(contains(log, "Inform缓存释放成功 [索引:0"));
    EXPECT_TRUE(
        contains(log, "[ERROR] Inform发送失败 [NMS:127.0.0.17:162, OID:1.3.6.1.6.3.1.1.5.4"));

    // The Trap fails in the same way and returns 0; it never held an entry.
    trans_inject_send_error(EBADF, 1);
    log = captured([] { EXPECT_EQ(agent_send_v2c_link_down_trap("127.0.0.17"), 0); });
    EXPECT_TRUE(contains(log, "[ERROR] Trap发送失败 [NMS:127.0.0.17:162, OID:1.3.6.1.6.3.1.1.5.3"));
    // Turns injection off so that later tests in the process send normally.
    trans_inject_send_error(0, 0);
}

TEST_F(AgentTrap, AutoVariantsUseTheMainEndpointsNms)
{
    open_endpoint(16318);
    nms_listener default_nms("127.0.0.18");
    nms_listener last_sender("127.0.0.19");
    ASSERT_TRUE(default_nms.bound());
    ASSERT_TRUE(last_sender.bound());
    const std::uint8_t default_ip[4] = {127, 0, 0, 18};
    // The auto variants use this default address until a sender has been recorded.
    trans_set_default_nms_ip(&eth_trans_ctx, default_ip);

    // No datagram yet: the default address, the port shown as 162 with a warning.
    std::string log = captured([] { EXPECT_EQ(agent_send_v2c_link_down_trap_auto(), 1); });
    EXPECT_TRUE(contains(log, "[WARN] 传输层无NMS端口记录，使用默认值：162"));
    EXPECT_TRUE(contains(log, "[INFO] 自动选择NMS地址发送链路断开Trap：127.0.0.18:162")) << log;
    auto msg = default_nms.next();
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->pdu.type, SNMP_PDU_TRAP);

    // Once a request from 127.0.0.19:16319 was admitted (the core records its sender), the
    // Inform goes there, still to port 162.
    const trans_peer_t manager{{127, 0, 0, 19}, 16319};
    // The log names the recorded port 16319, yet last_sender, bound only on the notification port,
    // is the one that receives the Inform.
    trans_set_nms_addr(&eth_trans_ctx, &manager);
    log = captured([] { EXPECT_EQ(agent_send_v2c_link_up_inform_auto(), 1); });
    EXPECT_FALSE(contains(log, "传输层无NMS端口记录"));
    EXPECT_TRUE(contains(log, "[INFO] 自动选择NMS地址发送链路恢复Inform：127.0.0.19:16319")) << log;
    msg = last_sender.next();
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->pdu.type, SNMP_PDU_INFORM);
    // SetUp emptied the cache, so the Inform takes entry 0.
    EXPECT_EQ(g_inform_pending[0].request_id, static_cast<std::uint32_t>(msg->pdu.request_id));
    // After the second send, the address text reported is that of the recorded sender.
    EXPECT_STREQ(agent_trap_get_nms_ip_str(), "127.0.0.19");
}

cfg_trap_target_t target(std::uint8_t last, std::uint16_t port, bool inform, const char* community)
{
    // Builds a target at 127.0.0.last. The community is copied with strcpy, so callers pass text
    // that fits. An empty community leaves the length at 0, which makes the sender use the
    // read-only community.
    cfg_trap_target_t t{{127, 0, 0, last}, port, static_cast<std::uint8_t>(inform ? 1 : 0), {}, 0};
    std::strcpy(t.community, community);
    t.community_len = static_cast<std::uint8_t>(std::strlen(community));
    return t;
}

TEST_F(AgentTrap, ConfiguredTargetsReplaceTheManagerEachWithItsKindCommunityAndCache)
{
    open_endpoint(16330);
    nms_listener manager("127.0.0.30");
    nms_listener trap_target("127.0.0.31", 16331);
    nms_listener inform_target("127.0.0.32", 16332);
    ASSERT_TRUE(manager.bound() && trap_target.bound() && inform_target.bound());
    const std::uint8_t manager_ip[4] = {127, 0, 0, 30};
    trans_set_default_nms_ip(&eth_trans_ctx, manager_ip);
    // One target for Traps and one for Informs; with any target configured, the manager receives
    // nothing.
    agent_cfg.trap_targets[0] = target(31, 16331, false, "");
    agent_cfg.trap_targets[1] = target(32, 16332, true, "ops,night");
    agent_cfg.trap_target_count = 2;

    // The target decides the kind: the LED's linkDown reaches the Inform target as an Inform.
    EXPECT_EQ(agent_send_v2c_link_down_trap_auto(), 1);
    auto trap = trap_target.next();
    auto inform = inform_target.next();
    ASSERT_TRUE(trap.has_value() && inform.has_value());
    EXPECT_EQ(trap->pdu.type, SNMP_PDU_TRAP);
    EXPECT_EQ(community_of(*trap), "nmsread"); // no community of its own: the read-only one
    EXPECT_EQ(subids(trap->pdu.varbinds[1].value.oid), dotted(LINK_DOWN));
    EXPECT_EQ(inform->pdu.type, SNMP_PDU_INFORM);
    EXPECT_EQ(community_of(*inform), "ops,night");
    EXPECT_EQ(subids(inform->pdu.varbinds[1].value.oid), dotted(LINK_DOWN));
    // Each target gets its own PDU with its own request ID.
    EXPECT_NE(trap->pdu.request_id, inform->pdu.request_id);
    EXPECT_FALSE(manager.next().has_value());

    // The Inform is tracked in the target's own cache, not the manager's.
    EXPECT_EQ(pending_count(), 0U);
    const auto rid = static_cast<std::uint32_t>(inform->pdu.request_id);
    // g_target_informs is indexed first by target, then by slot. The Inform target is index 1, and
    // its first slot holds the request ID.
    EXPECT_EQ(g_target_informs[1][0].in_use, 1);
    EXPECT_EQ(g_target_informs[1][0].request_id, rid);
    // The acknowledgement is matched in the target caches as well. The second match finds the
    // entry already freed and returns 0.
    EXPECT_EQ(agent_trap_match_inform_resp(rid), 1);
    EXPECT_EQ(g_target_informs[1][0].in_use, 0);
    EXPECT_EQ(agent_trap_match_inform_resp(rid), 0);

    // Unacknowledged, it times out like the manager's.
    EXPECT_EQ(agent_send_v2c_to_targets(LINK_UP), 1);
    ASSERT_TRUE(trap_target.next().has_value());
    ASSERT_TRUE(inform_target.next().has_value());
    EXPECT_EQ(g_target_informs[1][0].in_use, 1);
    // Advancing by exactly AGENT_INFORM_TIMEOUT_MS expires the target's entry, just as it does for
    // the manager's cache.
    advance_ms(AGENT_INFORM_TIMEOUT_MS);
    const std::string log = captured([] { agent_inform_timeout_check(); });
    EXPECT_TRUE(contains(log, "Inform响应超时")) << log;
    EXPECT_EQ(g_target_informs[1][0].in_use, 0);

    // A target at the agent's own endpoint is skipped, the others still served.
    agent_cfg.trap_targets[2] = target(1, 16330, false, "");
    agent_cfg.trap_target_count = 3;
    // With one target skipped the call returns 0, though the Trap target still receives its
    // message.
    EXPECT_EQ(agent_send_v2c_to_targets(LINK_DOWN), 0);
    EXPECT_TRUE(trap_target.next().has_value());
}

TEST_F(AgentTrap, StartAndAuthenticationNotificationsGoOnlyToTargetsAtMostOneASecond)
{
    open_endpoint(16333);
    nms_listener manager("127.0.0.34");
    nms_listener receiver("127.0.0.35", 16335);
    ASSERT_TRUE(manager.bound() && receiver.bound());
    const std::uint8_t manager_ip[4] = {127, 0, 0, 34};
    trans_set_default_nms_ip(&eth_trans_ctx, manager_ip);
    agent_cfg.auth_traps = 1;

    // Without targets neither goes anywhere, not even to the manager.
    EXPECT_EQ(agent_send_v2c_cold_start(), 0);
    EXPECT_EQ(agent_send_v2c_auth_failure(), 0);
    EXPECT_FALSE(manager.next().has_value());

    agent_cfg.trap_targets[0] = target(35, 16335, false, "");
    agent_cfg.trap_target_count = 1;
    // With one target configured, the cold start goes to it and the call returns 1.
    EXPECT_EQ(agent_send_v2c_cold_start(), 1);
    auto msg = receiver.next();
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(subids(msg->pdu.varbinds[1].value.oid), dotted(AGENT_TRAP_COLD_START_OID));

    advance_ms(AGENT_AUTH_FAILURE_GAP_MS); // apart from any earlier test's notification
    EXPECT_EQ(agent_send_v2c_auth_failure(), 1);
    msg = receiver.next();
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(subids(msg->pdu.varbinds[1].value.oid), dotted(AGENT_TRAP_AUTH_FAILURE_OID));
    // One millisecond short of the gap, a second authentication failure is dropped with 0. One
    // more millisecond and it is sent, so the gap is inclusive at AGENT_AUTH_FAILURE_GAP_MS.
    advance_ms(AGENT_AUTH_FAILURE_GAP_MS - 1);
    EXPECT_EQ(agent_send_v2c_auth_failure(), 0);
    advance_ms(1);
    EXPECT_EQ(agent_send_v2c_auth_failure(), 1);
    EXPECT_TRUE(receiver.next().has_value());

    advance_ms(AGENT_AUTH_FAILURE_GAP_MS);
    // With auth_traps cleared, nothing is sent even after a full gap.
    agent_cfg.auth_traps = 0;
    EXPECT_EQ(agent_send_v2c_auth_failure(), 0);
    EXPECT_FALSE(receiver.next().has_value());
}

TEST_F(AgentTrap, InitEmptiesTheCache)
{
    // Every field of one entry is made nonzero, so the loop below can show that init clears each
    // field and not only in_use.
    g_inform_pending[3] = inform_entry_t{1, 7, 1, 99};
    agent_trap_init();
    for (const auto& e : g_inform_pending) {
        EXPECT_EQ(e.in_use, 0);
        EXPECT_EQ(e.request_id, 0U);
        EXPECT_EQ(e.acked, 0);
        EXPECT_EQ(e.send_tick, 0U);
    }
}

} // namespace
