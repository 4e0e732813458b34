// The configuration file reader and its whole-file validation.
#include <cstddef>
#include <cstdint>

#include "config/snmp_agent_cfg.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_enter_scratch_dir();
    fuzz_quiet_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_write_file("vemosnmpd.ini", data, size);
    agent_cfg_t cfg{};
    // An invalid file fails the load; the record is checked either way.
    static_cast<void>(agent_load_cfg_file(&cfg));
    // Whatever the file held, the lengths the rest of the agent trusts stay within their arrays.
    if (cfg.ro_community_len >= sizeof cfg.ro_community ||
        cfg.rw_community_len >= sizeof cfg.rw_community ||
        cfg.engine_id_len > sizeof cfg.engine_id || cfg.engine_id_len == 0 ||
        whitelist_count > CFG_WHITELIST_SIZE) {
        __builtin_trap();
    }
    return 0;
}
