// Endpoint records, receive queue, NMS addressing, whitelist and IP configuration: no traffic.
#include "trans_test_util.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace trans_test;

namespace
{

constexpr std::uint16_t ES_PORT = 16610; // an ES endpoint binds nothing, the port is only a label

// Each test gets a fresh context, initialised as an ES endpoint with no callback and stopped
// afterwards.
class TransQueue : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ctx_ = fresh_ctx();
        ASSERT_EQ(trans_init(TRANS_ES, ES_PORT, nullptr, ctx_.get()), 1);
    }
    void TearDown() override
    {
        trans_stop(ctx_.get());
    }
    void enqueue_from(std::uint8_t tag, std::uint16_t len = 1)
    {
        // Every byte of the datagram equals tag, and it comes from 10.0.0.tag port 40000 + tag, so
        // the content, sender address and port all identify it once it is taken.
        std::vector<std::uint8_t> data(len, tag);
        const std::uint8_t ip[4] = {10, 0, 0, tag};
        trans_eth_irq_handler(ctx_.get(), data.data(), len, ip,
                              static_cast<std::uint16_t>(40000 + tag));
    }

    // Declared before ctx_, so it is constructed first and destroyed last, after TearDown has
    // stopped the context.
    log_level_scope log_{LOG_LEVEL_DEBUG};
    std::unique_ptr<trans_ctx_t> ctx_;
};

// The first eight datagrams fill the queue; the ninth drops the oldest one (tag 1), so the count
// stays at 8.
TEST_F(TransQueue, NinthDatagramDropsTheOldestAndKeepsArrivalOrderWithSenders)
{
    std::string out = captured([&] {
        for (std::uint8_t tag = 1; tag <= 8; ++tag) {
            enqueue_from(tag);
        }
    });
    EXPECT_EQ(count_of(out, "入队成功"), 8u);
    EXPECT_EQ(out.find("队列溢出"), std::string::npos);

    out = captured([&] { enqueue_from(9); });
    // The overflow warning must come before the enqueue-after-overflow line; the positions of both
    // in the output are compared.
    const auto warn =
        out.find("[WARN] trans_queue_enqueue: 队列溢出，丢弃 oldest 消息 [当前深度:8]");
    const auto after = out.find("trans_queue_enqueue: 入队(溢出处理后) [长度:1, 队列计数:8]");
    ASSERT_NE(warn, std::string::npos) << out;
    ASSERT_NE(after, std::string::npos) << out;
    EXPECT_LT(warn, after);
    EXPECT_EQ(ctx_->rx_queue.count, 8);

    // Tags 2 to 9 come out in arrival order, each with its own sender; tag 1 is gone.
    for (std::uint8_t tag = 2; tag <= 9; ++tag) {
        std::uint8_t buf[TRANS_MAX_MSG_LEN];
        // Seeded with 99, so the check on the next lines shows that trans_recv really wrote the
        // length.
        std::uint16_t len = 99;
        trans_peer_t from{};
        ASSERT_EQ(trans_recv(ctx_.get(), buf, &len, &from), 1);
        EXPECT_EQ(len, 1);
        EXPECT_EQ(buf[0], tag);
        EXPECT_EQ(from.ip[3], tag);
        EXPECT_EQ(from.port, 40000 + tag);
    }
    EXPECT_EQ(ctx_->rx_queue.count, 0);
}

// The main loop empties the queue in one step: order, lengths, senders and the per-datagram
// messages as single takes give them, and slots that are clean for the next datagrams.
TEST_F(TransQueue, TakingAllEmptiesTheQueueOldestFirstWithEachSender)
{
    // Static storage keeps the inbox's per-slot buffers out of the test's stack frame.
    static trans_inbox_t inbox;
    // Lengths 300, 5 and 1; the first and last byte of each is checked, so a short or shifted copy
    // shows.
    enqueue_from(1, 300);
    enqueue_from(2, 5);
    enqueue_from(3, 1);
    std::uint8_t taken = 0;
    const std::string out = captured([&] { taken = trans_recv_all(ctx_.get(), &inbox); });
    ASSERT_EQ(taken, 3);
    EXPECT_EQ(inbox.count, 3);
    const std::uint16_t lens[3] = {300, 5, 1};
    for (std::uint8_t i = 0; i < 3; ++i) {
        const std::uint8_t tag = static_cast<std::uint8_t>(i + 1);
        EXPECT_EQ(inbox.len[i], lens[i]);
        EXPECT_EQ(inbox.buf[i][0], tag);
        EXPECT_EQ(inbox.buf[i][lens[i] - 1], tag);
        EXPECT_EQ(inbox.from[i].ip[3], tag);
        EXPECT_EQ(inbox.from[i].port, 40000 + tag);
    }
    // The same per-datagram dequeue lines that single takes print: the count is 2 after the first
    // take and 0 after the last.
    EXPECT_NE(out.find("trans_queue_dequeue: 出队成功 [长度:300, 队列计数:2]"), std::string::npos);
    EXPECT_NE(out.find("trans_queue_dequeue: 出队成功 [长度:1, 队列计数:0]"), std::string::npos);
    // With nothing queued, the call returns 0 and sets inbox.count to 0.
    EXPECT_EQ(trans_recv_all(ctx_.get(), &inbox), 0);
    EXPECT_EQ(inbox.count, 0);
    // Every slot that held a datagram is back to zero bytes.
    const trans_queue_t& q = ctx_->rx_queue;
    // Every slot is checked, not only the three used: len is 0 and every byte is 0.
    for (std::size_t slot = 0; slot < TRANS_QUEUE_DEPTH; ++slot) {
        EXPECT_EQ(q.len[slot], 0);
        for (std::uint8_t byte : q.buf[slot]) {
            ASSERT_EQ(byte, 0) << "slot " << slot;
        }
    }
    // A null context or a null inbox yields 0.
    EXPECT_EQ(trans_recv_all(nullptr, &inbox), 0);
    EXPECT_EQ(trans_recv_all(ctx_.get(), nullptr), 0);
}

TEST_F(TransQueue, LengthLimitsOfTheQueue)
{
    struct length_case {
        std::uint16_t len;
        bool accepted;
    };
    // 1 and 1024 are accepted, and 0 and 1025 are refused, so 1024 is the longest datagram the
    // queue takes.
    for (const length_case c : {length_case{1, true}, length_case{1024, true},
                                length_case{0, false}, length_case{1025, false}}) {
        SCOPED_TRACE(c.len);
        // The source holds 2048 bytes, so any refusal comes from the length alone.
        std::vector<std::uint8_t> data(2048, 0xAB);
        const std::uint8_t before = ctx_->rx_queue.count;
        std::uint8_t result = 0;
        const std::string out =
            captured([&] { result = trans_queue_enqueue(&ctx_->rx_queue, data.data(), c.len); });
        EXPECT_EQ(result, c.accepted ? 1 : 0);
        // An accepted case must add exactly one datagram, a refused one none.
        EXPECT_EQ(ctx_->rx_queue.count, before + (c.accepted ? 1 : 0));
        if (!c.accepted) {
            EXPECT_NE(out.find("trans_queue_enqueue: 无效参数 [len=" + std::to_string(c.len) + "]"),
                      std::string::npos);
        }
    }
    std::uint8_t buf[TRANS_MAX_MSG_LEN];
    std::uint16_t len = 0;
    // The two accepted datagrams come out in order; a last byte of 0xAB shows that all 1024 bytes
    // were copied.
    ASSERT_EQ(trans_recv(ctx_.get(), buf, &len), 1);
    EXPECT_EQ(len, 1);
    ASSERT_EQ(trans_recv(ctx_.get(), buf, &len), 1);
    EXPECT_EQ(len, 1024);
    EXPECT_EQ(buf[1023], 0xAB);
    // Null data is refused even with a valid length.
    EXPECT_EQ(trans_queue_enqueue(&ctx_->rx_queue, nullptr, 5), 0);
}

TEST_F(TransQueue, EmptyReadyQueueGivesNothingSilently)
{
    std::uint8_t buf[TRANS_MAX_MSG_LEN];
    // Seeded with 77: an empty but ready queue sets len to 0 and prints nothing.
    std::uint16_t len = 77;
    std::uint8_t result = 1;
    const std::string out = captured([&] { result = trans_recv(ctx_.get(), buf, &len); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out, "");
}

TEST_F(TransQueue, NotReadyIsReportedOncePerStateChange)
{
    std::uint8_t buf[TRANS_MAX_MSG_LEN];
    std::uint16_t len = 5;
    auto idle = fresh_ctx();
    auto failed = fresh_ctx();
    failed->state = TRANS_STATE_HW_FAILED;
    // Each poll must return 0 and set len to 0; the lambda returns what the polls printed.
    auto poll = [&](trans_ctx_t* c, int times) {
        return captured([&] {
            for (int i = 0; i < times; ++i) {
                EXPECT_EQ(trans_recv(c, buf, &len), 0);
                EXPECT_EQ(len, 0);
            }
        });
    };
    poll(idle.get(), 1); // whatever an earlier test left remembered
    // After the warm-up, five polls of an idle context print nothing, since idle was the state
    // last reported.
    EXPECT_EQ(count_of(poll(idle.get(), 5), "trans_recv: 传输层未就绪"), 0u);
    // The switch to the failed context is reported once in five polls, as state=2; the remembered
    // state is shared across contexts.
    EXPECT_EQ(count_of(poll(failed.get(), 5), "trans_recv: 传输层未就绪 [state=2]"), 1u);
    // Going back to an idle context is again a change, so it is reported once more, as state=0.
    EXPECT_EQ(count_of(poll(idle.get(), 5), "trans_recv: 传输层未就绪 [state=0]"), 1u);
}

TEST_F(TransQueue, SendRefusesBadLengthAndUnreadyEndpoints)
{
    // 1025 bytes, so even the longest case sends from real data.
    std::vector<std::uint8_t> data(1025, 1);
    const std::uint8_t dst[4] = {127, 0, 0, 1};
    auto idle = fresh_ctx();
    auto failed = fresh_ctx();
    failed->state = TRANS_STATE_HW_FAILED;
    struct send_case {
        trans_ctx_t* ctx;
        std::uint16_t len;
        const char* message;
    };
    // The cases are too long and zero length on the ready endpoint (state=1), then an idle and a
    // failed endpoint, and a null context logged as state=-1. All of them return 0.
    for (const send_case c : {send_case{ctx_.get(), 1025, "[state=1, len=1025]"},
                              send_case{ctx_.get(), 0, "[state=1, len=0]"},
                              send_case{idle.get(), 10, "[state=0, len=10]"},
                              send_case{failed.get(), 10, "[state=2, len=10]"},
                              send_case{nullptr, 10, "[state=-1, len=10]"}}) {
        SCOPED_TRACE(c.message);
        std::uint8_t result = 1;
        const std::string out =
            captured([&] { result = trans_send(c.ctx, data.data(), c.len, dst, 16699); });
        EXPECT_EQ(result, 0);
        EXPECT_NE(out.find(std::string("trans_send: 无效参数 ") + c.message), std::string::npos)
            << out;
    }
}

TEST(TransInit, RejectsBadArgumentsAndLeavesTheContextAlone)
{
    log_level_scope log{LOG_LEVEL_DEBUG};
    auto ctx = fresh_ctx();
    ctx->port = 1234;
    ctx->nms_valid = 1;
    ctx->whitelist_count = 3;
    // A byte copy of the whole context; memcmp below shows a refused init wrote nothing, not even
    // fields set beforehand.
    const trans_ctx_t before = *ctx;
    // Type 2 and port 0 are each refused, one bad argument per case.
    for (const auto& [type, port] : {std::pair<std::uint32_t, std::uint16_t>{2, 16611},
                                     std::pair<std::uint32_t, std::uint16_t>{TRANS_ES, 0}}) {
        std::uint8_t result = 1;
        const std::string out =
            captured([&, t = type, p = port] { result = trans_init(t, p, nullptr, ctx.get()); });
        EXPECT_EQ(result, 0);
        EXPECT_NE(out.find("trans_init: 无效参数 [type=" + std::to_string(type) +
                           ", port=" + std::to_string(port) + "]"),
                  std::string::npos);
        EXPECT_EQ(std::memcmp(&before, ctx.get(), sizeof(before)), 0);
    }
    // A null context is refused as well.
    EXPECT_EQ(trans_init(TRANS_ES, 16611, nullptr, nullptr), 0);
}

TEST(TransInit, KeepsDefaultNmsAndIpConfigurationButEmptiesTheWhitelist)
{
    auto ctx = fresh_ctx();
    const std::uint8_t nms[4] = {192, 168, 1, 201};
    const std::uint8_t listed[1][4] = {{10, 9, 8, 7}};
    trans_set_default_nms_ip(ctx.get(), nms);
    trans_set_host_ip_lookup([](std::uint8_t out[4]) -> std::uint8_t {
        const std::uint8_t ip[4] = {10, 1, 2, 3};
        std::memcpy(out, ip, 4);
        return 1;
    });
    ASSERT_EQ(trans_auto_config_ip(ctx.get()), 1);
    // The lookup is reset to null before init, so later tests use the default lookup again.
    trans_set_host_ip_lookup(nullptr);
    trans_set_nms_whitelist(ctx.get(), listed, 1);
    ctx->nms_valid = 1;

    // Init keeps the default NMS and the auto-configured addresses and mode, but empties the
    // whitelist and clears nms_valid.
    ASSERT_EQ(trans_init(TRANS_ES, 16612, nullptr, ctx.get()), 1);
    EXPECT_EQ(ctx->state, TRANS_STATE_READY);
    EXPECT_EQ(std::memcmp(ctx->default_nms_ip, nms, 4), 0);
    EXPECT_EQ(ctx->local_ip[3], 3);
    EXPECT_EQ(ctx->gateway[3], 1);
    EXPECT_EQ(ctx->ip_mode, TRANS_IP_MODE_DHCP);
    EXPECT_EQ(ctx->dhcp_active, 1);
    EXPECT_EQ(ctx->whitelist_count, 0);
    EXPECT_EQ(ctx->nms_valid, 0);
    trans_stop(ctx.get());
}

TEST(TransEs, HoldsNoSocketStartsNoThreadAndRefusesSends)
{
    log_level_scope log{LOG_LEVEL_DEBUG};
    auto ctx = fresh_ctx();
    ASSERT_EQ(trans_init(TRANS_ES, 16613, nullptr, ctx.get()), 1);
    EXPECT_EQ(ctx->hw, nullptr);
    // start returns 1 for an ES endpoint yet creates no hardware handle; hw stays null.
    EXPECT_EQ(trans_start(ctx.get()), 1);
    EXPECT_EQ(ctx->hw, nullptr);
    const std::uint8_t data[3] = {1, 2, 3};
    const std::uint8_t dst[4] = {127, 0, 0, 1};
    std::uint8_t result = 1;
    std::string out = captured([&] { result = trans_send(ctx.get(), data, 3, dst, 16699); });
    EXPECT_EQ(result, 0);
    // With no hardware handle, trans_send fails in the hardware send and returns 0.
    EXPECT_NE(out.find("trans_hw_send: 发送失败，不支持的平台或参数"), std::string::npos);
    // The older entry point returns 0 and logs that it is deprecated.
    out = captured([&] { result = trans_send_es(data, 3); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("trans_send_es: 已过时，建议使用trans_send"), std::string::npos);
    trans_stop(ctx.get());
    EXPECT_EQ(ctx->state, TRANS_STATE_IDLE);
}

TEST(TransEs, CallbackRunsAfterEachQueuedDatagramWithTheHandlersType)
{
    // Static, so the captureless lambda, which converts to a plain function pointer, can still
    // record into it.
    static std::vector<std::uint32_t> seen;
    seen.clear();
    auto ctx = fresh_ctx();
    ASSERT_EQ(
        trans_init(
            TRANS_ES, 16614,
            [](std::uint32_t type, const std::uint8_t*, std::uint16_t) { seen.push_back(type); },
            ctx.get()),
        1);
    const std::uint8_t data[1] = {7};
    const std::uint8_t ip[4] = {127, 0, 0, 1};
    // The callback receives the type of the handler that queued the datagram, ETH then ES, not the
    // endpoint's configured type.
    trans_eth_irq_handler(ctx.get(), data, 1, ip);
    trans_es_irq_handler(ctx.get(), data, 1, ip);
    // A zero-length datagram is refused before queueing, so no third entry is recorded.
    trans_eth_irq_handler(ctx.get(), data, 0, ip); // refused: no callback
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{TRANS_ETH, TRANS_ES}));
    trans_stop(ctx.get());
}

TEST(TransWaitRx, ReturnsAtOnceForAQueuedDatagramAndTimesOutOnAnEmptyQueue)
{
    auto ctx = fresh_ctx();
    ASSERT_EQ(trans_init(TRANS_ES, 16615, nullptr, ctx.get()), 1);
    // An empty queue: the 20 ms wait ends with 0.
    EXPECT_EQ(trans_wait_rx(ctx.get(), 20), 0);
    const std::uint8_t data[1] = {7};
    const std::uint8_t ip[4] = {127, 0, 0, 1};
    trans_eth_irq_handler(ctx.get(), data, 1, ip);
    // With a datagram queued, even a zero time-out returns 1 at once.
    EXPECT_EQ(trans_wait_rx(ctx.get(), 0), 1);
    EXPECT_EQ(trans_wait_rx(nullptr, 0), 0);
    trans_stop(ctx.get());
}

TEST(TransWaitRx, EnqueueFromAnotherThreadWakesTheWaiterBeforeItsTimeOut)
{
    auto ctx = fresh_ctx();
    ASSERT_EQ(trans_init(TRANS_ES, 16616, nullptr, ctx.get()), 1);
    // The producer enqueues after 50 ms while the waiter allows 20 s; finishing under 10 s shows
    // the enqueue woke the wait.
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::uint8_t data[1] = {7};
        const std::uint8_t ip[4] = {127, 0, 0, 1};
        trans_eth_irq_handler(ctx.get(), data, 1, ip);
    });
    const auto start = std::chrono::steady_clock::now();
    // A wait that only ended by its 20 s time-out would mean the enqueue did not wake it.
    EXPECT_EQ(trans_wait_rx(ctx.get(), 20000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    producer.join();
    trans_stop(ctx.get());
}

// A stop or reload signal must not wait out an idle main loop's sleep: an interrupt from another
// thread ends the wait in progress, and one that comes between two waits ends the next at once.
TEST(TransWaitRx, InterruptEndsTheWaitInProgressOrTheNextOne)
{
    auto ctx = fresh_ctx();
    ASSERT_EQ(trans_init(TRANS_ES, 16619, nullptr, ctx.get()), 1);
    // The interrupt arrives 50 ms into the wait and ends it with 0, because nothing was queued.
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        trans_interrupt_wait();
    });
    auto start = std::chrono::steady_clock::now();
    // Only its 20 s time-out could end this wait if the interrupt did not.
    EXPECT_EQ(trans_wait_rx(ctx.get(), 20000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    interrupter.join();

    // An interrupt made while nobody waits is remembered and ends the next wait at once.
    trans_interrupt_wait();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(trans_wait_rx(ctx.get(), 20000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Taken: the wait after it sleeps its time out again.
    EXPECT_EQ(trans_wait_rx(ctx.get(), 20), 0);
    trans_stop(ctx.get());
}

// After a datagram the waiter first polls, then sleeps: an enqueue landing at any point of that
// hand-over, including while the waiter is between polling and sleeping, must end the wait.
TEST(TransWaitRx, NoEnqueueIsMissedWhileTheWaiterMovesFromPollingToSleeping)
{
    auto ctx = fresh_ctx();
    ASSERT_EQ(trans_init(TRANS_ES, 16618, nullptr, ctx.get()), 1);
    // Hand-shake: the producer enqueues round i only after the consumer has taken round i - 1, so
    // each wait has exactly one datagram to find.
    constexpr int ROUNDS = 400;
    std::atomic<int> consumed{0};
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::mt19937 rng(7);
        // Delays around the polling span put the enqueue before, inside and after it.
        std::uniform_int_distribution<int> delay_us(0, 400);
        const std::uint8_t ip[4] = {127, 0, 0, 1};
        for (int i = 0; i < ROUNDS; ++i) {
            // The producer spins until the previous datagram is consumed, and gives up if the
            // consumer has stopped.
            while (consumed.load() != i) {
                if (stop.load()) {
                    return;
                }
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
            const std::uint8_t data[1] = {static_cast<std::uint8_t>(i)};
            trans_eth_irq_handler(ctx.get(), data, 1, ip);
        }
    });
    int missed_round = -1;
    for (int i = 0; i < ROUNDS && missed_round < 0; ++i) {
        // A lost wake-up shows as a wait that lasts until its time-out; the datagram it missed
        // is found then, so the result alone cannot tell.
        const auto start = std::chrono::steady_clock::now();
        // A 3 s time-out with a 1 s threshold separates a woken wait from one that ran out its
        // time.
        const std::uint8_t ready = trans_wait_rx(ctx.get(), 3000);
        if (ready == 0 || std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
            missed_round = i;
        }
        std::array<std::uint8_t, TRANS_MAX_MSG_LEN> buf{};
        std::uint16_t len = 0;
        EXPECT_EQ(trans_recv(ctx.get(), buf.data(), &len), 1);
        // The payload is the round number cast to a byte, so it wraps; round 300 carries 44.
        EXPECT_EQ(buf[0], static_cast<std::uint8_t>(i));
        consumed.store(i + 1);
    }
    // Releases the producer if the loop ended early on a missed round.
    stop.store(true);
    producer.join();
    EXPECT_EQ(missed_round, -1) << "the wait of this round was not woken by its enqueue";
    // Traffic has stopped: the next wait polls, finds nothing and ends by its time-out.
    EXPECT_EQ(trans_wait_rx(ctx.get(), 20), 0);
    // A zero time-out on an empty queue also returns 0.
    EXPECT_EQ(trans_wait_rx(ctx.get(), 0), 0);
    trans_stop(ctx.get());
}

TEST(TransNms, DefaultUntilASenderIsRecordedThenTheSender)
{
    log_level_scope log{LOG_LEVEL_DEBUG};
    auto ctx = fresh_ctx();
    const std::uint8_t def[4] = {192, 168, 1, 200};
    std::string out = captured([&] { trans_set_default_nms_ip(ctx.get(), def); });
    EXPECT_NE(out.find("trans_set_default_nms_ip: 设置默认NMS IP 192.168.1.200"),
              std::string::npos);

    // Until a sender is recorded (nms_valid 0), the default address is returned and
    // trans_get_nms_addr gives 0.
    const std::uint8_t* ip = nullptr;
    out = captured([&] { ip = trans_get_nms_ip(ctx.get()); });
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(std::memcmp(ip, def, 4), 0);
    EXPECT_NE(out.find("trans_get_nms_ip: 获取默认NMS IP 192.168.1.200"), std::string::npos);
    trans_peer_t peer{};
    EXPECT_EQ(trans_get_nms_addr(ctx.get(), &peer), 0);

    ctx->nms_ip[0] = 10;
    ctx->nms_ip[3] = 5;
    ctx->nms_port = 50000;
    ctx->nms_valid = 1;
    out = captured([&] { ip = trans_get_nms_ip(ctx.get()); });
    EXPECT_EQ(ip[0], 10);
    EXPECT_EQ(ip[3], 5);
    EXPECT_NE(out.find("trans_get_nms_ip: 获取当前NMS IP 10.0.0.5"), std::string::npos);
    ASSERT_EQ(trans_get_nms_addr(ctx.get(), &peer), 1);
    EXPECT_EQ(peer.port, 50000);

    // A null context makes both getters return null and the setter log that its arguments are
    // invalid.
    out = captured([&] {
        EXPECT_EQ(trans_get_nms_ip(nullptr), nullptr);
        EXPECT_EQ(trans_get_local_ip(nullptr), nullptr);
        trans_set_default_nms_ip(nullptr, def);
    });
    EXPECT_NE(out.find("trans_get_nms_ip: 无效参数"), std::string::npos);
    EXPECT_NE(out.find("trans_get_local_ip: 无效参数"), std::string::npos);
    EXPECT_NE(out.find("trans_set_default_nms_ip: 无效参数"), std::string::npos);
}

TEST(TransWhitelist, RuleForEachKindOfSender)
{
    log_level_scope log{LOG_LEVEL_DEBUG};
    auto ctx = fresh_ctx();
    struct rule_case {
        std::uint8_t ip[4];
        std::uint8_t allowed;
        const char* message;
    };
    const rule_case with_list[] = {
        {{127, 0, 0, 1}, 1, "ip_in_whitelist: 允许回环地址 127.0.0.1"},
        {{192, 168, 3, 54}, 1, "ip_in_whitelist: 允许IP 192.168.3.54"},
        {{127, 0, 0, 2}, 0, "[WARN] ip_in_whitelist: 拒绝IP 127.0.0.2（不在白名单）"},
        {{192, 168, 3, 55}, 0, "[WARN] ip_in_whitelist: 拒绝IP 192.168.3.55（不在白名单）"},
    };
    const rule_case without_list[] = {
        {{127, 0, 0, 2}, 1, "ip_in_whitelist: 白名单为空，允许所有IP"},
        {{8, 8, 8, 8}, 1, "ip_in_whitelist: 白名单为空，允许所有IP"},
    };
    // The fresh context has an empty list, so every address passes and the empty-list message is
    // printed.
    for (const rule_case& c : without_list) {
        std::uint8_t result = 9;
        const std::string out = captured([&] { result = ip_in_whitelist(ctx.get(), c.ip); });
        EXPECT_EQ(result, c.allowed);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    const std::uint8_t list[1][4] = {{192, 168, 3, 54}};
    trans_set_nms_whitelist(ctx.get(), list, 1);
    for (const rule_case& c : with_list) {
        std::uint8_t result = 9;
        const std::string out = captured([&] { result = ip_in_whitelist(ctx.get(), c.ip); });
        EXPECT_EQ(result, c.allowed) << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST(TransWhitelist, InstallationKeepsTheMaximumAndIgnoresTheSameListTwice)
{
    log_level_scope log{LOG_LEVEL_DEBUG};
    auto ctx = fresh_ctx();
    constexpr std::uint8_t max = TRANS_WHITELIST_MAX;
    const std::string installed = "[数量:" + std::to_string(max) + "]";
    // Entry i holds 10.0.0.(i + 1), so the last arc tells which entries were kept.
    std::uint8_t list[max + 2][4] = {};
    for (std::uint8_t i = 0; i < max + 2; ++i) {
        list[i][0] = 10;
        list[i][3] = static_cast<std::uint8_t>(i + 1);
    }
    // Of max + 2 entries only the first max are installed, and each installed one is logged.
    std::string out = captured([&] { trans_set_nms_whitelist(ctx.get(), list, max + 2); });
    EXPECT_EQ(ctx->whitelist_count, max);
    EXPECT_EQ(count_of(out, "trans_set_nms_whitelist: 添加白名单IP"), std::size_t{max});
    EXPECT_NE(out.find("trans_set_nms_whitelist: 白名单设置完成 " + installed), std::string::npos);
    // The last installed entry ends in max, so the two extra entries were dropped.
    EXPECT_EQ(ctx->whitelist[max - 1][3], max);

    // Installing the same list again prints nothing.
    out = captured([&] { trans_set_nms_whitelist(ctx.get(), list, max); });
    EXPECT_EQ(out, "");
    list[2][3] = 99;
    out = captured([&] { trans_set_nms_whitelist(ctx.get(), list, max); });
    EXPECT_NE(out.find(installed), std::string::npos);
    EXPECT_EQ(ctx->whitelist[2][3], 99);

    // Clearing to zero entries is logged once; a second clear to zero is silent.
    out = captured([&] { trans_set_nms_whitelist(ctx.get(), list, 0); });
    EXPECT_EQ(ctx->whitelist_count, 0);
    EXPECT_NE(out.find("trans_set_nms_whitelist: 白名单设置完成 [数量:0]"), std::string::npos);
    out = captured([&] { trans_set_nms_whitelist(ctx.get(), list, 0); });
    EXPECT_EQ(out, "");
}

TEST(TransIpText, DottedAddressesAsFormattedInputReadsThem)
{
    log_level_scope log{LOG_LEVEL_DEBUG};
    struct text_case {
        const char* text;
        std::uint8_t ok;
        std::uint8_t bytes[4];
        const char* message;
    };
    // The text form accepts leading spaces, plus signs and trailing text such as /24. Each of the
    // four numbers must lie from 0 to 255, and a space before a dot fails the read.
    const text_case cases[] = {
        {"192.168.1.1/24", 1, {192, 168, 1, 1}, "ip_str_to_bytes: 转换成功 - 192.168.1.1/24"},
        {" 10. 0.+0.255\r\n", 1, {10, 0, 0, 255}, "转换成功"},
        {"0.0.0.0", 1, {0, 0, 0, 0}, "转换成功"},
        {"300.1.1.1", 0, {}, "ip_str_to_bytes: IP段无效 - 300"},
        {"1.2.3.256", 0, {}, "ip_str_to_bytes: IP段无效 - 256"},
        {"-1.2.3.4", 0, {}, "ip_str_to_bytes: IP段无效 - -1"},
        {"99999999999.1.1.1", 0, {}, "ip_str_to_bytes: IP段无效"},
        {"abc", 0, {}, "ip_str_to_bytes: 解析IP失败 - abc"},
        {"1.2.3", 0, {}, "ip_str_to_bytes: 解析IP失败 - 1.2.3"},
        {"1.2.3.", 0, {}, "解析IP失败"},
        {"1 .2.3.4", 0, {}, "解析IP失败"},
        {"", 0, {}, "解析IP失败"},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.text);
        // The output is compared only for accepted texts.
        std::uint8_t out[4] = {};
        std::uint8_t result = 9;
        const std::string log_out = captured([&] { result = ip_str_to_bytes(c.text, out); });
        EXPECT_EQ(result, c.ok);
        EXPECT_NE(log_out.find(c.message), std::string::npos) << log_out;
        if (c.ok != 0) {
            EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0);
        }
    }
}

// The quiet reading behind both conversions: what it found, no log line, and an output that
// stays as it was unless all four numbers are bytes.
TEST(TransIpText, QuietReadingReportsTheFirstBadNumberAndKeepsTheOutputOnFailure)
{
    log_level_scope log{LOG_LEVEL_DEBUG};
    struct quiet_case {
        const char* text;
        trans_ip_text_status_t status;
        int bad_part;
    };
    // 1.300.3.-4 reports 300, the first bad number, not -4; an 11-digit number is reported as
    // 2147483647.
    const quiet_case cases[] = {
        {"10.1.2.3", TRANS_IP_TEXT_OK, 0},
        {"1.2.3", TRANS_IP_TEXT_UNREAD, 0},
        {nullptr, TRANS_IP_TEXT_UNREAD, 0},
        {"1.300.3.-4", TRANS_IP_TEXT_BAD_PART, 300},
        {"1.2.3.-4", TRANS_IP_TEXT_BAD_PART, -4},
        {"99999999999.1.1.1", TRANS_IP_TEXT_BAD_PART, 2147483647},
    };
    for (const quiet_case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // Filled with 0xEE, so any write made on failure shows.
        std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        trans_ip_text_t found{};
        EXPECT_EQ(captured([&] { found = trans_ip_text_to_bytes(c.text, out); }), "");
        EXPECT_EQ(found.status, c.status);
        if (c.status == TRANS_IP_TEXT_BAD_PART) {
            EXPECT_EQ(found.bad_part, c.bad_part);
        }
        const std::uint8_t expected[4] = {10, 1, 2, 3};
        const std::uint8_t kept[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(std::memcmp(out, c.status == TRANS_IP_TEXT_OK ? expected : kept, 4), 0);
    }
}

// The three forms of the one dotted-text reader: what each accepts, and what it reports for
// the first fault (the piece named for a piece that holds more than digits).
TEST(TransIpText, EachSyntaxAcceptsItsOwnFormAndNamesTheFirstFault)
{
    struct form_case {
        const char* text;
        const trans_ip_syntax_t* syntax;
        trans_ip_text_status_t status;
        std::uint8_t bytes[4];
        int bad_part;
        const char* piece;
    };
    const trans_ip_syntax_t* scan = &TRANS_IP_SYNTAX_SCAN;
    const trans_ip_syntax_t* pieces = &TRANS_IP_SYNTAX_PIECES;
    const trans_ip_syntax_t* strict = &TRANS_IP_SYNTAX_STRICT;
    // Scan skips leading space and ignores trailing text. Strict needs exactly four plain decimal
    // pieces and nothing more. Pieces skips empty pieces between dots, ignores whatever follows
    // the fourth number and refuses signs. For NOT_DECIMAL, piece_at and piece_len locate the
    // offending piece in text.
    const form_case cases[] = {
        {"10.0.0.0/8", scan, TRANS_IP_TEXT_OK, {10, 0, 0, 0}, 0, ""},
        {"10.0.0.0/8", strict, TRANS_IP_TEXT_NOT_DECIMAL, {}, 0, "0/8"},
        {"10.0.0.0/8", pieces, TRANS_IP_TEXT_NOT_DECIMAL, {}, 0, "0/8"},
        {"192.168.1.2", strict, TRANS_IP_TEXT_OK, {192, 168, 1, 2}, 0, ""},
        {"1.2.3.4 5.6.7.8", strict, TRANS_IP_TEXT_NOT_DECIMAL, {}, 0, "4 5"},
        {"1.2.3.4.5", strict, TRANS_IP_TEXT_UNREAD, {}, 0, ""},
        {"1.2.3.4.5", pieces, TRANS_IP_TEXT_OK, {1, 2, 3, 4}, 0, ""},
        {"1.2.3.4.x", pieces, TRANS_IP_TEXT_OK, {1, 2, 3, 4}, 0, ""},
        {"..1..2.3.4", pieces, TRANS_IP_TEXT_OK, {1, 2, 3, 4}, 0, ""},
        {"1..2.3.4", strict, TRANS_IP_TEXT_UNREAD, {}, 0, ""},
        {" 1.2.3.4", strict, TRANS_IP_TEXT_NOT_DECIMAL, {}, 0, " 1"},
        {" 1.2.3.4", scan, TRANS_IP_TEXT_OK, {1, 2, 3, 4}, 0, ""},
        {"+1.2.3.4", pieces, TRANS_IP_TEXT_NOT_DECIMAL, {}, 0, "+1"},
        {"1.2.3", pieces, TRANS_IP_TEXT_UNREAD, {}, 0, ""},
        {"1.2.3.", strict, TRANS_IP_TEXT_UNREAD, {}, 0, ""},
        {"", strict, TRANS_IP_TEXT_UNREAD, {}, 0, ""},
        // Each piece is checked as it is read: a bad value first, a later non-digit piece unseen.
        {"300.x.1.1", pieces, TRANS_IP_TEXT_BAD_PART, {}, 300, ""},
        {"1.2.3.256", strict, TRANS_IP_TEXT_BAD_PART, {}, 256, ""},
        {"99999999999.1.1.1", pieces, TRANS_IP_TEXT_BAD_PART, {}, 2147483647, ""},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.text);
        // The syntax is named by comparing pointers, for the failure message.
        SCOPED_TRACE(c.syntax == scan ? "scan" : (c.syntax == pieces ? "pieces" : "strict"));
        std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const trans_ip_text_t found = trans_ip_parse(c.text, out, *c.syntax);
        EXPECT_EQ(found.status, c.status);
        if (c.status == TRANS_IP_TEXT_OK) {
            EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0);
        } else {
            // On failure only the first byte is checked to still be 0xEE.
            EXPECT_EQ(out[0], 0xEE) << "output written on failure";
        }
        if (c.status == TRANS_IP_TEXT_BAD_PART) {
            EXPECT_EQ(found.bad_part, c.bad_part);
        }
        if (c.status == TRANS_IP_TEXT_NOT_DECIMAL) {
            EXPECT_EQ(std::string(c.text + found.piece_at, found.piece_len), c.piece);
        }
    }
    // Strict is the default form.
    std::uint8_t out[4] = {};
    // The two-argument call uses the strict form, so one trailing space gives NOT_DECIMAL.
    EXPECT_EQ(trans_ip_parse("1.2.3.4 ", out).status, TRANS_IP_TEXT_NOT_DECIMAL);
}

TEST(TransIpText, FormatWritesEveryByteUnsignedAndRoundTrips)
{
    const std::uint8_t cases[][4] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {10, 0, 200, 7}};
    const char* const texts[] = {"0.0.0.0", "255.255.255.255", "10.0.200.7"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Each byte is written as an unsigned decimal (255, not -1), and the strict parse reads
        // the text back to the same bytes.
        const trans_ip_str_t text = trans_ip_format(cases[i]);
        EXPECT_STREQ(text.text, texts[i]);
        std::uint8_t back[4] = {};
        ASSERT_EQ(trans_ip_parse(text.text, back).status, TRANS_IP_TEXT_OK);
        EXPECT_EQ(std::memcmp(back, cases[i], 4), 0);
    }
    // A null address formats as an empty text.
    EXPECT_STREQ(trans_ip_format(nullptr).text, "");
}

class TransKeyFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ctx_ = fresh_ctx();
        const std::uint8_t prior[4] = {1, 1, 1, 1};
        std::memcpy(ctx_->local_ip, prior, 4);
        std::memcpy(ctx_->gateway, prior, 4);
        std::memcpy(ctx_->netmask, prior, 4);
        std::memcpy(ctx_->default_nms_ip, prior, 4);
        char name[] = "/tmp/trans_keyfile_XXXXXX";
        // mkstemp creates the file empty; it is closed here and rewritten by each load.
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
    }
    std::uint8_t load(const std::string& text, std::string* out = nullptr)
    {
        std::FILE* f = std::fopen(path_.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        // Seeded with 9, so any return value from trans_load_ip_config shows.
        std::uint8_t result = 9;
        const std::string log_out =
            captured([&] { result = trans_load_ip_config(ctx_.get(), path_.c_str()); });
        if (out != nullptr) {
            *out = log_out;
        }
        return result;
    }
    static std::string dotted(const std::uint8_t ip[4])
    {
        return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
               "." + std::to_string(ip[3]);
    }

    log_level_scope log_{LOG_LEVEL_DEBUG};
    std::unique_ptr<trans_ctx_t> ctx_;
    std::string path_;
};

TEST_F(TransKeyFile, StaticFileSetsAllFieldsEvenFromACommentedLine)
{
    std::string out;
    // The line starting with # still sets the gateway, so the key is matched even on a commented
    // line.
    ASSERT_EQ(load("IP_MODE=STATIC\nIP_ADDRESS=10.0.0.7\n# GATEWAY=10.0.0.254\n"
                   "SUBNET_MASK=255.255.0.0\nDEFAULT_NMS_IP=10.0.0.99\n",
                   &out),
              1);
    EXPECT_EQ(dotted(ctx_->local_ip), "10.0.0.7");
    EXPECT_EQ(dotted(ctx_->gateway), "10.0.0.254");
    EXPECT_EQ(dotted(ctx_->netmask), "255.255.0.0");
    EXPECT_EQ(dotted(ctx_->default_nms_ip), "10.0.0.99");
    EXPECT_EQ(ctx_->ip_mode, TRANS_IP_MODE_STATIC);
    // Static mode leaves dhcp_active at 0.
    EXPECT_EQ(ctx_->dhcp_active, 0);
    EXPECT_NE(out.find("trans_load_ip_config: 配置IP模式为静态"), std::string::npos);
    EXPECT_NE(out.find("trans_load_ip_config: 配置网关 10.0.0.254"), std::string::npos);
    EXPECT_NE(out.find("trans_load_ip_config: 静态IP配置加载完成"), std::string::npos);
}

TEST_F(TransKeyFile, DhcpModeIgnoresAddressLinesButTakesTheDefaultNms)
{
    std::string out;
    ASSERT_EQ(load("IP_MODE=DHCP\nIP_ADDRESS=10.0.0.7\nGATEWAY=10.0.0.1\n"
                   "DEFAULT_NMS_IP=10.0.0.99\n",
                   &out),
              1);
    EXPECT_EQ(dotted(ctx_->local_ip), "1.1.1.1");
    EXPECT_EQ(dotted(ctx_->gateway), "1.1.1.1");
    EXPECT_EQ(dotted(ctx_->default_nms_ip), "10.0.0.99");
    EXPECT_EQ(ctx_->ip_mode, TRANS_IP_MODE_DHCP);
    EXPECT_EQ(ctx_->dhcp_active, 1);
    EXPECT_NE(out.find("trans_load_ip_config: DHCP配置加载完成"), std::string::npos);
}

TEST_F(TransKeyFile, OnlyADefaultNmsLineKeepsTheOtherFields)
{
    ASSERT_EQ(load("DEFAULT_NMS_IP=192.168.7.7\n"), 1);
    EXPECT_EQ(dotted(ctx_->default_nms_ip), "192.168.7.7");
    EXPECT_EQ(dotted(ctx_->local_ip), "1.1.1.1");
    // With no IP_MODE line, the mode reads as static afterwards and the address fields keep
    // 1.1.1.1.
    EXPECT_EQ(ctx_->ip_mode, TRANS_IP_MODE_STATIC);
}

TEST_F(TransKeyFile, BadAddressStopsReadingAndStoresNothingOfTheStaticSet)
{
    struct bad_case {
        const char* text;
        const char* message;
    };
    const bad_case cases[] = {
        {"IP_ADDRESS=10.0.0.300\n", "trans_load_ip_config: 解析IP地址失败"},
        {"GATEWAY=x\n", "trans_load_ip_config: 解析网关失败"},
        {"SUBNET_MASK=255.255.255\n", "trans_load_ip_config: 解析子网掩码失败"},
        {"DEFAULT_NMS_IP=\n", "trans_load_ip_config: 解析默认NMS IP失败"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        // Each bad line sits between a good IP_ADDRESS and a good GATEWAY. Reading stops with 0,
        // and neither address is stored, because the static set is kept only once the file reads
        // whole; the NMS line before is already stored.
        const std::string file = std::string("DEFAULT_NMS_IP=9.9.9.9\nIP_ADDRESS=10.0.0.7\n") +
                                 c.text + "GATEWAY=10.0.0.1\n";
        EXPECT_EQ(load(file, &out), 0);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(dotted(ctx_->local_ip), "1.1.1.1");
        EXPECT_EQ(dotted(ctx_->gateway), "1.1.1.1");
        EXPECT_EQ(dotted(ctx_->default_nms_ip), "9.9.9.9"); // stored before the failure
    }
    std::string out;
    // A bad address also prints the parser's own message, which names the bad number.
    load("IP_ADDRESS=10.0.0.300\n", &out);
    EXPECT_NE(out.find("ip_str_to_bytes: IP段无效 - 300"), std::string::npos);
}

TEST_F(TransKeyFile, MissingFileAndNullArguments)
{
    std::uint8_t result = 9;
    std::string out =
        captured([&] { result = trans_load_ip_config(ctx_.get(), "/nonexistent/dir/ip.cfg"); });
    EXPECT_EQ(result, 0);
    // Errno 2, no such file or directory, is logged with the failure.
    EXPECT_NE(out.find("trans_load_ip_config: 打开文件失败 [错误:2]"), std::string::npos);
    out = captured([&] { result = trans_load_ip_config(nullptr, path_.c_str()); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("trans_load_ip_config: 无效参数"), std::string::npos);
}

TEST_F(TransKeyFile, OverlongLineIsReadInPiecesAndItsTailStillCounts)
{
    // 150 filler characters push the key into the second 127-character piece.
    ASSERT_EQ(load(std::string(150, 'x') + "GATEWAY=10.1.1.1\n"), 1);
    EXPECT_EQ(dotted(ctx_->gateway), "10.1.1.1");
}

// mode is compared to both ip_mode and dhcp_active: 1 means DHCP and active, 0 means the static
// fallback.
struct auto_case {
    const char* name;
    std::uint8_t found;
    std::uint8_t host[4];
    std::uint8_t local[4];
    std::uint8_t gateway[4];
    std::uint32_t mode;
    const char* message;
};

// Read by the captureless lookup lambda; each case sets them before it runs.
std::uint8_t g_lookup_found = 0;
std::uint8_t g_lookup_ip[4] = {};

TEST(TransAutoIp, HostAddressOrTheFallback)
{
    log_level_scope log{LOG_LEVEL_DEBUG};
    const auto_case cases[] = {
        {"host address",
         1,
         {10, 1, 2, 3},
         {10, 1, 2, 3},
         {10, 1, 2, 1},
         1,
         "[INFO] trans_auto_config_ip: Windows IP配置成功 10.1.2.3"},
        {"other loopback accepted",
         1,
         {127, 0, 1, 1},
         {127, 0, 1, 1},
         {127, 0, 1, 1},
         1,
         "Windows IP配置成功 127.0.1.1"},
        {"loopback first",
         1,
         {127, 0, 0, 1},
         {192, 168, 1, 100},
         {192, 168, 1, 1},
         0,
         "[WARN] trans_auto_config_ip: Windows IP配置失败"},
        {"lookup fails",
         0,
         {},
         {192, 168, 1, 100},
         {192, 168, 1, 1},
         0,
         "[WARN] trans_auto_config_ip: 自动配置失败，使用默认IP 192.168.1.100"},
    };
    trans_set_host_ip_lookup([](std::uint8_t out[4]) -> std::uint8_t {
        std::memcpy(out, g_lookup_ip, 4);
        return g_lookup_found;
    });
    for (const auto_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ctx = fresh_ctx();
        g_lookup_found = c.found;
        std::memcpy(g_lookup_ip, c.host, 4);
        std::uint8_t result = 9;
        const std::string out = captured([&] { result = trans_auto_config_ip(ctx.get()); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(std::memcmp(ctx->local_ip, c.local, 4), 0);
        EXPECT_EQ(std::memcmp(ctx->gateway, c.gateway, 4), 0);
        const std::uint8_t mask[4] = {255, 255, 255, 0};
        EXPECT_EQ(std::memcmp(ctx->netmask, mask, 4), 0);
        EXPECT_EQ(ctx->ip_mode, c.mode);
        EXPECT_EQ(ctx->dhcp_active, c.mode);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // The getter returns a pointer into the context itself, not a copy.
        EXPECT_EQ(trans_get_local_ip(ctx.get()), ctx->local_ip);
    }
    trans_set_host_ip_lookup(nullptr);
    // A null context returns 0.
    EXPECT_EQ(trans_auto_config_ip(nullptr), 0);
}

TEST(TransAutoIp, RealHostLookupEndsConfigured)
{
    auto ctx = fresh_ctx();
    ASSERT_EQ(trans_auto_config_ip(ctx.get()), 1);
    const std::uint8_t fallback[4] = {192, 168, 1, 100};
    // The real lookup ends either in the static fallback or in DHCP with a gateway on the local
    // /24 that ends in .1.
    if (ctx->ip_mode == TRANS_IP_MODE_STATIC) {
        EXPECT_EQ(std::memcmp(ctx->local_ip, fallback, 4), 0);
    } else {
        EXPECT_EQ(std::memcmp(ctx->gateway, ctx->local_ip, 3), 0);
        EXPECT_EQ(ctx->gateway[3], 1);
    }
}

} // namespace

namespace
{

TEST(TransHw, ThreadEntryAndResetsRefuseMissingResources)
{
    log_level_scope log{LOG_LEVEL_DEBUG};
    auto idle = fresh_ctx();
    auto es = fresh_ctx();
    ASSERT_EQ(trans_init(TRANS_ES, 16617, nullptr, es.get()), 1);
    int code = -1;
    std::uint8_t result = 9;
    // The receive thread's entry returns 1 for a null context and for an ES context without a
    // hardware handle.
    std::string out = captured([&] { code = udp_recv_thread(nullptr); });
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("[FATAL] udp_recv_thread: 无效的上下文参数"), std::string::npos);
    out = captured([&] { code = udp_recv_thread(es.get()); });
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("[FATAL] udp_recv_thread: 硬件句柄为空"), std::string::npos);

    // Resetting an idle, uninitialised context is refused with 0.
    out = captured([&] { result = trans_hw_reset(idle.get()); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("trans_hw_reset: 无效上下文或未初始化"), std::string::npos);
    // An endpoint without a socket only forgets its NMS address; its queue stays.
    const std::uint8_t data[1] = {1};
    const std::uint8_t ip[4] = {127, 0, 0, 1};
    trans_eth_irq_handler(es.get(), data, 1, ip);
    es->nms_valid = 1;
    // For an ES endpoint the reset returns 1 but only clears nms_valid; the queued datagram stays.
    out = captured([&] { result = trans_hw_reset(es.get()); });
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("[WARN] trans_hw_reset: 不支持的硬件类型重置"), std::string::npos);
    EXPECT_EQ(es->rx_queue.count, 1);
    EXPECT_EQ(es->nms_valid, 0);

    // Starting an idle context is refused, and the log shows state=0.
    out = captured([&] { result = trans_start(idle.get()); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("trans_start: 无效上下文或状态 [state=0]"), std::string::npos);
    trans_stop(es.get());
}

} // namespace
