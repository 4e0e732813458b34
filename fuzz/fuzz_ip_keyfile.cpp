// The IP key-file reader and the dotted-address conversion behind it.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "transport/trans.h"

// Writes each input to ip.cfg in the scratch directory, loads it into a freshly zeroed static
// context, and traps when a load returning 1 leaves an IP mode other than static or DHCP.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_enter_scratch_dir();
    fuzz_quiet_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_write_file("ip.cfg", data, size);
    static trans_ctx_t ctx;
    ctx = trans_ctx_t{};
    const std::uint8_t rc = trans_load_ip_config(&ctx, "ip.cfg");
    if (rc == 1 && ctx.ip_mode != TRANS_IP_MODE_STATIC && ctx.ip_mode != TRANS_IP_MODE_DHCP) {
        __builtin_trap();
    }
    return 0;
}
