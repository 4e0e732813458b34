# Fuzz targets: add a line to FUZZ_TARGETS, "name|sources relative to the repository|seed dirs".
# The target's entry point is fuzz/<name>.cpp.
FUZZ_TARGETS=(
    "fuzz_snmp_v3|snmp/snmp_v3.cpp snmp/snmp_usm.cpp snmp/snmp_ber.cpp snmp/snmp_protocol.cpp platform/agent_log.cpp platform/platform.cpp|fuzz/seeds_v3"
    "fuzz_snmp_message|snmp/snmp_ber.cpp snmp/snmp_protocol.cpp platform/agent_log.cpp platform/platform.cpp|tests/snmp/fixtures"
)
