/*
 * Tests of the SNMP agent core, driving it the way datagrams do: most tests hand an encoded
 * message straight to agent_nms_snmp_msg with a loopback manager as the sender, and read the
 * answer back on that manager's socket. The Agent fixture builds a fresh agent from a fixed
 * configuration before each test. After each test it checks that every message context slot was
 * given back, then stops the agent. Hand-built BER helpers (tlv, cat, oid_wire, raw_message,
 * v1_trap, v3_raw_get) make datagrams the codec would refuse to produce. The tests read and write
 * agent globals such as agent_cfg, msg_contexts, counters and caches directly, so test order
 * within the process does not matter only because SetUp reinitializes.
 */
#include "core/agent.h"
#include "core/agent_counters.h"

#include "mib/agent_mib.h"
#include "mib/mib_registry.h"
#include "mib/std_mib.h"
#include "notify/agent_trap.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_ber.h"
#include "snmp/snmp_v3.h"
#include "tests/support/log_capture.h"
#include "tests/support/oid_util.h"
#include "tests/support/varbind_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Test processes run side by side (ctest -j, other worktrees): each takes a port of its own from
// this range. A port the agent cannot bind would send it to its fallback ports instead.
constexpr std::uint16_t PORT_RANGE_FIRST = 16120;
// Inclusive upper bound, so the range holds 16199 - 16120 + 1 = 80 ports.
constexpr std::uint16_t PORT_RANGE_LAST = 16199;
// Lies below PORT_RANGE_FIRST, so it can never equal the port pick_free_port returns.
constexpr std::uint16_t AGENT_ES_PORT = 16100; // the secondary endpoint holds no socket

// Finds a UDP port in the range that this process can bind right now. It binds a throwaway socket
// to each candidate and closes it again. The port is known free only at the moment of the probe;
// init_with asserts that the agent really ended up on it.
std::uint16_t pick_free_port()
{
    // Start at a place of this process's own so that processes started together rarely meet.
    const int span = PORT_RANGE_LAST - PORT_RANGE_FIRST + 1;
    // Example: pid 1000 gives 1000 % 80 = 40, so probing starts at 16160, runs up to 16199 and
    // wraps to 16120 through 16159.
    const int start = static_cast<int>(getpid() % span);
    for (int i = 0; i < span; ++i) {
        // The modulo wraps the walk, so each of the 80 ports is tried exactly once.
        const auto port = static_cast<std::uint16_t>(PORT_RANGE_FIRST + (start + i) % span);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free) {
            return port;
        }
    }
    // Every port in the range was taken; init_with turns this 0 into a failed assertion rather
    // than letting the agent fall back.
    return 0;
}

// Chosen once at static initialization and shared by every test in this process; each init_with
// configures the agent to listen on it.
const std::uint16_t AGENT_PORT = pick_free_port();

const snmp_oid_t SYS_DESCR = make_oid({1, 3, 6, 1, 2, 1, 1, 1, 0});
// Absent from the MIB, so Get tests use it for noSuchObject and noSuchName, and Set tests use it
// for a missing object.
const snmp_oid_t SYS_OBJECT_ID = make_oid({1, 3, 6, 1, 2, 1, 1, 2, 0}); // not served
const snmp_oid_t SYS_UPTIME = make_oid({1, 3, 6, 1, 2, 1, 1, 3, 0});
const snmp_oid_t SYS_CONTACT = make_oid({1, 3, 6, 1, 2, 1, 1, 4, 0});
const snmp_oid_t TEMP = make_oid({1, 3, 6, 1, 4, 1, 12345, 1, 1});
// Writable integer object: the Set tests accept 0 and 1 and expect 2 and 7 to be refused, and a
// committed change raises a notification.
const snmp_oid_t LED = make_oid({1, 3, 6, 1, 4, 1, 12345, 1, 2});
const snmp_oid_t FAN = make_oid({1, 3, 6, 1, 4, 1, 12345, 1, 3});
// The last object in the MIB as served, so GetNext from it gives endOfMibView (v2c) or noSuchName
// (v1).
const snmp_oid_t ENGINE_ID = make_oid({1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0});
// Precedes every registered OID, so GetNext from it returns the first object, sysDescr.
const snmp_oid_t ROOT = make_oid({1, 3});

// Baseline configuration: distinct read-only and read-write communities, v1 and v2c enabled, v3
// left off by the zero fill, and a one-second collection interval. The lengths are set by hand
// because strcpy only fills the text.
agent_cfg_t test_config()
{
    agent_cfg_t cfg{};
    std::strcpy(cfg.ro_community, "tarsin");
    cfg.ro_community_len = 6;
    std::strcpy(cfg.rw_community, "quorrel");
    cfg.rw_community_len = 7;
    cfg.listen_port = AGENT_PORT;
    cfg.es_port = AGENT_ES_PORT;
    cfg.poll_interval = 1000;
    cfg.enable_v1 = 1;
    cfg.enable_v2c = 1;
    // The same eight bytes appear as the agent's own engine in v3_raw_get and the context test, so
    // messages built there name this engine.
    const std::uint8_t id[] = {0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};
    std::memcpy(cfg.engine_id, id, sizeof id);
    cfg.engine_id_len = sizeof id;
    return cfg;
}

// A manager on its own loopback port.
struct manager_t {
    // A UDP socket bound to an ephemeral loopback port; the agent's answers land here because peer
    // names it as the sender.
    int fd = -1;
    trans_peer_t peer{};

    // Binding to port 0 lets the kernel choose; getsockname then reads the chosen port back into
    // peer.
    manager_t()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        peer = trans_peer_t{{127, 0, 0, 1}, ntohs(a.sin_port)};
    }
    ~manager_t()
    {
        close(fd);
    }
    // Copying is deleted because the destructor closes fd, and a copy would close the same
    // descriptor twice.
    manager_t(const manager_t&) = delete;
    manager_t& operator=(const manager_t&) = delete;

    // Waits up to timeout_ms for one datagram and decodes it with the v1/v2c codec; nullopt means
    // no answer arrived.
    std::optional<snmp_msg_t> receive(int timeout_ms = 1000) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) {
            return std::nullopt;
        }
        // The buffer is twice the agent's 1024-byte limit, so an oversized answer is seen whole
        // and fails EXPECT_LE instead of being cut to fit.
        std::uint8_t buf[2048];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        EXPECT_GT(n, 0);
        EXPECT_LE(n, 1024);
        snmp_msg_t msg{};
        std::uint16_t used = 0;
        EXPECT_EQ(snmp_ber_decode_snmp_message(buf, static_cast<std::uint16_t>(n), &msg, &used),
                  SNMP_OK);
        return msg;
    }

    // The datagram as it came, for answers this side cannot decode.
    std::optional<std::vector<std::uint8_t>> receive_raw(int timeout_ms) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> buf(2048);
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        // A failed recv returns -1, which leaves an empty vector rather than a negative size.
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }

    // Sends through the real receive thread and queue (the agent must be started).
    void send_to_agent(const std::vector<std::uint8_t>& bytes) const
    {
        // Addressed to the agent's listening port on loopback, so the datagram goes through the
        // agent's socket and receive queue rather than straight into agent_nms_snmp_msg.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(AGENT_PORT);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

// Builds a v1/v2c request with a NULL value in each varbind, as Get-class requests carry.
// request_id is fixed at 4242, which the community tests expect echoed back.
snmp_msg_t make_request(std::uint8_t version, const char* community, std::uint32_t type,
                        std::initializer_list<snmp_oid_t> oids)
{
    snmp_msg_t msg{};
    msg.version = version;
    msg.community_len = static_cast<std::uint16_t>(std::strlen(community));
    std::memcpy(msg.community.data(), community, msg.community_len);
    msg.pdu.type = type;
    msg.pdu.request_id = 4242;
    for (const snmp_oid_t& oid : oids) {
        snmp_varbind_t& vb = msg.pdu.varbinds[msg.pdu.varbind_count++];
        vb.oid = oid;
        vb.type = SNMP_TYPE_NULL;
    }
    return msg;
}

// Starts from an empty Set made by make_request and appends the given varbinds with their values
// and types intact.
snmp_msg_t make_set(std::uint8_t version, const char* community,
                    std::initializer_list<snmp_varbind_t> vbs)
{
    snmp_msg_t msg = make_request(version, community, SNMP_PDU_SET, {});
    for (const snmp_varbind_t& vb : vbs) {
        msg.pdu.varbinds[msg.pdu.varbind_count++] = vb;
    }
    return msg;
}

// Encodes a v1/v2c message into at most 1024 bytes with empty security parameters, since community
// messages carry none. An encoding failure is reported through EXPECT_EQ, and the test still goes
// on with whatever length came back.
std::vector<std::uint8_t> encode(const snmp_msg_t& msg)
{
    std::vector<std::uint8_t> out(1024);
    const snmp_sec_params_t sec{};
    std::uint32_t len = 0;
    EXPECT_EQ(snmp_ber_encode_snmp_message(out.data(), 1024, &sec, &msg, &len), SNMP_OK);
    out.resize(len);
    return out;
}

// Reads an OCTET STRING value as text, taking exactly value_len bytes with no terminator needed.
std::string value_text(const snmp_varbind_t& vb)
{
    return std::string(reinterpret_cast<const char*>(vb.value.octets.data()), vb.value_len);
}

// A read callback that always fails with -2; the tests expect a node using it to make Get and
// GetNext answer genErr (5) at its index.
std::int32_t failing_read(void*, snmp_varbind_t*)
{
    return -2;
}

// Fills in a 50-byte OCTET STRING. GetBulk tests use it to make each varbind large enough that the
// 1024-byte limit cuts the answer.
std::int32_t long_string_read(void*, snmp_varbind_t* vb)
{
    vb->type = SNMP_TYPE_OCTET_STRING;
    std::memset(vb->value.octets.data(), 'x', 50);
    vb->value_len = 50;
    return 0;
}

// Registers one OCTET STRING node with the given access and read callback. mib_registry_add must
// return 1; the test's name for the node is printed on failure.
void add_node(const snmp_oid_t& oid, std::uint32_t access, mib_read_fn read, const char* name)
{
    mib_node_t node{};
    node.oid = oid;
    node.type = SNMP_TYPE_OCTET_STRING;
    node.access = access;
    node.read = read;
    node.name = name;
    ASSERT_EQ(mib_registry_add(&node), 1) << name;
}

// The engine counters are shared with the timer thread: touch them inside their guard.
void set_engine(std::uint32_t boots, std::uint32_t time)
{
    // The same save/restore pair the agent uses, so a timer tick cannot interleave between the two
    // stores.
    const std::uint32_t flags = platform_irq_save();
    agent_cfg.engine_boots = boots;
    agent_cfg.engine_time = time;
    platform_irq_restore(flags);
}

// Reads boots and time under the same guard, so the pair is one consistent snapshot rather than
// two values from different ticks.
std::pair<std::uint32_t, std::uint32_t> engine()
{
    const std::uint32_t flags = platform_irq_save();
    const std::pair<std::uint32_t, std::uint32_t> v{agent_cfg.engine_boots, agent_cfg.engine_time};
    platform_irq_restore(flags);
    return v;
}

// BER by hand, for datagrams the codec refuses to encode.
std::vector<std::uint8_t> tlv(std::uint8_t tag, const std::vector<std::uint8_t>& content)
{
    std::vector<std::uint8_t> out = {tag};
    const std::size_t n = content.size();
    if (n >= 256) {
        out.insert(out.end(),
                   {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    } else if (n >= 128) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.push_back(static_cast<std::uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Encodes an OID's content as BER. The first two arcs share one byte, 40 * a + b, so 1.3 becomes
// 43. Each later arc is split into 7-bit groups, most significant first, with the high bit set on
// every group but the last. Example: 200 becomes 0x81 0x48.
std::vector<std::uint8_t> oid_wire(const snmp_oid_t& oid)
{
    std::vector<std::uint8_t> content = {
        static_cast<std::uint8_t>(oid.subid[0] * 40 + oid.subid[1])};
    for (std::size_t i = 2; i < oid.len; ++i) {
        std::vector<std::uint8_t> arc;
        std::uint32_t v = oid.subid[i];
        do {
            // Groups are prepended as v shrinks. The first group inserted is the least significant
            // one and the only one without the 0x80 continuation bit, which ends the arc.
            arc.insert(arc.begin(),
                       static_cast<std::uint8_t>((v & 0x7F) | (arc.empty() ? 0 : 0x80)));
            v >>= 7;
        } while (v != 0);
        content.insert(content.end(), arc.begin(), arc.end());
    }
    return tlv(0x06, content);
}

// A v1/v2c message of `version` (the INTEGER's content octets) with n copies of one varbind.
std::vector<std::uint8_t> raw_message(const std::vector<std::uint8_t>& version,
                                      const char* community, std::uint8_t pdu_tag, std::size_t n,
                                      const std::vector<std::uint8_t>& varbind)
{
    // The varbind list holds n identical copies, so callers can exceed the agent's varbind
    // capacity without building distinct varbinds.
    std::vector<std::uint8_t> list;
    for (std::size_t i = 0; i < n; ++i) {
        list.insert(list.end(), varbind.begin(), varbind.end());
    }
    // request-id content {0x10, 0x92} is 0x1092, which the too-many-varbinds test expects echoed.
    // error-status and error-index are 0, which for a GetBulk tag means zero non-repeaters and
    // zero max-repetitions.
    const std::vector<std::uint8_t> pdu = tlv(
        pdu_tag, cat({tlv(0x02, {0x10, 0x92}), tlv(0x02, {0}), tlv(0x02, {0}), tlv(0x30, list)}));
    const std::string text(community);
    return tlv(0x30, cat({tlv(0x02, version), tlv(0x04, {text.begin(), text.end()}), pdu}));
}

// Fixture for every agent test here. mgr_ is constructed before SetUp, so its port exists before
// the agent starts.
class Agent : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        init_with(test_config());
    }
    // Runs after each test body. The slot check must come before agent_stop, so a context left in
    // use by the test itself is reported.
    void TearDown() override
    {
        // Whatever a datagram led to, its slot was given back.
        for (std::size_t i = 0; i < AGENT_MAX_CONTEXTS; ++i) {
            EXPECT_EQ(msg_contexts[i].in_use, 0) << "slot " << i;
        }
        agent_stop();
        // Restores default logging so a test that raised the level to DEBUG or INFO does not
        // change what later tests print or capture.
        g_log_config = log_config_t{};
    }

    // Callable again inside a test to reinitialize the agent with a different configuration, as
    // the community-length and equal-community tests do.
    void init_with(const agent_cfg_t& cfg)
    {
        ASSERT_NE(AGENT_PORT, 0) << "no free port in the test range";
        // agent_init's stdout is kept in init_output_ for the start-up test and hidden from the
        // test log.
        testing::internal::CaptureStdout();
        agent_init(&cfg);
        init_output_ = testing::internal::GetCapturedStdout();
        // Notifications raised by LED writes stay on loopback.
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        trans_set_default_nms_ip(&eth_trans_ctx, loopback);
        // Fails when the agent could not bind the chosen port and moved to a fallback, since
        // answers would then come from elsewhere.
        ASSERT_EQ(eth_trans_ctx.port, AGENT_PORT) << "the agent did not get its test port";
    }

    // Admits the request as if it came from `m`; the answer, if any, is sent synchronously.
    std::optional<snmp_msg_t> exchange(const snmp_msg_t& req, const manager_t& m)
    {
        // Bypasses the receive thread: the encoded request is handed straight to
        // agent_nms_snmp_msg with m's address as the sender, then m waits 300 ms for the reply.
        const auto bytes = encode(req);
        agent_nms_snmp_msg(TRANS_ETH, bytes.data(), static_cast<std::uint16_t>(bytes.size()),
                           &m.peer);
        return m.receive(300);
    }
    std::optional<snmp_msg_t> exchange(const snmp_msg_t& req)
    {
        return exchange(req, mgr_);
    }

    std::string init_output_;
    manager_t mgr_;
};

// --- start-up -------------------------------------------------------------------------------

TEST_F(Agent, StartUpPrintsBannerThenIpConfigurationAndKeepsRecord)
{
    // Each marker is located by offset, then the offsets are compared to fix their order: opening
    // rule, closing rule plus blank line, the auto-configuration line, the IP block.
    const std::string& out = init_output_;
    const std::string rule(40, '=');
    const std::size_t banner = out.find("[WARN] " + rule + "\n");
    // Searching from banner + 1 skips the opening rule, so the match is the closing rule, the one
    // followed by an empty line.
    const std::size_t banner_end = out.find("[WARN] " + rule + "\n\n", banner + 1);
    const std::size_t configuring = out.find("Configuring IP address automatically...\n");
    const std::size_t ip = out.find("IP Configuration:\n  Mode: ");
    ASSERT_NE(banner, std::string::npos);
    ASSERT_NE(banner_end, std::string::npos);
    ASSERT_NE(configuring, std::string::npos);
    ASSERT_NE(ip, std::string::npos);
    EXPECT_LT(banner_end, configuring);
    EXPECT_LT(configuring, ip);
    EXPECT_NE(out.find("  IP Address: "), std::string::npos);
    EXPECT_NE(out.find("  Subnet Mask: "), std::string::npos);
    EXPECT_NE(out.find("  Gateway: "), std::string::npos);

    // A handed-in record is taken whole; no whitelist, file or summary.
    EXPECT_EQ(agent_cfg.listen_port, AGENT_PORT);
    EXPECT_EQ(agent_cfg.poll_interval, 1000u);
    // A configuration handed to agent_init leaves both the global and the Ethernet endpoint's
    // whitelist empty.
    EXPECT_EQ(whitelist_count, 0);
    EXPECT_EQ(eth_trans_ctx.whitelist_count, 0);
    EXPECT_EQ(eth_trans_ctx.port, AGENT_PORT);
    EXPECT_EQ(es_trans_ctx.port, AGENT_ES_PORT);
    EXPECT_EQ(is_running, 0);
    // The default registration gives seven nodes; GetBulk tests count from this same figure.
    EXPECT_EQ(agent_mib_get_total_nodes(), 7);
}

// --- main loop ------------------------------------------------------------------------------

TEST_F(Agent, MainLoopDoesNothingUntilStartedAndAfterStop)
{
    // A pass that ran would collect (interval 0) and age out the long-expired Inform.
    agent_cfg.poll_interval = 0;
    // An in-use pending entry whose tick lies 100 s in the past; any real main-loop pass removes
    // it as timed out.
    const auto stale_inform = [] {
        g_inform_pending[0] = inform_entry_t{1, 99, 0, platform_get_tick() - 100000};
    };
    stale_inform();
    // A sentinel: any collection overwrites last_poll_time with the current tick, so keeping 12345
    // proves the pass did nothing.
    last_poll_time = 12345;
    agent_main_loop();
    EXPECT_EQ(last_poll_time, 12345u);
    EXPECT_EQ(g_inform_pending[0].in_use, 1);

    // Starting and then stopping must restore the gate, so the next pass is again a no-op.
    agent_start();
    ASSERT_EQ(is_running, 1);
    agent_stop();
    EXPECT_EQ(is_running, 0);
    last_poll_time = 12345;
    agent_main_loop();
    EXPECT_EQ(last_poll_time, 12345u);
    EXPECT_EQ(g_inform_pending[0].in_use, 1);

    // TearDown's agent_stop undoes this start.
    agent_start(); // and a running loop does both
    agent_main_loop();
    EXPECT_NE(last_poll_time, 12345u);
    EXPECT_EQ(g_inform_pending[0].in_use, 0);
}

// Each case sets last_poll_time to since_last ms before now and runs one pass. A collection is due
// once elapsed time reaches the interval: 500 of 1000 is not due, 1000 and 5000 are, and interval
// 0 is always due.
TEST_F(Agent, CollectionFollowsPollIntervalInWrappingMilliseconds)
{
    is_running = 1; // the loop's gate, without the endpoints
    struct poll_case {
        std::uint32_t interval;
        std::uint32_t since_last; // ms since the last collection, wrapped below 0 when large
        bool collects;
    };
    for (const poll_case c :
         {poll_case{1000, 500, false}, {1000, 1000, true}, {1000, 5000, true}, {0, 0, true}}) {
        agent_cfg.poll_interval = c.interval;
        const std::uint32_t now = platform_get_tick();
        // Unsigned subtraction: when the tick is still smaller than since_last, this wraps below
        // 2^32, and the loop's own unsigned elapsed-time arithmetic must still give since_last.
        last_poll_time = now - c.since_last; // wraps when now < since_last
        agent_main_loop();
        if (c.collects) {
            EXPECT_GE(last_poll_time - now, 0u);
            // Unsigned difference: a collection stamps a tick at or just after now, giving 0 to
            // 50. A value before now would wrap to a huge number and fail here.
            EXPECT_LE(last_poll_time - now, 50u) << c.since_last;
        } else {
            // No collection means last_poll_time is left exactly as this case set it.
            EXPECT_EQ(last_poll_time, now - c.since_last);
        }
    }
    is_running = 0;
}

// The tick itself crossing 2^32 ms: scripted in a fresh process so the real timer is left alone.
TEST(AgentMainLoopDeathTest, ElapsedTimeSurvivesTheTickWrap)
{
    // The threadsafe style runs the death test in a freshly executed child, so moving the timer
    // there leaves this process's clock alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Trace: the tick is set to 0xFFFFFFFF - 400. 900 ms later it reads 499, and the unsigned
    // elapsed time is 900, under the 1000 ms interval, so last_poll_time stays put. After 100 ms
    // more the tick is 599 and elapsed is 1000, so a collection runs and stamps 599. The exit code
    // counts mismatches, so 0 means both checks held.
    EXPECT_EXIT(
        {
            int fails = 0;
            is_running = 1;
            agent_cfg.poll_interval = 1000;
            platform_timer_advance((0xFFFFFFFFull - 400) * 1000); // 400 ms before the wrap
            last_poll_time = platform_get_tick();
            platform_timer_advance(900'000); // 500 ms after the wrap, 900 ms elapsed
            agent_main_loop();
            fails += last_poll_time != 0xFFFFFFFFu - 400;
            platform_timer_advance(100'000);
            agent_main_loop();
            fails += last_poll_time != 599;
            std::exit(fails);
        },
        ::testing::ExitedWithCode(0), "");
}

// The callback runs once per millisecond; a thousand calls add one second of engine time.
TEST_F(Agent, EngineTimeCallbackRollsBootsAfterLastValue)
{
    // Unregistering stops the timer from also calling the callback, so each second comes only from
    // one_second.
    platform_register_1ms_callback(nullptr); // only this test drives the callback
    const auto one_second = [] {
        for (int i = 0; i < 1000; ++i) {
            snmp_v3_engine_time_1ms_cb();
        }
    };
    // RFC 3414 2.2.2: engine time is 0..2147483647.
    set_engine(7, 2147483646u);
    // 2147483646 advances to the maximum 2147483647; the next second passes the maximum, so boots
    // go from 7 to 8 and time restarts at 0.
    one_second();
    EXPECT_EQ(engine(), std::make_pair(7u, 2147483647u));
    one_second();
    EXPECT_EQ(engine(), std::make_pair(8u, 0u));
}

// One pass of the main loop answers every request queued when it woke, each to its own sender.
TEST_F(Agent, QueuedRequestsFromTwoManagersAreAnsweredToEachSenderInOnePass)
{
    // Needs the started agent so the receive thread takes both datagrams off the real socket and
    // queues them.
    agent_start();
    manager_t a;
    manager_t b;
    snmp_msg_t req = make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, {SYS_DESCR});
    // Different request ids let each answer be matched to the manager that sent it.
    req.pdu.request_id = 1;
    a.send_to_agent(encode(req));
    req.pdu.request_id = 2;
    b.send_to_agent(encode(req));
    // Both queued before the loop takes the first.
    const auto queued = [] {
        const std::uint32_t flags = platform_irq_save(); // the queue's own guard
        const int count = eth_trans_ctx.rx_queue.count;
        platform_irq_restore(flags);
        return count;
    };
    // Polls for up to 200 x 10 ms = 2 s until the receive thread has queued both datagrams, so one
    // pass of the main loop sees both.
    for (int i = 0; i < 200 && queued() < 2; ++i) {
        platform_delay_ms(10);
    }
    ASSERT_EQ(queued(), 2);
    // A single pass must drain the queue and answer a to a and b to b.
    agent_main_loop();
    EXPECT_EQ(queued(), 0);
    const auto ra = a.receive();
    const auto rb = b.receive();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->pdu.request_id, 1);
    EXPECT_EQ(rb->pdu.request_id, 2);
}

// --- admission ------------------------------------------------------------------------------

TEST_F(Agent, LengthLimitAndUndecodableDatagrams)
{
    // DEBUG level makes the admission log lines visible to the captures below.
    g_log_config.level = LOG_LEVEL_DEBUG;
    const std::vector<std::uint8_t> junk(1025, 0xFF);
    testing::internal::CaptureStdout();
    // Three refusals before any slot is taken: 1025 bytes is over the 1024 limit, the data pointer
    // is null, and the length is 0.
    agent_nms_snmp_msg(TRANS_ETH, junk.data(), 1025, &mgr_.peer);
    agent_nms_snmp_msg(TRANS_ETH, nullptr, 10, &mgr_.peer);
    agent_nms_snmp_msg(TRANS_ETH, junk.data(), 0, &mgr_.peer);
    const std::string refused = testing::internal::GetCapturedStdout();
    EXPECT_NE(refused.find("无效输入：data="), std::string::npos);
    EXPECT_NE(refused.find("len=1025（超出最大长度1024）"), std::string::npos);
    EXPECT_EQ(refused.find("分配上下文成功"), std::string::npos); // no slot taken

    testing::internal::CaptureStdout();
    // Exactly 1024 bytes is allowed in: slot 0 is allocated, decoding fails, and the datagram is
    // dropped unanswered.
    agent_nms_snmp_msg(TRANS_ETH, junk.data(), 1024, &mgr_.peer);
    const std::string admitted = testing::internal::GetCapturedStdout();
    EXPECT_NE(admitted.find("分配上下文成功：索引=0, 传输类型=ETH"), std::string::npos);
    EXPECT_NE(admitted.find("[ERROR] SNMP消息解码失败: "), std::string::npos);
    EXPECT_FALSE(mgr_.receive(100)); // dropped, never answered

    // A truncated good request is dropped too, and the next good one is still answered.
    auto good = encode(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, {SYS_DESCR}));
    // The same good request with its last three bytes cut off must be dropped too, and must not
    // stop the next good request being answered.
    agent_nms_snmp_msg(TRANS_ETH, good.data(), static_cast<std::uint16_t>(good.size() - 3),
                       &mgr_.peer);
    EXPECT_FALSE(mgr_.receive(100));
    const auto resp = exchange(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, {SYS_DESCR}));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.error_status, 0);
}

// What the decoder refuses is dropped and counted where RFC 3418 counts it.
TEST_F(Agent, UndecodableAndUnknownVersionsAreDroppedAndCounted)
{
    // Each malformed datagram is derived from one good encoding, changing one thing at a time.
    auto good = encode(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, {SYS_DESCR}));
    std::vector<std::uint8_t> version_2 = good;
    ASSERT_EQ(version_2[4], SNMP_VERSION_2C); // 30 len 02 01 <version>
    // Version 2 is neither v1 (0) nor v2c (1), so it must be counted as a bad version.
    version_2[4] = 2;
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 3);
    std::vector<std::uint8_t> bad_tag = good;
    // 0x31 replaces the SEQUENCE tag 0x30, so the outer element is no longer a sequence.
    bad_tag[0] = 0x31;
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0x00);
    // A varbind of sysDescr with a BER NULL value (0x05 0x00), reused as the payload of raw
    // messages.
    const std::vector<std::uint8_t> null_descr =
        tlv(0x30, cat({oid_wire(SYS_DESCR), {0x05, 0x00}}));
    // RFC 1157 Trap-PDU: enterprise, agent-addr, generic-trap, specific-trap, time-stamp, varbinds.
    const auto v1_trap = [&](const std::vector<std::uint8_t>& agent_addr) {
        // Builds a well-formed v1 Trap-PDU with the given agent-addr. IpAddress is four octets, so
        // the five-octet case must fail decoding instead of reaching the PDU handlers.
        const std::vector<std::uint8_t> pdu =
            tlv(0xA4, cat({oid_wire(make_oid({1, 3, 6, 1, 4, 1, 99})), tlv(0x40, agent_addr),
                           tlv(0x02, {6}), tlv(0x02, {1}), tlv(0x43, {0x12, 0x34}),
                           tlv(0x30, null_descr)}));
        return tlv(0x30, cat({tlv(0x02, {0}), tlv(0x04, {'t', 'a', 'r', 's', 'i', 'n'}), pdu}));
    };
    struct drop_case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        // Pointer to the counter the case must raise by exactly one.
        std::uint32_t agent_snmp_counters_t::*counted;
    };
    const drop_case cases[] = {
        // Well-formed, but a PDU no part of the agent takes: never answered, not a parse error.
        {"V1Trap", v1_trap({127, 0, 0, 1}), &agent_snmp_counters_t::unknown_pdu_handlers},
        {"V1TrapWithAFiveOctetAddress", v1_trap({127, 0, 0, 1, 9}),
         &agent_snmp_counters_t::in_asn_parse_errs},
        {"Version2", version_2, &agent_snmp_counters_t::in_bad_versions},
        // Not SNMPv1 and SNMPv2c by their low octet.
        {"Version256", raw_message({0x01, 0x00}, "tarsin", 0xA0, 1, null_descr),
         &agent_snmp_counters_t::in_bad_versions},
        {"Version257", raw_message({0x01, 0x01}, "tarsin", 0xA0, 1, null_descr),
         &agent_snmp_counters_t::in_bad_versions},
        {"ByteAfterTheMessage", trailing, &agent_snmp_counters_t::in_asn_parse_errs},
        {"Truncated", truncated, &agent_snmp_counters_t::in_asn_parse_errs},
        {"NotASequence", bad_tag, &agent_snmp_counters_t::in_asn_parse_errs},
        {"Junk", std::vector<std::uint8_t>(40, 0xFF), &agent_snmp_counters_t::in_asn_parse_errs},
    };
    for (const drop_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole counter block is snapshotted so the memcmp below catches any counter besides
        // in_pkts and the expected one moving.
        agent_snmp_counters_t expected = *agent_snmp_counters();
        ++expected.in_pkts;
        ++(expected.*c.counted);
        agent_nms_snmp_msg(TRANS_ETH, c.datagram.data(),
                           static_cast<std::uint16_t>(c.datagram.size()), &mgr_.peer);
        EXPECT_FALSE(mgr_.receive(50));
        // memcmp compares the full structure byte for byte against the expectation.
        EXPECT_EQ(std::memcmp(agent_snmp_counters(), &expected, sizeof expected), 0);
    }
    EXPECT_TRUE(exchange(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, {SYS_DESCR})));
}

// A request with more varbinds than the agent holds is answered tooBig with error-index 0 and no
// varbinds, and nothing of it is applied (RFC 3416 4.2.1 and 4.2.5: a local constraint).
TEST_F(Agent, MoreVarbindsThanTheAgentHoldsAreTooBigAndNothingApplied)
{
    // sysContact is read first so the loop can prove that no Set case changed it.
    snmp_varbind_t before{};
    ASSERT_EQ(agent_mib_get(&SYS_CONTACT, &before), 0);
    const std::vector<std::uint8_t> null_descr =
        tlv(0x30, cat({oid_wire(SYS_DESCR), {0x05, 0x00}}));
    const std::vector<std::uint8_t> set_contact =
        tlv(0x30, cat({oid_wire(SYS_CONTACT), tlv(0x04, {'s', 'e', 'v', 'e', 'n'})}));
    struct many_case {
        const char* name;
        std::vector<std::uint8_t> version;
        const char* community;
        std::uint8_t tag;
        std::size_t count;
        // A reference to null_descr or set_contact, both of which outlive the cases array.
        const std::vector<std::uint8_t>& varbind;
    };
    // 17 varbinds exceed the agent's capacity of 16 (the v1 Get uses 20). Every PDU kind, Set
    // included, must give the same tooBig answer.
    const many_case cases[] = {
        {"GetV2c17", {1}, "tarsin", 0xA0, 17, null_descr},
        {"GetV1_20", {0}, "tarsin", 0xA0, 20, null_descr},
        {"GetNext17", {1}, "tarsin", 0xA1, 17, null_descr},
        {"GetBulk17", {1}, "tarsin", 0xA5, 17, null_descr},
        {"SetV2c17", {1}, "quorrel", 0xA3, 17, set_contact},
        {"SetV1_17", {0}, "quorrel", 0xA3, 17, set_contact},
    };
    for (const many_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto datagram = raw_message(c.version, c.community, c.tag, c.count, c.varbind);
        agent_nms_snmp_msg(TRANS_ETH, datagram.data(), static_cast<std::uint16_t>(datagram.size()),
                           &mgr_.peer);
        const auto resp = mgr_.receive(300);
        ASSERT_TRUE(resp);
        EXPECT_EQ(resp->pdu.type, SNMP_PDU_RESPONSE);
        // 0x1092 is the request id raw_message encodes, so the answer matches the request even
        // though its varbinds were dropped.
        EXPECT_EQ(resp->pdu.request_id, 0x1092);
        EXPECT_EQ(resp->pdu.error_status, SNMP_ERR_STATUS_TOO_BIG);
        EXPECT_EQ(resp->pdu.error_index, 0);
        EXPECT_EQ(resp->pdu.varbind_count, 0);
        snmp_varbind_t after{};
        ASSERT_EQ(agent_mib_get(&SYS_CONTACT, &after), 0);
        EXPECT_EQ(value_text(after), value_text(before));
    }
    // Sixteen still fit, and a Set of sixteen applies.
    const auto sixteen = raw_message({1}, "quorrel", 0xA3, 16, set_contact);
    // Sixteen varbinds that all set sysContact to the same value are within capacity: answered
    // with no error and all sixteen echoed.
    agent_nms_snmp_msg(TRANS_ETH, sixteen.data(), static_cast<std::uint16_t>(sixteen.size()),
                       &mgr_.peer);
    const auto resp = mgr_.receive(300);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.error_status, 0);
    EXPECT_EQ(resp->pdu.varbind_count, 16);
    snmp_varbind_t after{};
    ASSERT_EQ(agent_mib_get(&SYS_CONTACT, &after), 0);
    EXPECT_EQ(value_text(after), "seven");
    // This fixture does not restore sysContact on its own, so the test writes back the value it
    // read at the start.
    snmp_varbind_t restore = octets_varbind(SYS_CONTACT, value_text(before));
    ASSERT_EQ(agent_mib_set(&SYS_CONTACT, &restore), 0);
}

TEST_F(Agent, NoFreeSlotDropsTheDatagram)
{
    std::vector<std::uint8_t> taken;
    // Takes every slot by hand; slots are handed out in index order 0 to 3, so the agent holds
    // four.
    for (int i = 0; i < AGENT_MAX_CONTEXTS; ++i) {
        taken.push_back(agent_alloc_context());
    }
    EXPECT_EQ(taken, (std::vector<std::uint8_t>{0, 1, 2, 3}));
    // With all slots taken, allocation returns AGENT_CTX_NONE and admission must drop the request
    // with an error line.
    EXPECT_EQ(agent_alloc_context(), AGENT_CTX_NONE);
    testing::internal::CaptureStdout();
    const auto resp = exchange(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, {SYS_DESCR}));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(resp);
    EXPECT_NE(log.find("[ERROR] 无空闲上下文（最大支持4个），丢弃消息"), std::string::npos);
    // Slots are returned before TearDown, whose check would otherwise fail on them.
    for (std::uint8_t i : taken) {
        agent_free_context(i);
    }
    // An index far past the slot count must be ignored without touching any slot.
    agent_free_context(200); // ignored
}

// One community case: the PDU to send and the expected answer's status, index and varbind count,
// plus the counter that must rise beyond in_pkts.
struct community_case {
    const char* name;
    std::uint8_t version;
    const char* community;
    std::uint32_t type;
    std::int32_t status;
    std::int32_t index;
    std::uint8_t varbinds;
    std::uint32_t agent_snmp_counters_t::*counted; // null when admitted
};

// gtest prints a parameter with this overload, so failures show the case name rather than raw
// bytes.
void PrintTo(const community_case& c, std::ostream* os)
{
    *os << c.name;
}

// Shorthand for the counter every wrong-community case raises.
constexpr std::uint32_t agent_snmp_counters_t::*BAD_NAME =
    &agent_snmp_counters_t::in_bad_community_names;

class AgentCommunity : public Agent, public ::testing::WithParamInterface<community_case>
{
};

// Each case is one request: a Set of sysContact to a value unique to the case, or a Get of
// sysDescr. A case that wrongly executes therefore leaves a recognizable value behind.
TEST_P(AgentCommunity, CheckedExactlyBeforeExecution)
{
    const community_case& c = GetParam();
    snmp_varbind_t before{};
    ASSERT_EQ(agent_mib_get(&SYS_CONTACT, &before), 0);
    const agent_snmp_counters_t counters = *agent_snmp_counters();
    const std::string contact = "ops-" + std::string(c.name);
    snmp_msg_t req = c.type == SNMP_PDU_SET
                         ? make_set(c.version, c.community, {octets_varbind(SYS_CONTACT, contact)})
                         : make_request(c.version, c.community, c.type, {SYS_DESCR});
    const auto resp = exchange(req);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.type, SNMP_PDU_RESPONSE);
    EXPECT_EQ(resp->pdu.request_id, 4242);
    EXPECT_EQ(resp->version, c.version);
    EXPECT_EQ(resp->pdu.error_status, c.status);
    EXPECT_EQ(resp->pdu.error_index, c.index);
    ASSERT_EQ(resp->pdu.varbind_count, c.varbinds);
    // A refusal echoes the request's varbind unchanged: same OID, and the NULL or octet type as
    // sent.
    if (c.varbinds != 0 && c.status != 0) { // the request's varbind as received
        EXPECT_TRUE(snmp_oid_compare(&resp->pdu.varbinds[0].oid, &req.pdu.varbinds[0].oid));
        EXPECT_EQ(resp->pdu.varbinds[0].type, req.pdu.varbinds[0].type);
    }
    // Any refusal must leave sysContact unchanged, which shows the community was checked before
    // the Set ran.
    if (c.status != 0) { // nothing written
        snmp_varbind_t after{};
        ASSERT_EQ(agent_mib_get(&SYS_CONTACT, &after), 0);
        EXPECT_EQ(value_text(after), value_text(before));
    }
    // Exactly in_pkts plus, for refused cases, the case's own counter may move; memcmp checks the
    // rest stayed put.
    agent_snmp_counters_t expected = counters;
    ++expected.in_pkts;
    if (c.counted != nullptr) {
        ++(expected.*c.counted);
    }
    EXPECT_EQ(std::memcmp(agent_snmp_counters(), &expected, sizeof expected), 0);
}

// A read-only community on a Set gets noAccess (6) at index 1 in v2c and noSuchName (2) at index 1
// in v1. A community that matches neither gets status 2 with no varbinds, including
// trailing-space, case-differing, prefix and longer forms.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentCommunity,
    ::testing::Values(
        community_case{"RoGet", SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, 0, 0, 1, nullptr},
        community_case{"RwSet", SNMP_VERSION_2C, "quorrel", SNMP_PDU_SET, 0, 0, 1, nullptr},
        community_case{"RoSetV2c", SNMP_VERSION_2C, "tarsin", SNMP_PDU_SET, 6, 1, 1,
                       &agent_snmp_counters_t::in_bad_community_uses},
        community_case{"RoSetV1", SNMP_VERSION_1, "tarsin", SNMP_PDU_SET, 2, 1, 1,
                       &agent_snmp_counters_t::in_bad_community_uses},
        community_case{"WrongV2c", SNMP_VERSION_2C, "public", SNMP_PDU_GET, 2, 0, 0, BAD_NAME},
        community_case{"WrongV1", SNMP_VERSION_1, "public", SNMP_PDU_GET, 2, 0, 0, BAD_NAME},
        community_case{"TrailingSpace", SNMP_VERSION_2C, "quorrel ", SNMP_PDU_GET, 2, 0, 0,
                       BAD_NAME},
        community_case{"CaseDiffers", SNMP_VERSION_2C, "Tarsin", SNMP_PDU_GET, 2, 0, 0, BAD_NAME},
        // Near misses of each community: one comparison short anywhere lets them through.
        community_case{"RoLastByte", SNMP_VERSION_2C, "tarsim", SNMP_PDU_GET, 2, 0, 0, BAD_NAME},
        community_case{"RoPrefix", SNMP_VERSION_2C, "tarsi", SNMP_PDU_GET, 2, 0, 0, BAD_NAME},
        community_case{"RoLonger", SNMP_VERSION_2C, "tarsinn", SNMP_PDU_GET, 2, 0, 0, BAD_NAME},
        community_case{"RwLastByte", SNMP_VERSION_2C, "quorrex", SNMP_PDU_SET, 2, 0, 0, BAD_NAME},
        community_case{"RwPrefix", SNMP_VERSION_2C, "quorre", SNMP_PDU_SET, 2, 0, 0, BAD_NAME},
        community_case{"RwLonger", SNMP_VERSION_2C, "quorrell", SNMP_PDU_SET, 2, 0, 0, BAD_NAME},
        community_case{"RwLongerV1", SNMP_VERSION_1, "quorrelX", SNMP_PDU_SET, 2, 0, 0, BAD_NAME}),
    [](const auto& p) { return std::string(p.param.name); });

// With communities of the longest configurable length, a received community one byte longer,
// or much longer, never matches: the decoder keeps more than the longest configurable one.
TEST_F(Agent, LongestCommunitiesCompareWhole)
{
    // CFG_COMMUNITY_SIZE - 1 characters leave room for the terminator copied by the memcpy below.
    const std::string ro(CFG_COMMUNITY_SIZE - 1, 'r');
    const std::string rw(CFG_COMMUNITY_SIZE - 1, 'w');
    agent_cfg_t cfg = test_config();
    std::memcpy(cfg.ro_community, ro.c_str(), ro.size() + 1);
    cfg.ro_community_len = static_cast<std::uint8_t>(ro.size());
    std::memcpy(cfg.rw_community, rw.c_str(), rw.size() + 1);
    cfg.rw_community_len = static_cast<std::uint8_t>(rw.size());
    init_with(cfg);
    const std::vector<std::uint8_t> null_descr =
        tlv(0x30, cat({oid_wire(SYS_DESCR), {0x05, 0x00}}));
    const std::vector<std::uint8_t> set_contact =
        tlv(0x30, cat({oid_wire(SYS_CONTACT), tlv(0x04, {'x'})}));
    struct long_case {
        std::string community;
        std::uint8_t tag;
        const std::vector<std::uint8_t>& varbind;
        std::int32_t status;
    };
    // Exact read-only community: answered. One or nine extra bytes on it, one or forty extra on
    // the read-write one, or the read-write one missing its first byte: all refused with status 2.
    const long_case cases[] = {
        {ro, 0xA0, null_descr, 0},
        {ro + "X", 0xA0, null_descr, 2},
        {ro + std::string(9, 'r'), 0xA0, null_descr, 2},
        {rw + "w", 0xA3, set_contact, 2},
        {rw + std::string(40, 'w'), 0xA3, set_contact, 2},
        {rw.substr(1), 0xA3, set_contact, 2},
    };
    for (const long_case& c : cases) {
        // The community length tells the cases apart in a failure message.
        SCOPED_TRACE(c.community.size());
        const auto datagram = raw_message({1}, c.community.c_str(), c.tag, 1, c.varbind);
        agent_nms_snmp_msg(TRANS_ETH, datagram.data(), static_cast<std::uint16_t>(datagram.size()),
                           &mgr_.peer);
        const auto resp = mgr_.receive(300);
        ASSERT_TRUE(resp);
        EXPECT_EQ(resp->pdu.error_status, c.status);
    }
    snmp_varbind_t contact{};
    ASSERT_EQ(agent_mib_get(&SYS_CONTACT, &contact), 0);
    // Every Set case is refused, so sysContact never becomes the one-byte value they carried.
    EXPECT_NE(value_text(contact), "x");
}

TEST_F(Agent, EqualCommunitiesMakeEverySetReadOnly)
{
    agent_cfg_t cfg = test_config();
    // The read-write community made identical to the read-only one.
    std::strcpy(cfg.rw_community, "tarsin");
    cfg.rw_community_len = 6;
    init_with(cfg);
    const auto resp =
        exchange(make_set(SNMP_VERSION_2C, "tarsin", {octets_varbind(SYS_CONTACT, "x")}));
    ASSERT_TRUE(resp);
    // A Set under the shared community is refused with noAccess (6), as for a read-only community,
    // so nothing is writable.
    EXPECT_EQ(resp->pdu.error_status, 6);
}

TEST_F(Agent, CommunitiesNeverReachTheLogInTheClear)
{
    // DEBUG level makes the community-checking lines appear in the capture.
    g_log_config.level = LOG_LEVEL_DEBUG;
    testing::internal::CaptureStdout();
    exchange(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, {SYS_DESCR}));
    exchange(make_set(SNMP_VERSION_1, "quorrel", {octets_varbind(SYS_CONTACT, "ops")}));
    exchange(make_request(SNMP_VERSION_2C, "guessing", SNMP_PDU_GET, {SYS_DESCR}));
    const std::string log = testing::internal::GetCapturedStdout();
    // None of the three community strings used, the wrong one included, may appear whole anywhere
    // in the log.
    EXPECT_EQ(log.find("tarsin"), std::string::npos);
    EXPECT_EQ(log.find("quorrel"), std::string::npos);
    EXPECT_EQ(log.find("guessing"), std::string::npos);
    // Any sender can make this line: it shows nothing of the configured communities.
    const std::size_t wrong = log.find("v1/v2c 共同体名验证失败：请求='gue***'\n");
    ASSERT_NE(wrong, std::string::npos) << log;
    // After the failure line no masked form of the read-only community appears, so a wrong guess
    // is never shown how close it came.
    EXPECT_EQ(log.find("'tar***'", wrong), std::string::npos);
    EXPECT_NE(log.find("v1/v2c 匹配只读共同体：tar***"), std::string::npos);
}

// A raw SNMPv1 Trap (its own PDU layout) from 127.0.0.1 for enterprise 1.3.6.1.4.1.12345.
std::vector<std::uint8_t> v1_trap(const char* community)
{
    // A fixed v1 Trap PDU used as given; its bytes are not rebuilt with tlv.
    const std::vector<std::uint8_t> pdu = {
        0xA4, 0x1A, 0x06, 0x07, 0x2B, 0x06, 0x01, 0x04, 0x01, 0xE0, 0x39, // enterprise
        0x40, 0x04, 0x7F, 0x00, 0x00, 0x01,                               // agent-addr
        0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x43, 0x01, 0x00,             // traps, time
        0x30, 0x00};
    const auto community_len = static_cast<std::uint8_t>(std::strlen(community));
    // Outer SEQUENCE with a placeholder length, version INTEGER 0, and an OCTET STRING header for
    // the community. Both lengths use the one-byte form, so the whole message must stay under 128
    // bytes.
    std::vector<std::uint8_t> out = {0x30, 0x00, 0x02, 0x01, 0x00, 0x04, community_len};
    out.insert(out.end(), community, community + community_len);
    out.insert(out.end(), pdu.begin(), pdu.end());
    // The outer length is patched once the message is complete: everything after the tag and
    // length bytes.
    out[1] = static_cast<std::uint8_t>(out.size() - 2);
    return out;
}

// Only confirmed-class PDUs are ever answered: a Response or Trap with any community, the
// wrong one included, is dropped and counted, so no two agents (or an agent and a spoofed copy
// of itself) can answer each other forever.
TEST_F(Agent, ResponsesAndTrapsAreNeverAnsweredWhateverTheCommunity)
{
    // One PDU that must not be answered, and the counter it must raise.
    struct loop_case {
        std::uint8_t version;
        std::uint32_t type;
        const char* community;
        std::uint32_t agent_snmp_counters_t::*counted;
    };
    // With a right community the PDU is admitted but has no taker; with a wrong one it is counted
    // under bad community names.
    std::uint32_t agent_snmp_counters_t::*const unhandled =
        &agent_snmp_counters_t::unknown_pdu_handlers;
    for (const loop_case& c : {
             loop_case{SNMP_VERSION_2C, SNMP_PDU_RESPONSE, "tarsin", unhandled},
             loop_case{SNMP_VERSION_2C, SNMP_PDU_RESPONSE, "quorrel", unhandled},
             loop_case{SNMP_VERSION_2C, SNMP_PDU_RESPONSE, "nobody", BAD_NAME},
             loop_case{SNMP_VERSION_1, SNMP_PDU_RESPONSE, "tarsin", unhandled},
             loop_case{SNMP_VERSION_1, SNMP_PDU_RESPONSE, "nobody", BAD_NAME},
             loop_case{SNMP_VERSION_2C, SNMP_PDU_TRAP, "tarsin", unhandled},
             loop_case{SNMP_VERSION_2C, SNMP_PDU_TRAP, "quorrel", unhandled},
             loop_case{SNMP_VERSION_2C, SNMP_PDU_TRAP, "nobody", BAD_NAME},
         }) {
        SCOPED_TRACE(testing::Message()
                     << "v" << int(c.version) << " type " << c.type << " " << c.community);
        // Only the case's counter is compared, read through the pointer to member before and
        // after.
        const std::uint32_t before = agent_snmp_counters()->*c.counted;
        EXPECT_FALSE(exchange(make_request(c.version, c.community, c.type, {SYS_UPTIME, LED})));
        EXPECT_EQ(agent_snmp_counters()->*c.counted, before + 1);
    }
    // The raw v1 Trap, with the configured community or an unknown one, must go unanswered as
    // well.
    for (const char* community : {"tarsin", "nobody"}) {
        const auto trap = v1_trap(community);
        agent_nms_snmp_msg(TRANS_ETH, trap.data(), static_cast<std::uint16_t>(trap.size()),
                           &mgr_.peer);
        EXPECT_FALSE(mgr_.receive(100)) << community;
    }
}

// The address notifications go to follows requests that passed the community check only: a
// datagram with a wrong community, or a Trap, never becomes the current NMS.
TEST_F(Agent, OnlyAdmittedRequestsMoveTheCurrentNms)
{
    const auto admit = [](const snmp_msg_t& msg, std::uint16_t port) {
        const auto bytes = encode(msg);
        const trans_peer_t from{{127, 0, 0, 1}, port};
        agent_nms_snmp_msg(TRANS_ETH, bytes.data(), static_cast<std::uint16_t>(bytes.size()),
                           &from);
    };
    // 0 while no NMS address has been recorded yet.
    const auto current_port = [] {
        trans_peer_t peer{};
        return trans_get_nms_addr(&eth_trans_ctx, &peer) != 0 ? peer.port : 0;
    };
    ASSERT_EQ(current_port(), 0);
    admit(make_request(SNMP_VERSION_2C, "nobody", SNMP_PDU_GET, {SYS_DESCR}), 40001);
    EXPECT_EQ(current_port(), 0);
    // A Get with the right community is the first to record its sender.
    admit(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, {SYS_DESCR}), 40002);
    EXPECT_EQ(current_port(), 40002);
    // A right-community Trap and a v1 Set with a wrong read-write community both leave the
    // recorded sender at 40002.
    admit(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_TRAP, {SYS_UPTIME}), 40003);
    admit(make_request(SNMP_VERSION_1, "quorrelX", SNMP_PDU_SET, {SYS_DESCR}), 40004);
    EXPECT_EQ(current_port(), 40002);
    admit(make_set(SNMP_VERSION_2C, "tarsin", {octets_varbind(SYS_CONTACT, "x")}), 40005);
    EXPECT_EQ(current_port(), 40005); // proved itself, though not allowed to write
}

TEST_F(Agent, InformAcknowledgementsNeedTheCommunityAndAreNotAnswered)
{
    // A pending Inform with request id 777, stamped now so it does not time out during the test.
    g_inform_pending[0] = inform_entry_t{1, 777, 0, platform_get_tick()};
    snmp_msg_t ack = make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_RESPONSE, {SYS_UPTIME});
    ack.pdu.request_id = 777;
    snmp_msg_t bad_ack = ack;
    // The replacement is six bytes, the same length as the configured read-only community, so
    // community_len stays right and only the content differs.
    std::memcpy(bad_ack.community.data(), "nobody", 6);
    // A wrong-community acknowledgement goes unanswered and leaves the Inform pending.
    EXPECT_FALSE(exchange(bad_ack));
    EXPECT_EQ(g_inform_pending[0].in_use, 1);

    const std::uint32_t unhandled = agent_snmp_counters()->unknown_pdu_handlers;
    EXPECT_FALSE(exchange(ack));
    EXPECT_EQ(g_inform_pending[0].in_use, 0);
    // The matching acknowledgement clears the entry, and since the pending Inform took it,
    // no-taker counting stays unchanged.
    EXPECT_EQ(agent_snmp_counters()->unknown_pdu_handlers, unhandled); // it had a taker

    // An InformRequest is confirmed-class: answered, refused, with its varbinds as received.
    const auto inform =
        exchange(make_request(SNMP_VERSION_2C, "quorrel", SNMP_PDU_INFORM, {SYS_UPTIME, LED}));
    ASSERT_TRUE(inform);
    // An InformRequest sent to the agent is refused with genErr (5), error-index 0, and its
    // varbinds echoed with their NULL values.
    EXPECT_EQ(inform->pdu.error_status, 5);
    EXPECT_EQ(inform->pdu.error_index, 0);
    ASSERT_EQ(inform->pdu.varbind_count, 2);
    EXPECT_EQ(inform->pdu.varbinds[1].type, SNMP_TYPE_NULL);
    EXPECT_TRUE(snmp_oid_compare(&inform->pdu.varbinds[1].oid, &LED));
}

// --- Get ------------------------------------------------------------------------------------

TEST_F(Agent, GetV2cAnswersEveryVarbindWithExceptionsForMissingObjects)
{
    // A registered node with no access, even one whose read would succeed, must look absent to
    // Get.
    add_node(make_oid({1, 3, 6, 1, 2, 1, 1, 5, 0}), MIB_ACCESS_NONE, long_string_read, "hidden");
    const auto resp = exchange(make_request(
        SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET,
        {SYS_DESCR, SYS_OBJECT_ID, make_oid({1, 3, 6, 1, 2, 1, 1, 5, 0}), SYS_CONTACT}));
    ASSERT_TRUE(resp);
    // v2c Get reports missing objects per varbind: status stays 0 while the missing ones carry
    // exceptions.
    EXPECT_EQ(resp->pdu.error_status, 0);
    EXPECT_EQ(resp->pdu.error_index, 0);
    ASSERT_EQ(resp->pdu.varbind_count, 4);
    EXPECT_EQ(resp->pdu.varbinds[0].type, SNMP_TYPE_OCTET_STRING);
    EXPECT_EQ(value_text(resp->pdu.varbinds[0]), "Embedded SNMP Agent / Firmware V1.0.0");
    // Not registered at all gives noSuchObject; registered but inaccessible gives noSuchInstance.
    EXPECT_EQ(resp->pdu.varbinds[1].type, SNMP_TYPE_NO_SUCH_OBJECT);
    EXPECT_TRUE(snmp_oid_compare(&resp->pdu.varbinds[1].oid, &SYS_OBJECT_ID));
    EXPECT_EQ(resp->pdu.varbinds[2].type, SNMP_TYPE_NO_SUCH_INSTANCE);
    EXPECT_EQ(resp->pdu.varbinds[3].type, SNMP_TYPE_OCTET_STRING);
}

TEST_F(Agent, GetV1StopsAtFirstMissingObjectWithNoSuchName)
{
    const auto resp = exchange(make_request(SNMP_VERSION_1, "tarsin", SNMP_PDU_GET,
                                            {SYS_DESCR, SYS_OBJECT_ID, SYS_CONTACT}));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.error_status, 2);
    EXPECT_EQ(resp->pdu.error_index, 2);
    // Every varbind as received (RFC 1157 4.1.2): no value for the one before, NULL kept.
    ASSERT_EQ(resp->pdu.varbind_count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(resp->pdu.varbinds[i].type, SNMP_TYPE_NULL) << i;
        EXPECT_EQ(resp->pdu.varbinds[i].value_len, 0) << i;
    }
    EXPECT_TRUE(snmp_oid_compare(&resp->pdu.varbinds[1].oid, &SYS_OBJECT_ID));
}

TEST_F(Agent, FailingReadGivesGenErrWithItsIndexAndTheRequestVarbinds)
{
    const snmp_oid_t broken = make_oid({1, 3, 6, 1, 2, 1, 1, 5, 0});
    add_node(broken, MIB_ACCESS_RO, failing_read, "broken");
    const auto get =
        exchange(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, {SYS_DESCR, broken}));
    ASSERT_TRUE(get);
    EXPECT_EQ(get->pdu.error_status, 5);
    // genErr points at the failing varbind's 1-based position, 2; the readable sysDescr before it
    // goes back with its NULL value.
    EXPECT_EQ(get->pdu.error_index, 2);
    ASSERT_EQ(get->pdu.varbind_count, 2);
    EXPECT_EQ(get->pdu.varbinds[0].type, SNMP_TYPE_NULL);

    // GetNext landing on it (sysContact's successor) fails the same way.
    const auto next =
        exchange(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GETNEXT, {ROOT, SYS_CONTACT}));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->pdu.error_status, 5);
    EXPECT_EQ(next->pdu.error_index, 2);
}

TEST_F(Agent, EmptyRequestsGetEmptyAnswers)
{
    for (const std::uint32_t type : {SNMP_PDU_GET, SNMP_PDU_GETNEXT, SNMP_PDU_SET}) {
        const auto resp = exchange(make_request(SNMP_VERSION_2C, "quorrel", type, {}));
        ASSERT_TRUE(resp) << type;
        EXPECT_EQ(resp->pdu.error_status, 0);
        EXPECT_EQ(resp->pdu.varbind_count, 0);
    }
}

// --- GetNext --------------------------------------------------------------------------------

TEST_F(Agent, GetNextGivesEachVarbindItsSuccessorAndEndOfMibView)
{
    // Successors: ROOT gives sysDescr, sysUpTime skips the unserved objects to sysContact, FAN
    // gives the engine id, and the engine id gives endOfMibView.
    const auto resp = exchange(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GETNEXT,
                                            {ROOT, SYS_UPTIME, FAN, ENGINE_ID}));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.error_status, 0);
    ASSERT_EQ(resp->pdu.varbind_count, 4);
    const snmp_oid_t expected[] = {SYS_DESCR, SYS_CONTACT, ENGINE_ID, ENGINE_ID};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(oid_text(resp->pdu.varbinds[i].oid), oid_text(expected[i])) << i;
    }
    EXPECT_EQ(resp->pdu.varbinds[2].type, SNMP_TYPE_OCTET_STRING);
    // The engine id's value is the eight bytes configured in test_config.
    EXPECT_EQ(resp->pdu.varbinds[2].value_len, 8);
    // The endOfMibView varbind keeps the OID that was asked about.
    EXPECT_EQ(resp->pdu.varbinds[3].type, SNMP_TYPE_END_OF_MIB_VIEW);
}

TEST_F(Agent, GetNextV1PastTheEndIsNoSuchNameWithVarbindsAsReceived)
{
    const auto resp =
        exchange(make_request(SNMP_VERSION_1, "tarsin", SNMP_PDU_GETNEXT, {SYS_DESCR, ENGINE_ID}));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.error_status, 2);
    EXPECT_EQ(resp->pdu.error_index, 2);
    ASSERT_EQ(resp->pdu.varbind_count, 2);
    EXPECT_EQ(oid_text(resp->pdu.varbinds[0].oid), oid_text(SYS_DESCR));
    EXPECT_EQ(resp->pdu.varbinds[0].type, SNMP_TYPE_NULL);
}

TEST_F(Agent, GetNextOnAnEmptyMib)
{
    mib_registry_init();
    const auto v2 = exchange(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GETNEXT, {ROOT}));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->pdu.error_status, 0);
    // v2c reports the empty walk per varbind; v1 fails the request with noSuchName at index 1.
    EXPECT_EQ(v2->pdu.varbinds[0].type, SNMP_TYPE_END_OF_MIB_VIEW);
    const auto v1 = exchange(make_request(SNMP_VERSION_1, "tarsin", SNMP_PDU_GETNEXT, {ROOT}));
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->pdu.error_status, 2);
    EXPECT_EQ(v1->pdu.error_index, 1);
}

// --- GetBulk --------------------------------------------------------------------------------

snmp_msg_t make_bulk(std::int32_t non_repeaters, std::int32_t max_repetitions,
                     std::initializer_list<snmp_oid_t> oids)
{
    // GetBulk puts non-repeaters and max-repetitions where the other PDUs carry error-status and
    // error-index, so the same fields are set here.
    snmp_msg_t msg = make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GETBULK, oids);
    msg.pdu.error_status = non_repeaters;
    msg.pdu.error_index = max_repetitions;
    return msg;
}

// Renders an answer as OID texts, marking endOfMibView with " end", so whole answers compare as
// one vector.
std::vector<std::string> names_of(const snmp_msg_t& msg)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < msg.pdu.varbind_count; ++i) {
        const snmp_varbind_t& vb = msg.pdu.varbinds[i];
        out.push_back(oid_text(vb.oid) + (vb.type == SNMP_TYPE_END_OF_MIB_VIEW ? " end" : ""));
    }
    return out;
}

TEST_F(Agent, GetBulkInterleavesRepeatersAfterNonRepeaters)
{
    const snmp_oid_t before_last = make_oid({1, 3, 6, 1, 6, 3, 10, 2, 1});
    // One non-repeater, ROOT giving sysDescr. The two repeaters walk on from their own previous
    // answers in each of three repetitions. The second reaches the engine id in repetition 1 and
    // then repeats endOfMibView at that OID.
    const auto resp = exchange(make_bulk(1, 3, {ROOT, SYS_DESCR, before_last}));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.error_status, 0);
    EXPECT_EQ(resp->pdu.error_index, 0);
    const std::string engine = oid_text(ENGINE_ID);
    EXPECT_EQ(names_of(*resp),
              (std::vector<std::string>{oid_text(SYS_DESCR),                    // non-repeater
                                        oid_text(SYS_UPTIME), engine,           // repetition 1
                                        oid_text(SYS_CONTACT), engine + " end", // repetition 2
                                        oid_text(TEMP), engine + " end"}));     // repetition 3
}

TEST_F(Agent, GetBulkRepetitionCountsAndClamps)
{
    struct bulk_case {
        std::int32_t non_repeaters;
        std::int32_t max_repetitions;
        std::size_t count;
    };
    // Seven objects from the root: max-repetitions of 0 or below mean none (RFC 3416 4.2.3,
    // M = max(max-repetitions, 0)), the repetition in which every repeater has ended is the
    // last, non-repeaters clamp to the varbind count.
    for (const bulk_case c :
         {bulk_case{0, 0, 0}, {0, -3, 0}, {0, 3, 3}, {0, 50, 8}, {-4, 2, 2}, {5, 9, 1}}) {
        // Against the seven default objects: max-repetitions 0 or -3 give nothing, and 3 give
        // three. 50 give eight, the seven objects plus the repetition in which the single repeater
        // ends. Non-repeaters -4 count as 0, giving two. Non-repeaters 5 clamp to the one varbind
        // and return one.
        const auto resp = exchange(make_bulk(c.non_repeaters, c.max_repetitions, {ROOT}));
        ASSERT_TRUE(resp);
        EXPECT_EQ(resp->pdu.error_status, 0);
        EXPECT_EQ(resp->pdu.varbind_count, c.count) << c.non_repeaters << "/" << c.max_repetitions;
    }
    // Non-repeaters are answered whatever the repetitions.
    const auto only_non_repeaters = exchange(make_bulk(1, 0, {ROOT, SYS_DESCR, SYS_UPTIME}));
    // With max-repetitions 0, only the non-repeater ROOT is answered; the two repeaters contribute
    // nothing.
    ASSERT_TRUE(only_non_repeaters);
    EXPECT_EQ(names_of(*only_non_repeaters), (std::vector<std::string>{oid_text(SYS_DESCR)}));
    // The only repeater ends in its first repetition, so one endOfMibView varbind comes back
    // although five were allowed.
    const auto end = exchange(make_bulk(0, 5, {ENGINE_ID}));
    ASSERT_TRUE(end);
    EXPECT_EQ(names_of(*end), (std::vector<std::string>{oid_text(ENGINE_ID) + " end"}));
}

TEST_F(Agent, GetBulkStopsAtSixteenAndCutsWholeRepetitionsToFitOneDatagram)
{
    // Names are kept in static storage so the pointers handed to add_node stay valid after this
    // loop and test.
    static const char* names[20] = {};
    static std::string name_store[20];
    for (std::uint32_t i = 0; i < 20; ++i) {
        name_store[i] = "filler" + std::to_string(i);
        names[i] = name_store[i].c_str();
        // Twenty fillers at 1.3.6.1.3.1.1.0 through 1.3.6.1.3.1.20.0, each holding a 50-byte
        // string.
        add_node(make_oid({1, 3, 6, 1, 3, 1, i + 1, 0}), MIB_ACCESS_RO, long_string_read, names[i]);
    }
    // Two repeaters of 64-byte varbinds: 16 would not fit 1024 bytes, so whole pairs are cut.
    const auto resp =
        exchange(make_bulk(0, 20, {make_oid({1, 3, 6, 1, 3}), make_oid({1, 3, 6, 1, 3, 1, 1})}));
    // Both repeaters start just before filler 1 and move together, one filler per repetition. The
    // 16-varbind cap would allow eight pairs, which exceed 1024 bytes, so seven whole pairs, 14
    // varbinds, come back, ending at filler 7.
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.error_status, 0);
    EXPECT_EQ(resp->pdu.varbind_count, 14);
    EXPECT_EQ(names_of(*resp)[13], oid_text(make_oid({1, 3, 6, 1, 3, 1, 7, 0})));

    // One non-repeater and three repeaters: 1 + 5 x 3 varbinds of 63 bytes do not fit, so the
    // last triple goes and the non-repeater stays.
    const auto mixed =
        exchange(make_bulk(1, 20,
                           {make_oid({1, 3, 6, 1, 3}), make_oid({1, 3, 6, 1, 3}),
                            make_oid({1, 3, 6, 1, 3, 1, 1}), make_oid({1, 3, 6, 1, 3, 1, 2})}));
    // The non-repeater gives filler 1. The repeaters start at fillers 1, 1 and 2, so their fourth
    // repetition reaches 4, 4 and 5. 1 + 5 x 3 = 16 is too large, so one repetition is dropped,
    // leaving 1 + 4 x 3 = 13, the last one filler 5.
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->pdu.error_status, 0);
    ASSERT_EQ(mixed->pdu.varbind_count, 13);
    EXPECT_EQ(names_of(*mixed)[0], oid_text(make_oid({1, 3, 6, 1, 3, 1, 1, 0})));
    EXPECT_EQ(names_of(*mixed)[12], oid_text(make_oid({1, 3, 6, 1, 3, 1, 5, 0})));

    // Small values: capped at 16 varbinds.
    const auto small = exchange(make_bulk(0, 40, {ROOT}));
    ASSERT_TRUE(small);
    // With the fillers the MIB has far more than 16 objects, so the 16-varbind cap is what limits
    // this walk.
    EXPECT_LE(small->pdu.varbind_count, 16);
}

// --- Set ------------------------------------------------------------------------------------

struct set_case {
    // One single-varbind Set and the error status it must draw.
    const char* name;
    std::uint8_t version;
    snmp_varbind_t vb;
    std::int32_t status;
};

void PrintTo(const set_case& c, std::ostream* os)
{
    *os << c.name;
}

// Parameterized over set_case; each Set uses the read-write community, so only the varbind itself
// can be refused.
class AgentSetError : public Agent, public ::testing::WithParamInterface<set_case>
{
};

TEST_P(AgentSetError, RefusedWithItsCodeAndNothingChanges)
{
    const set_case& c = GetParam();
    const auto resp = exchange(make_set(c.version, "quorrel", {c.vb}));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.error_status, c.status);
    // The single varbind is always the culprit, so the index is 1, and it is echoed with the type
    // it was sent with.
    EXPECT_EQ(resp->pdu.error_index, 1);
    ASSERT_EQ(resp->pdu.varbind_count, 1);
    EXPECT_EQ(resp->pdu.varbinds[0].type, c.vb.type); // as received
}

// v2c codes against v1 codes: read-only or missing objects give notWritable (17) against
// noSuchName (2); a wrong type gives wrongType (7) against badValue (3); an LED value of 2 gives
// wrongValue (10) against badValue (3); and a 300-byte sysContact gives wrongValue (10).
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentSetError,
    ::testing::Values(set_case{"ReadOnlyV2c", SNMP_VERSION_2C, octets_varbind(SYS_DESCR, "x"), 17},
                      set_case{"ReadOnlyV1", SNMP_VERSION_1, octets_varbind(SYS_DESCR, "x"), 2},
                      set_case{"MissingV2c", SNMP_VERSION_2C, integer_varbind(SYS_OBJECT_ID, 1),
                               17},
                      set_case{"MissingV1", SNMP_VERSION_1, integer_varbind(SYS_OBJECT_ID, 1), 2},
                      set_case{"WrongTypeV2c", SNMP_VERSION_2C, integer_varbind(SYS_CONTACT, 1), 7},
                      set_case{"WrongTypeV1", SNMP_VERSION_1, integer_varbind(SYS_CONTACT, 1), 3},
                      set_case{"LedRangeV2c", SNMP_VERSION_2C, integer_varbind(LED, 2), 10},
                      set_case{"LedRangeV1", SNMP_VERSION_1, integer_varbind(LED, 2), 3},
                      set_case{"ContactTooLongV2c", SNMP_VERSION_2C,
                               octets_varbind(SYS_CONTACT, std::string(300, 'c')), 10}),
    [](const auto& p) { return std::string(p.param.name); });

// Saves sysContact in SetUp and writes it back in TearDown before the agent stops, so a test's Set
// does not show up in later tests.
class AgentSet : public Agent
{
  protected:
    std::string contact()
    {
        snmp_varbind_t vb{};
        EXPECT_EQ(agent_mib_get(&SYS_CONTACT, &vb), 0);
        return value_text(vb);
    }
    std::int32_t led()
    {
        snmp_varbind_t vb{};
        EXPECT_EQ(agent_mib_get(&LED, &vb), 0);
        return vb.value.integer;
    }
    void SetUp() override
    {
        Agent::SetUp();
        saved_contact_ = contact();
    }
    void TearDown() override
    {
        snmp_varbind_t vb = octets_varbind(SYS_CONTACT, saved_contact_);
        agent_mib_set(&SYS_CONTACT, &vb);
        Agent::TearDown();
    }
    std::string saved_contact_;
};

TEST_F(AgentSet, WritesEveryVarbindAndEchoesThem)
{
    const auto resp = exchange(
        make_set(SNMP_VERSION_2C, "quorrel",
                 {octets_varbind(SYS_CONTACT, "noc@example.com"), integer_varbind(LED, 1)}));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.error_status, 0);
    ASSERT_EQ(resp->pdu.varbind_count, 2);
    EXPECT_EQ(value_text(resp->pdu.varbinds[0]), "noc@example.com");
    EXPECT_EQ(resp->pdu.varbinds[1].value.integer, 1);
    EXPECT_EQ(contact(), "noc@example.com");
    EXPECT_EQ(led(), 1);
}

TEST_F(AgentSet, CheckFailureLaterInTheListWritesNothing)
{
    const auto resp = exchange(
        make_set(SNMP_VERSION_2C, "quorrel",
                 {octets_varbind(SYS_CONTACT, "changed"), octets_varbind(SYS_DESCR, "x")}));
    ASSERT_TRUE(resp);
    // sysDescr is read-only, so the Set fails with notWritable at index 2 while sysContact, the
    // first varbind, is left untouched.
    EXPECT_EQ(resp->pdu.error_status, 17);
    EXPECT_EQ(resp->pdu.error_index, 2);
    EXPECT_EQ(contact(), saved_contact_);
}

TEST_F(AgentSet, RefusedWriteRestoresTheEarlierVarbinds)
{
    snmp_varbind_t off = integer_varbind(LED, 0);
    // The LED starts at 0, so the Set's first varbind is a real change that must be undone.
    ASSERT_EQ(agent_mib_set(&LED, &off), 0);
    const auto resp =
        exchange(make_set(SNMP_VERSION_2C, "quorrel",
                          {integer_varbind(LED, 1), octets_varbind(SYS_CONTACT, "changed"),
                           integer_varbind(LED, 7)}));
    ASSERT_TRUE(resp);
    // The third varbind's value 7 is refused with wrongValue at index 3, and the first two writes
    // are rolled back: the LED is 0 again and sysContact is unchanged.
    EXPECT_EQ(resp->pdu.error_status, 10);
    EXPECT_EQ(resp->pdu.error_index, 3);
    EXPECT_EQ(contact(), saved_contact_);
    EXPECT_EQ(led(), 0);
}

// The LED's notification follows the Set's outcome: none for a refused or rolled-back Set (the
// rollback write included), one for a committed change, sent after the Set has been decided.
TEST_F(AgentSet, OnlyACommittedSetSendsTheLedNotification)
{
    const std::string inform_line = "触发链路恢复 Inform（自动匹配NMS地址）";
    const std::string trap_line = "触发链路断开 Trap（自动匹配NMS地址）";
    // Counts non-overlapping-start occurrences of a line by restarting each search one byte past
    // the last match.
    const auto count = [](const std::string& log, const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = log.find(line); at != std::string::npos;
             at = log.find(line, at + 1)) {
            ++n;
        }
        return n;
    };
    snmp_varbind_t on = integer_varbind(LED, 1);
    // The LED starts on, so each case's first varbind tries to turn it off.
    ASSERT_EQ(agent_mib_set(&LED, &on), 0);
    g_log_config.level = LOG_LEVEL_INFO;

    struct notify_case {
        const char* name;
        snmp_msg_t set;
        std::int32_t status;
        std::int32_t led_after;
        std::size_t traps;
        std::size_t informs;
    };
    // The cases share the LED state and run in order. Three refused Sets leave the LED on without
    // notifying. The committed one turns it off and sends one Trap line. The final v1 Set turns it
    // back on and sends one Inform line.
    const notify_case cases[] = {
        {"RolledBackByALaterValue",
         make_set(SNMP_VERSION_2C, "quorrel",
                  {integer_varbind(LED, 0), octets_varbind(SYS_CONTACT, std::string(300, 'c'))}),
         10, 1, 0, 0},
        {"RolledBackByTheLed",
         make_set(SNMP_VERSION_2C, "quorrel", {integer_varbind(LED, 0), integer_varbind(LED, 7)}),
         10, 1, 0, 0},
        {"RefusedBeforeWriting",
         make_set(SNMP_VERSION_2C, "quorrel", {integer_varbind(LED, 0), integer_varbind(TEMP, 1)}),
         17, 1, 0, 0},
        {"Committed",
         make_set(SNMP_VERSION_2C, "quorrel",
                  {integer_varbind(LED, 0), octets_varbind(SYS_CONTACT, "noc")}),
         0, 0, 1, 0},
        {"CommittedOn", make_set(SNMP_VERSION_1, "quorrel", {integer_varbind(LED, 1)}), 0, 1, 0, 1},
    };
    for (const notify_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const auto resp = exchange(c.set);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(resp);
        EXPECT_EQ(resp->pdu.error_status, c.status);
        EXPECT_EQ(led(), c.led_after);
        EXPECT_EQ(count(log, trap_line), c.traps);
        EXPECT_EQ(count(log, inform_line), c.informs);
        // The last Set log line must come before the first notification line, so notifying waits
        // until every write of the Set is done.
        if (c.traps + c.informs != 0) { // after every write of the Set
            EXPECT_LT(log.rfind("SET成功"), log.find(c.traps != 0 ? trap_line : inform_line));
        }
    }
}

// --- response path --------------------------------------------------------------------------

TEST_F(AgentSet, ResponseTooLargeBecomesTooBigWithoutVarbinds)
{
    // 299 characters is accepted, where the 300-character Set case is refused with wrongValue.
    snmp_varbind_t long_contact = octets_varbind(SYS_CONTACT, std::string(299, 'c'));
    ASSERT_EQ(agent_mib_set(&SYS_CONTACT, &long_contact), 0);
    // Four copies of a 299-byte value cannot fit in 1024 bytes, so the whole answer becomes tooBig
    // (1), index 0, with no varbinds.
    const auto resp = exchange(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET,
                                            {SYS_CONTACT, SYS_CONTACT, SYS_CONTACT, SYS_CONTACT}));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->pdu.error_status, 1);
    EXPECT_EQ(resp->pdu.error_index, 0);
    EXPECT_EQ(resp->pdu.varbind_count, 0);
}

TEST_F(Agent, ReloadInstallsTargetsInTheWhitelistAndDropsInformsOfChangedTargets)
{
    // Running: target1 an Inform receiver about to be replaced, target2 one the file keeps.
    const auto target = [](std::uint8_t last, std::uint16_t port, std::uint8_t inform) {
        return cfg_trap_target_t{{192, 0, 2, last}, port, inform, {}, 0};
    };
    // The running configuration has two Inform targets; the file below changes the first one's
    // address and keeps the second.
    agent_cfg.trap_targets[0] = target(9, 162, 1);
    agent_cfg.trap_targets[1] = target(6, 1162, 1);
    agent_cfg.trap_target_count = 2;
    agent_cfg.mib_profile = CFG_MIB_PROFILE_STANDARD;
    const std::uint32_t now = platform_get_tick();
    // Each target has an Inform pending, 501 for the one being replaced and 502 for the one kept.
    g_target_informs[0][0] = inform_entry_t{1, 501, 0, now};
    g_target_informs[1][0] = inform_entry_t{1, 502, 0, now};

    char dir[] = "/tmp/vemo_reload_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The test moves into a fresh temporary directory and writes the configuration file there, so
    // the reload reads this file from the working directory.
    ASSERT_EQ(chdir(dir), 0);
    std::ofstream("vemosnmpd.ini") << "[whitelist]\nallow_ip=10.0.0.1\n[mib]\nprofile=standard\n"
                                      "[system]\nlocation=Hall 3\nname=edge-7\n[trap]\n"
                                      "target1=192.0.2.5,inform\ntarget2=192.0.2.6:1162,inform\n";
    testing::internal::CaptureStdout();
    agent_reload_config();
    const std::string out = testing::internal::GetCapturedStdout();
    // The file is removed and the directory restored before any assertion that could end the test
    // early.
    std::remove("vemosnmpd.ini");
    EXPECT_EQ(chdir(cwd), 0);
    rmdir(dir);

    // Inform acknowledgements come back from the targets, whatever allow_ip lists.
    for (const trans_ctx_t* ctx : {&eth_trans_ctx, &es_trans_ctx}) {
        std::vector<std::string> listed;
        for (std::size_t i = 0; i < ctx->whitelist_count; ++i) {
            listed.push_back(trans_ip_format(ctx->whitelist[i]).text);
        }
        // Both endpoints list the allow_ip entry, then each target address, in file order.
        EXPECT_EQ(listed, (std::vector<std::string>{"10.0.0.1", "192.0.2.5", "192.0.2.6"}));
    }
    EXPECT_EQ(g_target_informs[0][0].in_use, 0) << "the replaced target's Inform is still pending";
    EXPECT_EQ(g_target_informs[1][0].in_use, 1) << "the kept target lost its pending Inform";
    // Dropping the replaced target's Inform is logged with its request id; the kept target's id
    // never appears.
    EXPECT_NE(out.find("Inform已丢弃（通知目标已变更） [RequestID:501]"), std::string::npos) << out;
    EXPECT_EQ(out.find("RequestID:502"), std::string::npos) << out;

    snmp_varbind_t vb{};
    // The [system] values read back through the node read callbacks.
    ASSERT_EQ(sys_location_read(nullptr, &vb), 0);
    EXPECT_EQ(value_text(vb), "Hall 3");
    ASSERT_EQ(sys_name_read(nullptr, &vb), 0);
    EXPECT_EQ(value_text(vb), "edge-7");
}

TEST_F(Agent, NeverSendsToItsOwnListeningAddressAndPort)
{
    // No per-datagram sender and the endpoint's NMS is the agent itself (loopback, the configured
    // port): answering would make the answer the next request.
    const auto bytes = encode(make_request(SNMP_VERSION_2C, "tarsin", SNMP_PDU_GET, {SYS_DESCR}));
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    // The endpoint's NMS becomes loopback; with the agent on AGENT_PORT, a reply with no other
    // destination would go to the agent itself.
    trans_set_default_nms_ip(&eth_trans_ctx, loopback);
    // The agent's own socket is the configured port on loopback: the reply would come back to
    // it, so it is refused, naming the destination chosen. A sender spoofed as the agent's own
    // address and port is refused the same way.
    agent_start();
    // A sender spoofed as the agent's own address and listening port.
    const trans_peer_t self{{127, 0, 0, 1}, AGENT_PORT};
    // The refusal is an ERROR line, printed at the level the fixture runs with: changing the level
    // here would race with the receive thread, which reads it.
    const std::string out = captured([&] {
        // The first call passes no sender, so the reply would go to the endpoint's NMS; the second
        // names self. Each must produce one refusal line.
        agent_nms_snmp_msg(TRANS_ETH, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
        agent_nms_snmp_msg(TRANS_ETH, bytes.data(), static_cast<std::uint16_t>(bytes.size()),
                           &self);
    });
    const std::string refusal = "trans_hw_send: 拒绝发送到本端点自身地址 [目标:127.0.0.1:" +
                                std::to_string(eth_trans_ctx.port) + "]";
    const auto first = out.find(refusal);
    ASSERT_NE(first, std::string::npos) << out;
    // The refusal must appear twice, once for each delivery.
    EXPECT_NE(out.find(refusal, first + 1), std::string::npos) << out;
    platform_delay_ms(100);
    std::uint8_t buf[1024];
    std::uint16_t len = 0;
    // After 100 ms nothing has reached the agent's own receive queue, so neither reply was sent.
    EXPECT_EQ(trans_recv(&eth_trans_ctx, buf, &len), 0);
}

// --- version 3 admission ----------------------------------------------------------------------

class AgentV3 : public Agent
{
  protected:
    void SetUp() override
    {
        agent_cfg_t cfg = test_config();
        // v3 is enabled with one user at the authPriv level, using SHA authentication and AES
        // privacy; passwords are eleven characters.
        cfg.enable_v3 = 1;
        std::strcpy(cfg.username, "ops");
        cfg.username_len = 3;
        std::strcpy(cfg.auth_pass, "lorvinst274");
        cfg.auth_pass_len = 11;
        std::strcpy(cfg.priv_pass, "gaspelor613");
        cfg.priv_pass_len = 11;
        cfg.auth_proto = SNMP_USM_AUTH_SHA;
        cfg.priv_proto = SNMP_USM_PRIV_AES;
        init_with(cfg);
    }

    // A version-3 message from `user` at `level` with the reportable flag as asked.
    static std::vector<std::uint8_t> v3_message(const char* user, std::uint8_t level,
                                                std::uint32_t type, bool reportable,
                                                const snmp_oid_t& oid = SYS_DESCR)
    {
        // A v3 request for one OID, encoded by the agent's own v3 encoder at the given security
        // level.
        snmp_msg_t msg = make_request(SNMP_VERSION_3, "", type, {oid});
        msg.msg_id = 31337;
        snmp_sec_params_t sec{};
        sec.user_name_len = static_cast<std::uint8_t>(std::strlen(user));
        std::memcpy(sec.user_name.data(), user, sec.user_name_len);
        sec.msg_flags = level;
        sec.msg_max_size = 1024;
        std::vector<std::uint8_t> out(1024);
        std::uint32_t len = 0;
        EXPECT_EQ(snmp_v3_encode_message(out.data(), 1024, &sec, &msg, &len), SNMP_OK);
        out.resize(len);
        // msgFlags: OCTET STRING of one byte just before msgSecurityModel INTEGER 3.
        for (std::size_t i = 0; i + 5 < out.size(); ++i) {
            // Finds the one-byte msgFlags OCTET STRING followed by the security model INTEGER 3
            // and sets or clears only the reportable bit in place.
            if (out[i] == 0x04 && out[i + 1] == 0x01 && out[i + 3] == 0x02 && out[i + 4] == 0x01 &&
                out[i + 5] == 0x03) {
                out[i + 2] =
                    static_cast<std::uint8_t>(reportable ? out[i + 2] | SNMP_USM_FLAG_REPORTABLE
                                                         : out[i + 2] & ~SNMP_USM_FLAG_REPORTABLE);
                return out;
            }
        }
        // Reached only if the pattern never occurs; the unpatched message is returned so the test
        // can go on.
        ADD_FAILURE() << "no msgFlags found";
        return out;
    }

    // The answer, if any: "report" for a usmStats Report, "response" for anything else.
    std::string answer_to(const std::vector<std::uint8_t>& datagram)
    {
        // Delivers a datagram as mgr_ and classifies what comes back within 200 ms: none, a
        // Report, or any other answer.
        agent_nms_snmp_msg(TRANS_ETH, datagram.data(), static_cast<std::uint16_t>(datagram.size()),
                           &mgr_.peer);
        const auto raw = mgr_.receive_raw(200);
        if (!raw) {
            return "none";
        }
        const std::vector<std::uint8_t> usm_stats = {0x2B, 0x06, 0x01, 0x06,
                                                     0x03, 0x0F, 0x01, 0x01};
        // The encoded usmStats prefix anywhere in the raw answer marks it as a Report.
        const bool report =
            std::search(raw->begin(), raw->end(), usm_stats.begin(), usm_stats.end()) != raw->end();
        return report ? "report" : "response";
    }
};

// RFC 3412 section 6.4: a Report answers a confirmed-class PDU whatever its reportable flag,
// never a Response, Report or Trap whatever the flag; only a PDU that cannot be read is left
// to the flag.
TEST_F(AgentV3, ReportsOnlyForConfirmedClassPdus)
{
    struct report_case {
        std::uint32_t type;
        bool reportable;
        const char* answer;
    };
    // Confirmed-class PDUs from an unknown user get a Report with the reportable flag set or
    // clear; Response, Trap and Report PDUs get nothing even with it set.
    const report_case cases[] = {
        {SNMP_PDU_GET, false, "report"},   {SNMP_PDU_GETNEXT, false, "report"},
        {SNMP_PDU_SET, false, "report"},   {SNMP_PDU_GETBULK, false, "report"},
        {SNMP_PDU_RESPONSE, true, "none"}, {SNMP_PDU_TRAP, true, "none"},
        {SNMP_PDU_REPORT, true, "none"},   {SNMP_PDU_GET, true, "report"},
    };
    for (const report_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " reportable " << c.reportable);
        // An unknown user: usmStatsUnknownUserNames is due.
        EXPECT_EQ(answer_to(v3_message("ghost", SNMP_USM_LEVEL_NOAUTH, c.type, c.reportable)),
                  c.answer);
    }
    // Encrypted and failing authentication: the PDU cannot be read, the flag decides.
    for (const bool reportable : {true, false}) {
        // Flipping the last byte of an authPriv message makes it fail authentication, so its PDU
        // cannot be read and only the flag decides whether a Report goes back.
        auto corrupt = v3_message("ops", SNMP_USM_LEVEL_PRIV, SNMP_PDU_GET, reportable);
        corrupt.back() ^= 0x01;
        EXPECT_EQ(answer_to(corrupt), reportable ? "report" : "none") << reportable;
    }
}

// The agent is the authoritative engine for every request it answers: a Report, authentic or
// not, never moves its own boots or clock. The window is 150 s (RFC 3414 section 3.2 step 7b),
// so a Report 140 s ahead is inside it; were it adopted, the next one could go further.
TEST_F(AgentV3, AuthenticReportsAheadInTimeLeaveTheEngineClockAlone)
{
    const snmp_oid_t not_in_time = make_oid({1, 3, 6, 1, 6, 3, 15, 1, 1, 2});
    // Without the timer callback the engine clock changes only through set_engine.
    platform_register_1ms_callback(nullptr); // hold the engine time still
    set_engine(5, 100000);
    for (std::uint32_t step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        // Each Report carries a time 140 s ahead of the agent's clock as it stands.
        const auto [boots, now] = engine();
        // The clock is moved ahead only while the Report is encoded, so the message carries a time
        // 140 s ahead; it is put back before delivery.
        set_engine(boots, now + 140);
        const auto report =
            v3_message("ops", SNMP_USM_LEVEL_PRIV, SNMP_PDU_REPORT, false, not_in_time);
        set_engine(boots, now);
        const std::string log = captured([&] { EXPECT_EQ(answer_to(report), "none"); });
        EXPECT_NE(log.find("收到 'notInTimeWindow' Report"), std::string::npos) << log;
        // The clock stays 5 / 100000 in every step. Were the ahead time adopted, step 2 would
        // encode 100280 and step 3 100420, each inside the window of the last.
        EXPECT_EQ(engine(), std::make_pair(5U, 100000U));
        // What is kept of it is the sender's engine as it reported itself.
        ASSERT_EQ(g_remote_engine.valid, 1);
        // The sender's reported boots and time are kept separately in g_remote_engine.
        EXPECT_EQ(g_remote_engine.engine_boots, 5U);
        EXPECT_EQ(g_remote_engine.engine_time, now + 140);
    }
}

// A noAuthNoPriv version-3 Get by hand, with the context it names.
std::vector<std::uint8_t> v3_raw_get(const char* user,
                                     const std::vector<std::uint8_t>& context_engine,
                                     const std::string& context_name)
{
    // The same eight engine bytes as test_config, placed in the USM parameters as the
    // authoritative engine.
    const std::vector<std::uint8_t> engine = {0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};
    const std::string name(user);
    // Header: msgID 0x0123, maximum size 0x0400 (1024), flags for noAuthNoPriv with reportable
    // set, and security model 3.
    const std::vector<std::uint8_t> header = tlv(
        0x30,
        cat({tlv(0x02, {0x01, 0x23}), tlv(0x02, {0x04, 0x00}), tlv(0x04, {0x04}), tlv(0x02, {3})}));
    // USM parameters: engine id, boots and time 0, the user name, and empty authentication and
    // privacy parameters.
    const std::vector<std::uint8_t> usm =
        tlv(0x04,
            tlv(0x30, cat({tlv(0x04, engine), tlv(0x02, {0}), tlv(0x02, {0}),
                           tlv(0x04, {name.begin(), name.end()}), tlv(0x04, {}), tlv(0x04, {})})));
    const std::vector<std::uint8_t> varbind = tlv(0x30, cat({oid_wire(SYS_DESCR), {0x05, 0x00}}));
    const std::vector<std::uint8_t> pdu =
        tlv(0xA0, cat({tlv(0x02, {0x33}), tlv(0x02, {0}), tlv(0x02, {0}), tlv(0x30, varbind)}));
    // The scoped PDU carries the caller's contextEngineID and contextName around a Get of sysDescr
    // with request id 0x33.
    const std::vector<std::uint8_t> scoped =
        tlv(0x30, cat({tlv(0x04, context_engine),
                       tlv(0x04, {context_name.begin(), context_name.end()}), pdu}));
    return tlv(0x30, cat({tlv(0x02, {3}), header, usm, scoped}));
}

// Only the default context (empty contextName) of the agent's own contextEngineID is served:
// another engine gets the snmpUnknownPDUHandlers Report, another name the snmpUnknownContexts
// one, each counted; both before access control (RFC 3412 4.2.2.1, RFC 3413 3.2).
TEST_F(AgentV3, OnlyTheDefaultContextOfThisEngineIsServed)
{
    const std::vector<std::uint8_t> own = {0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};
    std::vector<std::uint8_t> other = own;
    // Differs from the agent's engine only in the last byte.
    other.back() = 0x02;
    // Encoded OIDs looked for in the raw answer to tell which Report came back.
    const std::vector<std::uint8_t> handlers_oid = {0x2B, 0x06, 0x01, 0x06, 0x03,
                                                    0x0B, 0x02, 0x01, 0x03, 0x00};
    const std::vector<std::uint8_t> contexts_oid = {0x2B, 0x06, 0x01, 0x06, 0x03,
                                                    0x0C, 0x01, 0x05, 0x00};
    struct context_case {
        const char* name;
        std::vector<std::uint8_t> engine;
        std::string context;
        const std::vector<std::uint8_t>* reported; // null: answered as a request
        std::uint32_t agent_snmp_counters_t::*counted;
    };
    // Another engine or an empty engine gets the unknown-PDU-handlers Report; the agent's own
    // engine with a named context gets the unknown-contexts one. Only the default context reaches
    // access control, which refuses this noAuth request with authorizationError.
    const context_case cases[] = {
        {"OtherEngine", other, "", &handlers_oid, &agent_snmp_counters_t::unknown_pdu_handlers},
        {"EmptyEngine", {}, "", &handlers_oid, &agent_snmp_counters_t::unknown_pdu_handlers},
        {"NamedContext", own, "bridge1", &contexts_oid, &agent_snmp_counters_t::unknown_contexts},
        {"DefaultContext", own, "", nullptr, nullptr},
    };
    for (const context_case& c : cases) {
        SCOPED_TRACE(c.name);
        const agent_snmp_counters_t before = *agent_snmp_counters();
        const auto datagram = v3_raw_get("ops", c.engine, c.context);
        agent_nms_snmp_msg(TRANS_ETH, datagram.data(), static_cast<std::uint16_t>(datagram.size()),
                           &mgr_.peer);
        const auto raw = mgr_.receive_raw(300);
        ASSERT_TRUE(raw);
        if (c.reported != nullptr) {
            EXPECT_NE(std::search(raw->begin(), raw->end(), c.reported->begin(), c.reported->end()),
                      raw->end());
            // The counter behind the Report rises by exactly one.
            EXPECT_EQ(agent_snmp_counters()->*c.counted, before.*c.counted + 1);
        } else { // below the user's level: the access check answers
            snmp_msg_t answer{};
            std::uint16_t used = 0;
            ASSERT_EQ(snmp_ber_decode_snmp_message(
                          raw->data(), static_cast<std::uint16_t>(raw->size()), &answer, &used),
                      SNMP_OK);
            EXPECT_EQ(answer.pdu.type, SNMP_PDU_RESPONSE);
            EXPECT_EQ(answer.pdu.error_status, SNMP_ERR_STATUS_AUTHORIZATION_ERROR);
        }
    }
}

// A Response at a level below the user's is refused without an answer: answering it with an
// authorizationError Response is how an agent answered itself forever.
TEST_F(AgentV3, BelowTheUsersLevelOnlyRequestsGetAnAuthorizationError)
{
    // A Response or Trap below the user's authPriv level goes unanswered; a Get at that level gets
    // an authorizationError Response.
    EXPECT_EQ(answer_to(v3_message("ops", SNMP_USM_LEVEL_NOAUTH, SNMP_PDU_RESPONSE, true)), "none");
    EXPECT_EQ(answer_to(v3_message("ops", SNMP_USM_LEVEL_AUTH, SNMP_PDU_TRAP, false)), "none");
    EXPECT_EQ(answer_to(v3_message("ops", SNMP_USM_LEVEL_NOAUTH, SNMP_PDU_GET, true)), "response");
    // At the user's level a Response that acknowledges nothing is dropped and counted.
    const std::uint32_t unhandled = agent_snmp_counters()->unknown_pdu_handlers;
    // At authPriv, a Response that acknowledges no pending Inform is dropped and counted as having
    // no taker.
    EXPECT_EQ(answer_to(v3_message("ops", SNMP_USM_LEVEL_PRIV, SNMP_PDU_RESPONSE, false)), "none");
    EXPECT_EQ(agent_snmp_counters()->unknown_pdu_handlers, unhandled + 1);
}

// --- Report handling ------------------------------------------------------------------------

struct report_case {
    // One Report: its varbind OID (length 0 for none), the engine boots and time it carries, the
    // engine values expected afterwards, and a log line that must appear.
    const char* name;
    snmp_oid_t oid;
    std::uint32_t boots;
    std::uint32_t time;
    std::uint32_t expect_boots;
    std::uint32_t expect_time;
    const char* log;
};

void PrintTo(const report_case& c, std::ostream* os)
{
    *os << c.name;
}

class AgentReport : public Agent, public ::testing::WithParamInterface<report_case>
{
};

// The Report is placed straight into a context slot, skipping decoding, and processed. A reply
// address is set so any answer would reach mgr_. TearDown's slot check relies on
// agent_func_mib_proc giving the slot back.
TEST_P(AgentReport, ConsumedWithoutAnswer)
{
    const report_case& c = GetParam();
    g_log_config.level = LOG_LEVEL_DEBUG;
    platform_register_1ms_callback(nullptr); // hold the engine time still
    // The agent's engine starts at 5 / 1000, and every case expects it unchanged whatever the
    // Report carries.
    set_engine(5, 1000);
    const std::uint8_t index = agent_alloc_context();
    ASSERT_NE(index, AGENT_CTX_NONE);
    snmp_msg_t& msg = msg_contexts[index].msg;
    msg.version = SNMP_VERSION_3;
    msg.pdu.type = SNMP_PDU_REPORT;
    msg.auth_engine_boots = c.boots;
    msg.auth_engine_time = c.time;
    // A zero-length OID means no varbind, the empty-Report case.
    if (c.oid.len != 0) {
        msg.pdu.varbind_count = 1;
        msg.pdu.varbinds[0].oid = c.oid;
    }
    msg_contexts[index].reply_to = mgr_.peer;
    msg_contexts[index].reply_to_valid = 1;
    testing::internal::CaptureStdout();
    agent_func_mib_proc(index);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(engine(), std::make_pair(c.expect_boots, c.expect_time));
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_NE(log.find("Report 消息处理完毕，按规范不发送响应。"), std::string::npos);
    EXPECT_FALSE(mgr_.receive(50));
}

const snmp_oid_t NOT_IN_TIME = make_oid({1, 3, 6, 1, 6, 3, 15, 1, 1, 2});

// Reports naming notInTimeWindow, unknownEngineID and unknownSecurityName, ahead or behind. An
// instance OID with an extra arc is not recognized and logged with its eleven sub-ids. An empty
// Report has its own line.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentReport,
    ::testing::Values(report_case{"NotInTimeAhead", NOT_IN_TIME, 2, 5000, 5, 1000,
                                  "收到 'notInTimeWindow' Report"},
                      report_case{"NotInTimeBehind", NOT_IN_TIME, 9, 1000, 5, 1000,
                                  "收到 'notInTimeWindow' Report"},
                      report_case{"UnknownEngine", make_oid({1, 3, 6, 1, 6, 3, 15, 1, 1, 4}), 9,
                                  9000, 5, 1000, "收到 'unknownEngineID' Report"},
                      report_case{"UnknownUser", make_oid({1, 3, 6, 1, 6, 3, 15, 1, 1, 3}), 9, 9000,
                                  5, 1000, "收到 'unknownSecurityName' Report"},
                      report_case{"InstanceIsNotExact",
                                  make_oid({1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0}), 9, 9000, 5, 1000,
                                  "收到未知类型的 Report 消息，OID节点数=11"},
                      report_case{"Empty", snmp_oid_t{}, 9, 9000, 5, 1000,
                                  "收到一个空的 Report 消息（无 VarBinds）。"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Agent, ExecutionIgnoresBadSlotsAndResponsePathReportsThem)
{
    // Index 4 equals the slot count, so it is out of range; slot 0 is not in use. Both calls must
    // do nothing.
    agent_func_mib_proc(4);
    agent_func_mib_proc(0); // not in use
    testing::internal::CaptureStdout();
    agent_func_mib_response(9);
    agent_func_mib_response(1);
    const std::string log = testing::internal::GetCapturedStdout();
    // The response path logs both faults: index 9 is out of range and slot 1 is unused.
    EXPECT_NE(log.find("agent_func_mib_response：无效上下文索引=9"), std::string::npos);
    EXPECT_NE(log.find("agent_func_mib_response：上下文索引=1 未占用"), std::string::npos);
    EXPECT_FALSE(mgr_.receive(50));
}

// --- collection -----------------------------------------------------------------------------

TEST_F(Agent, PerNodeCollectionHonoursEachInterval)
{
    std::uint8_t count = 0;
    const mib_node_t* nodes = mib_registry_get_all(&count);
    // count serves as a not-found marker, so the ASSERT below fails when sysUpTime is not
    // registered.
    std::size_t uptime = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (snmp_oid_compare(&nodes[i].oid, &SYS_UPTIME)) {
            uptime = i;
        }
    }
    ASSERT_LT(uptime, count);
    const std::uint32_t now = platform_get_tick();
    // Every node's last collection is stamped now, so nothing is due until its own interval has
    // passed.
    g_last_poll_time.fill(now);
    g_mib_db[uptime].valid = 0;
    agent_mib_coll_process();
    EXPECT_EQ(g_mib_db[uptime].valid, 0); // interval 100 ms not yet elapsed

    // Exactly the 100 ms interval has elapsed, so sysUpTime is due and refreshed.
    g_last_poll_time[uptime] = now - 100;
    agent_mib_coll_process();
    EXPECT_EQ(g_mib_db[uptime].valid, 1);

    // A last time above the tick means the tick wrapped: due at once.
    g_mib_db[uptime].valid = 0;
    // A last time 10 ms after the current tick can only come from the tick wrapping, so collection
    // is due at once.
    g_last_poll_time[uptime] = platform_get_tick() + 10;
    agent_mib_coll_process();
    EXPECT_EQ(g_mib_db[uptime].valid, 1);
}

TEST_F(Agent, ProviderAnswersLandInTheCacheOfTheMatchingNode)
{
    const snmp_oid_t load = make_oid({1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2, 1});
    // The node's own read would give a 50-byte string; the checks below expect an INTEGER, so the
    // cached value comes from a provider answer, not from this callback.
    add_node(load, MIB_ACCESS_RO, long_string_read, "hrProcessorLoad");
    std::uint8_t count = 0;
    const mib_node_t* nodes = mib_registry_get_all(&count);
    std::size_t slot = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (snmp_oid_compare(&nodes[i].oid, &load)) {
            slot = i;
        }
    }
    ASSERT_LT(slot, count);
    g_mib_db[slot].valid = 0;
    agent_mib_collect_all();
    EXPECT_EQ(g_mib_db[slot].valid, 1);
    EXPECT_EQ(g_mib_db[slot].varbind.type, SNMP_TYPE_INTEGER);
    EXPECT_LT(g_mib_db[slot].varbind.value.integer, 50);

    // A null first argument must leave the cache untouched.
    agent_mib_coll_callback_response(nullptr, &g_mib_db[slot].varbind); // ignored
}

// The program's wait between passes ends when the main loop has work due, not at its bound: a
// pending Inform about to time out, or a collection about to be due. The bound is generous; what
// is checked is that the wait did not run to the 5 s asked for.
TEST_F(Agent, WaitForRequestEndsWhenTheMainLoopHasWorkDue)
{
    agent_start();
    // Times one bounded wait; it must end by timing out rather than by a request arriving.
    const auto waited_ms = [] {
        const std::uint32_t from = platform_get_tick();
        EXPECT_EQ(agent_wait_for_request(5000), AGENT_WAIT_TIMEOUT);
        return platform_get_tick() - from;
    };
    // A 100 s interval keeps collection from ending the first wait, so only the Inform can.
    agent_cfg.poll_interval = 100000;
    last_poll_time = platform_get_tick();
    {
        // The pending table is written under the interrupt guard the agent uses for it.
        const platform_irq_guard guard;
        // An Inform within 30 ms of its timeout, so the wait should end about then.
        g_inform_pending[2] =
            inform_entry_t{1, 77, 0, platform_get_tick() - (AGENT_INFORM_TIMEOUT_MS - 30)};
    }
    EXPECT_LT(waited_ms(), 2000u);
    // The notification module is reinitialized between the two waits, before the collection case.
    agent_trap_init();

    // A 200 ms interval from now makes collection due well before 2 s.
    agent_cfg.poll_interval = 200;
    last_poll_time = platform_get_tick();
    EXPECT_LT(waited_ms(), 2000u);
}

} // namespace
