// The collection provider interface, here a simulated provider that serves processor load.
#pragma once

#include <cstdint>

#include "snmp/snmp_protocol.h"

using tps_coll_cb_fn = void (*)(const snmp_oid_t* oid, const snmp_varbind_t* vb);

// hrProcessorLoad.1, the one OID the simulated provider serves.
extern const snmp_oid_t tps_processor_load_oid;

void tps_cfg_tps();
void tps_start();
void tps_stop();
// Replaces the one callback slot; null empties it.
void tps_mib_coll_callback_reg(tps_coll_cb_fn cb);
// 1 when the OID is served (varbind filled, callback told), 0 otherwise.
std::uint8_t tps_mib_coll_req(const snmp_oid_t* oid, snmp_varbind_t* vb);
