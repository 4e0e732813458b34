// Stack high-water mark of the deepest request paths, through admission on a painted stack:
// SNMPv3 authPriv LED Sets (the Set, its Inform or Trap, the encrypted answer) and a Get, at
// the log levels that change the depth. Run by hand; prints one line per path.
#include "core/agent.h"
#include "platform/agent_log.h"
#include "snmp/snmp_v3.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Size of the heap block that serves as the probe thread's whole stack.
constexpr std::size_t STACK_SIZE = 512 * 1024;
// Every unused stack byte is set to this value, and any byte that differs afterwards counts as
// touched.
constexpr unsigned char PAINT = 0xA5;
constexpr std::size_t MARGIN = 512; // below the painting frame, left alone
constexpr std::uint16_t AGENT_PORT = 16999;

// Offsets from g_stack are treated as depth: the code assumes the stack grows down toward g_stack.
unsigned char* g_stack = nullptr;
std::size_t g_top = 0; // offset of the painted region's upper end

std::vector<std::uint8_t> v3_request(std::uint32_t type, std::int32_t led, std::uint8_t level,
                                     std::int32_t id)
{
    snmp_msg_t msg{};
    msg.version = SNMP_VERSION_3;
    msg.msg_id = static_cast<std::uint32_t>(id);
    msg.pdu.type = type;
    msg.pdu.request_id = id;
    msg.pdu.varbind_count = 1;
    snmp_varbind_t& vb = msg.pdu.varbinds[0];
    const std::uint32_t led_oid[] = {1, 3, 6, 1, 4, 1, 12345, 1, 2};
    std::memcpy(vb.oid.subid.data(), led_oid, sizeof led_oid);
    vb.oid.len = 9;
    vb.type = type == SNMP_PDU_SET ? SNMP_TYPE_INTEGER : SNMP_TYPE_NULL;
    vb.value.integer = led;
    snmp_sec_params_t sec{};
    std::memcpy(sec.user_name.data(), "ops", 3);
    sec.user_name_len = 3;
    sec.msg_flags = level;
    sec.msg_max_size = 1024;
    std::vector<std::uint8_t> out(1024);
    std::uint32_t len = 0;
    if (snmp_v3_encode_message(out.data(), 1024, &sec, &msg, &len) != SNMP_OK) {
        std::fprintf(stderr, "stack_depth: request encoding failed\n");
        std::exit(1);
    }
    out.resize(len);
    return out;
}

// noinline gives `here` a frame of its own, one call below run, the level from which admit is
// called afterwards.
[[gnu::noinline]] void repaint()
{
    unsigned char here = 0;
    // The offset of `here` from g_stack is the current depth, and subtracting MARGIN keeps memset
    // off this frame and off the frames below it; e.g. `here` at offset 500000 gives g_top 499488.
    g_top = static_cast<std::size_t>(&here - g_stack) - MARGIN;
    std::memset(g_stack, PAINT, g_top);
}

std::size_t used_below_top()
{
    std::size_t i = 0;
    // The scan goes up from the bottom to the first byte that is no longer PAINT, and everything
    // from there to g_top counts as used.
    while (i < g_top && g_stack[i] == PAINT) {
        ++i;
    }
    // MARGIN is added back for the unpainted band; e.g. g_top 499488 with the first changed byte
    // at 480000 gives 19488 + 512 = 20000 bytes.
    return g_top - i + MARGIN;
}

struct probe_t {
    const char* name;
    std::vector<std::uint8_t> datagram;
};

void* run(void*)
{
    // Every datagram is admitted with this same loopback manager address, and replies are not read
    // here.
    const trans_peer_t manager{{127, 0, 0, 1}, 39999};
    const auto admit = [&](const std::vector<std::uint8_t>& d) {
        agent_nms_snmp_msg(TRANS_ETH, d.data(), static_cast<std::uint16_t>(d.size()), &manager);
    };
    // The first encrypted message seeds the salt generator once (its own, larger, depth).
    admit(v3_request(SNMP_PDU_GET, 0, SNMP_USM_LEVEL_PRIV, 1));

    // The datagrams are encoded before any repaint, so the stack that encoding uses is painted
    // over and not counted.
    const probe_t probes[] = {
        {"authPriv LED Set 1 (linkUp Inform)", v3_request(SNMP_PDU_SET, 1, SNMP_USM_LEVEL_PRIV, 2)},
        {"authPriv LED Set 0 (linkDown Trap)", v3_request(SNMP_PDU_SET, 0, SNMP_USM_LEVEL_PRIV, 3)},
        {"authPriv Get ledControl", v3_request(SNMP_PDU_GET, 0, SNMP_USM_LEVEL_PRIV, 4)},
    };
    for (const std::uint32_t level : {LOG_LEVEL_WARN, LOG_LEVEL_INFO, LOG_LEVEL_DEBUG}) {
        // The same probes run at each log level, which shows how much deeper logging makes each
        // path.
        g_log_config.level = level;
        for (const probe_t& p : probes) {
            // Repainting before every probe erases the marks the previous probe left.
            repaint();
            admit(p.datagram);
            std::fprintf(stderr, "log level %u, %s: %zu bytes\n", level, p.name, used_below_top());
        }
    }
    return nullptr;
}

} // namespace

int main()
{
    agent_cfg_t cfg{};
    std::strcpy(cfg.ro_community, "tarsin");
    cfg.ro_community_len = 6;
    std::strcpy(cfg.rw_community, "quorrel");
    cfg.rw_community_len = 7;
    cfg.listen_port = AGENT_PORT;
    cfg.es_port = AGENT_PORT - 1;
    cfg.enable_v2c = 1;
    cfg.poll_interval = 1000;
    const std::uint8_t engine_id[] = {0x80, 0x00, 0x1F, 0x88, 0x00, 0x00, 0x00, 0x01};
    std::memcpy(cfg.engine_id, engine_id, sizeof engine_id);
    cfg.engine_id_len = sizeof engine_id;
    cfg.enable_v3 = 1;
    std::strcpy(cfg.username, "ops");
    cfg.username_len = 3;
    std::strcpy(cfg.auth_pass, "lorvinst274");
    cfg.auth_pass_len = 11;
    std::strcpy(cfg.priv_pass, "gaspelor613");
    cfg.priv_pass_len = 11;
    cfg.auth_proto = SNMP_USM_AUTH_SHA;
    cfg.priv_proto = SNMP_USM_PRIV_AES;
    std::freopen("/dev/null", "w", stdout); // the agent's log; the figures go to stderr
    agent_init(&cfg);
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    // The default manager address is set to loopback, so the Inform or Trap a Set sends stays on
    // this machine.
    trans_set_default_nms_ip(&eth_trans_ctx, loopback);
    agent_start();

    // The block is aligned to 4096 and its size is a multiple of 4096, as aligned_alloc requires,
    // before it is handed to pthread_attr_setstack.
    g_stack = static_cast<unsigned char*>(std::aligned_alloc(4096, STACK_SIZE));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, g_stack, STACK_SIZE);
    pthread_t thread;
    // The probes run on a thread whose stack is g_stack, so every admission lands on painted
    // memory, and join waits for all output before teardown.
    pthread_create(&thread, &attr, run, nullptr);
    pthread_join(thread, nullptr);
    agent_stop();
    std::free(g_stack);
    return 0;
}
