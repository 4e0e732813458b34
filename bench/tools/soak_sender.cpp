// Soak load for a running agent: several senders on loopback, each with one well-formed request
// outstanding at a time (Get, GetNext, GetBulk and Set over v1 and v2c, Get over v3 at authPriv),
// malformed datagrams interleaved. Every answer is checked against what the agent must say, and
// the agent's resident memory is sampled after a warm-up and at the end.
//
// usage: soak_sender --port P --requests N [--senders 4] [--malformed-every 3] [--v3]
//                    [--timeout-ms 3000] [--agent-pid PID] [--rss-slack-kb 1024] [--seed S]
#include "bench/tools/bench_ber.h"
#include "bench/tools/usm_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using bber::bytes;
using arcs_t = std::vector<std::uint32_t>;

// OIDs held as arc lists. SYS_GROUP is where the GetBulk walk starts, and the three instances are
// what answers are checked against, in the order a bulk answer must list them.
const arcs_t SYS_GROUP = {1, 3, 6, 1, 2, 1, 1};
const arcs_t SYS_DESCR = {1, 3, 6, 1, 2, 1, 1, 1, 0};
const arcs_t SYS_UPTIME = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const arcs_t SYS_CONTACT = {1, 3, 6, 1, 2, 1, 1, 4, 0};
// The exact sysDescr text a Get answer must carry, compared byte for byte.
const std::string DESCR = "Embedded SNMP Agent / Firmware V1.0.0";
// RO serves Get, GetNext, GetBulk and the malformed base request. RW is used only by Set.
const std::string RO = "tarsin";
const std::string RW = "quorrel";

// A reply whose PDU tag isn't TAG_RESPONSE counts as wrong even when its varbinds match.
constexpr std::uint8_t TAG_GET = 0xA0;
constexpr std::uint8_t TAG_GETNEXT = 0xA1;
constexpr std::uint8_t TAG_RESPONSE = 0xA2;
constexpr std::uint8_t TAG_SET = 0xA3;
constexpr std::uint8_t TAG_GETBULK = 0xA5;
constexpr std::uint8_t TYPE_OCTETS = 0x04;
constexpr std::uint8_t TYPE_TIMETICKS = 0x43;
// answer_is_right expects exactly this many varbinds back from GetBulk, so the bulk check depends
// on this value.
constexpr std::uint32_t BULK_REPETITIONS = 3;

// Defaults match the usage text. parse_options overwrites them and then validates the result.
struct options_t {
    std::uint16_t port = 0;
    std::uint64_t requests = 200000;
    unsigned senders = 4;
    unsigned malformed_every = 3;
    bool v3 = false;
    int timeout_ms = 3000;
    long agent_pid = 0;
    long rss_slack_kb = 1024;
    std::uint32_t seed = 1;
};

struct varbind_t {
    arcs_t oid;
    std::uint8_t type;
    bytes value;
};

// One decoded community-based reply. The community and error-index are read but not kept.
struct answer_t {
    std::uint32_t version;
    std::uint8_t pdu_tag;
    std::uint32_t request_id;
    std::uint32_t error_status;
    std::vector<varbind_t> varbinds;
};

// The first content byte splits into two arcs: 0x2B = 43 gives 1 and 3. Each later arc gathers 7
// bits per byte until a byte with the high bit clear. Empty content fails, and a final byte with
// the high bit still set is dropped.
bool decode_oid(const bber::cursor& c, arcs_t& arcs)
{
    arcs.clear();
    if (c.n == 0) {
        return false;
    }
    arcs.push_back(c.p[0] / 40u);
    arcs.push_back(c.p[0] % 40u);
    std::uint32_t v = 0;
    for (std::size_t i = 1; i < c.n; ++i) {
        v = (v << 7) | (c.p[i] & 0x7Fu);
        if ((c.p[i] & 0x80) == 0) {
            arcs.push_back(v);
            v = 0;
        }
    }
    return true;
}

// Walks the message sequence, version, community (must be an octet string), PDU, request-id,
// error-status, error-index and varbind list. A wrong tag or a short read returns false, and
// exchange then ignores the datagram.
bool parse_answer(const std::uint8_t* data, std::size_t len, answer_t& a)
{
    bber::cursor in{data, len};
    bber::cursor msg{};
    bber::cursor skipped{};
    bber::cursor pdu{};
    bber::cursor list{};
    std::uint8_t tag = 0;
    if (!bber::read_tlv(in, tag, msg) || tag != 0x30 || !bber::read_uint(msg, a.version) ||
        !bber::read_tlv(msg, tag, skipped) || tag != 0x04 || !bber::read_tlv(msg, a.pdu_tag, pdu) ||
        !bber::read_uint(pdu, a.request_id) || !bber::read_uint(pdu, a.error_status) ||
        !bber::read_tlv(pdu, tag, skipped) || !bber::read_tlv(pdu, tag, list) || tag != 0x30) {
        return false;
    }
    a.varbinds.clear();
    // Each varbind must be a sequence of an OID name and any value TLV. The value's tag goes into
    // type and its content is copied, so both can be compared.
    while (list.n != 0) {
        bber::cursor vb{};
        bber::cursor name{};
        bber::cursor value{};
        varbind_t v{};
        if (!bber::read_tlv(list, tag, vb) || tag != 0x30 || !bber::read_tlv(vb, tag, name) ||
            tag != 0x06 || !decode_oid(name, v.oid) || !bber::read_tlv(vb, v.type, value)) {
            return false;
        }
        v.value.assign(value.p, value.p + value.n);
        a.varbinds.push_back(std::move(v));
    }
    return true;
}

// Finds the VmRSS line in the process status file, whose number is in kB; strtol skips the spaces
// after the colon. -1 means the file or line was missing, and main treats that as a failed sample.
long rss_kb(long pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// Shared by every sender thread and main, hence atomic. main polls done to pace memory samples and
// to know when to join.
struct totals_t {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> correct{0};
    std::atomic<std::uint64_t> wrong{0};
    std::atomic<std::uint64_t> unanswered{0};
    std::atomic<std::uint64_t> malformed{0};
    std::atomic<std::uint64_t> v3_sent{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> v3_failed_setup{false};
};

// report_once prints these as integers, so the declaration order is how its messages are read.
enum class kind_t {
    v1_get,
    v2c_getnext,
    v2c_getbulk,
    v2c_set,
    v1_getnext,
    v2c_get,
    v1_set,
    v3_get
};

class sender_t
{
  public:
    // Mixing the run seed with the index gives each sender its own malformed sequence while the
    // same --seed repeats the run.
    sender_t(const options_t& o, unsigned index, totals_t& totals)
        : opt_(o), index_(index), totals_(totals), rng_(o.seed * 7919u + index)
    {
    }

    void run(std::uint64_t count)
    {
        // A connected UDP socket sends only to the agent and receives only from it.
        sock_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(opt_.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("connect");
            std::exit(2);
        }
        // Each sender discovers on its own. One failure sets the shared flag, which fails the run
        // and drops v3_get from the mix of any sender that checks the flag later.
        if (opt_.v3 && !setup_v3()) {
            totals_.v3_failed_setup = true;
        }
        // Kinds rotate by request index. With v3, two of the nine slots are v3 Gets.
        const std::vector<kind_t> mix =
            opt_.v3 && !totals_.v3_failed_setup
                ? std::vector<kind_t>{kind_t::v1_get,  kind_t::v2c_getnext, kind_t::v2c_getbulk,
                                      kind_t::v2c_set, kind_t::v3_get,      kind_t::v1_getnext,
                                      kind_t::v2c_get, kind_t::v1_set,      kind_t::v3_get}
                : std::vector<kind_t>{kind_t::v1_get,  kind_t::v2c_getnext, kind_t::v2c_getbulk,
                                      kind_t::v2c_set, kind_t::v1_getnext,  kind_t::v2c_get,
                                      kind_t::v1_set};
        for (std::uint64_t i = 0; i < count; ++i) {
            // With malformed_every 3, a broken datagram precedes requests 0, 3, 6 and so on. 0
            // turns them off.
            if (opt_.malformed_every != 0 && i % opt_.malformed_every == 0) {
                send_malformed();
            }
            exchange(mix[i % mix.size()]);
            ++totals_.done;
        }
        close(sock_);
    }

  private:
    // index_ is below 16, so sender 15 at seq_ 1 gives 0x1F000001, still inside the range.
    std::uint32_t next_id()
    {
        // Distinct per sender, always four content bytes (0x10000000..0x1FFFFFFF).
        return 0x10000000u + (index_ << 24) + (++seq_ & 0xFFFFFFu);
    }

    // The 2 ms time-out bounds each recv in usm_client::setup's retry loop. It is cleared
    // afterwards so recv blocks, since exchange waits with poll.
    bool setup_v3()
    {
        timeval tv{0, 2000};
        setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const bool ok = usm_.setup(sock_, "c5newu", "lorvinst274", "gaspelor613", SYS_DESCR);
        timeval none{0, 0};
        setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        return ok;
    }

    // For Set, also fills set_value with the written string, which answer_is_right expects echoed
    // back.
    bytes build(kind_t kind, std::uint32_t rid, std::string& set_value)
    {
        bytes msg;
        std::size_t rid_at = 0;
        switch (kind) {
        case kind_t::v1_get:
        case kind_t::v2c_get:
            // community_pdu reports in rid_at where the request-id's four content bytes sit. The
            // patch after the switch writes rid there.
            bber::community_pdu(kind == kind_t::v1_get ? 0 : 1, RO, TAG_GET, 0, 0, SYS_DESCR, msg,
                                rid_at);
            break;
        case kind_t::v1_getnext:
        case kind_t::v2c_getnext:
            bber::community_pdu(kind == kind_t::v1_getnext ? 0 : 1, RO, TAG_GETNEXT, 0, 0,
                                SYS_DESCR, msg, rid_at);
            break;
        case kind_t::v2c_getbulk:
            bber::community_pdu(1, RO, TAG_GETBULK, 0, BULK_REPETITIONS, SYS_GROUP, msg, rid_at);
            break;
        case kind_t::v1_set:
        case kind_t::v2c_set: {
            // next_id has already advanced seq_, so sender 2 at seq_ 1234 writes "soak-2-234".
            set_value = "soak-" + std::to_string(index_) + "-" + std::to_string(seq_ % 1000);
            const bytes vb =
                bber::tlv(0x30, bber::cat({bber::oid(SYS_CONTACT), bber::octets(set_value)}));
            // Set is encoded with rid in place, so it returns before the request-id patch.
            const bytes pdu =
                bber::tlv(TAG_SET, bber::cat({bber::integer(rid), bber::integer(0),
                                              bber::integer(0), bber::tlv(0x30, vb)}));
            msg = bber::tlv(0x30, bber::cat({bber::integer(kind == kind_t::v1_set ? 0 : 1),
                                             bber::octets(RW), pdu}));
            return msg;
        }
        case kind_t::v3_get:
            usm_.build_get(rid, msg);
            return msg;
        }
        bber::put_u32(&msg[rid_at], rid);
        return msg;
    }

    // What the agent must answer to each kind of request.
    static bool answer_is_right(kind_t kind, const answer_t& a, const std::string& set_value)
    {
        // A non-Response PDU or a nonzero error-status fails every kind before any varbind is
        // examined.
        if (a.pdu_tag != TAG_RESPONSE || a.error_status != 0) {
            return false;
        }
        const auto is = [](const varbind_t& v, const arcs_t& oid, std::uint8_t type) {
            return v.oid == oid && v.type == type;
        };
        switch (kind) {
        case kind_t::v1_get:
        case kind_t::v2c_get:
            return a.varbinds.size() == 1 && is(a.varbinds[0], SYS_DESCR, TYPE_OCTETS) &&
                   std::string(a.varbinds[0].value.begin(), a.varbinds[0].value.end()) == DESCR;
        case kind_t::v1_getnext:
        case kind_t::v2c_getnext:
            // The next object after sysDescr.0 must be sysUpTime.0 as TimeTicks. Its value
            // changes, so only the name and type are checked.
            return a.varbinds.size() == 1 && is(a.varbinds[0], SYS_UPTIME, TYPE_TIMETICKS);
        case kind_t::v2c_getbulk:
            return a.varbinds.size() == BULK_REPETITIONS &&
                   is(a.varbinds[0], SYS_DESCR, TYPE_OCTETS) &&
                   is(a.varbinds[1], SYS_UPTIME, TYPE_TIMETICKS) &&
                   is(a.varbinds[2], SYS_CONTACT, TYPE_OCTETS);
        case kind_t::v1_set:
        case kind_t::v2c_set:
            // The written value must come back, so a reply carrying another Set's value is caught
            // as wrong.
            return a.varbinds.size() == 1 && is(a.varbinds[0], SYS_CONTACT, TYPE_OCTETS) &&
                   std::string(a.varbinds[0].value.begin(), a.varbinds[0].value.end()) == set_value;
        case kind_t::v3_get:
            return false;
        }
        return false;
    }

    // Sends one request and waits at most timeout_ms in total. Non-matching datagrams are dropped
    // against the same deadline, so strays never extend the wait.
    void exchange(kind_t kind)
    {
        const std::uint32_t rid = next_id();
        std::string set_value;
        const bytes msg = build(kind, rid, set_value);
        send(sock_, msg.data(), msg.size(), 0);
        ++totals_.sent;
        if (kind == kind_t::v3_get) {
            ++totals_.v3_sent;
        }
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(opt_.timeout_ms);
        std::uint8_t buf[2048];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{sock_, POLLIN, 0};
            // The time left is recomputed on each pass. A poll time-out or failure, or no time
            // left, counts the request as unanswered.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
                ++totals_.unanswered;
                report_once("unanswered", kind, rid);
                return;
            }
            const ssize_t n = recv(sock_, buf, sizeof buf, 0);
            // A failed recv on the connected socket, such as a queued error, is retried until the
            // deadline.
            if (n <= 0) {
                continue;
            }
            if (kind == kind_t::v3_get) {
                std::uint32_t msg_id = 0;
                bool clean = false;
                // Only the header is parsed, so a matching msgID settles the request and clean
                // decides right or wrong.
                if (usm_client::parse_answer(buf, static_cast<std::size_t>(n), msg_id, clean) &&
                    msg_id == rid) {
                    // Encrypted and authenticated at the request's level: a Report would not be.
                    count(clean, kind, rid);
                    return;
                }
                continue;
            }
            // A late reply to an earlier timed-out request also ends up skipped, because its id no
            // longer matches.
            answer_t a{};
            if (!parse_answer(buf, static_cast<std::size_t>(n), a) || a.request_id != rid) {
                continue; // an answer to a malformed datagram that still made sense
            }
            count(answer_is_right(kind, a, set_value), kind, rid);
            return;
        }
    }

    void count(bool right, kind_t kind, std::uint32_t rid)
    {
        if (right) {
            ++totals_.correct;
        } else {
            ++totals_.wrong;
            report_once("wrong answer", kind, rid);
        }
    }

    void report_once(const char* what, kind_t kind, std::uint32_t rid)
    {
        // Unanswered and wrong events share this counter, so each sender prints at most five
        // lines. Later events are still counted in totals.
        if (reported_++ < 5) {
            std::fprintf(stderr, "sender %u: %s to request kind %d id %#x\n", index_, what,
                         static_cast<int>(kind), rid);
        }
    }

    // Broken datagrams of several shapes; none of them is a valid request with a live id.
    void send_malformed()
    {
        bytes good;
        std::size_t rid_at = 0;
        // The id 0x0BAD0000 plus 16 bits of seq_ stays below next_id's range, so any answer it
        // draws is skipped by exchange.
        bber::community_pdu(1, RO, TAG_GET, 0, 0, SYS_DESCR, good, rid_at);
        bber::put_u32(&good[rid_at], 0x0BAD0000u + (seq_ & 0xFFFFu));
        bytes bad;
        switch (rng_() % 6) {
        case 0: // random bytes of random length, up to past the agent's limit
            bad.resize(rng_() % 1100);
            for (auto& b : bad) {
                b = static_cast<std::uint8_t>(rng_());
            }
            break;
        case 1: // a truncated request
            // Keeps 0 to size-1 bytes, so the request is always cut short by at least one byte.
            bad.assign(good.begin(), good.begin() + static_cast<long>(rng_() % good.size()));
            break;
        case 2: { // a request with one byte replaced, outside the request-id
            bad = good;
            // If the pick lands in the request-id, byte 0 is changed instead. The new byte may
            // equal the old one, leaving a valid request with a dead id.
            std::size_t at = rng_() % bad.size();
            if (at >= rid_at && at < rid_at + 4) {
                at = 0;
            }
            bad[at] = static_cast<std::uint8_t>(rng_());
            break;
        }
        case 3: // a wrong community
            bad = good;
            // With the one-byte lengths community_pdu gives this short request, byte 7 is the
            // first community byte.
            bad[7] ^= 0x20;
            break;
        case 4: // longer than any datagram the agent takes
            bad.assign(1025 + rng_() % 500, 0x30);
            break;
        default: // an unanswerable version
            bad = good;
            // Under the same layout, byte 4 is the version's content byte.
            bad[4] = 7;
            break;
        }
        send(sock_, bad.data(), bad.size(), 0);
        ++totals_.malformed;
    }

    // Refers to main's options, which outlive every sender thread.
    const options_t& opt_;
    const unsigned index_;
    totals_t& totals_;
    std::mt19937 rng_;
    int sock_ = -1;
    std::uint32_t seq_ = 0;
    unsigned reported_ = 0;
    usm_client usm_;
};

// Every option but --v3 consumes the next argument as its value. An unknown option or a missing
// value fails. Numbers aren't checked, so non-numeric text becomes 0.
bool parse_options(int argc, char** argv, options_t& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--v3") {
            o.v3 = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char* v = argv[++i];
        if (a == "--port") {
            o.port = static_cast<std::uint16_t>(std::strtoul(v, nullptr, 10));
        } else if (a == "--requests") {
            o.requests = std::strtoull(v, nullptr, 10);
        } else if (a == "--senders") {
            o.senders = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        } else if (a == "--malformed-every") {
            o.malformed_every = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        } else if (a == "--timeout-ms") {
            o.timeout_ms = std::atoi(v);
        } else if (a == "--agent-pid") {
            o.agent_pid = std::strtol(v, nullptr, 10);
        } else if (a == "--rss-slack-kb") {
            o.rss_slack_kb = std::strtol(v, nullptr, 10);
        } else if (a == "--seed") {
            o.seed = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
        } else {
            return false;
        }
    }
    // The cap of 16 senders keeps index_<<24 in next_id below its base. requests >= senders gives
    // each sender at least one request.
    return o.port != 0 && o.senders != 0 && o.senders <= 16 && o.requests >= o.senders;
}

} // namespace

int main(int argc, char** argv)
{
    options_t opt;
    if (!parse_options(argc, argv, opt)) {
        std::fprintf(stderr, "usage: soak_sender --port P --requests N [--senders 4] "
                             "[--malformed-every 3] [--v3] [--timeout-ms 3000] [--agent-pid PID] "
                             "[--rss-slack-kb 1024] [--seed S]\n");
        return 2;
    }
    totals_t totals;
    // Resident memory at every tenth of the run; growth is judged over the second half, after
    // allocator caches and sanitizer quarantines have filled.
    std::vector<long> rss_samples;
    if (opt.agent_pid != 0) {
        // Sample 0 is taken before any sender starts.
        rss_samples.push_back(rss_kb(opt.agent_pid));
    }
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<sender_t>> senders;
    for (unsigned i = 0; i < opt.senders; ++i) {
        // Earlier senders take the remainder: 10 requests over 4 senders gives 3, 3, 2, 2.
        const std::uint64_t share =
            opt.requests / opt.senders + (i < opt.requests % opt.senders ? 1 : 0);
        senders.push_back(std::make_unique<sender_t>(opt, i, totals));
        // The lambda binds the sender object, whose address unique_ptr keeps fixed as the vector
        // grows.
        threads.emplace_back([&s = *senders.back(), share] { s.run(share); });
    }
    while (totals.done < opt.requests) {
        // Sample k is taken once done reaches k tenths of the requests. Checks happen every 5 ms,
        // so a sample can lag its mark.
        if (opt.agent_pid != 0 && rss_samples.size() < 10 &&
            totals.done >= opt.requests * rss_samples.size() / 10) {
            rss_samples.push_back(rss_kb(opt.agent_pid));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& t : threads) {
        t.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (opt.agent_pid != 0) {
        // Marks never reached become -1, and the final sample lands at index 10, making index 5
        // the halfway point.
        rss_samples.resize(10, -1);
        rss_samples.push_back(rss_kb(opt.agent_pid));
    }

    std::printf("soak: requests=%llu answered_correctly=%llu wrong=%llu unanswered=%llu "
                "v3=%llu malformed=%llu seconds=%.1f rate=%.0f/s\n",
                static_cast<unsigned long long>(totals.sent.load()),
                static_cast<unsigned long long>(totals.correct.load()),
                static_cast<unsigned long long>(totals.wrong.load()),
                static_cast<unsigned long long>(totals.unanswered.load()),
                static_cast<unsigned long long>(totals.v3_sent.load()),
                static_cast<unsigned long long>(totals.malformed.load()), seconds,
                static_cast<double>(totals.sent.load()) / seconds);
    // Malformed datagrams aren't in sent, so passing needs every well-formed request answered
    // correctly.
    bool ok = totals.correct == totals.sent && !totals.v3_failed_setup;
    if (totals.v3_failed_setup) {
        std::printf("soak: SNMPv3 discovery failed\n");
    }
    if (opt.agent_pid != 0) {
        std::printf("soak: agent rss_kb at 0%%..100%% of the run:");
        for (const long kb : rss_samples) {
            std::printf(" %ld", kb);
        }
        std::printf("\n");
        const long half = rss_samples[5];
        const long end = rss_samples.back();
        // A missing sample fails just as growth does. With a slack of 1024, going from 8000 kB at
        // half to 9100 at the end fails.
        if (half < 0 || end < 0 || end - half > opt.rss_slack_kb) {
            std::printf("soak: resident memory grew by more than %ld kB over the second half\n",
                        opt.rss_slack_kb);
            ok = false;
        }
    }
    std::printf("soak: %s\n", ok ? "PASSED" : "FAILED");
    return ok ? 0 : 1;
}
