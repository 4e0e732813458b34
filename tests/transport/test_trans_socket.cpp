// The main endpoint on real loopback sockets: receive thread, senders, faults, stop and reset.
#include "trans_test_util.h"

#include "tests/support/thread_count.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

using namespace trans_test;

namespace
{

std::string take(trans_ctx_t& ctx, trans_peer_t* from = nullptr)
{
    std::uint8_t buf[TRANS_MAX_MSG_LEN];
    std::uint16_t len = 0;
    if (trans_recv(&ctx, buf, &len, from) == 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(buf), len);
}

// Waits for the next datagram the endpoint queues and takes it.
std::string next(trans_ctx_t& ctx, trans_peer_t* from = nullptr)
{
    if (trans_wait_rx(&ctx, 3000) == 0) {
        return {};
    }
    return take(ctx, from);
}

long read_rmem_max()
{
    long value = 0;
    if (FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (std::fscanf(f, "%ld", &value) != 1) {
            value = 0;
        }
        std::fclose(f);
    }
    return value;
}

class TransSocket : public ::testing::Test
{
  protected:
    void start(std::uint16_t port, std::uint32_t log_level = LOG_LEVEL_WARN)
    {
        // The level is set before the receive thread exists: it reads it without a lock.
        g_log_config.level = log_level;
        port_ = port;
        ASSERT_EQ(trans_init(TRANS_ETH, port, nullptr, ctx_.get()), 1);
        ASSERT_EQ(ctx_->port, port) << "test port held by another program";
        threads_before_ = thread_count();
        ASSERT_EQ(trans_start(ctx_.get()), 1);
    }
    void TearDown() override
    {
        if (ctx_->state != TRANS_STATE_IDLE) {
            trans_stop(ctx_.get());
        }
        trans_inject_recv_error(0);
        trans_inject_send_error(0, 0);
    }
    // The endpoint still answers: a datagram sent now is queued. Datagrams sent earlier to wake
    // the receive thread may come first and are skipped.
    void expect_serving(const std::string& probe)
    {
        udp_peer peer;
        ASSERT_TRUE(peer.send_to(port_, probe));
        std::string got;
        do {
            got = next(*ctx_, nullptr);
        } while (!got.empty() && got != probe);
        EXPECT_EQ(got, probe);
    }
    // The same while the endpoint may still be rebuilding its socket: a probe that reached the
    // old socket is lost with it, so the probe is sent again until one is queued.
    void expect_serving_again(const std::string& probe)
    {
        udp_peer peer;
        const bool served = eventually(
            [&] {
                peer.send_to(port_, probe);
                if (trans_wait_rx(ctx_.get(), 100) == 0) {
                    return false;
                }
                std::string got;
                do {
                    got = take(*ctx_);
                } while (!got.empty() && got != probe);
                return got == probe;
            },
            3000);
        EXPECT_TRUE(served) << probe;
    }
    std::size_t recv_threads() const
    {
        return thread_count() - threads_before_;
    }

    // A thread that has been joined can still be listed for a moment while the kernel releases
    // it; a thread left behind stays listed.
    bool recv_threads_settle_at(std::size_t n) const
    {
        return eventually([&] { return recv_threads() == n; }, 500);
    }

    log_level_scope log_{LOG_LEVEL_WARN};
    std::unique_ptr<trans_ctx_t> ctx_ = fresh_ctx();
    std::uint16_t port_ = 0;
    std::size_t threads_before_ = 0;
};

TEST_F(TransSocket, EachDatagramKeepsItsSenderAndTheReplyGoesBackToIt)
{
    ASSERT_NO_FATAL_FAILURE(start(16620));
    udp_peer a;
    udp_peer b;
    ASSERT_TRUE(a.send_to(port_, "request from A"));
    ASSERT_TRUE(eventually([&] { return queued(*ctx_) == 1; }));
    ASSERT_TRUE(b.send_to(port_, "request from B"));
    ASSERT_TRUE(eventually([&] { return queued(*ctx_) == 2; }));

    // Receiving alone records no NMS: only the core, once a request proves itself, does.
    trans_peer_t current{};
    EXPECT_EQ(trans_get_nms_addr(ctx_.get(), &current), 0);

    // Each request carries its own sender, and the reply reaches only that sender.
    trans_peer_t from{};
    ASSERT_EQ(take(*ctx_, &from), "request from A");
    EXPECT_EQ(from.port, a.port());
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(from.ip, loopback, 4), 0);
    const std::string reply = "response for A";
    ASSERT_EQ(trans_send(ctx_.get(), reinterpret_cast<const std::uint8_t*>(reply.data()),
                         static_cast<std::uint16_t>(reply.size()), from.ip, from.port),
              1);
    EXPECT_EQ(a.receive(), reply);
    EXPECT_EQ(b.receive(), "");

    ASSERT_EQ(take(*ctx_, &from), "request from B");
    EXPECT_EQ(from.port, b.port());
}

TEST_F(TransSocket, SizesAtTheLimitAndBeyond)
{
    ASSERT_NO_FATAL_FAILURE(start(16621));
    udp_peer peer;
    const std::string exact(1024, 'x');
    const std::string over(1025, 'y');
    std::string out = captured([&] {
        ASSERT_TRUE(peer.send_to(port_, exact));
        EXPECT_EQ(next(*ctx_), exact);
        ASSERT_TRUE(peer.send_to(port_, over));
        ASSERT_TRUE(peer.send_to(port_, "", 0)); // ignored without a line
        ASSERT_TRUE(peer.send_to(port_, "after"));
        EXPECT_EQ(next(*ctx_), "after"); // neither the long nor the empty one was queued
    });
    EXPECT_NE(out.find("[WARN] udp_recv_thread: 数据报过长，已丢弃 [长度:1025, 来源:127.0.0.1:" +
                       std::to_string(peer.port()) + "]"),
              std::string::npos)
        << out;
    EXPECT_EQ(count_of(out, "[WARN]"), 1u) << out;
    EXPECT_EQ(queued(*ctx_), 0);
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
}

TEST_F(TransSocket, WhitelistDropsStrangersAndNoDatagramAloneMovesTheNmsAddress)
{
    ASSERT_NO_FATAL_FAILURE(start(16622, LOG_LEVEL_DEBUG));
    const std::uint8_t list[1][4] = {{192, 168, 3, 54}};
    trans_set_nms_whitelist(ctx_.get(), list, 1);
    udp_peer stranger("127.0.0.2");
    ASSERT_TRUE(stranger.bound());
    udp_peer local("127.0.0.1");
    const std::string out = captured([&] {
        ASSERT_TRUE(stranger.send_to(port_, "from stranger"));
        ASSERT_TRUE(local.send_to(port_, "from loopback"));
        EXPECT_EQ(next(*ctx_), "from loopback");
    });
    EXPECT_NE(out.find("[WARN] ip_in_whitelist: 拒绝IP 127.0.0.2（不在白名单）"), std::string::npos)
        << out;
    // Passing the whitelist proves nothing about the sender: neither datagram becomes the NMS.
    EXPECT_EQ(out.find("更新NMS地址"), std::string::npos) << out;
    EXPECT_EQ(queued(*ctx_), 0);
    trans_peer_t current{};
    EXPECT_EQ(trans_get_nms_addr(ctx_.get(), &current), 0);
}

TEST_F(TransSocket, HeldPortMovesTheEndpointToTheFirstFreeFallbackPort)
{
    port_holder holder(16623);
    ASSERT_TRUE(holder.held());
    std::uint16_t expected = 0;
    for (const std::uint16_t p : g_fallback_ports) {
        port_holder probe(p);
        if (probe.held()) {
            expected = p;
            break;
        }
    }
    if (expected == 0) {
        GTEST_SKIP() << "every fallback port is in use on this host";
    }
    log_level_scope log{LOG_LEVEL_DEBUG};
    std::uint8_t result = 0;
    const std::string out =
        captured([&] { result = trans_init(TRANS_ETH, 16623, nullptr, ctx_.get()); });
    ASSERT_EQ(result, 1);
    EXPECT_EQ(ctx_->port, expected);
    EXPECT_NE(out.find("is_port_available: Windows端口16623已被占用"), std::string::npos);
    EXPECT_NE(out.find("[WARN] trans_hw_init: 端口16623已被占用，尝试备用端口"), std::string::npos);
    // Where the endpoint really listens is shown at the default log level.
    EXPECT_NE(out.find("[WARN] trans_hw_init: 选择备用端口" + std::to_string(expected)),
              std::string::npos);
    EXPECT_NE(out.find("[WARN] trans_hw_init: Windows套接字绑定成功 [端口:" +
                       std::to_string(expected) + "]"),
              std::string::npos);
    EXPECT_NE(out.find("trans_init: 传输层初始化完成 [类型:0, 端口:16623]"), std::string::npos);
    EXPECT_EQ(is_port_available(expected), 0);
    trans_stop(ctx_.get());
    EXPECT_EQ(is_port_available(expected), 1);
}

TEST_F(TransSocket, StopEndsTheThreadWithinTheBoundAndFreesThePort)
{
    ASSERT_NO_FATAL_FAILURE(start(16624));
    expect_serving("before stop");
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
    const auto begin = std::chrono::steady_clock::now();
    trans_stop(ctx_.get());
    // Functional bound of a stop, not a speed figure: a blocked receive must not hold it up.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_EQ(ctx_->state, TRANS_STATE_IDLE);
    EXPECT_EQ(ctx_->hw, nullptr);
    EXPECT_TRUE(recv_threads_settle_at(0)) << recv_threads();
    EXPECT_EQ(is_port_available(16624), 1);
    const std::string out = captured([&] { trans_stop(ctx_.get()); });
    EXPECT_NE(out.find("[WARN] trans_stop: 无效上下文或未初始化"), std::string::npos);
}

TEST_F(TransSocket, RestartAndResetsLeaveExactlyOneReceiveThread)
{
    ASSERT_NO_FATAL_FAILURE(start(16625));
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
    ASSERT_EQ(trans_start(ctx_.get()), 1); // again while running
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
    expect_serving("after restart");

    ASSERT_EQ(trans_hw_reset(ctx_.get()), 1); // from the main thread
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
    EXPECT_EQ(ctx_->port, 16625);
    expect_serving("after main reset");

    // The receive thread's own reset, on a socket that turned invalid under it.
    trans_peer_t current{{127, 0, 0, 1}, 40000};
    trans_set_nms_addr(ctx_.get(), &current); // as the core does for an admitted request
    ASSERT_EQ(trans_get_nms_addr(ctx_.get(), &current), 1);
    trans_inject_recv_error(EBADF);
    udp_peer waker;
    ASSERT_TRUE(waker.send_to(port_, "wakes the thread"));
    // The reset forgets the current NMS address, which also shows that it has happened.
    ASSERT_TRUE(eventually([&] { return trans_get_nms_addr(ctx_.get(), &current) == 0; }));
    expect_serving("after thread reset");
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();

    ASSERT_EQ(trans_reset(ctx_.get()), 1); // whole endpoint: ready, no thread until started
    EXPECT_EQ(ctx_->state, TRANS_STATE_READY);
    EXPECT_TRUE(recv_threads_settle_at(0)) << recv_threads();
    ASSERT_EQ(trans_start(ctx_.get()), 1);
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
    expect_serving("after endpoint reset");
}

TEST_F(TransSocket, ReceiveErrorClasses)
{
    ASSERT_NO_FATAL_FAILURE(start(16626, LOG_LEVEL_DEBUG));
    // A vanished manager's port-unreachable report: logged at DEBUG, receiving goes on.
    udp_peer waker;
    std::string out = captured([&] {
        trans_inject_recv_error(ECONNREFUSED);
        // The fault strikes at the thread's next receive: before or after this datagram.
        ASSERT_TRUE(waker.send_to(port_, "wake"));
        expect_serving("still serving");
    });
    EXPECT_NE(out.find("[DEBUG] udp_recv_thread: 收到ICMP重置 from"), std::string::npos) << out;
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();

    // Any other error rebuilds the socket after a growing pause, and receiving goes on.
    out = captured([&] {
        trans_inject_recv_error(EIO, 2);
        ASSERT_TRUE(waker.send_to(port_, "wake"));
        expect_serving_again("after two rebuilds");
    });
    EXPECT_NE(out.find("[ERROR] udp_recv_thread: 套接字错误: " + std::to_string(EIO) +
                       "，尝试重建套接字"),
              std::string::npos)
        << out;
    // The pause doubles while failures follow each other (a datagram in between starts over).
    EXPECT_NE(out.find("[WARN] udp_recv_thread: 10ms后重建套接字 [第1次]"), std::string::npos);
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
    EXPECT_EQ(trans_is_deaf(ctx_.get()), 0);

    // An error that keeps coming ends the thread after a bounded number of rebuilds and leaves
    // the endpoint deaf, for the program to end; a new start serves again.
    out = captured([&] {
        trans_inject_recv_error(EIO, 1000);
        ASSERT_TRUE(waker.send_to(port_, "wake"));
        ASSERT_TRUE(eventually([&] { return recv_threads() == 0; }));
    });
    EXPECT_LE(count_of(out, "重建套接字 [第"), 5u) << out;
    EXPECT_NE(out.find("[WARN] udp_recv_thread: 160ms后重建套接字 [第5次]"), std::string::npos);
    EXPECT_NE(out.find("[FATAL] udp_recv_thread: 套接字连续5次重建后仍失败，停止接收"),
              std::string::npos)
        << out;
    EXPECT_EQ(trans_is_deaf(ctx_.get()), 1);
    trans_inject_recv_error(0);
    ASSERT_EQ(trans_start(ctx_.get()), 1);
    EXPECT_EQ(trans_is_deaf(ctx_.get()), 0);
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
    expect_serving("restarted");
}

TEST_F(TransSocket, SendErrorsThatRecoverWithOneResetAndOneRetry)
{
    ASSERT_NO_FATAL_FAILURE(start(16627));
    udp_peer nms;
    struct send_fault {
        int err;
        std::uint32_t failures;
        std::uint8_t result;
        bool reset;
    };
    for (const send_fault f : {send_fault{EADDRINUSE, 1, 1, true}, send_fault{ENOBUFS, 1, 1, true},
                               send_fault{ENOBUFS, 2, 0, true}, send_fault{EPERM, 1, 0, false}}) {
        SCOPED_TRACE(f.err);
        SCOPED_TRACE(f.failures);
        trans_inject_send_error(f.err, f.failures);
        const std::string msg = "trap";
        std::uint8_t result = 9;
        const std::string out = captured([&] {
            const std::uint8_t dst[4] = {127, 0, 0, 1};
            result = trans_send(ctx_.get(), reinterpret_cast<const std::uint8_t*>(msg.data()), 4,
                                dst, nms.port());
        });
        EXPECT_EQ(result, f.result);
        EXPECT_EQ(nms.receive(), f.result != 0 ? msg : "");
        EXPECT_EQ(out.find("trans_send: Windows端口错误，尝试重置 [" + std::to_string(f.err) +
                           "]") != std::string::npos,
                  f.reset)
            << out;
        EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
        trans_inject_send_error(0, 0);
        expect_serving("serving after send fault");
    }
}

// A socket reset, whether a send failure or the receive thread asks for it, keeps the requests
// already queued: each is still taken with its own sender.
TEST_F(TransSocket, SocketResetsKeepTheQueuedRequests)
{
    ASSERT_NO_FATAL_FAILURE(start(16629));
    udp_peer a;
    udp_peer b;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE((i % 2 == 0 ? a : b).send_to(port_, "req" + std::to_string(i)));
        ASSERT_TRUE(eventually([&] { return queued(*ctx_) == i + 1; }));
    }
    // The receive thread's own reset: the datagram that wakes it is queued first.
    trans_inject_recv_error(EBADF);
    ASSERT_TRUE(b.send_to(port_, "req4"));
    ASSERT_TRUE(eventually([&] { return queued(*ctx_) == 5; }));
    trans_peer_t current{};
    ASSERT_TRUE(eventually([&] { return trans_get_nms_addr(ctx_.get(), &current) == 0; }));
    EXPECT_EQ(queued(*ctx_), 5);

    trans_inject_send_error(ENOBUFS, 1);
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    const std::uint8_t reply[1] = {'r'};
    ASSERT_EQ(trans_send(ctx_.get(), reply, 1, loopback, a.port()), 1); // reset, then retry
    EXPECT_EQ(a.receive(), "r");
    EXPECT_EQ(queued(*ctx_), 5);
    const std::uint16_t senders[5] = {a.port(), b.port(), a.port(), b.port(), b.port()};
    for (int i = 0; i < 5; ++i) {
        trans_peer_t from{};
        EXPECT_EQ(take(*ctx_, &from), "req" + std::to_string(i));
        EXPECT_EQ(from.port, senders[i]);
    }
}

TEST_F(TransSocket, StopThenStartServesAgainWithTheSameWhitelist)
{
    ASSERT_NO_FATAL_FAILURE(start(16630));
    const std::uint8_t list[1][4] = {{192, 168, 3, 54}};
    trans_set_nms_whitelist(ctx_.get(), list, 1);
    expect_serving("before stop");
    trans_stop(ctx_.get());
    EXPECT_TRUE(recv_threads_settle_at(0)) << recv_threads();
    EXPECT_EQ(is_port_available(port_), 1);

    ASSERT_EQ(trans_start(ctx_.get()), 1);
    EXPECT_EQ(ctx_->state, TRANS_STATE_READY);
    EXPECT_EQ(ctx_->port, port_);
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
    EXPECT_EQ(ctx_->whitelist_count, 1);
    expect_serving("after stop and start");
}

// Nothing the endpoint sends may come back to its own socket: that is how a spoofed source
// address starts a reply loop.
TEST_F(TransSocket, SendsToTheEndpointsOwnAddressAndPortAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(start(16631));
    udp_peer other;
    struct dest_case {
        std::uint8_t ip[4];
        std::uint16_t port;
        std::uint8_t result;
    };
    const dest_case cases[] = {
        {{127, 0, 0, 1}, 16631, 0},        {{127, 9, 8, 7}, 16631, 0},
        {{0, 0, 0, 0}, 16631, 0},          {{255, 255, 255, 255}, 16631, 0},
        {{127, 0, 0, 1}, other.port(), 1},
    };
    for (const dest_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ip[0]) + "." + std::to_string(c.ip[3]) + ":" +
                     std::to_string(c.port));
        const std::uint8_t data[1] = {'x'};
        std::uint8_t result = 9;
        const std::string out =
            captured([&] { result = trans_send(ctx_.get(), data, 1, c.ip, c.port); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out.find("trans_hw_send: 拒绝发送到本端点自身地址") != std::string::npos,
                  c.result == 0)
            << out;
    }
    EXPECT_EQ(other.receive(), "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(queued(*ctx_), 0);
}

// Answers sent while a batch is open leave at the flush, or when the batch is full, all of them
// and in order. A datagram to the endpoint's own address is still refused, alone, and a send
// error still gets its reset and retry for the datagram it struck, while the others go out.
TEST_F(TransSocket, BatchedSendsKeepOrderRefusalAndRecoveryPerDatagram)
{
    ASSERT_NO_FATAL_FAILURE(start(16633));
    udp_peer nms;
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    const auto send = [&](const std::string& text, std::uint16_t port) {
        return trans_send(ctx_.get(), reinterpret_cast<const std::uint8_t*>(text.data()),
                          static_cast<std::uint16_t>(text.size()), loopback, port);
    };
    constexpr int COUNT = 40; // more than two batches hold
    std::vector<std::string> expected;
    const std::string out = captured([&] {
        trans_send_batch_begin(ctx_.get());
        expected.push_back("a0");
        EXPECT_EQ(send("a0", nms.port()), 1);
        EXPECT_EQ(nms.receive(), "") << "left before the flush";
        trans_inject_send_error(ENOBUFS, 1);
        for (int i = 1; i < COUNT; ++i) {
            expected.push_back("a" + std::to_string(i));
            EXPECT_EQ(send(expected.back(), nms.port()), 1);
            if (i == 10) {
                send("loop", 16633);
            }
        }
        trans_send_batch_flush();
    });
    for (const std::string& text : expected) {
        EXPECT_EQ(nms.receive(), text);
    }
    EXPECT_EQ(nms.receive(), "");
    EXPECT_NE(out.find("trans_hw_send: 拒绝发送到本端点自身地址"), std::string::npos) << out;
    EXPECT_NE(out.find("trans_send: Windows端口错误，尝试重置 [" + std::to_string(ENOBUFS) + "]"),
              std::string::npos)
        << out;
    EXPECT_EQ(recv_threads(), 1u);
    // After the flush a send leaves at once again.
    EXPECT_EQ(send("alone", nms.port()), 1);
    EXPECT_EQ(nms.receive(), "alone");
    EXPECT_EQ(queued(*ctx_), 0);
    expect_serving("serving after the batch");
}

// A sender flooding the endpoint while the main loop takes nothing cannot crowd out a second
// manager: the flood's excess is dropped before it is queued (counted, in a rate-limited line),
// and the second manager's request is queued at once with room left for it.
TEST_F(TransSocket, FloodingSenderKeepsOnlyItsShareOfTheQueue)
{
    ASSERT_NO_FATAL_FAILURE(start(16632));
    udp_peer flooder("127.0.0.2");
    ASSERT_TRUE(flooder.bound());
    udp_peer polite("127.0.0.1");
    const std::uint64_t drops_before = trans_rx_share_drops();
    std::string out = captured([&] {
        ASSERT_TRUE(polite.send_to(port_, "hello")); // both senders are active from here on
        ASSERT_TRUE(eventually([&] { return queued(*ctx_) == 1; }));
        ASSERT_EQ(take(*ctx_), "hello");
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(flooder.send_to(port_, "flood"));
        }
        ASSERT_TRUE(eventually([&] { return trans_rx_share_drops() - drops_before >= 150; }));
        ASSERT_TRUE(polite.send_to(port_, "polite"));
        ASSERT_TRUE(eventually(
            [&] {
                const std::uint32_t flags = platform_irq_save();
                bool found = false;
                const trans_queue_t& q = ctx_->rx_queue;
                for (std::size_t i = 0; i < q.count; ++i) {
                    const std::size_t slot = (q.head + i) % TRANS_QUEUE_DEPTH;
                    found = found || q.src[slot].port == polite.port();
                }
                platform_irq_restore(flags);
                return found;
            },
            1000));
    });
    EXPECT_EQ(count_of(out, "udp_recv_thread: 发送方127.0.0.2超出队列份额，已丢弃"), 1u) << out;
    EXPECT_EQ(queued(*ctx_), TRANS_QUEUE_DEPTH);
    EXPECT_TRUE(recv_threads_settle_at(1)) << recv_threads();
}

// A manager with more requests in flight than the queue holds loses none of them: while the
// queue is full they wait in the socket. A stop still ends a receive thread waiting for room.
TEST_F(TransSocket, BurstBeyondTheQueueWaitsInTheSocketAndArrivesWhole)
{
    ASSERT_NO_FATAL_FAILURE(start(16850));
    udp_peer peer;
    constexpr int BURST = 3 * static_cast<int>(TRANS_QUEUE_DEPTH);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < BURST; ++i) {
            ASSERT_TRUE(peer.send_to(port_, std::to_string(i)));
        }
        // Nothing is taken meanwhile: the queue fills up and the receive thread waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (round == 1) {
            trans_stop(ctx_.get());
            EXPECT_TRUE(recv_threads_settle_at(0)) << recv_threads();
            break;
        }
        for (int i = 0; i < BURST; ++i) {
            EXPECT_EQ(next(*ctx_), std::to_string(i));
        }
    }
}

// While the receive thread is held (here by a full queue; under a flood, by the scheduler),
// arriving datagrams wait in the socket's receive buffer: it holds far more than the system's
// default of about two hundred small datagrams, so a burst of a thousand loses none.
TEST_F(TransSocket, ReceiveBufferHoldsAThousandDatagramsWhileTheThreadIsHeld)
{
    constexpr int BURST = 1000;
    if (geteuid() != 0 && read_rmem_max() < 1024 * 1024) {
        GTEST_SKIP() << "net.core.rmem_max caps the receive buffer of an unprivileged process";
    }
    ASSERT_NO_FATAL_FAILURE(start(16852));
    udp_peer peer;
    for (int i = 0; i < BURST; ++i) {
        ASSERT_TRUE(peer.send_to(port_, std::to_string(i)));
    }
    for (int i = 0; i < BURST; ++i) {
        ASSERT_EQ(next(*ctx_), std::to_string(i)) << "datagram " << i << " of the burst";
    }
}

TEST_F(TransSocket, ConcurrentSendersRepliesAndAddressReads)
{
    ASSERT_NO_FATAL_FAILURE(start(16628));
    constexpr int SENDERS = 4;
    constexpr int PER_SENDER = 150;
    std::atomic<bool> done{false};
    std::vector<std::thread> senders;
    std::atomic<int> ready{0};
    for (int n = 0; n < SENDERS; ++n) {
        senders.emplace_back([&] {
            udp_peer peer;
            ++ready;
            for (int i = 0; i < PER_SENDER; ++i) {
                // Each datagram names its sender's port so the receiver can check the pairing.
                peer.send_to(port_, std::to_string(peer.port()) + ":" + std::to_string(i));
                if (i % 16 == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            while (!done) {
                peer.receive();
                trans_peer_t current{};
                trans_get_nms_addr(ctx_.get(), &current);
                trans_get_nms_ip(ctx_.get());
            }
        });
    }
    int taken = 0;
    int mismatched = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken < SENDERS * PER_SENDER && std::chrono::steady_clock::now() < until) {
        if (trans_wait_rx(ctx_.get(), 200) == 0) {
            if (ready == SENDERS && taken > 0) {
                break; // the senders are done; the rest were dropped as oldest
            }
            continue;
        }
        trans_peer_t from{};
        const std::string msg = take(*ctx_, &from);
        if (msg.empty()) {
            continue;
        }
        ++taken;
        mismatched += msg.substr(0, msg.find(':')) != std::to_string(from.port) ? 1 : 0;
        trans_send(ctx_.get(), reinterpret_cast<const std::uint8_t*>(msg.data()),
                   static_cast<std::uint16_t>(msg.size()), from.ip, from.port);
        trans_set_nms_addr(ctx_.get(), &from); // as the core does for an admitted request
    }
    done = true;
    for (auto& t : senders) {
        t.join();
    }
    EXPECT_GT(taken, 0);
    EXPECT_EQ(mismatched, 0);
    trans_stop(ctx_.get());
    EXPECT_TRUE(recv_threads_settle_at(0)) << recv_threads();
}

} // namespace
