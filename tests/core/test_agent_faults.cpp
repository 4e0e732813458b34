// The running agent under faults the host cannot be made to produce on demand: send errors,
// a socket that turns invalid under the receive thread, a listen port held by another program,
// a manager that vanished, and Informs nobody acknowledges.
#include "core/agent.h"

#include "notify/agent_trap.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_ber.h"
#include "tests/support/thread_count.h"
#include "transport/trans.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{

// The same tests may run in several worktrees at once: each process takes free ports of its own
// from this range, starting at a place of its own.
constexpr std::uint16_t PORT_RANGE_FIRST = 16960;
constexpr std::uint16_t PORT_RANGE_LAST = 16989;
constexpr std::uint16_t ES_PORT = 16929; // the secondary endpoint holds no socket

std::uint16_t pick_free_port(std::uint16_t not_this = 0)
{
    const int span = PORT_RANGE_LAST - PORT_RANGE_FIRST + 1;
    const int start = static_cast<int>(getpid() % span);
    for (int i = 0; i < span; ++i) {
        const auto port = static_cast<std::uint16_t>(PORT_RANGE_FIRST + (start + i) % span);
        if (port != not_this && is_port_available(port) == 1) {
            return port;
        }
    }
    return 0;
}

const std::uint16_t FAULT_PORT = pick_free_port();
const std::uint16_t HELD_PORT = pick_free_port(FAULT_PORT);

const snmp_oid_t SYS_DESCR = {{1, 3, 6, 1, 2, 1, 1, 1, 0}, 9};
const snmp_oid_t LED = {{1, 3, 6, 1, 4, 1, 12345, 1, 2}, 9};
const std::string DESCR = "Embedded SNMP Agent / Firmware V1.0.0";

// A UDP socket standing in for an NMS, on a loopback address of the test's choice.
struct manager_t {
    int fd = -1;

    explicit manager_t(const char* ip = "127.0.0.1")
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~manager_t()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    manager_t(const manager_t&) = delete;
    manager_t& operator=(const manager_t&) = delete;

    void send(std::uint16_t port, const std::vector<std::uint8_t>& bytes) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::optional<snmp_msg_t> poll_answer() const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) {
            return std::nullopt;
        }
        std::uint8_t buf[2048];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        snmp_msg_t msg{};
        std::uint16_t used = 0;
        if (n <= 0 || snmp_ber_decode_snmp_message(buf, static_cast<std::uint16_t>(n), &msg,
                                                   &used) != SNMP_OK) {
            return std::nullopt;
        }
        return msg;
    }
};

std::vector<std::uint8_t> request(std::uint32_t type, std::int32_t request_id,
                                  const char* community, const snmp_varbind_t& vb)
{
    snmp_msg_t msg{};
    msg.version = SNMP_VERSION_2C;
    msg.community_len = static_cast<std::uint16_t>(std::strlen(community));
    std::memcpy(msg.community.data(), community, msg.community_len);
    msg.pdu.type = type;
    msg.pdu.request_id = request_id;
    msg.pdu.varbinds[0] = vb;
    msg.pdu.varbind_count = 1;
    std::vector<std::uint8_t> out(SNMP_MAX_MSG_LEN);
    const snmp_sec_params_t sec{};
    std::uint32_t len = 0;
    EXPECT_EQ(snmp_ber_encode_snmp_message(out.data(), SNMP_MAX_MSG_LEN, &sec, &msg, &len),
              SNMP_OK);
    out.resize(len);
    return out;
}

std::vector<std::uint8_t> get_descr(std::int32_t request_id)
{
    snmp_varbind_t vb{};
    vb.oid = SYS_DESCR;
    vb.type = SNMP_TYPE_NULL;
    return request(SNMP_PDU_GET, request_id, "tarsin", vb);
}

std::vector<std::uint8_t> set_led(std::int32_t request_id, std::int32_t value)
{
    snmp_varbind_t vb{};
    vb.oid = LED;
    vb.type = SNMP_TYPE_INTEGER;
    vb.value.integer = value;
    return request(SNMP_PDU_SET, request_id, "quorrel", vb);
}

// The receive thread fills the queue: read its count under the same guard.
void wait_until_queued()
{
    for (int i = 0; i < 300; ++i) {
        const std::uint32_t flags = platform_irq_save();
        const std::uint8_t n = eth_trans_ctx.rx_queue.count;
        platform_irq_restore(flags);
        if (n != 0) {
            return;
        }
        platform_delay_ms(1);
    }
}

std::size_t pending_informs()
{
    const std::uint32_t flags = platform_irq_save();
    std::size_t n = 0;
    for (const inform_entry_t& e : g_inform_pending) {
        n += e.in_use;
    }
    platform_irq_restore(flags);
    return n;
}

class AgentFaults : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        trans_inject_send_error(0, 0);
        trans_inject_recv_error(0);
        agent_stop();
        g_log_config = log_config_t{};
    }

    // Starts the agent as main() does; `level` is set before the receive thread exists.
    void start(std::uint16_t port, std::uint32_t level = LOG_LEVEL_WARN)
    {
        ASSERT_NE(port, 0) << "no free port in the test range";
        agent_cfg_t cfg{};
        agent_cfg_load_defaults(&cfg);
        cfg.listen_port = port;
        cfg.es_port = ES_PORT;
        whitelist_count = 0;
        testing::internal::CaptureStdout();
        agent_init(&cfg);
        g_log_config.level = level;
        agent_start();
        testing::internal::GetCapturedStdout();
        threads_after_start_ = thread_count();
        if (port == FAULT_PORT) {
            ASSERT_EQ(eth_trans_ctx.port, FAULT_PORT) << "test port held by another program";
        }
    }

    // Runs the main loop until `m` gets the answer to request_id or ms pass.
    std::optional<snmp_msg_t> run_until_answer(const manager_t& m, std::int32_t request_id,
                                               int ms = 3000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            agent_main_loop();
            for (auto a = m.poll_answer(); a; a = m.poll_answer()) {
                if (a->pdu.request_id == request_id) {
                    return a;
                }
            }
            platform_delay_ms(1);
        }
        return std::nullopt;
    }

    void run_for(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            agent_main_loop();
            platform_delay_ms(AGENT_MAIN_LOOP_PERIOD_MS);
        }
    }

    // A good Get is answered with the right value, on the endpoint's current port.
    void expect_answers_good_request(std::int32_t request_id)
    {
        manager_t m;
        // A request that reaches the endpoint while its socket is being rebuilt is lost with
        // the old socket: like any manager, this one asks again after a second without answer.
        std::optional<snmp_msg_t> answer;
        for (int attempt = 0; attempt < 3 && !answer; ++attempt) {
            m.send(eth_trans_ctx.port, get_descr(request_id));
            answer = run_until_answer(m, request_id, 1000);
        }
        ASSERT_TRUE(answer.has_value()) << "no answer to request " << request_id;
        EXPECT_EQ(answer->pdu.type, SNMP_PDU_RESPONSE);
        EXPECT_EQ(answer->pdu.error_status, 0);
        ASSERT_EQ(answer->pdu.varbind_count, 1);
        const snmp_varbind_t& vb = answer->pdu.varbinds[0];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(vb.value.octets.data()), vb.value_len),
                  DESCR);
    }

    std::size_t threads_after_start_ = 0;
};

TEST_F(AgentFaults, ReplySendErrorsCostOneResetAndOneRetry)
{
    ASSERT_NO_FATAL_FAILURE(start(FAULT_PORT));
    struct send_fault {
        int err;
        std::uint32_t failures;
        bool answered;
        bool reset;
    };
    std::int32_t id = 100;
    for (const send_fault f :
         {send_fault{EADDRINUSE, 1, true, true}, send_fault{ENOBUFS, 1, true, true},
          send_fault{ENOBUFS, 2, false, true}, send_fault{EPERM, 1, false, false}}) {
        SCOPED_TRACE(f.err);
        SCOPED_TRACE(f.failures);
        manager_t m;
        m.send(FAULT_PORT, get_descr(++id));
        // Let the receive thread queue it before the fault is armed for the reply.
        wait_until_queued();
        trans_inject_send_error(f.err, f.failures);
        testing::internal::CaptureStdout();
        const auto answer = run_until_answer(m, id, 500);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer.has_value(), f.answered);
        EXPECT_EQ(log.find("trans_send: Windows端口错误，尝试重置 [" + std::to_string(f.err) +
                           "]") != std::string::npos,
                  f.reset)
            << log;
        trans_inject_send_error(0, 0);
        EXPECT_EQ(thread_count(), threads_after_start_);
        expect_answers_good_request(++id);
        EXPECT_EQ(eth_trans_ctx.port, FAULT_PORT);
    }
}

TEST_F(AgentFaults, SocketInvalidUnderTheReceiveThreadIsRebuiltWithOneThread)
{
    ASSERT_NO_FATAL_FAILURE(start(FAULT_PORT, LOG_LEVEL_INFO));
    for (std::int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // One capture around the whole reset: a line printed between two captures is lost.
        testing::internal::CaptureStdout();
        const trans_peer_t manager{{127, 0, 0, 1}, 40000};
        trans_set_nms_addr(&eth_trans_ctx, &manager); // as an admitted request does
        trans_inject_recv_error(EBADF);
        manager_t waker;
        waker.send(FAULT_PORT, get_descr(1)); // wakes the thread: lost to the reset or answered
        // The reset forgets the current NMS address first; the thread reads again only once it
        // has logged its end, so the answer below comes after every line looked for.
        trans_peer_t current{};
        for (int i = 0; i < 300 && trans_get_nms_addr(&eth_trans_ctx, &current) != 0; ++i) {
            platform_delay_ms(10);
        }
        EXPECT_EQ(trans_get_nms_addr(&eth_trans_ctx, &current), 0) << "no reset";
        expect_answers_good_request(200 + round);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("udp_recv_thread: 套接字无效，尝试重置..."), std::string::npos) << log;
        EXPECT_NE(log.find("trans_hw_reset: Windows重置完成"), std::string::npos) << log;
        EXPECT_EQ(thread_count(), threads_after_start_);
    }
}

TEST_F(AgentFaults, ListenPortHeldAtStartMovesTheAgentToAFallbackPort)
{
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(HELD_PORT);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::uint16_t expected = 0;
    for (const std::uint16_t p : g_fallback_ports) {
        if (is_port_available(p) == 1) {
            expected = p;
            break;
        }
    }
    if (expected == 0) {
        close(holder);
        GTEST_SKIP() << "every fallback port is in use on this host";
    }
    ASSERT_NO_FATAL_FAILURE(start(HELD_PORT));
    EXPECT_EQ(eth_trans_ctx.port, expected);
    EXPECT_EQ(agent_cfg.listen_port, HELD_PORT);
    expect_answers_good_request(300);
    close(holder);
}

TEST_F(AgentFaults, VanishedManagerIsLoggedAtDebugAndReceivingGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(start(FAULT_PORT, LOG_LEVEL_DEBUG));
    {
        manager_t gone;
        gone.send(FAULT_PORT, get_descr(400));
        wait_until_queued();
    } // closed before its answer leaves
    testing::internal::CaptureStdout();
    run_for(50);
    // Linux reports the port-unreachable answer only on connected sockets: the seam stands in.
    trans_inject_recv_error(ECONNREFUSED);
    manager_t waker;
    waker.send(FAULT_PORT, get_descr(401));
    run_until_answer(waker, 401, 1000);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[DEBUG] udp_recv_thread: 收到ICMP重置 from"), std::string::npos) << log;
    EXPECT_EQ(log.find("[ERROR] udp_recv_thread"), std::string::npos) << log;
    testing::internal::CaptureStdout();
    expect_answers_good_request(402);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(thread_count(), threads_after_start_);
}

TEST_F(AgentFaults, InformsWithoutAReceiverTimeOutAndFreeTheirEntries)
{
    ASSERT_NO_FATAL_FAILURE(start(FAULT_PORT));
    // Informs go to the sender's address at port 162, where nothing answers on 127.0.0.3.
    manager_t m("127.0.0.3");
    std::int32_t id = 500;
    for (const std::int32_t led : {1, 0, 1, 0, 1}) {
        m.send(FAULT_PORT, set_led(++id, led));
        const auto answer = run_until_answer(m, id);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->pdu.error_status, 0);
    }
    EXPECT_EQ(pending_informs(), 3u);
    run_for(static_cast<int>(AGENT_INFORM_TIMEOUT_MS) + 300);
    EXPECT_EQ(pending_informs(), 0u);
    expect_answers_good_request(600);
}

} // namespace
