// Load generator for one UDP agent on loopback. Requests are encoded once; each send only patches
// a fresh request-id (and, for alternating Sets, the value) in. Three modes:
//   window  keeps W requests outstanding, matches the answers by request-id, counts requests lost
//           after a time-out, and reports throughput and latency percentiles;
//   flood   sends as fast as it can without waiting for answers (counting those that come back),
//           the misbehaving manager of the fairness measurement;
//   polite  sends at a fixed rate and reports the share answered within a deadline, the manager
//           that must still be served while a flood runs.
// Every mode is bounded by --count and in time (--duration-s; by default 10 s for a flood, 60 s
// for the polite manager, and for a window run the abandonment after --max-lost time-outs), and
// sends only to a loopback address.
#include "bench/tools/bench_ber.h"
#include "bench/tools/usm_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

using clock_type = std::chrono::steady_clock;

struct options_t {
    std::string mode = "window";
    std::string host = "127.0.0.1";
    std::string bind; // source address, for a second manager with an address of its own
    std::uint16_t port = 0;
    std::uint32_t window = 1;
    std::uint64_t count = 100000;
    std::uint64_t warmup = 1000;
    std::uint32_t timeout_ms = 1000;
    // A target that stopped answering would hold the run for count x timeout: give up early.
    std::uint64_t max_lost = 50;
    std::string op = "get";
    std::string community = "tarsin";
    std::string oid = "1.3.6.1.2.1.1.1.0";
    std::uint32_t max_rep = 10;
    std::string value = "0"; // INTEGER written by --op set; "alt" alternates 0 and 1
    double rate = 50.0;      // requests per second in polite mode
    std::uint32_t deadline_ms = 100;
    double duration_s = 0.0; // 0: the mode's default bound
    bool echo = false;       // the target sends the request back unchanged (the ceiling responder)
    std::string user = "c5newu";
    std::string auth_pass = "lorvinst274";
    std::string priv_pass = "gaspelor613";
};

constexpr std::uint32_t MAX_WINDOW = 256;
// Request-ids stay within 0x10000000..0x1FFFFFFF: always four content bytes, so a fresh id is
// patched over the old one without moving anything. The low byte names the window slot.
constexpr std::uint32_t RID_BASE = 0x10000000;
constexpr std::uint32_t RID_SPAN = 0x10000000;

std::uint32_t make_rid(std::uint64_t seq, std::uint32_t slot)
{
    return RID_BASE + static_cast<std::uint32_t>(((seq << 8) | slot) % RID_SPAN);
}

void usage()
{
    std::fprintf(
        stderr,
        "usage: snmp_load --port P [--mode window|flood|polite] [--host A] [--bind A]\n"
        "       [--window W<=256] [--count N] [--warmup N] [--timeout-ms T] [--max-lost N]\n"
        "       [--op get|getnext|getbulk|set|v3get] [--oid O] [--value V|alt]\n"
        "       [--community C] [--max-rep R] [--echo] [--user U --auth-pass A "
        "--priv-pass P]\n"
        "       [--rate R] [--deadline-ms D] [--duration-s S]\n"
        "host and bind are loopback addresses (127.0.0.0/8).\n");
}

bool parse_options(int argc, char** argv, options_t& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--echo") {
            o.echo = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const std::string v = argv[++i];
        if (a == "--mode") {
            o.mode = v;
        } else if (a == "--host") {
            o.host = v;
        } else if (a == "--bind") {
            o.bind = v;
        } else if (a == "--value") {
            o.value = v;
        } else if (a == "--rate") {
            o.rate = std::stod(v);
        } else if (a == "--deadline-ms") {
            o.deadline_ms = static_cast<std::uint32_t>(std::stoul(v));
        } else if (a == "--duration-s") {
            o.duration_s = std::stod(v);
        } else if (a == "--port") {
            o.port = static_cast<std::uint16_t>(std::stoul(v));
        } else if (a == "--window") {
            o.window = static_cast<std::uint32_t>(std::stoul(v));
        } else if (a == "--count") {
            o.count = std::stoull(v);
        } else if (a == "--warmup") {
            o.warmup = std::stoull(v);
        } else if (a == "--max-lost") {
            o.max_lost = std::stoull(v);
        } else if (a == "--timeout-ms") {
            o.timeout_ms = static_cast<std::uint32_t>(std::stoul(v));
        } else if (a == "--op") {
            o.op = v;
        } else if (a == "--community") {
            o.community = v;
        } else if (a == "--oid") {
            o.oid = v;
        } else if (a == "--max-rep") {
            o.max_rep = static_cast<std::uint32_t>(std::stoul(v));
        } else if (a == "--user") {
            o.user = v;
        } else if (a == "--auth-pass") {
            o.auth_pass = v;
        } else if (a == "--priv-pass") {
            o.priv_pass = v;
        } else {
            return false;
        }
    }
    const bool known_mode = o.mode == "window" || o.mode == "flood" || o.mode == "polite";
    return known_mode && o.port != 0 && o.window >= 1 && o.window <= MAX_WINDOW && o.count > 0 &&
           o.rate > 0.0 && o.rate <= 100000.0 && o.duration_s >= 0.0;
}

// Load goes to this machine only: a loopback address in dotted form.
bool loopback_address(const std::string& text, in_addr& out)
{
    return inet_pton(AF_INET, text.c_str(), &out) == 1 && (ntohl(out.s_addr) >> 24) == 127;
}

int open_socket(const options_t& o)
{
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(o.port);
    if (!loopback_address(o.host, sa.sin_addr)) {
        std::fprintf(stderr, "snmp_load: %s is not a loopback address\n", o.host.c_str());
        close(sock);
        return -1;
    }
    if (!o.bind.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        sockaddr local_addr{};
        if (!loopback_address(o.bind, local.sin_addr)) {
            std::fprintf(stderr, "snmp_load: %s is not a loopback address\n", o.bind.c_str());
            close(sock);
            return -1;
        }
        std::memcpy(&local_addr, &local, sizeof local);
        if (bind(sock, &local_addr, sizeof local) != 0) {
            close(sock);
            return -1;
        }
    }
    // A short receive time-out lets the loop look for expired requests while nothing arrives.
    timeval tv{0, 2000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int big = 1 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr addr{};
    std::memcpy(&addr, &sa, sizeof sa);
    if (connect(sock, &addr, sizeof sa) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// Builds the request for every operation but v3get; rid_offset receives where the request-id's
// four content bytes are. A Set writes one INTEGER of one content byte, the message's last byte.
bool build_community_request(const options_t& o, std::vector<std::uint8_t>& msg,
                             std::size_t& rid_offset)
{
    std::uint8_t tag = 0xA0;
    std::uint32_t field2 = 0; // error-status, or non-repeaters
    std::uint32_t field3 = 0; // error-index, or max-repetitions
    bber::bytes value = bber::NULL_VALUE;
    if (o.op == "getnext") {
        tag = 0xA1;
    } else if (o.op == "getbulk") {
        tag = 0xA5;
        field3 = o.max_rep;
    } else if (o.op == "set") {
        tag = 0xA3;
        const unsigned long v = o.value == "alt" ? 0 : std::stoul(o.value);
        if (v > 0x7F) {
            return false;
        }
        value = bber::bytes{0x02, 0x01, static_cast<std::uint8_t>(v)};
    } else if (o.op != "get") {
        return false;
    }
    std::vector<std::uint32_t> arcs;
    if (!bber::parse_oid(o.oid, arcs)) {
        return false;
    }
    constexpr std::uint8_t SNMP_V2C = 1;
    return bber::community_pdu(SNMP_V2C, o.community, tag, field2, field3, arcs, msg, rid_offset,
                               value);
}

struct slot_t {
    std::uint32_t rid = 0;
    clock_type::time_point sent_at{};
    bool busy = false;
};

struct stats_t {
    std::uint64_t sent = 0;
    std::uint64_t ok = 0;
    std::uint64_t errors = 0; // answered, but not a clean Response
    std::uint64_t lost = 0;
    std::uint64_t late = 0; // answers to requests already counted lost, and strays
    std::vector<double> latency_us;
};

// What is sent and how an answer is read: a pre-encoded community request patched in place,
// or an SNMPv3 request built, encrypted and authenticated for each send.
struct request_source {
    std::vector<std::uint8_t> msg;
    std::size_t rid_offset = 0;
    bool echo = false;
    usm_client* v3 = nullptr;
    bool alternate = false; // a Set whose one-byte value flips between 0 and 1 at every send

    std::pair<const std::uint8_t*, std::size_t> make(std::uint32_t rid)
    {
        if (v3 != nullptr) {
            v3->build_get(rid, msg);
        } else {
            bber::put_u32(&msg[rid_offset], rid);
            if (alternate) {
                msg.back() ^= 1;
            }
        }
        return {msg.data(), msg.size()};
    }

    // The request-id an answer carries, and whether the answer is a clean one.
    bool parse(const std::uint8_t* data, std::size_t len, std::uint32_t& rid, bool& clean) const
    {
        if (v3 != nullptr) {
            return v3->parse_answer(data, len, rid, clean);
        }
        bber::community_answer a{};
        if (!bber::parse_community_answer(data, len, a)) {
            return false;
        }
        rid = a.request_id;
        clean = (echo || a.pdu_tag == 0xA2) && a.error_status == 0;
        return true;
    }
};

double percentile(std::vector<double>& v, double p)
{
    if (v.empty()) {
        return 0.0;
    }
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

double seconds_since(clock_type::time_point from)
{
    return std::chrono::duration<double>(clock_type::now() - from).count();
}

int run_window(const options_t& o, int sock, request_source& src)
{
    std::vector<slot_t> slots(o.window);
    stats_t st{};
    st.latency_us.reserve(static_cast<std::size_t>(o.count));
    const std::uint64_t total = o.count + o.warmup;
    std::uint64_t done = 0;
    std::uint64_t seq = 0;
    clock_type::time_point measure_from = clock_type::now();
    const auto timeout = std::chrono::milliseconds(o.timeout_ms);

    std::uint64_t issued = 0;
    auto send_in = [&](std::uint32_t i) {
        slot_t& s = slots[i];
        s.rid = make_rid(seq++, i);
        const auto [data, len] = src.make(s.rid);
        s.sent_at = clock_type::now();
        s.busy = true;
        ++st.sent;
        ++issued;
        // A failed send is counted lost by the time-out like any other unanswered request.
        static_cast<void>(send(sock, data, len, 0));
    };
    auto finish = [&](std::uint32_t i) {
        slots[i].busy = false;
        ++done;
        if (done == o.warmup) {
            measure_from = clock_type::now();
            std::vector<double> kept = std::move(st.latency_us);
            kept.clear();
            st = stats_t{};
            st.latency_us = std::move(kept);
        }
        if (issued < total) {
            send_in(i);
        }
    };

    for (std::uint32_t i = 0; i < o.window && i < total; ++i) {
        send_in(i);
    }
    std::vector<std::uint8_t> buf(65536);
    auto last_scan = clock_type::now();
    std::uint64_t lost_total = 0;
    const auto started = clock_type::now();
    const auto within_bound = [&] {
        return o.duration_s <= 0.0 || seconds_since(started) < o.duration_s;
    };
    while (done < total && lost_total <= o.max_lost && within_bound()) {
        const ssize_t n = recv(sock, buf.data(), buf.size(), 0);
        const auto now = clock_type::now();
        if (n > 0) {
            std::uint32_t rid = 0;
            bool clean = false;
            const bool parsed = src.parse(buf.data(), static_cast<std::size_t>(n), rid, clean);
            const std::uint32_t i = rid & 0xFF;
            if (!parsed || i >= o.window || !slots[i].busy || slots[i].rid != rid) {
                ++st.late;
            } else {
                if (clean) {
                    ++st.ok;
                    st.latency_us.push_back(
                        std::chrono::duration<double, std::micro>(now - slots[i].sent_at).count());
                } else {
                    ++st.errors;
                }
                finish(i);
            }
        }
        if (n <= 0 || now - last_scan > std::chrono::milliseconds(5)) {
            last_scan = now;
            for (std::uint32_t i = 0; i < o.window; ++i) {
                if (slots[i].busy && now - slots[i].sent_at > timeout) {
                    ++st.lost;
                    ++lost_total;
                    finish(i);
                }
            }
        }
    }
    const double secs = std::chrono::duration<double>(clock_type::now() - measure_from).count();
    const std::uint64_t answered = st.ok + st.errors;
    if (lost_total > o.max_lost) {
        std::fprintf(stderr, "snmp_load: more than %llu requests lost, run abandoned\n",
                     static_cast<unsigned long long>(o.max_lost));
        return 1;
    }
    std::printf("op=%s window=%u sent=%llu ok=%llu errors=%llu lost=%llu late=%llu secs=%.3f "
                "rps=%.0f p50_us=%.1f p90_us=%.1f p99_us=%.1f\n",
                o.op.c_str(), o.window, static_cast<unsigned long long>(st.sent),
                static_cast<unsigned long long>(st.ok), static_cast<unsigned long long>(st.errors),
                static_cast<unsigned long long>(st.lost), static_cast<unsigned long long>(st.late),
                secs, secs > 0 ? static_cast<double>(answered) / secs : 0.0,
                percentile(st.latency_us, 0.50), percentile(st.latency_us, 0.90),
                percentile(st.latency_us, 0.99));
    return st.ok > 0 ? 0 : 1;
}

// Sends as fast as the socket takes datagrams, looking for answers without waiting after every
// 32 sends, then collects the answers still on their way for a moment.
int run_flood(const options_t& o, int sock, request_source& src)
{
    const double bound_s = o.duration_s > 0.0 ? o.duration_s : 10.0;
    const auto start = clock_type::now();
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::uint64_t errors = 0;
    std::vector<std::uint8_t> buf(65536);
    auto drain = [&] {
        for (;;) {
            const ssize_t n = recv(sock, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0) {
                return;
            }
            std::uint32_t rid = 0;
            bool clean = false;
            if (src.parse(buf.data(), static_cast<std::size_t>(n), rid, clean)) {
                ++(clean ? answered : errors);
            }
        }
    };
    while (sent < o.count && seconds_since(start) < bound_s) {
        for (int burst = 0; burst < 32 && sent < o.count; ++burst) {
            const auto [data, len] = src.make(make_rid(sent, 0));
            // A full socket buffer or a refused datagram is part of flooding: count and go on.
            static_cast<void>(send(sock, data, len, 0));
            ++sent;
        }
        drain();
    }
    const double secs = seconds_since(start);
    const auto tail_end = clock_type::now() + std::chrono::milliseconds(o.timeout_ms);
    while (clock_type::now() < tail_end) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("mode=flood op=%s sent=%llu answered=%llu errors=%llu secs=%.3f send_rate=%.0f "
                "answer_rate=%.0f\n",
                o.op.c_str(), static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(answered), static_cast<unsigned long long>(errors),
                secs, secs > 0 ? static_cast<double>(sent) / secs : 0.0,
                secs > 0 ? static_cast<double>(answered) / secs : 0.0);
    return answered + errors > 0 ? 0 : 1;
}

// Sends one request every 1/rate seconds on a fixed schedule (a late send does not push the
// later ones back), and reports the share of the requests sent that were answered within the
// deadline; a request unanswered after the time-out counts lost.
int run_polite(const options_t& o, int sock, request_source& src)
{
    const double bound_s = o.duration_s > 0.0 ? o.duration_s : 60.0;
    const auto interval = std::chrono::duration_cast<clock_type::duration>(
        std::chrono::duration<double>(1.0 / o.rate));
    const auto deadline = std::chrono::milliseconds(o.deadline_ms);
    const auto timeout = std::chrono::milliseconds(o.timeout_ms);
    std::vector<slot_t> slots(MAX_WINDOW);
    std::uint64_t sent = 0;
    std::uint64_t within = 0;
    std::uint64_t late_answers = 0;
    std::uint64_t errors = 0;
    std::uint64_t lost = 0;
    std::uint64_t outstanding = 0;
    std::vector<double> latency_us;
    latency_us.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(o.count, 1000000)));
    std::vector<std::uint8_t> buf(65536);
    const auto start = clock_type::now();
    auto next_send = start;

    while ((sent < o.count && seconds_since(start) < bound_s) || outstanding > 0) {
        auto now = clock_type::now();
        if (sent < o.count && now >= next_send && seconds_since(start) < bound_s) {
            const auto i = static_cast<std::uint32_t>(sent % MAX_WINDOW);
            slot_t& s = slots[i];
            if (s.busy) { // older than MAX_WINDOW / rate seconds: lost long ago
                ++lost;
                --outstanding;
            }
            s.rid = make_rid(sent, i);
            const auto [data, len] = src.make(s.rid);
            s.sent_at = now;
            s.busy = true;
            ++outstanding;
            ++sent;
            next_send += interval;
            static_cast<void>(send(sock, data, len, 0));
        }
        // The socket's receive time-out (2 ms) paces this loop while nothing arrives.
        const ssize_t n = recv(sock, buf.data(), buf.size(), 0);
        now = clock_type::now();
        if (n > 0) {
            std::uint32_t rid = 0;
            bool clean = false;
            const bool parsed = src.parse(buf.data(), static_cast<std::size_t>(n), rid, clean);
            const std::uint32_t i = rid & 0xFF;
            if (parsed && slots[i].busy && slots[i].rid == rid) {
                slots[i].busy = false;
                --outstanding;
                const auto took = now - slots[i].sent_at;
                latency_us.push_back(std::chrono::duration<double, std::micro>(took).count());
                if (!clean) {
                    ++errors;
                } else if (took <= deadline) {
                    ++within;
                } else {
                    ++late_answers;
                }
            }
        }
        for (slot_t& s : slots) {
            if (s.busy && now - s.sent_at > timeout) {
                s.busy = false;
                --outstanding;
                ++lost;
            }
        }
    }
    const double fraction = sent > 0 ? static_cast<double>(within) / static_cast<double>(sent) : 0;
    double max_us = 0.0;
    for (const double v : latency_us) {
        max_us = std::max(max_us, v);
    }
    std::printf("mode=polite op=%s rate=%.0f sent=%llu within=%llu late=%llu errors=%llu "
                "lost=%llu deadline_ms=%u within_fraction=%.4f p50_us=%.1f p99_us=%.1f "
                "max_us=%.1f\n",
                o.op.c_str(), o.rate, static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(within),
                static_cast<unsigned long long>(late_answers),
                static_cast<unsigned long long>(errors), static_cast<unsigned long long>(lost),
                o.deadline_ms, fraction, percentile(latency_us, 0.50), percentile(latency_us, 0.99),
                max_us);
    return sent > 0 ? 0 : 1;
}

int run(const options_t& o, int sock, request_source& src)
{
    if (o.mode == "flood") {
        return run_flood(o, sock, src);
    }
    if (o.mode == "polite") {
        return run_polite(o, sock, src);
    }
    return run_window(o, sock, src);
}

} // namespace

int main(int argc, char** argv)
{
    options_t o;
    try {
        if (!parse_options(argc, argv, o)) {
            usage();
            return 2;
        }
    } catch (const std::exception&) {
        usage();
        return 2;
    }
    const int sock = open_socket(o);
    if (sock < 0) {
        std::perror("snmp_load: socket");
        return 2;
    }
    int rc = 2;
    if (o.op == "v3get") {
        std::vector<std::uint32_t> arcs;
        usm_client client;
        if (!bber::parse_oid(o.oid, arcs) ||
            !client.setup(sock, o.user, o.auth_pass, o.priv_pass, arcs)) {
            std::fprintf(stderr, "snmp_load: SNMPv3 engine discovery or key set-up failed\n");
        } else {
            request_source src{};
            src.v3 = &client;
            rc = run(o, sock, src);
        }
    } else {
        std::vector<std::uint8_t> msg;
        std::size_t rid_offset = 0;
        if (!build_community_request(o, msg, rid_offset)) {
            usage();
        } else {
            request_source src{std::move(msg), rid_offset, o.echo, nullptr,
                               o.op == "set" && o.value == "alt"};
            rc = run(o, sock, src);
        }
    }
    close(sock);
    return rc;
}
