// Agent core costs: a suppressed log line, a tick read, and one request from admission to the
// sent reply (decode, execution against the MIB, encode, send on loopback).
#include "core/agent.h"
#include "platform/agent_log.h"
#include "platform/platform.h"
#include "snmp/snmp_ber.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace
{

// Fixed UDP port the agent listens on for this benchmark; the replies go to a separate port that
// the kernel picks for the sink socket below.
constexpr std::uint16_t BENCH_PORT = 16190;

void BM_LogSuppressed(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        // Each iteration makes one DEBUG-level call with a changing integer and a fixed OID
        // string, so the measured cost includes handing over the format arguments.
        agent_log(LOG_LEVEL_DEBUG, "oid compare %d with %s", ++i, "1.3.6.1.2.1.1.1.0");
    }
}
BENCHMARK(BM_LogSuppressed);

void BM_TickRead(benchmark::State& state)
{
    // platform_init runs before the timed loop, so the loop measures only platform_get_tick.
    platform_init();
    for (auto _ : state) {
        // DoNotOptimize keeps the returned tick in use, so the compiler cannot drop the call.
        benchmark::DoNotOptimize(platform_get_tick());
    }
}
BENCHMARK(BM_TickRead);

snmp_oid_t oid_of(std::initializer_list<std::uint32_t> arcs)
{
    // The OID starts value-initialized, so len is 0 and unused subids are zero; each arc goes in
    // at len, which the loop then advances, e.g. {1, 3, 6} gives len 3 with subid 1, 3, 6.
    snmp_oid_t oid{};
    for (std::uint32_t a : arcs) {
        oid.subid[oid.len++] = a;
    }
    return oid;
}

std::vector<std::uint8_t> request(std::uint32_t type, std::int32_t max_repetitions)
{
    snmp_msg_t msg{};
    msg.version = SNMP_VERSION_2C;
    std::memcpy(msg.community.data(), "tarsin", 6);
    msg.community_len = 6;
    msg.pdu.type = type;
    msg.pdu.request_id = 1;
    // In a GetBulk PDU the error-index position carries max-repetitions, so 7 asks for seven
    // repetitions; a GetNext just carries 7 as its error-index.
    msg.pdu.error_index = max_repetitions;
    msg.pdu.varbind_count = 1;
    msg.pdu.varbinds[0].oid = oid_of({1, 3, 6, 1, 2, 1, 1});
    msg.pdu.varbinds[0].type = SNMP_TYPE_NULL;
    std::vector<std::uint8_t> out(SNMP_MAX_MSG_LEN);
    const snmp_sec_params_t sec{};
    std::uint32_t len = 0;
    snmp_ber_encode_snmp_message(out.data(), SNMP_MAX_MSG_LEN, &sec, &msg, &len);
    // The vector is cut to the encoded length, so bytes.size() later equals the datagram length.
    out.resize(len);
    return out;
}

// Args: PDU type (GetNext, or GetBulk of 7 repetitions) and MIB profile (0 default, 1 standard,
// whose 32 registered nodes the lookups scan). Replies go to a socket drained as it fills.
void BM_RequestToReply(benchmark::State& state)
{
    agent_cfg_t cfg{};
    std::strcpy(cfg.ro_community, "tarsin");
    cfg.ro_community_len = 6;
    cfg.listen_port = BENCH_PORT;
    cfg.poll_interval = 1000;
    cfg.enable_v1 = 1;
    cfg.enable_v2c = 1;
    // range(1) selects the MIB profile and range(0) the PDU type, both taken from the Args lists
    // below.
    cfg.mib_profile = static_cast<std::uint8_t>(state.range(1));
    agent_init(&cfg);

    // The socket is bound to loopback with port 0, so the kernel assigns a free port, and
    // getsockname reads that port back into a.
    const int sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t alen = sizeof a;
    getsockname(sink, reinterpret_cast<sockaddr*>(&a), &alen);
    const trans_peer_t from{{127, 0, 0, 1}, ntohs(a.sin_port)};

    const auto type = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> bytes = request(type, 7);
    std::array<std::uint8_t, 2048> drain{};
    for (auto _ : state) {
        // Each iteration admits one pre-encoded datagram and then blocks in recv until a reply
        // arrives, which empties the sink before the next request.
        agent_nms_snmp_msg(TRANS_ETH, bytes.data(), static_cast<std::uint16_t>(bytes.size()),
                           &from);
        recv(sink, drain.data(), drain.size(), 0);
    }
    close(sink);
    agent_stop();
}
BENCHMARK(BM_RequestToReply)
    ->Args({SNMP_PDU_GETNEXT, CFG_MIB_PROFILE_DEFAULT})
    ->Args({SNMP_PDU_GETBULK, CFG_MIB_PROFILE_DEFAULT})
    ->Args({SNMP_PDU_GETNEXT, CFG_MIB_PROFILE_STANDARD})
    ->Args({SNMP_PDU_GETBULK, CFG_MIB_PROFILE_STANDARD});

} // namespace
