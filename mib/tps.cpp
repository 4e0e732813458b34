#include "mib/tps.h"

const snmp_oid_t tps_processor_load_oid = {{1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2, 1}, 12};

void tps_cfg_tps() {}
void tps_start() {}
void tps_stop() {}
void tps_mib_coll_callback_reg(tps_coll_cb_fn) {}
std::uint8_t tps_mib_coll_req(const snmp_oid_t*, snmp_varbind_t*) { return 0; }
