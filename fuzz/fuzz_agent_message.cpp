// One datagram through the whole admission path: framing, version-1/2c community checks,
// version-3 security processing (authentication and decryption with the configured user),
// request execution against the MIB, and the encoding of whatever answer results.
#include <array>
#include <cstddef>
#include <cstdint>

#include "config/snmp_agent_cfg.h"
#include "core/agent.h"
#include "fuzz_util.h"
#include "transport/trans.h"

namespace
{

// The seed corpus was recorded from an agent in its first second after its first start, so
// captured version-3 requests pass the time-window check and reach decryption.
constexpr std::uint32_t SEED_ENGINE_BOOTS = 1;
constexpr std::uint32_t SEED_ENGINE_TIME = 1;
constexpr std::uint16_t FUZZ_PORT = 16950;

agent_cfg_t g_initial_cfg;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_enter_scratch_dir();
    fuzz_quiet_console();
    fuzz_start_agent(&g_initial_cfg, FUZZ_PORT, SEED_ENGINE_BOOTS, SEED_ENGINE_TIME);
    g_log_config.level = LOG_LEVEL_DEBUG; // the agent took the configured level
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0xFFFF) {
        return -1;
    }
    // Sets and engine-time synchronisation change the record; each input starts from the same.
    agent_cfg = g_initial_cfg;
    static constexpr trans_peer_t manager{{127, 0, 0, 1}, 16951};
    agent_nms_snmp_msg(TRANS_ETH, data, static_cast<std::uint16_t>(size), &manager);
    for (const agent_ctx_t& ctx : msg_contexts) {
        if (ctx.in_use != 0) {
            __builtin_trap(); // every admitted datagram gives its slot back
        }
    }
    return 0;
}
