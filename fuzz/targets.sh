# Fuzz targets: add a line to FUZZ_TARGETS, "name|sources relative to the repository|seed dirs".
# The target's entry point is fuzz/<name>.cpp. Sourced with $root set to the repository.

# Every module of the agent, for targets that drive it whole (the entry point has its own main).
agent_sources="$(cd "$root" && ls platform/*.cpp snmp/*.cpp mib/*.cpp transport/*.cpp \
    config/*.cpp notify/*.cpp core/*.cpp | grep -v '^core/main\.cpp$' | tr '\n' ' ')"

FUZZ_TARGETS=(
    "fuzz_snmp_v3|snmp/snmp_v3.cpp snmp/snmp_usm.cpp snmp/snmp_ber.cpp snmp/snmp_protocol.cpp platform/agent_log.cpp platform/platform.cpp|fuzz/seeds_v3"
    "fuzz_snmp_message|snmp/snmp_ber.cpp snmp/snmp_protocol.cpp platform/agent_log.cpp platform/platform.cpp|tests/snmp/fixtures"
    "fuzz_agent_message|$agent_sources|fuzz/corpus/agent_message fuzz/seeds_v3 tests/snmp/fixtures"
    "fuzz_agent_v3_authentic|$agent_sources|fuzz/corpus/agent_v3_authentic"
    "fuzz_cfg_ini|config/snmp_agent_cfg.cpp transport/trans.cpp platform/agent_log.cpp platform/platform.cpp|fuzz/corpus/cfg_ini"
    "fuzz_ip_keyfile|transport/trans.cpp platform/agent_log.cpp platform/platform.cpp|fuzz/corpus/ip_keyfile"
    "fuzz_oid_text|snmp/snmp_trap.cpp snmp/snmp_ber.cpp snmp/snmp_protocol.cpp platform/agent_log.cpp platform/platform.cpp|fuzz/corpus/oid_text"
)
