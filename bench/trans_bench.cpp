// Receive queue cost and the request-to-reply turnaround of the main endpoint on loopback.
#include "platform/platform.h"
#include "transport/trans.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

namespace
{

constexpr std::uint16_t BENCH_PORT = 16680;

void BM_QueueEnqueueDequeue(benchmark::State& state)
{
    auto ctx = std::make_unique<trans_ctx_t>();
    trans_init(TRANS_ES, BENCH_PORT, nullptr, ctx.get());
    std::array<std::uint8_t, 100> datagram{};
    std::array<std::uint8_t, TRANS_MAX_MSG_LEN> buf{};
    const std::uint8_t ip[4] = {127, 0, 0, 1};
    for (auto _ : state) {
        trans_eth_irq_handler(ctx.get(), datagram.data(), datagram.size(), ip, 40000);
        std::uint16_t len = 0;
        trans_peer_t from{};
        benchmark::DoNotOptimize(trans_recv(ctx.get(), buf.data(), &len, &from));
    }
    trans_stop(ctx.get());
}
BENCHMARK(BM_QueueEnqueueDequeue);

// One request from a manager socket, taken by a main loop and answered to its sender. Arg 0: the
// loop waits on the endpoint and wakes on the enqueue; arg 1: the loop sleeps a fixed 10 ms
// between passes, as a plain polling loop would.
void BM_LoopbackTurnaround(benchmark::State& state)
{
    const bool fixed_sleep = state.range(0) == 1;
    auto ctx = std::make_unique<trans_ctx_t>();
    if (trans_init(TRANS_ETH, BENCH_PORT, nullptr, ctx.get()) == 0 || ctx->port != BENCH_PORT ||
        trans_start(ctx.get()) == 0) {
        state.SkipWithError("endpoint could not start on its port");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread main_loop([&] {
        std::array<std::uint8_t, TRANS_MAX_MSG_LEN> buf{};
        while (!stop) {
            std::uint16_t len = 0;
            trans_peer_t from{};
            if (trans_recv(ctx.get(), buf.data(), &len, &from) != 0) {
                trans_send(ctx.get(), buf.data(), len, from.ip, from.port);
            }
            if (fixed_sleep) {
                platform_delay_ms(10);
            } else {
                trans_wait_rx(ctx.get(), 10);
            }
        }
    });
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(BENCH_PORT);
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const char request[64] = "request";
    char reply[64];
    for (auto _ : state) {
        sendto(fd, request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&agent),
               sizeof(agent));
        if (recv(fd, reply, sizeof(reply), 0) != sizeof(request)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    stop = true;
    main_loop.join();
    close(fd);
    trans_stop(ctx.get());
}
BENCHMARK(BM_LoopbackTurnaround)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
