// The simulated collection provider: answers synchronously, for processor load only.
#include "mib/tps.h"

#include "platform/platform.h"

const snmp_oid_t tps_processor_load_oid = {{1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2, 1}, 12};

namespace
{

tps_coll_cb_fn coll_callback = nullptr;

constexpr std::uint32_t LOAD_TICK_PERIOD = 100;
constexpr std::uint32_t LOAD_TICK_DIVISOR = 2; // a load of 0 to 49 %

} // namespace

void tps_cfg_tps() {}

void tps_start() {}

void tps_stop() {}

void tps_mib_coll_callback_reg(tps_coll_cb_fn cb)
{
    coll_callback = cb;
}

// Serves only when snmp_oid_compare against hrProcessorLoad.1 is nonzero. Worked example: a tick
// of 12345 gives (12345 % 100) / 2 = 22. The registered callback is told synchronously before the
// call returns 1.
std::uint8_t tps_mib_coll_req(const snmp_oid_t* oid, snmp_varbind_t* vb)
{
    if (oid == nullptr || vb == nullptr || !snmp_oid_compare(oid, &tps_processor_load_oid)) {
        return 0;
    }
    vb->type = SNMP_TYPE_INTEGER;
    vb->value.integer =
        static_cast<std::int32_t>((platform_get_tick() % LOAD_TICK_PERIOD) / LOAD_TICK_DIVISOR);
    if (coll_callback != nullptr) {
        coll_callback(oid, vb);
    }
    return 1;
}
